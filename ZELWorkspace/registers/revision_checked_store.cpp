/*
 * Loads a register's store from its file, checks and stamps changes to it in memory, and writes it
 * back whole. A record change runs in order: checkRevision compares the page's copy with the
 * stored one, record stamps it, the caller fills in the new values, and finalCheck closes the
 * state. Refusals are thrown partway through, so a state that was being changed when one is thrown
 * may be half done and must be dropped. Only writeStore touches the disk, which is why dropping
 * that state loses nothing stored.
 */
#include "registers/revision_checked_store.h"

#include "platform/data_format_error.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "common/ascii_pattern.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/size_cap.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace zel::RevisionCheckedStore {
namespace {

using namespace registers;
using namespace common;

constexpr AsciiSet accountIdCharacters("a-z0-9-");
constexpr std::size_t maxAccountIdLength = 40;

bool listed(std::span<const std::string_view> list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The stored "revision" when it is an integer, else 0.
std::int64_t storedRevision(const json::object& record)
{
    // A missing, textual or otherwise unreadable revision counts as 0, so such a record matches a
    // page that sends 0 and becomes revision 1 on its next change.
    return integer(member(record, "revision")).value_or(0);
}

}  // namespace

json::object readStore(const std::filesystem::path& file, const Rules& rules)
{
    files::ReadResult read = files::read(file);
    if (read.status == files::ReadResult::Status::missing)
        return rules.initial();
    // Kept apart from the missing case: if a failed read gave the initial store, the next write
    // would replace the real data with it.
    if (read.status == files::ReadResult::Status::unreadable)
        throw std::system_error(read.error, "cannot read " + file.string());
    std::optional<json::value> parsed = json::parse(read.bytes);
    if (!parsed)
        throw DataFormatError::unreadable();
    if (!parsed->is_object())
        throw Refusal::storage;
    return std::move(parsed->get_object());
}

void writeStore(const json::object& store, const std::filesystem::path& file)
{
    // Serializing comes before any file work, so a refusal here cannot disturb the old file. A
    // store of exactly the cap passes; one byte more is refused.
    std::optional<std::string> bytes = json::serialize(store);
    if (!bytes || !withinSizeCap(bytes->size()))
        throw Refusal::payload;
    files::writeAtomically(file, *bytes);
}

void startingState(json::object& store, const Rules& rules)
{
    if (store.empty())
        store = rules.initial();
}

json::array members(const json::object& store, const Rules& rules)
{
    const json::value* stored = member(store, "members");
    if (stored != nullptr && isTextList(*stored))
        return stored->get_array();
    json::array defaults;
    defaults.reserve(rules.defaultMembers.size());
    for (std::string_view id : rules.defaultMembers)
        defaults.emplace_back(id);
    return defaults;
}

bool isMember(const json::object& store, std::string_view account, const Rules& rules)
{
    // Follows the same fallback as members but reads the stored list in place instead of copying
    // it. Change both together, or access checks and the listed members will disagree.
    const json::value* stored = member(store, "members");
    if (stored == nullptr || !isTextList(*stored))
        return listed(rules.defaultMembers, account);
    const json::array& ids = stored->get_array();
    return std::any_of(ids.begin(), ids.end(), [&](const json::value& id) { return id.get_string() == account; });
}

bool syncMembers(json::object& state, const json::object& payload, std::string_view actor, const Rules& rules)
{
    if (!listed(rules.syncAccounts, actor))
        throw Refusal::permission;
    const json::value* sent = member(payload, "members");
    // The count is taken before duplicates are dropped, so 1,001 copies of one id are refused
    // although they name a single member.
    if (sent == nullptr || !isTextList(*sent) || sent->get_array().size() > maxMembers)
        throw Refusal::payload;
    // These views point into the payload's texts, so the payload must stay unchanged until the ids
    // are copied into the state below.
    std::vector<std::string_view> ids;
    ids.reserve(sent->get_array().size());
    for (const json::value& id : sent->get_array()) {
        std::string_view text = id.get_string();
        if (!matchesRun(text, accountIdCharacters, 1, maxAccountIdLength))
            throw Refusal::payload;
        ids.push_back(text);
    }
    // Sorting by std::string_view compares bytes, which for these ASCII ids is code-point order.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // The current list is sorted and stripped of duplicates too, so only the set counts: stored b,
    // a, a against sent a, b is no change, and the stored order stays. Sending exactly the default
    // members to a state without a readable list also stores nothing.
    std::vector<std::string_view> current;
    // A named copy, because current holds views into its texts and would dangle if the list were a
    // temporary.
    json::array stored = members(state, rules);
    for (const json::value& id : stored)
        current.push_back(id.get_string());
    std::sort(current.begin(), current.end());
    current.erase(std::unique(current.begin(), current.end()), current.end());
    if (current == ids)
        return false;

    state["members"] = json::array(ids.begin(), ids.end());
    return true;
}

void checkRevision(const json::object& sent, const json::object& stored, const Rules& rules)
{
    const json::value* revision = member(sent, "revision");
    std::int64_t sentRevision = 0;
    if (rules.maxRevision) {
        // With a bound, a revision above it is a payload error, not a conflict: under a bound of
        // 100, 101 is malformed while a wrong 99 is merely stale.
        sentRevision = static_cast<std::int64_t>(number(revision, static_cast<double>(*rules.maxRevision), true));
    } else {
        std::optional<std::int64_t> whole = integer(revision);
        if (!whole) {
            // A whole number past the 64-bit range is well formed but can never be the stored revision.
            number(revision, std::numeric_limits<double>::max(), true);
            throw Refusal::conflict;
        }
        if (*whole < 0)
            throw Refusal::payload;
        sentRevision = *whole;
    }
    // Any difference is a conflict, higher or lower: a page that loaded revision 3 is refused once
    // the record stands at 4.
    if (sentRevision != storedRevision(stored))
        throw Refusal::conflict;
}

json::object record(json::object stored, std::string_view actor, std::string_view name, std::string_view stamp,
                    std::string_view action)
{
    const std::int64_t revision = storedRevision(stored);
    if (revision == std::numeric_limits<std::int64_t>::max())
        throw Refusal::payload;  // never wrapped round to a negative revision

    // Built before any field is stamped, so "previous" shows the old revision, actor and times.
    // The old history is left out of it; otherwise each entry would carry all earlier ones again
    // and the record would swell with every change.
    json::object entry = historyEntry(action, actor, name, stamp);
    entry["previous"] = withoutHistory(stored);
    if (!appendHistory(stored, std::move(entry)))
        throw Refusal::storage;

    // A record at revision 4 becomes 5 while its new entry keeps 4; a new record, passed as {},
    // becomes 1.
    stored["revision"] = revision + 1;
    if (!stored.contains("createdAt"))
        stored["createdAt"] = stamp;
    if (!stored.contains("authorId"))
        stored["authorId"] = actor;
    if (!stored.contains("authorName"))
        stored["authorName"] = name;
    stored["updatedAt"] = stamp;
    stored["actorId"] = actor;
    stored["actorName"] = name;
    return stored;
}

std::string text(const json::object& object, std::string_view key, std::size_t max, bool required)
{
    const json::value* value = member(object, key);
    if (value != nullptr && !value->is_string())
        throw Refusal::payload;
    // Length and emptiness are judged after trimming, so surrounding spaces do not count towards
    // max, and a required text of spaces alone is refused just like an absent one.
    std::string trimmedValue = value == nullptr ? std::string() : trimmed(value->get_string());
    if (!withinLength(trimmedValue, max) || (required && trimmedValue.empty()))
        throw Refusal::payload;
    return trimmedValue;
}

double number(const json::value* value, double maximum, bool integer)
{
    // Qualified because the plain name would find this function instead of the reader in common.
    std::optional<double> read = common::number(value);
    // Written so that NaN fails every comparison and is refused.
    if (!read || !std::isfinite(*read) || !(*read >= 0) || !(*read <= maximum))
        throw Refusal::payload;
    // With integer set, 2.0 passes and 2.5 is refused.
    if (integer && *read != std::round(*read))
        throw Refusal::payload;
    return *read == 0 ? 0.0 : *read;  // -0 reads as 0
}

json::array takeList(json::object& state, std::string_view key)
{
    json::value* stored = state.if_contains(key);
    if (stored == nullptr)
        return json::array();
    if (!isObjectList(*stored))
        throw Refusal::storage;
    // The key stays in the state with a moved-from list. The caller must assign the changed list
    // back before the state is written, or the records are lost.
    return std::move(stored->get_array());
}

void finalCheck(json::object& state, std::string_view stamp, const Rules& rules)
{
    state["schemaVersion"] = 1;
    state["updatedAt"] = stamp;
    // Runs after the change so that added records are counted. A list of exactly max records
    // passes.
    for (const ListCap& cap : rules.listCaps) {
        const json::value* list = member(state, cap.key);
        if (list != nullptr && list->is_array() && list->get_array().size() > cap.max)
            throw Refusal::payload;
    }
}

}  // namespace zel::RevisionCheckedStore
