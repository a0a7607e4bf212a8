/*
 * Turns a release announcement from JSON into an AppRelease, writes it back, and decides whether
 * it may be used. Reading and judging are separate steps: decode parses the text and hands the
 * value to fromJson, which checks only presence and type, so a release that was read still has to
 * pass valid. A refusal comes back as nullopt or false, without a reason.
 */
#include "updates/app_release.h"

#include "common/base64.h"
#include "platform/url.h"
#include "common/json_reads.h"
#include "common/text_length.h"
#include "updates/app_update_schedule.h"

#include <algorithm>

namespace zel {
namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
    return text;
}

bool lowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool httpsAsWritten(const Url& address) {
    // The parser lower-cases the scheme; "HTTPS:" as written is refused.
    return address.scheme == "https" && address.text.starts_with("https:");
}

std::optional<AppRelease> AppRelease::fromJson(const json::value& value) {
    const auto* object = value.if_object();
    if (!object) return std::nullopt;
    AppRelease release;
    // Each key is paired with a pointer into the local release, so the loop fills the fields
    // directly; one bad key discards the whole release.
    const std::pair<std::string_view, std::string*> texts[] = {
        {"version", &release.version}, {"platform", &release.platform}, {"architecture", &release.architecture},
        {"url", &release.url},         {"sha256", &release.sha256},     {"signature", &release.signature},
        {"notes", &release.notes}};
    for (const auto& [key, field] : texts) {
        auto text = common::text(*object, key);
        if (!text) return std::nullopt;
        *field = std::string(*text);
    }
    auto size = common::integer(common::member(*object, "size"));
    if (!size) return std::nullopt;
    release.size = *size;
    return release;
}

std::optional<AppRelease> AppRelease::decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    return fromJson(*value);
}

json::object AppRelease::toJson() const {
    return json::object{{"version", version}, {"platform", platform}, {"architecture", architecture},
                        {"url", url},         {"sha256", sha256},     {"signature", signature},
                        {"notes", notes},     {"size", size}};
}

bool AppRelease::valid(std::string_view expectedArchitecture, const std::set<std::string>& hosts) const {
    if (platform != releasePlatform || architecture != expectedArchitecture) return false;
    if (!AppUpdateSchedule::version(version)) return false;
    const auto address = Url::parse(url);
    if (!address || !httpsAsWritten(*address)) return false;
    // The set lookup is exact, so the host is lowered first and the entries of hosts must already
    // be lower case.
    if (address->host.empty() || !hosts.contains(lowerAscii(address->host))) return false;
    if (address->hasUserInfo || address->hasPassword || address->hasFragment) return false;
    if (!lowerHexDigest(sha256)) return false;
    // Only the form is checked here, 64 bytes once decoded; signatureMatches judges the signature
    // itself before unpacking.
    const auto signatureBytes = common::base64::decode(signature);
    if (!signatureBytes || signatureBytes->size() != 64) return false;
    // The installer casts this size to an unsigned download limit, where a negative number would
    // become a huge one.
    if (size <= 0 || size > maxSize) return false;
    return common::withinLength(notes, maxNotesCharacters);
}

}  // namespace zel
