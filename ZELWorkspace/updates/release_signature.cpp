/*
 * Reads the Ed25519 public key from the settings and verifies a release's signature with it. One
 * reader yields either the key or the reason there is none, so signingKey and signingKeyProblem
 * cannot disagree. Verification rebuilds the signed text from the release's own fields, and every
 * failure along the way gives false.
 */
#include "updates/release_signature.h"

#include "common/base64.h"
#include "common/json_kind.h"
#include "common/json_reads.h"

#include <openssl/evp.h>

#include <memory>

namespace zel {
namespace {

// Lets unique_ptr release the OpenSSL object on every return path of signatureMatches.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// The bytes must equal what the signer signed: changing the order, the prefix or a line break
// invalidates existing signatures. The version is covered too, so a signature cannot be moved to
// another version number.
std::string signedReleaseText(const AppRelease& release) {
    return "zel-update\n" + release.platform + "\n" + release.architecture + "\n" + release.version + "\n" +
           release.sha256 + "\n";
}

namespace {

// The key, or why there is none.
struct ReadKey {
    std::optional<SigningKey> key;
    std::string problem;
};

ReadKey readSigningKey(const json::object& configuration) {
    const auto* value = common::member(configuration, "signingKey");
    if (!value) return {std::nullopt, "\"signingKey\" is missing"};
    if (!value->is_string())
        return {std::nullopt, "\"signingKey\" is " + std::string(common::kindOf(*value)) + ", not a text"};
    auto bytes = common::base64::decode(value->get_string());
    if (!bytes) return {std::nullopt, "\"signingKey\" is not standard Base64"};
    // The copy below fills a fixed array of 32 bytes, so any other length has to stop here.
    if (bytes->size() != SigningKey{}.size())
        return {std::nullopt, "\"signingKey\" holds " + std::to_string(bytes->size()) + " bytes, not " +
                                  std::to_string(SigningKey{}.size())};
    SigningKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return {key, {}};
}

}  // namespace

std::optional<SigningKey> signingKey(const json::object& configuration) { return readSigningKey(configuration).key; }

std::optional<std::string> signingKeyProblem(const json::object& configuration) {
    auto read = readSigningKey(configuration);
    if (read.key) return std::nullopt;
    return std::move(read.problem);
}

bool signatureMatches(const AppRelease& release, const std::optional<SigningKey>& key) {
    if (!key) return false;
    auto signature = common::base64::decode(release.signature);
    // An Ed25519 signature is always 64 bytes long.
    if (!signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!publicKey || !context) return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    const std::string text = signedReleaseText(release);
    // Ed25519 is verified in one call over the whole text. Only 1 means a match: 0 is a mismatch
    // and other values are errors, so a plain truth test would accept some failures.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace zel
