// "attachmentOpen": a file the page holds in memory, written into a new temporary folder and opened with the
// user's default application for it.

#include "app/app_delegate.h"

#include "common/base64.h"
#include "common/file_names.h"
#include "platform/file_writer.h"
#include "registers/documents.h"
#include "common/record_ids.h"

#include <system_error>

namespace zel {
namespace {

constexpr std::size_t largestAttachment = 20'971'520;
constexpr std::string_view defaultName = "atasament";
constexpr std::string_view failureMessage = "Fișierul nu a putut fi deschis";

}  // namespace

void AppDelegate::handleAttachmentOpen(const json::object& body) {
    auto name = body.find("name");
    auto data = body.find("data");
    if (name == body.end() || !name->value().is_string() || data == body.end() || !data->value().is_string()) return;
    const std::string_view encoded = data->value().get_string();
    auto size = registers::base64DecodedSize(encoded);  // refuse an oversized file before decoding it
    if (!size || *size > largestAttachment) return;
    auto bytes = common::base64::decode(encoded);
    if (!bytes || bytes->size() > largestAttachment) return;

    const std::string fileName = common::safeFileName(name->value().get_string(), defaultName);
    const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!ui_) return;

    const auto folder = environment_.places.temporaryFolder / ("ZEL-Attachment-" + common::newRecordId());
    const auto path = folder / fileName;
    try {
        files::createFreshFolder(folder);
        files::writeAtomically(path, content);
    } catch (const std::exception& error) {
        ui_->alert(std::string(failureMessage), error.what(), true);
        return;
    }
    // The folder stays while the other application may use the file; a file refused to it goes at once.
    if (!ui_->openFile(path)) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace zel
