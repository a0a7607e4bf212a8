// The project list: project keys, the assembled snapshot and "add".

#include "registers/project_registry.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

namespace zel::ProjectRegistry {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::sameJson;

// The text must hold an array at its top level, because the result is taken with get_array().
json::array list(std::string_view text)
{
    return test::parseJson(text).get_array();
}

// The names differ in their number, so no two rows share a key and the list keeps exactly count
// rows. The limit tests depend on that, and "a known name in a full list" depends on the "Proiect
// N" pattern.
json::object projectsStore(std::size_t count)
{
    json::array projects;
    for (std::size_t i = 0; i < count; ++i)
        projects.push_back(json::object{{"id", "P" + std::to_string(i)}, {"name", "Proiect " + std::to_string(i)}});
    return json::object{{"version", 1}, {"projects", std::move(projects)}};
}

TEST(ProjectRegistry, KeyFoldsWhiteSpaceAndRomanianLetterCase)
{
    // clean() trims and joins runs of white space but leaves the letter case; key() also folds the
    // case.
    EXPECT_EQ(clean("  Casa \t  Verde\n"), "Casa Verde");
    // The no-break space U+00A0 counts as white space like the plain ones around it.
    EXPECT_EQ(key("  Casa \u00A0 VERDE\n"), "casa verde");
    EXPECT_EQ(key("ȘCOALA   Ălba ÎNALTĂ"), key("școala ălba înaltă"));
    // Only case is folded, not diacritics: "Școala" and "Scoala" remain two projects.
    EXPECT_NE(key("Școala"), key("Scoala"));
    EXPECT_EQ(key(" \n "), "");
}

// Rows match by the key of their name, not by id. The result lists the catalogue rows first, then
// stored rows that matched none of them, then legacy names still unknown.
TEST(ProjectRegistry, SnapshotMergesCatalogueStoredAndLegacyProjects)
{
    // "extra" is not a known field and the numeric "description" is not a text, so both are
    // dropped. The third seed loses its only field the same way, yet still holds a place as {}.
    json::array seeds = list(R"([
        {"id": "cat-1", "name": "vila nord", "area": "Cluj", "address": "Str. 1", "url": "https://x",
         "extra": "dropped", "description": 5},
        {"id": "cat-2", "name": "Hotel Sud"},
        {"area": 3}])");
    // P-1 has the key "vila nord" and so merges into cat-1: its id, name and createdAt win, while
    // area, address and url come from the catalogue. Its name keeps the stored spacing.
    json::object stored = object(R"({"version": 1, "other": "dropped", "projects": [
        {"id": "P-1", "name": "Vila  Nord ", "createdAt": "T"},
        {"id": "P-2", "name": "Depozit", "area": ""}]})");
    // Three names match known projects, two are blank and the one of 101 characters is too long,
    // so all six disappear. The two spellings of "Școala Ălba" share a key and give one row with
    // the first spelling, cleaned. The name of 100 characters is just short enough.
    std::vector<std::string> legacy{"  VILA nord", "Școala  Ălba", "școala ălba", "", "  \n ",
                                    "depozit", std::string(101, 'x'), "HOTEL  SUD", std::string(100, 'y')};
    json::object result = snapshot(stored, seeds, legacy);
    EXPECT_TRUE(sameJson(result, R"({"version": 1, "projects": [
        {"id": "P-1", "name": "Vila  Nord ", "area": "Cluj", "address": "Str. 1", "url": "https://x",
         "createdAt": "T"},
        {"id": "cat-2", "name": "Hotel Sud"},
        {},
        {"id": "P-2", "name": "Depozit", "area": ""},
        {"id": "legacy-145d015d9aab8b978028a77b", "name": "Școala Ălba"},
        {"id": "legacy-56846f2db153afa893bd18d0", "name": ")" + std::string(100, 'y') + R"("}]})"));
}

// Both spellings have the key "vila nord", so they must give the same id. An id that depended on
// the spelling would change whenever a legacy name was typed differently.
TEST(ProjectRegistry, LegacyIdDependsOnTheKeyAlone)
{
    json::object first = snapshot({}, {}, {"Vila Nord"});
    json::object again = snapshot({}, {}, {"  vila   NORD "});
    EXPECT_TRUE(sameJson(first, R"({"version": 1, "projects": [
        {"id": "legacy-da4b6b1cba7f9216b95957bd", "name": "Vila Nord"}]})"));
    EXPECT_EQ(again["projects"].get_array()[0].at("id"), json::value("legacy-da4b6b1cba7f9216b95957bd"));
}

// Each stored row needs a non-empty text id and a name with more than white space. One bad row
// refuses the whole list, unlike a catalogue row, which may end up as {}.
TEST(ProjectRegistry, SnapshotRefusesAStoredListItCannotRead)
{
    const std::string_view stores[] = {
        R"({"projects": "Vila Nord"})",
        R"({"projects": null})",
        R"({"projects": [{"id": "P", "name": "A"}, 1]})",
        R"({"projects": [{}]})",
        R"({"projects": [{"name": "A"}]})",
        R"({"projects": [{"id": "", "name": "A"}]})",
        R"({"projects": [{"id": 5, "name": "A"}]})",
        R"({"projects": [{"id": "P", "name": " \n "}]})",
        R"({"projects": [{"id": "P", "name": 5}]})",
        R"({"projects": [{"id": "P"}]})",
    };
    for (std::string_view stored : stores) {
        // The reason is caught by value so that it can be compared; EXPECT_THROW would check only
        // its type.
        try {
            snapshot(object(stored), {}, {});
            ADD_FAILURE() << "accepted " << stored;
        } catch (Invalid reason) {
            EXPECT_EQ(reason, Invalid::payload) << stored;
        }
    }
}

// The limit counts the merged list: 999 stored rows and one legacy name make 1000, while one row
// more throws instead of being cut off. Catalogue rows count as well.
TEST(ProjectRegistry, SnapshotHoldsAtMostOneThousandRows)
{
    EXPECT_EQ(snapshot(projectsStore(999), {}, {"Nou"})["projects"].get_array().size(), 1000u);
    EXPECT_THROW(snapshot(projectsStore(1000), {}, {"Nou"}), Invalid);
    EXPECT_THROW(snapshot({}, projectsStore(1001)["projects"].get_array(), {}), Invalid);
}

// The project list after one call on a copy of it.
json::object add(std::string_view action, const json::object& payload, json::object previous, std::string_view actor)
{
    return test::applied(apply, std::move(previous),
                         {.action = action, .payload = payload, .actor = actor, .context = test::context()});
}

// Gives nullopt when the call is accepted. The previous list is moved into the call, so each check
// needs its own copy.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, json::object previous,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>(
        [&] { add(action, object(payload), std::move(previous), actor); });
}

// The right and the action name are checked before the payload: "rename" with an empty payload
// gives permission, not payload.
TEST(ProjectRegistry, AddRefusals)
{
    const json::object small = projectsStore(2);
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        json::object previous;
        std::string actor;
        std::optional<Invalid> expected;
    };
    // The length limits are tested on both sides: 100 and 101 for the name, 160 and 161 for the
    // area. In the full list "PROIECT  7" has the key of row P7, so nothing is appended and the
    // limit does not apply.
    const Case cases[] = {
        {"account outside the creators", "add", R"({"name": "Nou"})", small, "galmin", Invalid::permission},
        {"unknown action even for ceo", "remove", R"({"name": "Nou"})", small, "ceo", Invalid::permission},
        {"action names are exact", "Add", R"({"name": "Nou"})", small, "ceo", Invalid::permission},
        {"unknown action with a bad name", "rename", "{}", small, "ceo", Invalid::permission},
        {"name missing", "add", "{}", small, "ceo", Invalid::payload},
        {"name not a text", "add", R"({"name": 12})", small, "ceo", Invalid::payload},
        {"name only white space", "add", R"({"name": " \u2028 "})", small, "ceo", Invalid::payload},
        {"name 101", "add", R"({"name": ")" + std::string(101, 'n') + R"("})", small, "ceo", Invalid::payload},
        {"name 100", "add", R"({"name": ")" + std::string(100, 'n') + R"("})", small, "ceo", std::nullopt},
        {"area 161", "add", R"({"name": "Nou", "area": ")" + std::string(161, 'a') + R"("})", small, "ceo",
         Invalid::payload},
        {"area 160", "add", R"({"name": "Nou", "area": ")" + std::string(160, 'a') + R"("})", small,
         "pemo-general", std::nullopt},
        {"a new name in a full list", "add", R"({"name": "Nou"})", projectsStore(1000), "ceo", Invalid::payload},
        {"a known name in a full list", "add", R"({"name": "PROIECT  7"})", projectsStore(1000), "ceo",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.previous, c.actor), c.expected) << c.label;
}

TEST(ProjectRegistry, AddAppendsTheCleanedNameOnce)
{
    // The starting list comes from snapshot(), so a catalogue project counts as known to "add"
    // just like a stored one.
    json::object previous = snapshot({}, list(R"([{"id": "cat-1", "name": "Școala Veche", "url": "u"}])"), {});
    json::object next = add("add", object(R"({"name": "   Casa   Verde ", "area": ""})"), previous, "corvela");
    EXPECT_TRUE(sameJson(next, R"({"version": 1, "projects": [
        {"id": "cat-1", "name": "Școala Veche", "url": "u"},
        {"id": "ID-1", "name": "Casa Verde", "area": "", "createdAt": "2024-03-10T09:15:30Z",
         "actorId": "corvela"}]})"));

    // The same project by key, Romanian capitals included: the list comes back unchanged.
    for (std::string_view name : {R"({"name": "casa verde"})", R"({"name": "ȘCOALA  veche", "area": "x"})"})
        EXPECT_TRUE(json::equal(add("add", object(name), next, "ceo"), next)) << name;
}

}  // namespace
}  // namespace zel::ProjectRegistry
