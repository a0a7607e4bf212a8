/*
 * Assembles one project list from three sources and adds single projects to it. snapshot() lays
 * down the seed rows, overlays each stored project on the row with the same key, then adds the
 * legacy names still absent; Rows holds the result and its index meanwhile. apply() works on such
 * a snapshot and changes it in place. Both compare names through key(), so a change there alters
 * which entries merge and also the ids that legacyId() derives.
 */
#include "registers/project_registry.h"

#include "registers/constant_lists.h"
#include "registers/stored_lists.h"
#include "common/hex_digest.h"

#include "common/locale_text.h"
#include "common/json_reads.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"


#include <array>
#include <stdexcept>
#include <unordered_map>

namespace zel::ProjectRegistry {
namespace {

using namespace registers;
using namespace common;

constexpr std::array<std::string_view, 6> creators{"ceo",          "cofounder",    "dravotemrin",
                                                   "dravo-temrin", "pemo-general", "corvela"};
// Fields a catalogue row may take from a seed; other fields are dropped, and so is a listed one
// whose value is not a string.
constexpr std::array<std::string_view, 6> seedFields{"id", "name", "area", "address", "description", "url"};

constexpr std::size_t maxName = 100;
constexpr std::size_t maxArea = 160;
constexpr std::size_t maxProjects = 1'000;
constexpr std::size_t legacyDigestBytes = 12;

// "legacy-" and the first 12 bytes of the SHA-256 of the key, as lower-case hexadecimal.
std::string legacyId(std::string_view projectKey)
{
    // Two digits per byte: 12 bytes give 24 digits, so an id has 31 characters. It depends on the
    // key alone, which keeps a legacy project's id the same from one snapshot to the next.
    return "legacy-" + lowercaseHexDigest(projectKey).substr(0, 2 * legacyDigestBytes);
}

// The assembled rows with the key of each one's name, so that every stored or legacy entry finds its row by
// one lookup. Only the first row of a key is found, as a scan from the start would.
class Rows {
public:
    std::optional<std::size_t> find(const std::string& projectKey) const
    {
        auto it = first_.find(projectKey);
        return it == first_.end() ? std::nullopt : std::optional(it->second);
    }

    void append(json::object row)
    {
        // The index entry comes first: rows_.size() is still the new row's position, and the name
        // must be read before row is moved away. try_emplace leaves an earlier row of the same key
        // in place.
        first_.try_emplace(key(textOrEmpty(row, "name")), rows_.size());
        rows_.push_back(std::move(row));
    }

    json::object& at(std::size_t index) { return rows_[index].get_object(); }
    std::size_t size() const { return rows_.size(); }
    json::array take() { return std::move(rows_); }

private:
    json::array rows_;
    std::unordered_map<std::string, std::size_t> first_;
};

}  // namespace

std::string clean(std::string_view name)
{
    return collapsedWhiteSpace(name);
}

std::string key(std::string_view name)
{
    return common::projectKey(name);
}

json::object snapshot(const json::object& previous, const json::array& seeds,
                      const std::vector<std::string>& legacy)
{
    if (malformedList(previous, "projects"))
        throw Invalid::payload;

    Rows rows;
    for (const json::value& seed : seeds) {
        json::object row;
        if (const json::object* fields = seed.if_object())
            for (std::string_view field : seedFields)
                if (const json::value* value = member(*fields, field); value != nullptr && value->is_string())
                    row[field] = *value;
        rows.append(std::move(row));
    }

    if (const json::array* stored = objectList(previous, "projects")) {
        for (const json::value& element : *stored) {
            const json::object& project = element.get_object();
            std::optional<std::string_view> name = text(project, "name");
            std::optional<std::string_view> id = text(project, "id");
            // One stored project without a usable name or id refuses the whole snapshot; it is not
            // skipped as a bad legacy name is.
            if (project.empty() || !name || clean(*name).empty() || !id || id->empty())
                throw Invalid::payload;
            if (std::optional<std::size_t> found = rows.find(key(*name))) {
                json::object& row = rows.at(*found);
                // Stored fields win over those already in the row, and fields found only there
                // stay. The name may change its spelling but not its key, so the index in Rows
                // still holds. A second stored project of the same key lands here too.
                for (const auto& [field, value] : project)
                    row[field] = value;
            } else {
                rows.append(project);
            }
        }
    }

    for (const std::string& name : legacy) {
        std::string cleaned = clean(name);
        if (cleaned.empty() || !withinLength(cleaned, maxName))
            continue;
        std::string projectKey = key(cleaned);
        if (rows.find(projectKey))
            continue;
        // Appending also indexes the name, so a later legacy spelling of the same project is found
        // and skipped.
        rows.append(json::object{{"id", legacyId(projectKey)}, {"name", cleaned}});
    }

    if (rows.size() > maxProjects)
        throw Invalid::payload;
    return json::object{{"version", 1}, {"projects", rows.take()}};
}

void apply(json::object& store, const Call& call)
{
    // Tested before the payload, so an unknown action or another account gets permission whatever
    // it sends.
    if (call.action != "add" || !listed(creators, call.actor))
        throw Invalid::permission;
    std::string name = clean(textOrEmpty(call.payload, "name"));
    std::string area = clean(textOrEmpty(call.payload, "area"));
    if (name.empty() || !withinLength(name, maxName) || !withinLength(area, maxArea))
        throw Invalid::payload;
    if (malformedList(store, "projects"))
        throw Invalid::payload;

    std::string nameKey = key(name);
    const json::array* stored = objectList(store, "projects");
    if (stored != nullptr) {
        // Adding a project that is already listed succeeds without adding anything.
        for (const json::value& project : *stored)
            if (key(textOrEmpty(project.get_object(), "name")) == nameKey)
                return;
        // The list is about to grow by one, hence >= here and > in snapshot(): 999 stored projects
        // become 1,000, while 1,000 are refused.
        if (stored->size() >= maxProjects)
            throw Invalid::payload;
    }
    // The list is taken out before clear() would destroy it. A new array uses the store's own
    // memory resource, so it can be moved back in without copying.
    json::value projects = stored != nullptr ? take(store, "projects") : json::value(json::array(store.storage()));
    projects.get_array().push_back(json::object{
        {"id", call.context.newId()},
        {"name", name},
        {"area", area},
        {"createdAt", call.stamp},
        {"actorId", call.actor},
    });
    // Rebuilding the store leaves exactly two keys, "version" and "projects".
    store.clear();
    store.emplace("version", 1);
    store.emplace("projects", std::move(projects));
}

}  // namespace zel::ProjectRegistry
