// Preview and download of a file kept by the workspace server: fetched as Base64 with its SHA-256, verified,
// then shown in a preview window or saved where the user chooses.

#include "app/app_delegate.h"
#include "app/page_handlers.h"
#include "common/base64.h"
#include "common/file_names.h"
#include "platform/content_types.h"
#include "platform/file_writer.h"
#include "platform/preview_folders.h"
#include "platform/user_interface.h"
#include "registers/documents.h"
#include "common/hex_digest.h"
#include "common/record_ids.h"
#include "common/json_reads.h"
#include "remote/remote_workspace.h"
#include "app/server/server_roads.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zel::server {
namespace {

constexpr std::size_t largestFile = 20'971'520;  // bytes after decoding; exactly this much is accepted
constexpr std::string_view defaultFileName = "document";
constexpr std::string_view saveFailedText = "Fișierul nu a putut fi salvat.";
constexpr std::string_view copyFailedMessage = "Copia nu a putut fi salvată";

using Bytes = std::vector<std::uint8_t>;

std::string_view viewOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes of the server's file answer, or invalidResponse unless "data" is strict Base64 of at most
// largestFile bytes whose hex digest is exactly "sha256".
Bytes verifiedBytes(const json::object& answer) {
    const std::optional<std::string_view> data = common::text(answer, "data");
    if (!data) throw RemoteWorkspaceFailure::invalidResponse();
    const std::optional<std::size_t> size = registers::base64DecodedSize(*data);  // refuse before decoding
    if (!size || *size > largestFile) throw RemoteWorkspaceFailure::invalidResponse();
    std::optional<Bytes> bytes = common::base64::decode(*data);
    if (!bytes || bytes->size() > largestFile) throw RemoteWorkspaceFailure::invalidResponse();
    const std::optional<std::string_view> digest = common::text(answer, "sha256");
    if (!digest || common::lowercaseHexDigest(viewOf(*bytes)) != *digest) {
        throw RemoteWorkspaceFailure::invalidResponse();
    }
    return std::move(*bytes);
}

// The save step: a save panel as a sheet on `window`; when it closes, the bytes are written to the chosen place.
// With `answerPage` the page hears of it: a cancelled panel like a saved file, a failed write by its fixed text.
// Without it (the preview's own button) a failed write is shown on the preview's window.
// The panel can stay open for minutes: when it closes for another account (or none), nothing is written.
void saveCopy(const Request& request, std::shared_ptr<const Bytes> bytes, const std::string& name, WindowRef window,
              bool answerPage, std::function<bool()> stillSignedIn) {
    if (request.gone() || !request.ui) return;
    auto refuse = [request, window, answerPage] {
        const auto changed = std::make_exception_ptr(RemoteWorkspaceFailure::sessionChanged());
        if (answerPage) return request.replyFailure(changed);
        request.ui->alert(std::string(copyFailedMessage), failureDescription(changed), window);
    };
    if (!stillSignedIn()) return refuse();
    request.ui->chooseSaveLocation(name, window, [request, bytes, window, answerPage, stillSignedIn,
                                                  refuse](std::optional<std::string> path) {
        try {
            if (request.gone()) return;
            if (!stillSignedIn()) return refuse();
            if (path) {
                try {
                    files::writeAtomically(*path, viewOf(*bytes), files::Folders::mustExist);
                } catch (const std::exception& error) {
                    if (answerPage) {
                        json::object failed;
                        failed["error"] = saveFailedText;
                        request.reply(handlers::workspace.pageObject, replyOf(request.id, false, std::move(failed)));
                    } else if (request.ui) {
                        request.ui->alert(std::string(copyFailedMessage), error.what(), window);
                    }
                    return;
                }
            }
            if (answerPage) request.reply(handlers::workspace.pageObject, replyOf(request.id, true, json::object()));
        } catch (...) {
            // A panel's completion runs from the window system: nothing may leave it.
        }
    });
}

}  // namespace

Task<void> serveFile(const Request& request, std::string module, std::string action, json::object payload) {
    // Every sign-in and sign-out on the server road advances the delegate's counter.
    std::function<bool()> stillSignedIn = [delegate = request.delegate, alive = request.alive,
                                           generation = request.delegate->authenticationVersion()] {
        return !alive.expired() && delegate->authenticationVersion() == generation;
    };
    const json::object answer = co_await request.client->native(std::move(module), "file", std::move(payload));
    if (request.gone()) co_return;

    const auto bytes = std::make_shared<const Bytes>(verifiedBytes(answer));
    const std::string name =
        common::safeFileName(common::text(answer, "name").value_or(defaultFileName), defaultFileName);

    if (action == "download") {
        saveCopy(request, bytes, name, WindowRef{}, true, stillSignedIn);  // answered when the panel closes
        co_return;
    }

    // A folder of its own that the preview removes when its window closes; it stays when no preview is made.
    const std::filesystem::path folder = request.temporaryFolder / (std::string(serverPreviewPrefix) + common::newRecordId());
    const std::filesystem::path file = folder / name;
    std::error_code ignored;
    std::filesystem::create_directories(request.temporaryFolder, ignored);  // a failure shows in the next step
    files::createFreshFolder(folder);
    files::writeAtomically(file, viewOf(*bytes), files::Folders::mustExist);  // mode 0600 from the first byte

    if (request.ui) {
        auto save = [request, bytes, name, stillSignedIn](WindowRef window) {
            saveCopy(request, bytes, name, window, false, stillSignedIn);
        };
        // Opened elsewhere only when no preview can be made, and never when it would run code: the user was told
        // why, and the page hears the same.
        if (!request.ui->showPreview(file, name, folder, std::move(save)) && !request.ui->openFile(file)) {
            std::filesystem::remove_all(folder, ignored);
            throw std::runtime_error(std::string(codeRefusedText));
        }
    }
    request.reply(handlers::workspace.pageObject, replyOf(request.id, true, json::object()));
}

}  // namespace zel::server
