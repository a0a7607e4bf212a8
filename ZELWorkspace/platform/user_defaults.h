#pragma once
// The user defaults: small settings that outlive a run (the page's appearance, the updater's state).
// Kept as one JSON object in the user's config folder, written atomically with mode 0600.

#include "platform/json.h"

#include <filesystem>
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

// Defaults in `<config dir>/<bundle identifier>/defaults.json`. The file is read once when created; a missing,
// unreadable or non-object file reads as empty, and is only replaced by a later successful write.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);
    std::optional<json::value> get(std::string_view key) const override;
    bool set(std::string_view key, const json::value& value) override;
    bool remove(std::string_view key) override;

private:
    bool store(json::object next);
    std::filesystem::path file_;
    json::object values_;
};

}  // namespace zel
