/*
 * Assembles a note upload as one string in memory: a size estimate comes first, then a single
 * lambda writes the parts in turn, and the closing boundary ends the form. The boundary must not
 * occur in the contents, which are copied in unchanged.
 */
#include "crm/crm_form_data.h"

#include <algorithm>

namespace zel::crm {
namespace {

constexpr std::string_view lineBreak = "\r\n";

// A file name that cannot end its quoted parameter or start a new header line.
std::string quotedSafe(std::string name) {
    // One character replaces one, so the length stays: a"b.pdf becomes a_b.pdf.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '"' || c == '\r' || c == '\n' || c == '\\'; }, '_');
    return name;
}

}  // namespace

std::string noteFormData(std::string_view boundary, std::string_view note,
                         const std::map<std::string, std::string>& fields, const std::vector<FormFile>& files) {
    // The round numbers allow for boundaries and headers. A low estimate would cost a
    // reallocation, not bytes.
    std::size_t size = 256 + note.size();
    for (const auto& [name, value] : fields) size += 128 + name.size() + value.size();
    for (const FormFile& file : files) size += 256 + file.name.size() + file.data->size();
    std::string body;
    body.reserve(size);

    auto part = [&](std::string_view disposition, std::string_view extraHeader, std::string_view content) {
        body.append("--").append(boundary).append(lineBreak);
        body.append("Content-Disposition: form-data; ").append(disposition).append(lineBreak);
        if (!extraHeader.empty()) body.append(extraHeader).append(lineBreak);
        // The empty line separates headers from content.
        body.append(lineBreak).append(content).append(lineBreak);
    };
    part("name=\"note\"", {}, note);
    for (const auto& [name, value] : fields) part("name=\"" + name + "\"", {}, value);
    for (const FormFile& file : files)
        part("name=\"attachments[]\"; filename=\"" + quotedSafe(file.name) + "\"",
             "Content-Type: application/octet-stream", *file.data);
    body.append("--").append(boundary).append("--").append(lineBreak);
    return body;
}

}  // namespace zel::crm
