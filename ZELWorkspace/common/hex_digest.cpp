/*
 * Computes SHA-256 digests as 64 lowercase hexadecimal characters, for bytes already in memory or
 * for the contents of a file. The in-memory form hashes in one call; the file form feeds an
 * OpenSSL context piece by piece. Both pass the raw digest to one formatter, and a failure to open
 * the file or to hash throws, so a caller never receives an empty or partial digest.
 */
#include "common/hex_digest.h"

#include "platform/file_descriptor.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zel::common {
namespace {

std::string hexText(const unsigned char* digest, unsigned int length)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first: 0xAF becomes "af".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

// Lets unique_ptr free the context on every way out, the throws included.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string lowercaseHexDigest(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    // The buffer has room for OpenSSL's largest digest, so only the reported length, 32 bytes for
    // SHA-256, is turned into text.
    return hexText(digest.data(), length);
}

std::string lowercaseHexDigestOfFile(const std::filesystem::path& file)
{
    // Non-blocking, so that a FIFO put where a file was expected cannot hang the caller; regular files ignore it.
    files::FileDescriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid())
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    // The pieces must arrive in file order; where one ends and the next begins does not change the
    // digest.
    files::readChunks(source.get(), file, UINT64_MAX, [&context](std::string_view piece) {
        if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    });
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    return hexText(digest.data(), length);
}

}  // namespace zel::common
