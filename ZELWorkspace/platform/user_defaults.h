#pragma once
// The user defaults: small settings that outlive a run (the page's appearance, the updater's state).
// Kept as one JSON object in the user's config folder, written atomically with mode 0600.

#include "platform/json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<json::value> get(std::string_view key) const = 0;
    // Stores the value under the key; a failed write leaves the stored state as it was and returns false.
    virtual bool set(std::string_view key, const json::value& value) = 0;
    virtual bool remove(std::string_view key) = 0;
};

// Defaults in `<config dir>/<bundle identifier>/defaults.json`, which every copy of the program with that
// identifier shares. The file is read when created (a missing, unreadable or non-object file reads as empty).
// Each change is made to the file as it stands, read again under the settings folder's lock, so that what
// another copy stored meanwhile is kept; the values read then become this copy's too. A file that is there
// but cannot be read as an object is never written over: the change is refused, and one line on standard
// error names the file.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);
    std::optional<json::value> get(std::string_view key) const override;
    bool set(std::string_view key, const json::value& value) override;
    bool remove(std::string_view key) override;

private:
    // Applies `edit` to the stored object under the lock; `edit` tells whether there is anything to write.
    bool change(const std::function<bool(json::object&)>& edit);
    std::filesystem::path file_;
    json::object values_;
};

}  // namespace zel
