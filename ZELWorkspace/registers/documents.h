#pragma once
// Attached documents: objects with a "name" and a "data" text whose part after the last comma (the whole
// text when it has none) is standard Base64 of at most 5,242,880 bytes. Documents are kept as sent; the test
// only accepts or refuses them.

#include "platform/json.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace zel::registers {

inline constexpr std::size_t maxDocumentBytes = 5'242'880;

struct DocumentRules {
    // Longest name in characters; nothing: any non-empty name.
    std::optional<std::size_t> maxNameLength = 200;
    // Whether "data" must begin with "data:".
    bool dataUrl = true;
};

// Most registers: "data:" URLs, names of 1 to 200 characters.
inline constexpr DocumentRules dataUrlDocuments{};
// Finance: no limit on the name.
inline constexpr DocumentRules financeDocuments{std::nullopt, true};
// Workflow attachments: a non-empty name, and Base64 with or without a prefix that ends in a comma.
inline constexpr DocumentRules workflowAttachments{std::nullopt, false};

// Size of the bytes strict standard Base64 decodes to, found without decoding; nothing when the text is not
// strict Base64 (a length that is not a multiple of 4, a character outside the alphabet, white space
// included, or padding anywhere but the last two places). The empty text is zero bytes.
std::optional<std::size_t> base64DecodedSize(std::string_view text);

// The document test over a raw payload value: the documents as sent (a missing value, or one that is not a
// list of objects, is an empty list), or nothing when one of them fails; the register then raises its
// payload case.
std::optional<json::array> files(const json::value* value, const DocumentRules& rules = dataUrlDocuments);

// The strict document test, for documents kept as evidence: a missing value is no documents, and a present
// value must be a list of valid documents. A value that is no list, or a list with one element that is no valid
// document, fails rather than read as none.
std::optional<json::array> sentFiles(const json::value* value, const DocumentRules& rules = dataUrlDocuments);

// files that throws refusal (the register's payload case) when a document fails.
template <class Refusal>
json::array checkedFiles(const json::value* value, Refusal refusal, const DocumentRules& rules = dataUrlDocuments)
{
    std::optional<json::array> documents = files(value, rules);
    if (!documents)
        throw refusal;
    return std::move(*documents);
}

// sentFiles that throws refusal (the register's payload case) when the value or a document fails.
template <class Refusal>
json::array checkedSentFiles(const json::value* value, Refusal refusal,
                             const DocumentRules& rules = dataUrlDocuments)
{
    std::optional<json::array> documents = sentFiles(value, rules);
    if (!documents)
        throw refusal;
    return std::move(*documents);
}

}  // namespace zel::registers
