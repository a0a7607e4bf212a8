/*
 * Keeps the rules of the legal documents register: which values a document may have, who may do
 * what, how each action changes the store and what the page gets to see. A change enters through
 * apply, which takes the document list out of the store, hands it to the function for the action
 * and puts it back. Actions on an existing document first find it and check its revision, then
 * renew its record, and only then write their own values. The rights all rest on one fixed list of
 * accounts plus the store's members. Reading goes through filtered, which reduces the store to the
 * page's view.
 */
#include "registers/legal_documents.h"

#include "registers/record_lookup.h"
#include "common/json_reads.h"
#include "registers/revision_checked_store.h"
#include "registers/stored_lists.h"

#include <algorithm>
#include <span>

namespace zel::LegalDocuments {
namespace {

using namespace registers;
using namespace common;
namespace Store = RevisionCheckedStore;
using Store::ListCap;

// Rights. `privileged` is the management plus the register's head.
constexpr std::array<std::string_view, 5> privileged{"ceo", "cofounder", "dravotemrin", "dravo-temrin", "corvela"};
// Used both for the members of a new store and, through the rules, as the register's default
// members.
constexpr std::array<std::string_view, 1> defaultMembers{"corvela"};

constexpr std::array<std::string_view, 5> statuses{"draft", "signed", "submitted", "expired", "closed"};

// Each section with the document types it accepts, compared exactly.
constexpr std::array<std::string_view, 6> contractTypes{
    "Contract de vânzare-cumpărare", "Antecontract / promisiune",  "Dosar notarial",
    "Contract de execuție / subantrepriză", "Contract de închiriere", "Alt contract"};
constexpr std::array<std::string_view, 7> permitTypes{
    "Autorizație de construire",  "Certificat de urbanism",
    "Aviz / acord",               "Proces-verbal de recepție",
    "Documentație cadastrală / intabulare", "Extras de carte funciară",
    "Alt document"};
// "Alt document" is also a permit type, so a type says nothing without its section.
constexpr std::array<std::string_view, 6> claimTypes{
    "Creanță", "Notificare", "Somație / punere în întârziere", "Dosar litigiu / hotărâre", "Termen procedural",
    "Alt document"};

// Holds views only; the type lists it points to must live as long as the program, as the constants
// above do.
struct Section {
    std::string_view key;
    std::span<const std::string_view> types;
};
// A type is accepted only within its own section: "Notificare" under "claims" passes, under
// "permits" it is refused.
constexpr std::array<Section, 3> sections{{
    {"contracts", contractTypes},
    {"permits", permitTypes},
    {"claims", claimTypes},
}};

constexpr std::size_t maxProject = 100;
constexpr std::size_t maxTitle = 160;
constexpr std::size_t maxNotes = 4000;
// A document with 199 versions accepts one more; at 200 addVersion refuses.
constexpr std::size_t maxVersions = 200;
constexpr std::array<ListCap, 1> listCaps{{{"documents", 20'000}}};

// The fields are named in the order Rules declares them, which the language demands. `initial` is
// defined further down and is known here from the header.
const Store::Rules rules{
    .initial = initial,
    .defaultMembers = defaultMembers,
    .syncAccounts = privileged,
    .maxRevision = std::nullopt,  // any whole number of at least 0
    .listCaps = listCaps,
};

// Compares byte for byte, so a difference in case or diacritics is a different value.
bool listed(std::span<const std::string_view> list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One change: the register's call and the file it may record.
struct Call : registers::Call {
    // A reference to apply's argument, so a Call must not outlive the apply that made it.
    const std::optional<Staged>& staged;
};

// The six keys a document takes from the page, checked and trimmed.
json::object fields(const json::object& payload)
{
    // A missing section equals none of the keys and ends up refused like an unknown one.
    std::optional<std::string_view> sectionKey = common::text(payload, "section");
    auto section = std::find_if(sections.begin(), sections.end(),
                                [&](const Section& s) { return sectionKey == s.key; });
    if (section == sections.end())
        throw Invalid::payload;
    std::optional<std::string_view> type = common::text(payload, "type");
    std::optional<std::string_view> status = common::text(payload, "status");
    if (!type || !listed(section->types, *type) || !status || !listed(statuses, *status))
        throw Invalid::payload;
    json::object result;
    result.reserve(6);
    // The document is built from these keys alone, so anything else in the payload, such as
    // "versions" or "validation", cannot reach it from the page.
    result.emplace("section", section->key);
    result.emplace("type", *type);
    result.emplace("status", *status);
    result.emplace("project", Store::text(payload, "project", maxProject, true));
    result.emplace("title", Store::text(payload, "title", maxTitle, true));
    result.emplace("notes", Store::text(payload, "notes", maxNotes, false));
    return result;
}

// The file's details come from the staged copy and not from the payload, so the page cannot set a
// name, size or digest of its own.
json::object versionRow(const Staged& staged, const Call& call)
{
    return json::object{
        {"id", staged.versionId},
        {"fileName", staged.name},
        {"size", staged.size},
        {"ext", staged.ext},
        {"storedName", staged.storedName},
        {"sha256", staged.sha256},
        {"addedAt", call.stamp},
        {"authorId", call.actor},
        {"authorName", call.name},
    };
}

// Keys that `values` does not name stay as they are; update relies on this to keep the document's
// id and versions.
void overwrite(json::object& document, json::object values)
{
    for (auto& [key, value] : values)
        document[key] = std::move(value);
}

// The stored document the payload names by its "id", taken as sent (ids are never trimmed), with the page's
// revision checked against it.
json::object& target(json::array& documents, const Call& call)
{
    // A payload without an id searches for "". The reference returned points into the list and is
    // good only until rows are added or removed.
    std::optional<std::size_t> index = indexOfRecord(documents, common::text(call.payload, "id").value_or(""));
    if (!index)
        throw Invalid::payload;
    json::object& document = documents[*index].get_object();
    Store::checkRevision(call.payload, document, rules);
    return document;
}

void add(json::array& documents, const Call& call)
{
    // The id comes from the staged file, whose folder bears it, and must not belong to a document
    // already in the list.
    if (!call.staged || indexOfRecord(documents, call.staged->documentId))
        throw Invalid::payload;
    json::object document = Store::record({}, call.actor, call.name, call.stamp, "document_added");
    // Throws on bad input before the document joins the list, so no half-filled document is
    // appended.
    overwrite(document, fields(call.payload));
    document["id"] = call.staged->documentId;
    json::array versions;
    versions.push_back(versionRow(*call.staged, call));
    document["versions"] = std::move(versions);
    documents.push_back(std::move(document));
}

void update(json::array& documents, const Call& call)
{
    json::object& document = target(documents, call);
    // The record is renewed before the page's fields are checked, so a refusal by fields leaves
    // this document already changed. The caller has to drop the store then.
    document = Store::record(std::move(document), call.actor, call.name, call.stamp, "document_updated");
    overwrite(document, fields(call.payload));
    // An edit by a member withdraws the validation; one by a validator keeps it.
    if (!canValidate(call.actor))
        document.erase("validation");
}

void addVersion(json::array& documents, const Call& call)
{
    json::object& document = target(documents, call);
    // The file was staged into the folder of one document, so it may be recorded only there: a
    // copy staged for document A is refused when the payload names B.
    if (!call.staged || call.staged->documentId != common::text(call.payload, "id"))
        throw Invalid::payload;
    // Tested before the record is renewed, so a full document is refused unchanged.
    const json::value* stored = member(document, "versions");
    if (stored != nullptr && stored->is_array() && stored->get_array().size() >= maxVersions)
        throw Invalid::payload;
    document = Store::record(std::move(document), call.actor, call.name, call.stamp, "version_added");
    // The list is taken out, extended and put back; the newest version is the last row.
    json::array versions = Store::takeList(document, "versions");
    versions.push_back(versionRow(*call.staged, call));
    document["versions"] = std::move(versions);
    // A new file always withdraws the validation.
    document.erase("validation");
}

void validate(json::array& documents, const Call& call)
{
    // The revision is checked before the right, so an outdated page gets that refusal first.
    // Members may write but not validate, hence the separate test here.
    json::object& document = target(documents, call);
    if (!canValidate(call.actor))
        throw Invalid::permission;
    document = Store::record(std::move(document), call.actor, call.name, call.stamp, "document_validated");
    // Replaces an earlier validation whole; only the latest one is kept in this key.
    document["validation"] = json::object{{"by", call.actor}, {"byName", call.name}, {"at", call.stamp}};
}

// Rows of a document as the page sees them: stored names stay on this side.
json::array visibleVersions(json::object& document)
{
    // Moves the rows out of the document, which leaves its own list spent; filtered puts the
    // result back in its place. A missing or malformed list gives an empty one, and rows that are
    // not objects are dropped.
    json::array rows;
    json::value* stored = document.if_contains("versions");
    if (stored == nullptr || !stored->is_array())
        return rows;
    rows.reserve(stored->get_array().size());
    for (json::value& row : stored->get_array()) {
        if (json::object* fieldsOfRow = row.if_object()) {
            fieldsOfRow->erase("storedName");
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace

std::string_view failureText(Invalid reason)
{
    // Stops the build when the limit changes, because the Romanian texts below spell out 20 MB and
    // would otherwise go on showing the old figure.
    static_assert(maxMegabytes == 20, "the texts below name the limit");
    switch (reason) {
        case Invalid::permission: return "Contul nu are drept de acces sau modificare în registrul juridic.";
        case Invalid::payload: return "Verifică proiectul, titlul, tipul, datele și starea documentului.";
        case Invalid::conflict:
            return "Documentul a fost modificat între timp. Reîncarcă datele și redeschide formularul înainte de a "
                   "salva.";
        case Invalid::file:
            return "Fișierul nu este acceptat sau a fost modificat în afara aplicației. Sunt permise PDF, imagini, "
                   "Word și Excel, nevide, până la 20 MB.";
        case Invalid::size:
            return "Fișierul depășește limita de 20 MB per document. Comprimă PDF-ul sau împarte-l în mai multe "
                   "fișiere.";
        // Leaves the switch for the storage text after it, which also covers a value outside the
        // enum.
        case Invalid::storage: break;
    }
    return storageText;
}

json::object initial()
{
    json::array members(defaultMembers.begin(), defaultMembers.end());
    json::object store;
    store.emplace("schemaVersion", 1);
    store.emplace("members", std::move(members));
    store.emplace("documents", json::array());
    return store;
}

json::object readStore(const std::filesystem::path& file)
{
    return Store::translated<Invalid>([&] { return Store::readStore(file, rules); });
}

void writeStore(const json::object& store, const std::filesystem::path& file)
{
    Store::translated<Invalid>([&] { Store::writeStore(store, file); });
}

json::array members(const json::object& store)
{
    return Store::members(store, rules);
}

// The fixed accounts are tested apart from the member list, so an empty list does not shut them
// out.
bool canRead(std::string_view account, const json::object& store)
{
    return listed(privileged, account) || Store::isMember(store, account, rules);
}

bool canWrite(std::string_view account, const json::object& store)
{
    return canRead(account, store);
}

bool canValidate(std::string_view account)
{
    return listed(privileged, account);
}

void filtered(json::object& store, std::string_view actor)
{
    // An account that may not read gets an empty object, without even the keys of the view.
    if (!canRead(actor, store))
        return store.clear();
    // The documents as the page sees them; anything in the list that is not a document is left out.
    json::value documents = take(store, "documents", json::value(json::array()));
    if (!documents.is_array())
        documents.emplace_array();
    // Closes the gaps in place. With [A, 5, B], A stays at 0, the number is skipped, B moves from
    // 2 to 1, and the erase below cuts the list to two rows.
    json::array& list = documents.get_array();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        json::object* document = list[i].if_object();
        if (document == nullptr)
            continue;
        document->insert_or_assign("versions", visibleVersions(*document));
        // Skipped while no gap has opened, since the row would be moved onto itself.
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
    // The members, the right to write and the stamp are all read from the store, so they must be
    // taken before it is cleared.
    json::array shownMembers = members(store);
    const bool writer = canWrite(actor, store);
    json::value updatedAt = take(store, "updatedAt", json::value(""));
    // Starting from an empty object means a stored key reaches the page only when it is named
    // below; "schemaVersion" does not.
    store.clear();
    store.reserve(6);
    store.emplace("documents", std::move(documents));
    store.emplace("members", std::move(shownMembers));
    store.emplace("canWrite", writer);
    store.emplace("canValidate", canValidate(actor));
    store.emplace("maxFileBytes", maxFileBytes);
    store.emplace("updatedAt", std::move(updatedAt));
}

// Store::apply receives canWrite and the rules along with the change, so the functions called
// below do not test the right to write themselves.
void apply(json::object& state, const registers::Call& call, const std::optional<Staged>& staged)
{
    Store::apply<Invalid>(state, call, rules, canWrite, [&] {
        const Call change{call, staged};
        // The list is out of the store while the action runs and returns only on success; after a
        // throw the store is without its documents and must not be written.
        json::array documents = Store::takeList(state, "documents");
        if (call.action == "add")
            add(documents, change);
        else if (call.action == "update")
            update(documents, change);
        else if (call.action == "addVersion")
            addVersion(documents, change);
        else if (call.action == "validate")
            validate(documents, change);
        else
            throw Invalid::payload;
        state.insert_or_assign("documents", std::move(documents));
    });
}

}  // namespace zel::LegalDocuments
