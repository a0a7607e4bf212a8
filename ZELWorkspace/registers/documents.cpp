/*
 * Accepts or refuses lists of attached documents by checking names and measuring their Base64 data
 * without decoding it. Both list functions lead to validDocument, and one bad document refuses the
 * whole list. They differ in a present value that is no list of objects: files reads it as empty,
 * sentFiles refuses it.
 */
#include "registers/documents.h"

#include "common/json_reads.h"
#include "common/text_length.h"

#include <array>

namespace zel::registers {
namespace {

// Indexed by unsigned byte, as a plain char may be negative. "=" is left out, so padding inside
// the body is refused.
constexpr auto kBase64Alphabet = [] {
    std::array<bool, 256> alphabet{};
    for (char c = 'A'; c <= 'Z'; ++c)
        alphabet[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'z'; ++c)
        alphabet[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        alphabet[static_cast<unsigned char>(c)] = true;
    alphabet['+'] = true;
    alphabet['/'] = true;
    return alphabet;
}();

bool validDocument(const json::object& document, const DocumentRules& rules)
{
    std::optional<std::string_view> name = common::text(document, "name");
    if (!name || name->empty())
        return false;
    if (rules.maxNameLength && !common::withinLength(*name, *rules.maxNameLength))
        return false;
    std::optional<std::string_view> data = common::text(document, "data");
    if (!data || (rules.dataUrl && !data->starts_with("data:")))
        return false;
    // A comma is outside the alphabet, so the last one must end any prefix: "data:x,y,TWE=" leaves
    // "TWE=".
    std::size_t comma = data->rfind(',');
    std::string_view encoded = comma == std::string_view::npos ? *data : data->substr(comma + 1);
    // The limit is inclusive: 6,990,508 characters with one "=" give exactly 5,242,880 bytes.
    std::optional<std::size_t> size = base64DecodedSize(encoded);
    return size && *size <= maxDocumentBytes;
}

}  // namespace

std::optional<std::size_t> base64DecodedSize(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    // At most two "=" are taken off; "====" leaves "==", which the loop refuses.
    std::string_view body = text.substr(0, text.size() - padding);
    for (char c : body)
        if (!kBase64Alphabet[static_cast<unsigned char>(c)])
            return std::nullopt;
    // "TWE=" gives 4 / 4 * 3 - 1 = 2 bytes. The division is exact, and doing it first avoids
    // overflow.
    return text.size() / 4 * 3 - padding;
}

std::optional<json::array> files(const json::value* value, const DocumentRules& rules)
{
    if (value == nullptr || !common::isObjectList(*value))
        return json::array();
    for (const json::value& document : value->get_array())
        if (!validDocument(document.get_object(), rules))
            return std::nullopt;
    return value->get_array();
}

std::optional<json::array> sentFiles(const json::value* value, const DocumentRules& rules)
{
    if (value == nullptr)
        return json::array();
    // Tested before calling files, which would turn the wrong shape into an empty list.
    if (!common::isObjectList(*value))
        return std::nullopt;
    return files(value, rules);
}

}  // namespace zel::registers
