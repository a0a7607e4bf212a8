/*
 * Opens the file panels behind the CRM page's note-file, attachment and export actions, and
 * previews attachments. The panel actions leave their work to a completion, which keeps shared
 * ownership of the client or the content and runs once the user has chosen. A completion that
 * answers the page first asks whether the same account is signed in, then looks for a cancelled
 * choice, and only then stages or writes. The preview works in sequence instead: it writes a
 * folder, shows the file and returns its content, and any later copy is saved from the preview
 * window without a page reply.
 */
#include "app/crm/crm_panels.h"

#include "common/file_names.h"
#include "crm/crm_bridge.h"
#include "crm/crm_text.h"
#include "platform/content_types.h"
#include "platform/file_writer.h"
#include "platform/preview_folders.h"
#include "common/record_ids.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace zel::crm {
namespace {

constexpr std::string_view defaultSaveName = "document";
constexpr std::string_view defaultPreviewName = "oferta.pdf";
constexpr const char* attachmentNotSaved = "Fișierul nu a putut fi salvat.";
constexpr std::string_view exportNotSaved = "Fișierul nu a putut fi salvat: ";

json::object flag(std::string_view key) {
    json::object content;
    content[key] = true;
    return content;
}

// Uses the same "error" key as the router's own failures, so the page reads one shape for both.
json::object failure(std::string text) {
    json::object content;
    content["error"] = std::move(text);
    return content;
}

// The note types in ascending order, each in lower and upper case: the panel's filter matches case-sensitively.
OpenPanel noteFilesPanel() {
    std::vector<std::string_view> extensions(CrmBridge::noteExtensions.begin(), CrmBridge::noteExtensions.end());
    std::sort(extensions.begin(), extensions.end());
    FileFilter filter{"Fișiere", {}, {}};
    for (std::string_view extension : extensions) {
        std::string upper(extension);
        // g_ascii_toupper changes only a to z whatever the locale. An extension "pdf" gives
        // "*.pdf" and "*.PDF"; a mixed "Pdf" matches neither pattern.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(g_ascii_toupper(c)); });
        filter.patterns.push_back("*." + std::string(extension));
        filter.patterns.push_back("*." + upper);
    }
    OpenPanel panel;
    panel.allowMultiple = true;
    panel.filters.push_back(std::move(filter));
    return panel;
}

// A panel's completion: whatever goes wrong in it stays in it.
template <class Completion>
auto guarded(Completion completion) {
    // The lambda is noexcept, so without the catch-all a throw would end the process through
    // std::terminate. A swallowed error sends no reply, which is why completions that owe the page
    // an answer catch their own staging and writing errors first.
    return [completion = std::move(completion)](auto... arguments) mutable noexcept {
        try {
            completion(std::move(arguments)...);
        } catch (...) {
        }
    };
}

json::object sessionChanged() { return failure(CrmFailure::sessionChanged().description()); }

std::string saveName(const std::string& safeName) { return safeName.empty() ? std::string(defaultSaveName) : safeName; }

}  // namespace

// Rethrows the error to sort it by type, with CrmFailure tried first so that its description() is
// the text used. The pointer must not be null: callers pass a caught exception.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CrmFailure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "";
    }
}

std::string safeFileName(std::string_view name) {
    std::string path(name);
    // "C:\docs\oferta.pdf" becomes "C:/docs/oferta.pdf", which leaves "oferta.pdf". The empty
    // fallback below lets each caller pick its own default name.
    std::replace(path.begin(), path.end(), '\\', '/');
    return common::safeFileName(path, "");
}

void pickNoteFiles(UserInterface& ui, std::shared_ptr<CrmBridge> bridge, std::string clientKey,
                   StillSignedIn stillSignedIn, Reply reply) {
    ui.chooseFiles(noteFilesPanel(), guarded([bridge = std::move(bridge), clientKey = std::move(clientKey),
                                              stillSignedIn = std::move(stillSignedIn),
                                              reply](std::vector<std::string> paths) {
        // Asked before the cancel test, so even a cancelled panel reports the changed session.
        if (!stillSignedIn()) return reply(false, sessionChanged());
        if (paths.empty()) return reply(true, flag("cancelled"));
        // A staging error has to be answered here; left to guarded it would vanish and the page
        // would wait for its time-out.
        try {
            const std::vector<std::filesystem::path> files(paths.begin(), paths.end());
            json::object content;
            content["files"] = bridge->stageNoteFiles(files, clientKey);
            reply(true, std::move(content));
        } catch (...) {
            reply(false, failure(describe(std::current_exception())));
        }
    }));
}

void saveAttachment(UserInterface& ui, std::string bytes, std::string_view name, StillSignedIn stillSignedIn,
                    Reply reply) {
    // Shared, so the panel's completion holds the bytes without copying them.
    auto content = std::make_shared<const std::string>(std::move(bytes));
    ui.chooseSaveLocation(saveName(safeFileName(name)), WindowRef{}, guarded([content, stillSignedIn = std::move(stillSignedIn),
                                                                             reply](std::optional<std::string> path) {
        if (!stillSignedIn()) return reply(false, sessionChanged());
        // Cancelling is a success with a flag, not an error, so the page has no failure to show.
        if (!path) return reply(true, flag("cancelled"));
        try {
            files::writeAtomically(*path, *content);
        } catch (...) {
            return reply(false, failure(attachmentNotSaved));  // the fixed text, without the system's reason
        }
        reply(true, flag("saved"));
    }));
}

json::object previewAttachment(UserInterface& ui, const std::filesystem::path& temporaryFolder, std::string bytes,
                               std::string_view name, StillSignedIn stillSignedIn) {
    // May be empty, and is kept so: for a name of ".." the file is written as "oferta.pdf", while
    // the preview's save button later proposes "document".
    const std::string title = safeFileName(name);
    const auto folder = temporaryFolder / (std::string(crmPreviewPrefix) + common::newRecordId());
    const auto file = folder / (title.empty() ? std::string(defaultPreviewName) : title);
    std::error_code ignored;
    std::filesystem::create_directories(temporaryFolder, ignored);  // a failure shows in the next step
    files::createFreshFolder(folder);
    // Has to come before the bytes are moved into the shared content below, since the moved-from
    // string no longer holds them reliably.
    files::writeAtomically(file, bytes, files::Folders::mustExist);  // the file is 0600 from its first byte

    // The preview's own button saves the downloaded bytes, never what may since have changed in the folder.
    auto content = std::make_shared<const std::string>(std::move(bytes));
    // The interface is held by reference and so must outlive the preview window and its save
    // panel. The page has had its answer by the time the button is used, so problems are told by
    // an alert on that window.
    auto save = guarded([&ui, content, title, stillSignedIn](WindowRef window) {
        const auto refuseCopy = [&ui, window] {
            ui.alert("Copia nu a putut fi salvată", CrmFailure::sessionChanged().description(), window);
        };
        if (!stillSignedIn()) return refuseCopy();
        ui.chooseSaveLocation(saveName(title), window, guarded([&ui, content, window, stillSignedIn,
                                                                refuseCopy](std::optional<std::string> path) {
            // A cancelled copy ends quietly, even after a sign-out, because nothing would have
            // been written.
            if (!path) return;
            // Asked a second time because the account can change while this panel is open.
            if (!stillSignedIn()) return refuseCopy();
            try {
                files::writeAtomically(*path, *content);
            } catch (const std::exception& failure) {
                // Told on the preview window, as every other preview does: a silent failure would look saved.
                ui.alert("Copia nu a putut fi salvată", failure.what(), window);
            }
        }));
    });
    // Opened elsewhere only when no preview can be made, and never when it would run code: the user was told why,
    // and the page hears the same.
    if (!ui.showPreview(file, title, folder, std::move(save)) && !ui.openFile(file)) {
        // Reached only when both the preview and the default application turned the file down;
        // otherwise the folder stays for whoever is showing it. A failed removal is ignored so
        // that the refusal below is still what the page hears.
        std::filesystem::remove_all(folder, ignored);
        throw CrmFailure::rejected(std::string(codeRefusedText));
    }
    return flag("preview");
}

std::optional<json::object> saveExport(UserInterface& ui, json::object answer, StillSignedIn stillSignedIn,
                                       Reply reply) {
    const json::value* csv = answer.if_contains("csv");
    const json::value* filename = answer.if_contains("filename");
    // Without both texts there is nothing to save, so the answer goes back whole and the router
    // sends it as the success content.
    if (!csv || !csv->is_string() || !filename || !filename->is_string()) return answer;

    auto text = std::make_shared<const std::string>(csv->get_string());
    std::string name(filename->get_string());
    const json::value* total = answer.if_contains("total");
    json::object saved;
    saved["ok"] = true;
    saved["saved"] = true;
    // A missing total is answered as 0; a present one is copied with whatever type the server gave
    // it.
    saved["total"] = total ? *total : json::value(0);
    saved["filename"] = name;
    // This invalidates csv, filename and total, which point into the answer, so everything needed
    // later is copied out above.
    answer = {};  // the CSV text now lives only with the panel's completion

    // The server's name is proposed as a name only: a "/" in the panel's name field would lead elsewhere
    // ("../../.config/autostart/x.desktop").
    ui.chooseSaveLocation(saveName(safeFileName(name)), WindowRef{}, guarded([text, saved = std::move(saved),
                                                                             stillSignedIn = std::move(stillSignedIn),
                                                                             reply](std::optional<std::string> path) {
        if (!stillSignedIn()) return reply(false, sessionChanged());
        if (!path) {
            json::object cancelled;
            cancelled["ok"] = true;
            cancelled["cancelled"] = true;
            return reply(true, std::move(cancelled));
        }
        try {
            files::writeAtomically(*path, *text);
        } catch (const std::exception& error) {
            // Unlike a failed attachment, a failed export adds the system's reason to the fixed
            // text.
            return reply(false, failure(std::string(exportNotSaved) + error.what()));
        } catch (...) {
            return reply(false, failure(std::string(exportNotSaved)));
        }
        reply(true, saved);
    }));
    // Tells the router's task to send nothing itself, since the panel's completion now owes the
    // reply.
    return std::nullopt;
}

}  // namespace zel::crm
