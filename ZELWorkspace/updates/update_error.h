#pragma once
// The installation's own failures: domain "ro.zel.updater", a code, and the Romanian text shown to the user.

#include <stdexcept>
#include <string_view>

namespace zel {

class UpdateError : public std::runtime_error {
public:
    enum Code {
        unpackFailed = 1,       // the archive could not be unpacked, or was refused
        noApplication = 2,      // nothing named "*.app" came out of it
        executableMissing = 3,  // the new bundle lacks its executable
        signatureInvalid = 4,   // the release's signature does not verify against the configured key
    };
    static constexpr std::string_view domain = "ro.zel.updater";

    explicit UpdateError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

}  // namespace zel
