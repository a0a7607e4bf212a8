// "legalDocuments": the legal documents register with its own file and folder of document files, the panels
// that choose a document to add or a place for a copy, and the preview of a stored document.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "common/file_names.h"
#include "app/reply.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "platform/preview_folders.h"
#include "registers/legal_documents.h"
#include "common/record_ids.h"

#include <system_error>

#include <algorithm>

namespace zel {
namespace {

// The page's text for any failure: the register's own, or its storage text for the platform's errors.
std::string failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (LegalDocuments::Invalid reason) {
        return std::string(LegalDocuments::failureText(reason));
    } catch (...) {
        return std::string(LegalDocuments::storageText);
    }
}

// The page's view of a store.
json::object viewOf(json::object store, std::string_view actor) {
    LegalDocuments::filtered(store, actor);
    return store;
}

json::object cancelled(json::object view) {
    view["cancelled"] = true;
    return view;
}

std::string payloadText(const json::object& payload, std::string_view key) {
    auto found = payload.find(key);
    return found != payload.end() && found->value().is_string() ? std::string(found->value().get_string()) : "";
}

OpenPanel documentPanel() {
    OpenPanel panel;
    panel.message = "Alege documentul (PDF, imagine, Word sau Excel, până la " +
                    std::to_string(LegalDocuments::maxMegabytes) + " MB)";
    FileFilter filter{"Documente", {}, {}};
    for (std::string_view extension : LegalDocuments::extensions) {
        std::string lower(extension), upper(extension);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        filter.patterns.push_back("*." + lower);
        filter.patterns.push_back("*." + upper);
    }
    panel.filters.push_back(std::move(filter));
    return panel;
}

}  // namespace

void AppDelegate::handleLegalDocuments(const json::object& body, const std::string& id) {
    const auto& storeFile = stores_.legalDocumentsFile;
    const auto& root = stores_.legalDocumentsFolder;
    const std::string actor = *authenticatedAccountId_;
    const std::string name = authenticatedAccountName_;
    const std::string action(body.at("action").get_string());
    auto payloadEntry = body.find("payload");
    const json::object payload = payloadEntry != body.end() && payloadEntry->value().is_object()
                                     ? payloadEntry->value().get_object()
                                     : json::object{};
    auto reply = [this, id](bool ok, json::object result) {
        sendReply(replyOf(id, ok, std::move(result)), handlers::pageCall(handlers::legalDocuments));
    };
    auto fail = [&reply](std::exception_ptr error) { reply(false, {{"error", failureText(error)}}); };
    // Replies sent when a panel closes check that the program is still there.
    auto later = [alive = std::weak_ptr<bool>(alive_)] { return !alive.expired(); };
    // A panel can stay open for minutes: when it closes, the account that asked must still be the one signed
    // in, or nothing is staged, written or copied for it.
    const std::function<bool()> sameAccount = stillSignedIn(actor);
    auto sessionEnded = [reply] { reply(false, {{"error", std::string(LegalDocuments::sessionEndedText)}}); };

    json::object store;
    try {
        store = LegalDocuments::readStore(storeFile);
    } catch (...) {
        return fail(std::current_exception());
    }

    if (action == "load") {
        if (!LegalDocuments::canRead(actor, store)) {
            return fail(std::make_exception_ptr(LegalDocuments::Invalid::permission));
        }
        return reply(true, viewOf(std::move(store), actor));
    }

    if (action == "preview" || action == "download") {
        LegalDocuments::Resolved version;
        try {
            version = LegalDocuments::resolve(store, payloadText(payload, "id"), payloadText(payload, "versionId"), actor, root);
        } catch (...) {
            return fail(std::current_exception());
        }
        const std::string fileName = common::safeFileName(version.name, "document");
        json::object view = viewOf(std::move(store), actor);

        if (action == "download") {
            ui_->chooseSaveLocation(fileName, WindowRef{},
                                    [reply, later, sameAccount, sessionEnded, version,
                                     view = std::move(view)](std::optional<std::string> path) mutable {
                                        if (!later()) return;
                                        if (!sameAccount()) return sessionEnded();
                                        if (!path) return reply(true, cancelled(std::move(view)));
                                        try {
                                            LegalDocuments::exportCopy(version.file, *path, version.sha256);
                                        } catch (...) {
                                            return reply(false, {{"error", failureText(std::current_exception())}});
                                        }
                                        reply(true, std::move(view));
                                    });
            return;
        }

        const auto folder = environment_.places.temporaryFolder / (std::string(legalPreviewPrefix) + common::newRecordId());
        const auto copy = folder / fileName;
        try {
            files::createFreshFolder(folder);
            std::filesystem::copy_file(version.file, copy);
        } catch (...) {
            return fail(std::make_exception_ptr(LegalDocuments::Invalid::storage));
        }
        // The preview's own button saves a copy of the stored version, not of the preview's copy.
        auto saveCopy = [this, later, sameAccount, version, fileName](WindowRef window) {
            if (!later()) return;
            const auto refuseCopy = [this, window] {
                ui_->alert("Copia nu a putut fi salvată", std::string(LegalDocuments::sessionEndedText), window);
            };
            if (!sameAccount()) return refuseCopy();
            ui_->chooseSaveLocation(fileName, window, [this, later, sameAccount, refuseCopy, version,
                                                       window](std::optional<std::string> path) {
                if (!later() || !path) return;
                if (!sameAccount()) return refuseCopy();
                try {
                    LegalDocuments::exportCopy(version.file, *path, version.sha256);
                } catch (...) {
                    ui_->alert("Copia nu a putut fi salvată", failureText(std::current_exception()), window);
                }
            });
        };
        if (!ui_->showPreview(copy, fileName, folder, saveCopy) && !ui_->openFile(copy)) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);  // nothing uses the copy
        }
        return reply(true, std::move(view));
    }

    if (action == "add" || action == "addVersion") {
        if (!LegalDocuments::canWrite(actor, store)) {
            return fail(std::make_exception_ptr(LegalDocuments::Invalid::permission));
        }
        json::object view = viewOf(std::move(store), actor);
        const std::string documentId = action == "add" ? common::newRecordId() : payloadText(payload, "id");
        ui_->chooseFiles(documentPanel(), [reply, later, sameAccount, sessionEnded, action, payload, actor, name,
                                           documentId, storeFile, root,
                                           view = std::move(view)](std::vector<std::string> paths) mutable {
            if (!later()) return;
            if (!sameAccount()) return sessionEnded();
            if (paths.empty()) return reply(true, cancelled(std::move(view)));
            // The file is staged and recorded under the data folder's lock, taken only now that the panel has
            // closed: the start-up sweep of another copy never takes the staged file for a leftover, and the
            // register is read as it stands.
            json::object next;
            try {
                const files::FolderLock lock(storeFile.parent_path());
                std::optional<LegalDocuments::Staged> staged;
                try {
                    staged = LegalDocuments::stage(paths.front(), documentId, common::newRecordId(), root);
                    next = LegalDocuments::readStore(storeFile);
                    LegalDocuments::apply(next, {.action = action, .payload = payload, .actor = actor, .name = name},
                                          staged);
                    LegalDocuments::writeStore(next, storeFile);
                } catch (...) {
                    if (staged) LegalDocuments::discard(*staged, root);  // a failed add leaves no file behind
                    throw;
                }
            } catch (...) {
                return reply(false, {{"error", failureText(std::current_exception())}});
            }
            reply(true, viewOf(std::move(next), actor));
        });
        return;
    }

    json::object next;
    try {
        // Read again under the data folder's lock: the change is made to the register as it stands.
        const files::FolderLock lock(storeFile.parent_path());
        next = LegalDocuments::readStore(storeFile);
        LegalDocuments::apply(next, {.action = action, .payload = payload, .actor = actor, .name = name});
        LegalDocuments::writeStore(next, storeFile);
    } catch (...) {
        return fail(std::current_exception());
    }
    reply(true, viewOf(std::move(next), actor));
}

}  // namespace zel
