// "profileSave": the signed-in account's staff profile in "profiles.json".

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "app/json_files.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

namespace zel {
namespace {

// Every value a text; "name" required and not blank; the optional keys within their limits.
bool acceptableProfile(const json::object& profile) {
    for (const auto& member : profile) {
        if (!member.value().is_string()) return false;
    }
    auto text = [&](std::string_view key) -> std::optional<std::string_view> {
        auto found = profile.find(key);
        if (found == profile.end()) return std::nullopt;
        return std::string_view(found->value().get_string());
    };
    auto name = text("name");
    if (!name || common::trimmed(*name).empty() || !common::withinLength(*name, 70)) return false;
    if (auto photo = text("photo"); photo && photo->size() > 3'145'727) return false;
    if (auto email = text("email"); email && !common::withinLength(*email, 120)) return false;
    if (auto phone = text("phone"); phone && !common::withinLength(*phone, 30)) return false;
    if (auto about = text("about"); about && !common::withinLength(*about, 1000)) return false;
    return true;
}

}  // namespace

void AppDelegate::handleProfileSave(const json::object& body, const std::string& id) {
    const std::string_view target = handlers::pageCall(handlers::profileSave);
    auto answer = [&](bool ok) { sendReply({json::value(id), ok}, target); };

    auto profile = body.find("profile");
    if (profile == body.end() || !profile->value().is_object() || !acceptableProfile(profile->value().as_object())) {
        return answer(false);
    }
    if (selfTest_) return answer(false);

    // Changed under the data folder's lock, read after it is taken: another copy of the program may have stored
    // another account's profile meanwhile. The data folder is not created here: a profile alone does not found
    // the workspace's folder.
    const bool saved = [&] {
        try {
            const files::FolderLock lock(stores_.profilesFile.parent_path(), files::Folders::mustExist);
            // A file that is there but cannot be read holds the other accounts' profiles: never written over.
            StoredObject stored = readStoredObject(stores_.profilesFile);
            if (!stored.changeable()) return false;
            json::object profiles = std::move(stored.object);
            profiles[*authenticatedAccountId_] = profile->value();
            auto bytes = json::serialize(profiles);
            if (!bytes) return false;
            files::writeAtomically(stores_.profilesFile, *bytes, files::Folders::mustExist);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    answer(saved);
}

}  // namespace zel
