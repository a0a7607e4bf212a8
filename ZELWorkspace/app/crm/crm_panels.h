#pragma once
// The CRM page's file actions once the router has admitted a message and checked its payload: choosing note
// files, saving or previewing a downloaded note attachment, and saving an export's CSV text. Panels attach to
// the main window; the action that opens one answers the page from the panel's completion.

#include "platform/json.h"
#include "platform/user_interface.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class CrmBridge;

namespace crm {

// Sends the one answer of a page message: ok and the content object. Safe to call more than once (later calls
// are dropped) and from any completion; it never throws.
using Reply = std::function<void(bool ok, json::object content)>;

// Whether the account that asked is still the one signed in. A panel can stay open for minutes: when it closes
// for another account (or none), nothing is staged, written or copied, and the page hears that the session
// changed.
using StillSignedIn = std::function<bool()>;

// An error's own description for the page: a CrmFailure's text, another error's what(), else empty (the page
// then shows its general failure text).
std::string describe(std::exception_ptr error);

// The name a file from the page may be written under: backslashes read as slashes, then the last path
// component; empty when nothing usable is left (also for "." and ".." or a control character).
std::string safeFileName(std::string_view name);

// An open panel for several files of the note types; the chosen files are staged for `clientKey` and their
// list answered ({"files": list}), a cancelled panel answers {"cancelled": true}.
void pickNoteFiles(UserInterface& ui, std::shared_ptr<CrmBridge> bridge, std::string clientKey,
                   StillSignedIn stillSignedIn, Reply reply);

// A save panel for a downloaded attachment; answers {"saved": true}, {"cancelled": true} or the fixed
// failure text.
void saveAttachment(UserInterface& ui, std::string bytes, std::string_view name, StillSignedIn stillSignedIn,
                    Reply reply);

// Writes the attachment into a new private folder under `temporaryFolder` and shows it in a preview window
// (or hands it to its default application when no preview can be made). Answers {"preview": true}; a failure
// to write throws the system's error.
json::object previewAttachment(UserInterface& ui, const std::filesystem::path& temporaryFolder, std::string bytes,
                               std::string_view name, StillSignedIn stillSignedIn);

// An export answer carrying "csv" and "filename" opens a save panel and answers from it (nothing is
// returned); any other answer is returned to go back to the page unchanged.
std::optional<json::object> saveExport(UserInterface& ui, json::object answer, StillSignedIn stillSignedIn,
                                       Reply reply);

}  // namespace crm
}  // namespace zel
