#pragma once
// Data folders and account records for the sign-in tests: a fresh temporary folder per test, and one real
// PBKDF2 key made once per program at the lowest accepted round count, so that records stay cheap to check.

#include "common/base64.h"
#include "app/local_accounts.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::test {

// A temporary data folder, removed with everything in it.
class DataFolder {
public:
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-accounts-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~DataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, std::string_view bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path path_;
};

// The password every generated record holds, and its salt and key in Base64 at `rounds` rounds.
inline constexpr std::string_view recordPassword = "parolă corectă ș";
struct StoredKey {
    std::string salt;
    std::string key;
    static constexpr std::uint32_t rounds = app::LocalAccounts::minimumRounds;
};

inline const StoredKey& storedKey() {
    static const StoredKey stored = [] {
        // 23 bytes, so that its Base64 text, like the key's, ends in padding.
        const std::vector<std::uint8_t> salt{7, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8};
        const auto key = app::LocalAccounts::derive(recordPassword, salt, StoredKey::rounds);
        if (!key) throw std::runtime_error("derivation failed");
        return StoredKey{common::base64::encode(salt), common::base64::encode(*key)};
    }();
    return stored;
}

// `text` with "$SALT" and "$KEY" replaced by the stored key's Base64 texts, so fixtures stay inline JSON.
inline std::string withKey(std::string text) {
    for (const auto& [token, value] : {std::pair<std::string_view, const std::string&>{"$SALT", storedKey().salt},
                                       std::pair<std::string_view, const std::string&>{"$KEY", storedKey().key}}) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

}  // namespace zel::test
