/*
 * Records which account has read, and which has approved, the exact text of a governing document.
 * document() builds the effective text from manifest and manual, and digest() hashes it.
 * snapshot() sends those hashes to the page, and apply() computes the hash afresh to compare it
 * with the one sent back. apply() makes its checks first and appends a single record last, to
 * receipts or to approvals. Nothing is held between calls: store, manifest and manual all come in
 * as arguments.
 */
#include "registers/governance.h"

#include "registers/constant_lists.h"
#include "common/hex_digest.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <array>
#include <utility>

namespace zel::Governance {
namespace {

using namespace registers;
using namespace common;

constexpr std::array<std::string_view, 2> fullViewers{"ceo", "cofounder"};
constexpr std::string_view approver = "cofounder";
constexpr std::string_view rolePrefix = "role:";
constexpr std::string_view firstVersion = "1.0";
constexpr std::string_view legalFormalities = "Confirmare internă; nu înlocuiește formele legale obligatorii.";

// The manual's section bodies of role documents, when every one of them is a text.
const json::object* roleSections(const json::object& manual)
{
    // A single body that is not a text makes the result null, and document() then leaves all
    // sections as the manifest has them. The pointer returned points into manual, which must
    // outlive it.
    const json::value* sections = member(manual, "roleSections");
    if (sections == nullptr || !sections->is_object())
        return nullptr;
    for (const auto& entry : sections->get_object())
        if (!entry.value().is_string())
            return nullptr;
    return &sections->get_object();
}

// "<role>:<n>" for the first version, "<role>:v<version>:<n>" for any later one.
std::string sectionKey(std::string_view role, std::string_view version, std::int64_t number)
{
    // For role "ruvik" and section 2, version "1.0" gives "ruvik:2" and version "2.0" gives
    // "ruvik:v2.0:2", so the bodies of several versions can stand side by side in the manual.
    std::string key(role);
    if (version != firstVersion) {
        key += ":v";
        key += version;
    }
    key += ':';
    key += std::to_string(number);
    return key;
}

// Hands back whatever JSON value stands under "version", text or not; "1.0" is used only when the
// member is missing.
json::value versionOf(const json::object& document)
{
    const json::value* version = member(document, "version");
    return version != nullptr ? *version : json::value(firstVersion);
}

}  // namespace

std::string digest(const json::object& document)
{
    // Hashes are kept in stored records and compared as text, so a change to the key order or to
    // the escaping would make earlier acknowledgements stop matching. {"b":"x/y","a":1} is hashed
    // as the bytes {"a":1,"b":"x\/y"}.
    std::optional<std::string> canonical = json::serializeSorted(json::value(document));
    std::string bytes;
    if (canonical) {
        bytes.reserve(canonical->size());
        // A slash byte only ever stands inside a string of the JSON text (UTF-8 never uses it in a sequence).
        for (char c : *canonical) {
            if (c == '/')
                bytes += "\\/";
            else
                bytes += c;
        }
    }
    return lowercaseHexDigest(bytes);
}

std::optional<json::object> document(std::string_view id, const json::object& manifest,
                                     const json::object& manual)
{
    const json::value* entry = member(manifest, id);
    if (entry == nullptr || !entry->is_object())
        return std::nullopt;
    // A copy, so that filling in bodies leaves the manifest unchanged.
    json::object result = entry->get_object();
    if (!id.starts_with(rolePrefix))
        return result;
    const std::string_view role = id.substr(rolePrefix.size());
    const std::string version(text(result, "version").value_or(firstVersion));
    const json::object* bodies = roleSections(manual);
    json::value* sections = result.if_contains("sections");
    if (bodies == nullptr || sections == nullptr || !isObjectList(*sections))
        return result;
    for (json::value& element : sections->get_array()) {
        json::object& section = element.get_object();
        // A section without a number looks up number 0. One whose key the manual lacks keeps the
        // body it came with, if it had one.
        std::string key = sectionKey(role, version, integer(member(section, "number")).value_or(0));
        if (std::optional<std::string_view> body = text(*bodies, key))
            section["body"] = *body;
    }
    return result;
}

void filtered(json::object& store, std::string_view actor)
{
    if (listed(fullViewers, actor))
        return;
    // Both lists are lifted out before clear() and put back after it, so every other member of the
    // store is dropped without having to be named here.
    json::value receipts = take(store, "receipts");
    keepRecords(receipts, [actor](const json::object& receipt) { return text(receipt, "actorId") == actor; });
    json::value approvals = take(store, "approvals", json::array(store.storage()));
    store.clear();
    store.reserve(2);
    store.emplace("receipts", std::move(receipts));
    store.emplace("approvals", std::move(approvals));
}

void snapshot(json::object& store, const json::object& manifest, const json::object& manual, std::string_view actor,
              std::string_view name)
{
    // Filtering comes first because it clears the store for an account outside fullViewers;
    // members added before it would be lost.
    filtered(store, actor);
    json::object documents;
    for (const auto& entry : manifest) {
        const std::string_view id = entry.key();
        std::optional<json::object> effective = document(id, manifest, manual);
        if (!effective)
            continue;
        const json::value* title = member(*effective, "title");
        json::object shown;
        shown.reserve(4);
        shown.emplace("id", id);
        shown.emplace("title", title != nullptr ? *title : json::value(id));
        shown.emplace("version", versionOf(*effective));
        // The hash covers the filled-in section bodies, so a change in the manual alone gives a
        // role document a new hash even when its version stays the same.
        shown.emplace("hash", digest(*effective));
        documents.emplace(id, std::move(shown));
    }
    store["documents"] = std::move(documents);
    store["viewer"] = json::object{{"id", actor}, {"name", name}};
}

void apply(json::object& store, const Call& call)
{
    const json::object& payload = call.payload;
    const std::string_view action = call.action;
    const std::string_view actor = call.actor;
    const std::optional<std::string_view> id = text(payload, "document");
    // An id that is missing, not a text or not in the manifest ends in the same refusal. Past that
    // test id is known to hold a value, which is why it is dereferenced below without another
    // check.
    const std::optional<json::object> effective = id ? document(*id, call.manifest, call.manual) : std::nullopt;
    if (!effective)
        throw Invalid::payload;
    const std::string hash = digest(*effective);
    // A hash that differs: the document changed after the page loaded it.
    const std::optional<std::string_view> sentHash = text(payload, "hash");
    // An approval may leave the hash out and then applies to the text as it is now; acknowledging
    // insists on a hash further down.
    if (sentHash && *sentHash != hash)
        throw Invalid::payload;

    const bool acknowledge = action == "acknowledge";
    const std::string_view key = acknowledge ? "receipts" : "approvals";
    // A role document is acknowledged only by the account it describes.
    if (acknowledge && id->starts_with(rolePrefix) && id->substr(rolePrefix.size()) != actor)
        throw Invalid::permission;

    if (acknowledge) {
        if (!isTrue(member(payload, "read")) || !sentHash)
            throw Invalid::payload;
        // Matching on account, document and hash means that reading a changed text adds a new
        // receipt beside the old one, while sending the same one twice ends here with nothing
        // added.
        if (const json::array* receipts = objectList(store, key))
            for (const json::value& element : *receipts) {
                const json::object& receipt = element.get_object();
                if (text(receipt, "actorId") == actor && text(receipt, "document") == *id &&
                    text(receipt, "hash") == hash)
                    return;
            }
    } else if (action == "approve") {
        if (actor != approver || trimmedText(payload, "note").empty())
            throw Invalid::permission;
    } else {
        throw Invalid::payload;
    }
    // A stored list that cannot be read is refused rather than replaced by a list of only the new record.
    json::array& list = writableList(store, key, Invalid::payload);

    // Holds the hash computed above, so an approval sent without one still names the exact text it
    // covers.
    json::object record;
    record.reserve(9);
    record.emplace("id", call.context.newId());
    record.emplace("document", *id);
    record.emplace("version", versionOf(*effective));
    record.emplace("hash", hash);
    record.emplace("actorId", actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
    record.emplace("note", storedOr(payload, "note", ""));
    record.emplace("legalFormalities", legalFormalities);
    list.push_back(std::move(record));
}

}  // namespace zel::Governance
