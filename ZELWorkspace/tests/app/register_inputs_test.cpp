// What registers take besides their own file: known accounts, technicians, the logistics assignments, the
// document manifest and the older project names, each read anew from the files as they are.

#include "app/register_inputs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace zel {
namespace {

const std::set<std::string> kFixedAccounts{
    "ceo",       "cofounder",    "falerina", "ursem",  "wilena", "ovelia",  "corvela",   "pemo",  "luvi-murt",
    "morevan",   "pemo-general", "pelino",   "galmin", "nivera", "ardessa", "ilmarenta", "ruvik", "chef-quilo"};
const std::set<std::string> kSeedTechnicians{"pemo", "luvi-murt", "morevan"};

struct Folder {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zel-inputs-" + std::to_string(std::random_device{}()));
    Folder() { std::filesystem::create_directories(root); }
    ~Folder() { std::filesystem::remove_all(root); }
    void write(const std::filesystem::path& relative, std::string_view bytes) const {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }
};

json::object manual(std::string_view text) { return json::parse(text)->get_object(); }

TEST(RegisterInputs, KnownAccountsAndTechniciansFromTheManual) {
    EXPECT_EQ(RegisterInputs::knownAccounts({}), kFixedAccounts);
    EXPECT_EQ(RegisterInputs::technicians({}), kSeedTechnicians);

    const json::object members = manual(R"({"members": [
        {"id": "teo", "dept": "technical"}, {"id": "ana", "dept": "Technical"}, {"id": "dan", "dept": "operations"},
        {"id": 7, "dept": "technical"}, {"dept": "operations"}, {"id": "ion", "dept": ["technical"]}]})");
    std::set<std::string> known = kFixedAccounts;
    known.insert({"teo", "ana", "dan", "ion"});
    EXPECT_EQ(RegisterInputs::knownAccounts(members), known);
    std::set<std::string> technicians = kSeedTechnicians;
    technicians.insert({"teo", "dan"});
    EXPECT_EQ(RegisterInputs::technicians(members), technicians);

    // Each member is read on its own: a stray element (a text, a number, an object without "id") is skipped and
    // hides no other member. Account creation reads the same list the same way.
    const json::object mixed = manual(R"({"members": ["x", {"id": "teo", "dept": "technical"}, 7,
        {"dept": "technical"}, null, {"id": "nou"}, ["ana"]]})");
    EXPECT_EQ(RegisterInputs::manualMemberIds(mixed), (std::vector<std::string>{"teo", "nou"}));
    known = kFixedAccounts;
    known.insert({"teo", "nou"});
    EXPECT_EQ(RegisterInputs::knownAccounts(mixed), known);
    technicians = kSeedTechnicians;
    technicians.insert("teo");
    EXPECT_EQ(RegisterInputs::technicians(mixed), technicians);
    // Members that are no list give none.
    EXPECT_EQ(RegisterInputs::knownAccounts(manual(R"({"members": {"id": "teo"}})")), kFixedAccounts);
}

TEST(RegisterInputs, AssignmentsAndOlderProjectNamesReadWhatIsThere) {
    Folder folder;
    const StoreLocations stores(folder.root);
    EXPECT_TRUE(RegisterInputs::assignments(stores).empty());
    folder.write("logistics.json", R"({"movements": []})");
    EXPECT_TRUE(RegisterInputs::assignments(stores).empty());
    folder.write("logistics.json", R"({"assignments": [{"project": "A", "people": ["pemo"]}, 3]})");
    EXPECT_TRUE(RegisterInputs::assignments(stores).empty());
    folder.write("logistics.json", R"({"assignments": [{"project": "A", "people": ["pemo"]}]})");
    EXPECT_EQ(*json::serialize(RegisterInputs::assignments(stores)), R"([{"project":"A","people":["pemo"]}])");

    // Legal audit projects, then operations tasks, then purchase sheets; kept as written, duplicates included.
    // Each record is read on its own, as the manual's members are: a stray element hides no name.
    folder.write("legal-audit.json", R"({"projects": [{"name": "Vila Nord"}, {"name": 4}, "Hotel"]})");
    folder.write("project-operations.json", R"({"tasks": [7, {"project": "vila  nord"}, {"project": ""}]})");
    folder.write("purchase-sheets.json", R"({"sheets": [{"project": "Vila Nord"}, {}, null]})");
    EXPECT_EQ(RegisterInputs::legacyProjectNames(stores),
              (std::vector<std::string>{"Vila Nord", "vila  nord", "", "Vila Nord"}));
    folder.write("purchase-sheets.json", R"({"sheets": {"project": "Parc"}})");
    EXPECT_EQ(RegisterInputs::legacyProjectNames(stores), (std::vector<std::string>{"Vila Nord", "vila  nord", ""}));
}

TEST(RegisterInputs, AManifestBesideTheApplicationWinsWhateverItHolds) {
    Folder folder;
    Bundle bundle;
    bundle.root = folder.root / "ZEL.app";
    folder.write("ZEL.app/Contents/Resources/document-manifest.json", R"({"documents": ["bundled"]})");
    EXPECT_EQ(*json::serialize(RegisterInputs::documentManifest(bundle)), R"({"documents":["bundled"]})");
    folder.write("native/document-manifest.json", "{not json");
    EXPECT_TRUE(RegisterInputs::documentManifest(bundle).empty());
}

}  // namespace
}  // namespace zel
