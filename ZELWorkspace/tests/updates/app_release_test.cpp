// The release record: decoding, the rule that admits a release, its signature, and the manifest address.

#include "tests/updates/support/update_fixtures.h"
#include "updates/app_release.h"
#include "updates/manifest_check.h"
#include "updates/release_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zel {
namespace {

// The hosts a release may be downloaded from in these cases, unless a case brings its own set.
const std::set<std::string> allowed = {"updates.example"};

// A release that passes every rule. The cases below each change one thing in it, so a refusal can
// only come from that change.
AppRelease goodRelease() {
    AppRelease release;
    release.version = "1.3.0";
    release.platform = "linux";
    release.architecture = "x86_64";
    release.url = "https://updates.example/zel-1.3.0.zip";
    release.sha256 = std::string(64, 'a');
    // Base64 turns 3 bytes into 4 characters: 63 bytes fill 84, and the 64th takes two more plus
    // "==", 88 in all. The signature cases below use the same sum: 84 characters are 63 bytes, and
    // "AAA=" adds two more to make 65.
    release.signature = std::string(86, 'A') + "==";  // 64 zero bytes
    release.notes = "Note";
    release.size = 1024;
    return release;
}

TEST(AppRelease, ValidOnlyForThisPlatformArchitectureAndTheAllowedHosts) {
    struct Case {
        const char* what;
        std::function<void(AppRelease&)> change;
        bool valid;
        // Cases that leave this out use the common set; the empty set shows that no configured
        // host means no release is admitted, rather than any host.
        std::set<std::string> hosts = allowed;
    };
    // The host is compared without regard to capitals, while platform, scheme and digest must be
    // in lower case. The size limit is inclusive: 512 * 1024 * 1024 = 536,870,912 passes and one
    // byte more fails. Notes are counted in characters, not bytes: 20,000 times "ș" is 40,000
    // bytes of UTF-8 and still passes.
    const Case cases[] = {
        {"as announced", [](AppRelease&) {}, true},
        {"platform in other capitals", [](AppRelease& r) { r.platform = "Linux"; }, false},
        {"the original platform", [](AppRelease& r) { r.platform = "macos"; }, false},
        {"another architecture", [](AppRelease& r) { r.architecture = "arm64"; }, false},
        {"not a version", [](AppRelease& r) { r.version = "1.3"; }, false},
        {"not an address", [](AppRelease& r) { r.url = "zel-1.3.0.zip"; }, false},
        {"http", [](AppRelease& r) { r.url = "http://updates.example/p.zip"; }, false},
        {"HTTPS in capitals", [](AppRelease& r) { r.url = "HTTPS://updates.example/p.zip"; }, false},
        {"host not allowed", [](AppRelease& r) { r.url = "https://evil.example/p.zip"; }, false},
        {"host in capitals", [](AppRelease& r) { r.url = "https://UPDATES.Example/p.zip"; }, true},
        {"empty allowed set", [](AppRelease&) {}, false, {}},
        {"user name", [](AppRelease& r) { r.url = "https://me@updates.example/p.zip"; }, false},
        {"password", [](AppRelease& r) { r.url = "https://me:pw@updates.example/p.zip"; }, false},
        {"fragment", [](AppRelease& r) { r.url = "https://updates.example/p.zip#x"; }, false},
        {"query", [](AppRelease& r) { r.url = "https://updates.example/p.zip?v=1"; }, true},
        {"digest in capitals", [](AppRelease& r) { r.sha256 = std::string(64, 'A'); }, false},
        {"digest of 63", [](AppRelease& r) { r.sha256 = std::string(63, 'a'); }, false},
        {"signature of 63 bytes", [](AppRelease& r) { r.signature = std::string(84, 'A'); }, false},
        {"signature of 65 bytes", [](AppRelease& r) { r.signature = std::string(84, 'A') + "AAA="; }, false},
        {"signature over lines", [](AppRelease& r) { r.signature.insert(40, "\n"); }, false},
        {"size 0", [](AppRelease& r) { r.size = 0; }, false},
        {"size too large", [](AppRelease& r) { r.size = 536'870'913; }, false},
        {"size at the limit", [](AppRelease& r) { r.size = 536'870'912; }, true},
        {"notes of 20,000 characters", [](AppRelease& r) { r.notes.clear(); for (int i = 0; i < 20'000; ++i) r.notes += "ș"; }, true},
        {"notes of 20,001 characters", [](AppRelease& r) { r.notes = std::string(20'001, 'n'); }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so one case's change does not carry into the next.
        AppRelease release = goodRelease();
        c.change(release);
        EXPECT_EQ(release.valid("x86_64", c.hosts), c.valid) << c.what;
    }
}

TEST(AppRelease, DecodesAllEightKeysAndRefusesMissingOrMistypedOnes) {
    const std::string good = test::releaseJson(goodRelease());
    auto decoded = AppRelease::decode(good);
    ASSERT_TRUE(decoded);
    // Comparing the JSON forms checks all the fields at once, in both directions of the
    // conversion.
    EXPECT_EQ(decoded->toJson(), goodRelease().toJson());

    // Written as raw text so that the size can take forms a real record would not produce, such as
    // 3.0 or a quoted number. The placeholder digest and signature also show that decoding checks
    // only keys and types; the rules on their content belong to valid().
    auto withSize = [](const char* size) {
        return R"({"version":"1.3.0","platform":"linux","architecture":"x86_64","url":"https://u.example/p",)"
               R"("sha256":"x","signature":"y","notes":"","extra":1,"size":)" + std::string(size) + "}";
    };
    EXPECT_EQ(AppRelease::decode(withSize("3.0"))->size, 3);  // unknown keys are ignored
    // A size must be a whole number that fits its integer type: 3.5 has a fraction, 1e300 is far
    // out of range, and text, null and booleans are not converted.
    for (const char* size : {"3.5", "\"3\"", "null", "true", "1e300"}) EXPECT_FALSE(AppRelease::decode(withSize(size))) << size;

    // A key that is absent and a key that is null are separate paths in a decoder, so each key is
    // tried both ways.
    for (const char* key : {"version", "platform", "architecture", "url", "sha256", "signature", "notes", "size"}) {
        json::object missing = goodRelease().toJson();
        missing.erase(key);
        EXPECT_FALSE(AppRelease::fromJson(missing)) << key;
        json::object null = goodRelease().toJson();
        null[key] = nullptr;
        EXPECT_FALSE(AppRelease::fromJson(null)) << key;
    }
    // Well-formed JSON that is not an object, then text that is not JSON at all; both must give an
    // empty result instead of throwing.
    EXPECT_FALSE(AppRelease::decode("[]"));
    EXPECT_FALSE(AppRelease::decode(""));
}

TEST(ReleaseSignature, VerifiesTheSignedFieldsAgainstTheConfiguredKey) {
    test::SigningKeyPair signer;
    test::SigningKeyPair stranger;
    const AppRelease release = test::signedRelease(signer, "1.3.0", "https://updates.example/p.zip", "package");
    const auto key = signingKey(json::object{{"signingKey", signer.publicKeyBase64()}});
    ASSERT_TRUE(key);
    EXPECT_TRUE(signatureMatches(release, key));
    // Pins the exact bytes that are signed, including the order of the lines and the final
    // newline. Signer and program must build the same text, so any change to this layout makes
    // signatures over the former text fail.
    EXPECT_EQ(signedReleaseText(release), "zel-update\nlinux\n" + release.architecture + "\n1.3.0\n" + release.sha256 + "\n");

    // Each signed field is bound; the notes and the address are not signed.
    const std::function<void(AppRelease&)> changes[] = {
        [](AppRelease& r) { r.version = "1.3.1"; },
        [](AppRelease& r) { r.sha256[0] = r.sha256[0] == 'a' ? 'b' : 'a'; },
        [](AppRelease& r) { r.architecture = "arm64"; },
        [](AppRelease& r) { r.platform = "macos"; },
    };
    // The digest change replaces the first digit with one it is not, so it alters the record
    // whatever the package hashes to.
    for (const auto& change : changes) {
        AppRelease altered = release;
        change(altered);
        EXPECT_FALSE(signatureMatches(altered, key));
    }
    // The notes are absent from the signed text above, so editing them leaves the signature valid.
    AppRelease renoted = release;
    renoted.notes = "other";
    EXPECT_TRUE(signatureMatches(renoted, key));

    // A well-formed key that did not sign the release must fail, and so must having no key at all:
    // a missing configuration refuses instead of skipping the check.
    EXPECT_FALSE(signatureMatches(release, signingKey(json::object{{"signingKey", stranger.publicKeyBase64()}})));
    EXPECT_FALSE(signatureMatches(release, std::nullopt));
    // Keys that are not 32 bytes of strict Base64 are no key.
    EXPECT_FALSE(signingKey(json::object{}));
    EXPECT_FALSE(signingKey(json::object{{"signingKey", 5}}));
    // Valid Base64, but four characters decode to only 3 bytes. The next case is the right key
    // with a space in front, which a lenient decoder would accept.
    EXPECT_FALSE(signingKey(json::object{{"signingKey", "AAAA"}}));
    EXPECT_FALSE(signingKey(json::object{{"signingKey", " " + signer.publicKeyBase64()}}));
}

TEST(ManifestRequest, KeepsTheAddressQueryAndSetsPlatformArchitectureAndVersionLast) {
    struct Case {
        const char* endpoint;
        const char* address;
    };
    // Parameters named platform, arch or current in the configured address are dropped, and the
    // program's own values are appended. Names are compared whole and after percent-decoding:
    // "%61rch" is arch and goes, while "archive" stays. The order of the rest is kept, and a bare
    // "?" leaves no stray "&".
    const Case cases[] = {
        {"https://u.example/m.json", "https://u.example/m.json?platform=linux&arch=x86_64&current=1.2.3"},
        {"https://u.example/m.json?channel=beta&arch=arm64",
         "https://u.example/m.json?channel=beta&platform=linux&arch=x86_64&current=1.2.3"},
        {"https://u.example:8443/m?current=0.0.1&a=1&platform=macos&b=2",
         "https://u.example:8443/m?a=1&b=2&platform=linux&arch=x86_64&current=1.2.3"},
        {"https://u.example/m?%61rch=x&archive=1", "https://u.example/m?archive=1&platform=linux&arch=x86_64&current=1.2.3"},
        {"https://u.example/m?", "https://u.example/m?platform=linux&arch=x86_64&current=1.2.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifestRequestAddress(c.endpoint, "x86_64", "1.2.3"), c.address) << c.endpoint;

    const auto request = manifestRequest("https://u.example/m");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers, (std::vector<http::Header>{{"Accept", "application/json"}}));
    EXPECT_EQ(request.totalTimeout, std::chrono::seconds(20));
    // 256 * 1024 bytes, so a manifest's size is bounded.
    EXPECT_EQ(request.maxBodyBytes, 262'144u);
    EXPECT_FALSE(request.body);
}

}  // namespace
}  // namespace zel
