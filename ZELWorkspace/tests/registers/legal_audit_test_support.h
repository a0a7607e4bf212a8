#pragma once
// Shared fixtures of the legal audit tests: one audited project with a splittable task, a plain task and a
// request delivered by "ardessa"; runs at the fixed moment with ids "ID-1", "ID-2", ...

#include "registers/legal_audit.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace zel::LegalAudit {

// Refusals print by name in failure messages.
inline void PrintTo(Invalid reason, std::ostream* out)
{
    *out << zel::test::refusalName(reason);
}

namespace fixtures {

using test::object;
using test::record;
using test::sameJson;

inline constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";
inline constexpr std::string_view kDocument = R"({"name": "act.pdf", "data": "data:application/pdf;base64,QUJD"})";

inline const std::set<std::string>& knownAccounts()
{
    static const std::set<std::string> known{"ceo", "cofounder", "corvela", "ardessa", "galmin"};
    return known;
}

// Project P1 with the task T4 (category 4: a missing "Aviz" already requested from "ardessa", who delivered it)
// and the task T3 (category 3, finished and confirmed); the store's own key "other" must survive every change.
inline constexpr std::string_view kStore = R"({
    "projects": [{"id": "P1", "name": "Vila Nord", "createdAt": "T0", "actorId": "ceo"}],
    "tasks": [
        {"id": "T4", "project": "P1", "category": 4, "title": "Urbanism", "owner": "corvela", "assignedAt": "T0",
         "status": "checking", "priority": "normal", "deadline": "", "nextReview": "2024-04-01",
         "checks": [{"label": "Certificat", "status": "NECESITĂ VERIFICARE"},
                    {"label": "Aviz", "status": "LIPSEȘTE", "person": "ardessa", "deadline": "2024-03-20",
                     "impact": "Blochează recepția", "note": "kept"}],
         "documents": [], "conclusion": "old", "history": [], "updatedAt": "T1"},
        {"id": "T3", "project": "P1", "category": 3, "title": "Proprietate", "owner": "corvela",
         "status": "finished", "checks": [{"label": "Extras CF", "status": "EXISTĂ"}],
         "documents": [{"name": "cf.pdf", "data": "data:application/pdf;base64,QUJD"}], "conclusion": "Curat",
         "corvelaConfirmation": {"actorId": "corvela", "actorName": "Cora", "timestamp": "T2"},
         "history": [], "updatedAt": "T2"}],
    "requests": [
        {"id": "T4:1", "task": "T4", "project": "P1", "projectName": "Vila Nord", "label": "Aviz",
         "person": "ardessa", "deadline": "2024-03-20", "impact": "Blochează recepția", "status": "delivered",
         "documents": [{"name": "aviz.pdf", "data": "data:application/pdf;base64,QUJD"}],
         "createdAt": "T0", "updatedAt": "T1", "history": []}],
    "other": "kept"})";

inline json::object run(std::string_view action, const json::object& payload, json::object store,
                        std::string_view actor = "corvela")
{
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = payload, .actor = actor, .name = "Cora Vela",
                               .known = knownAccounts(), .context = zel::test::context()});
}

inline json::object run(std::string_view action, std::string_view payload, std::string_view store = kStore,
                        std::string_view actor = "corvela")
{
    return run(action, object(payload), object(store), actor);
}

inline std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                                      std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, store, actor); });
}

struct Refusal {
    std::string label;
    std::string action;
    std::string payload;
    std::string actor;
    std::optional<Invalid> expected;  // nothing: the change passes
    std::string store = std::string(kStore);
};

inline void expectRefusals(std::initializer_list<Refusal> cases)
{
    for (const Refusal& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// kStore (or the given store) with the keys of patch set on the record under id in the list `key`; a null
// value removes the key.
inline std::string patched(std::string_view key, std::string_view id, std::string_view patch,
                           std::string_view store = kStore)
{
    json::object changed = object(store);
    for (json::value& element : changed.at(key).get_array()) {
        json::object& stored = element.get_object();
        if (stored.at("id") != json::value(id))
            continue;
        for (const auto& [field, value] : object(patch)) {
            if (value.is_null())
                stored.erase(field);
            else
                stored[field] = value;
        }
    }
    return *json::serialize(changed);
}

// kStore (or the given store) with one more record at the end of the list `key`.
inline std::string appended(std::string_view key, std::string_view record, std::string_view store = kStore)
{
    json::object changed = object(store);
    changed[key].get_array().push_back(object(record));
    return *json::serialize(changed);
}

// The history entry of this call keeping the given previous values (the rest empty).
inline std::string entry(std::string_view action, std::string_view previous = "", std::string_view actor = "corvela")
{
    std::string text = R"({"action": ")" + std::string(action) + R"(", "actorId": ")" + std::string(actor) +
                       R"(", "actorName": "Cora Vela", "timestamp": ")" + std::string(kStamp) + R"(",
        "previousStatus": "", "previousDeadline": "", "previousNote": "", "previousDelayReason": "",
        "previousResponsible": "", "previousChecks": [], "previousConclusion": "", "previousImpact": "",
        "previousSolution": "", "previousNextAction": ""})";
    json::object built = object(text);
    for (const auto& [key, value] : object(previous.empty() ? "{}" : previous))
        built[key] = value;
    return *json::serialize(built);
}

}  // namespace fixtures
}  // namespace zel::LegalAudit
