// The store road: reading a register file, answering the view or storing the next store, and its failures.

#include "app/support/app_fixture.h"
#include "registers/governance.h"
#include "registers/purchase_sheets.h"
#include "app/store_road.h"
#include "registers/size_cap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace zel {
namespace {

constexpr std::string_view sheet = R"({"project":"Vila Nord","supplier":"Dedeman","notes":"","neededBy":"2024-04-01",
  "status":"ordered","currency":"RON","items":[{"name":"Ciment","qty":10,"unit":"sac","price":32.5}]})";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The page function each register's answers call, as the page bridge defines it.
const std::map<std::string, std::string, std::less<>> pageCalls = {
    {"purchaseSheets", "window.zelPurchaseSheets.resolveResponse"},
    {"projectOperations", "window.zelProjectOperations.resolveResponse"},
    {"governance", "window.zelGovernance.resolveResponse"},
    {"hospitality", "window.zelHospitality.resolveResponse"},
    {"workflows", "window.zelWorkflows.resolveResponse"},
    {"internalServices", "window.zelInternalServices.resolveResponse"},
    {"finance", "window.zelFinance.resolveResponse"},
    {"engineering", "window.zelEngineering.resolveResponse"},
    {"logistics", "window.zelLogistics.resolveResponse"},
    {"procurement", "window.zelProcurement.resolveResponse"},
    {"legalAudit", "window.zelLegalAudit.resolveResponse"},
    {"projectRegistry", "window.zelProjectRegistry.resolveResponse"},
};

struct Road {
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;
    int sequence = 0;

    explicit Road(std::string account = "ceo") {
        app = fixture.launch();
        app->signIn(account, "Temrin");
    }
    std::filesystem::path file(const std::string& name) const { return fixture.dataFolder() / name; }
    void write(const std::string& name, std::string_view bytes) const {
        std::filesystem::create_directories(fixture.dataFolder());
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // Sends one message and returns the reply's [id, ok, result] as JSON.
    json::array send(std::string_view handler, std::string_view action, json::object payload = {}) {
        auto& scripts = fixture.ui.webView.scripts;
        scripts.clear();
        const std::string id = "r-" + std::to_string(++sequence);
        app->didReceiveScriptMessage(handler, json::object{{"id", id}, {"action", action}, {"payload", std::move(payload)}});
        EXPECT_EQ(scripts.size(), 1u);
        if (scripts.empty()) return {json::value(id), nullptr, nullptr};  // fails the caller's checks, safely
        // Exactly one answer, to the register's own page function, with this request's id.
        const std::string call = pageCalls.at(std::string(handler)) + "(...[\"" + id + "\",";
        EXPECT_EQ(scripts[0].rfind(call, 0), 0u) << scripts[0].substr(0, 120);
        const auto open = scripts[0].find("(...");
        auto reply = json::parse(std::string_view(scripts[0]).substr(open + 4, scripts[0].size() - open - 5));
        EXPECT_TRUE(reply && reply->is_array()) << scripts[0];
        EXPECT_EQ(reply->get_array().at(0), json::value(id));
        return reply->get_array();
    }
    json::array saveSheet(json::object patch = {}) {
        json::object body = json::parse(sheet)->get_object();
        for (auto& [key, value] : patch) body[key] = value;
        return send("purchaseSheets", "save", {{"sheet", std::move(body)}});
    }
};

json::value errorOf(std::string_view text) { return json::object{{"error", text}}; }

// The road serves the eleven plain registers and the project list, and nothing else of the page.
TEST(StoreRoad, ServesExactlyTheRegistersOfTheRoad) {
    std::set<std::string> served;
    for (const handlers::PageHandler* handler : handlers::registered) {
        const bool road = handler->local == handlers::Local::storeRoad;
        EXPECT_EQ(road, roadRegister(*handler) != nullptr) << handler->name;
        if (road || handler->local == handlers::Local::projectList) served.emplace(handler->name);
    }
    std::set<std::string> expected;
    for (const auto& [handler, call] : pageCalls) expected.insert(handler);
    EXPECT_EQ(served, expected);
}

TEST(StoreRoad, LoadOfAMissingFileAnswersTheEmptyViewAndWritesNothing) {
    Road road;
    auto reply = road.send("purchaseSheets", "load");
    EXPECT_EQ(reply[1], true);
    EXPECT_TRUE(json::equal(reply[2].at("sheets"), json::array{}));
    EXPECT_FALSE(std::filesystem::exists(road.fixture.dataFolder()));
}

TEST(StoreRoad, FirstChangeCreatesThePrivateFolderAndFile) {
    Road road;
    auto reply = road.saveSheet();
    ASSERT_EQ(reply[1], true) << json::serialize(reply).value();
    EXPECT_EQ(reply[2].at("sheets").as_array().size(), 1u);
    EXPECT_EQ(modeOf(road.fixture.dataFolder()), 0700u);
    const auto path = road.file("purchase-sheets.json");
    EXPECT_EQ(modeOf(path), 0600u);
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes, json::serialize(*json::parse(bytes)).value());  // compact JSON

    // The next message sees the first one's change.
    auto second = road.saveSheet();
    ASSERT_EQ(second[1], true);
    EXPECT_EQ(second[2].at("sheets").as_array().size(), 2u);
}

TEST(StoreRoad, RefusalsAnswerTheirTextsAndLeaveTheFileAsItWas) {
    Road road;
    ASSERT_EQ(road.saveSheet()[1], true);
    const auto path = road.file("purchase-sheets.json");
    const std::string before = readFile(path);
    const auto stored = json::parse(before)->at("sheets").at(0).as_object();

    // A stale copy of the sheet.
    auto conflict = road.saveSheet({{"id", stored.at("id")}, {"updatedAt", "2000-01-01T00:00:00Z"}});
    EXPECT_EQ(conflict[1], false);
    EXPECT_TRUE(json::equal(conflict[2], errorOf(PurchaseSheets::failureText(PurchaseSheets::Invalid::conflict))));
    // A payload the register refuses.
    auto invalid = road.saveSheet({{"status", "archived"}});
    EXPECT_TRUE(json::equal(invalid[2], errorOf(PurchaseSheets::failureText(PurchaseSheets::Invalid::payload))));
    EXPECT_EQ(readFile(path), before);
}

TEST(StoreRoad, AFileThatIsNotAStoreIsShownEmptyAndNeverChanged) {
    for (std::string_view content : {std::string_view(R"([{"sheets":[]}])"), std::string_view("{not json"),
                                     std::string_view("\xff\xfe")}) {
        Road road;
        road.write("purchase-sheets.json", content);
        auto load = road.send("purchaseSheets", "load");
        EXPECT_EQ(load[1], true);
        EXPECT_TRUE(json::equal(load[2].at("sheets"), json::array{}));
        auto change = road.saveSheet();
        EXPECT_EQ(change[1], false);
        EXPECT_TRUE(json::equal(change[2], errorOf(PurchaseSheets::localFileText)));
        EXPECT_EQ(readFile(road.file("purchase-sheets.json")), content);
    }
}

TEST(StoreRoad, AFolderThatCannotBeWrittenAnswersTheLocalFileText) {
    Road road;
    std::filesystem::create_directories(road.fixture.dataFolder().parent_path());
    std::ofstream(road.fixture.dataFolder()) << "a file where the folder must be";
    auto reply = road.saveSheet();
    EXPECT_EQ(reply[1], false);
    EXPECT_TRUE(json::equal(reply[2], errorOf(PurchaseSheets::localFileText)));
}

TEST(StoreRoad, TheSizeCapHoldsForTheBytesWritten) {
    // A store whose next version is exactly at the cap is stored; one byte more is refused as a payload error.
    auto storeWithFiller = [](std::size_t length) {
        return json::object{{"members", json::array{"galmin"}}, {"filler", std::string(length, 'x')}};
    };
    auto nextSize = [&](std::size_t length) {
        json::object next = storeWithFiller(length);
        const json::object payload{{"members", json::array{"galmin"}}};
        PurchaseSheets::apply(next, {.action = "syncMembers", .payload = payload, .actor = "ceo", .name = "Temrin"});
        return json::serialize(next)->size();
    };
    const std::size_t probe = 1000;
    const std::size_t atCap = probe + (registers::maxStoreBytes - nextSize(probe));
    for (auto [length, stored] : {std::pair{atCap, true}, std::pair{atCap + 1, false}}) {
        Road road;
        road.write("purchase-sheets.json", json::serialize(storeWithFiller(length)).value());
        const std::string before = readFile(road.file("purchase-sheets.json"));
        auto reply = road.send("purchaseSheets", "syncMembers", {{"members", json::array{"galmin"}}});
        EXPECT_EQ(reply[1], stored);
        if (stored) {
            EXPECT_EQ(std::filesystem::file_size(road.file("purchase-sheets.json")), registers::maxStoreBytes);
        } else {
            EXPECT_TRUE(json::equal(reply[2], errorOf(PurchaseSheets::failureText(PurchaseSheets::Invalid::payload))));
            EXPECT_EQ(readFile(road.file("purchase-sheets.json")), before);
        }
    }
}

TEST(ProjectRoad, LoadAssemblesTheCatalogueAndOlderNamesWithoutWriting) {
    Road road;
    road.write("purchase-sheets.json", R"({"sheets":[{"project":"Vila  NORD"}]})");
    road.write("project-operations.json", R"({"tasks":[{"project":"vila nord"},{"project":7}]})");
    auto reply = road.send("projectRegistry", "load");
    ASSERT_EQ(reply[1], true) << json::serialize(reply).value();
    const auto& projects = reply[2].at("projects").as_array();
    ASSERT_EQ(projects.size(), 4u);  // three catalogue rows and one legacy project for both spellings
    EXPECT_EQ(projects[0].at("id"), "proiect-sediu-central");
    EXPECT_FALSE(std::filesystem::exists(road.file("projects.json")));

    auto added = road.send("projectRegistry", "add", {{"name", "Parc Solar"}});
    ASSERT_EQ(added[1], true) << json::serialize(added).value();
    EXPECT_EQ(added[2].at("projects").as_array().size(), 5u);
    EXPECT_TRUE(json::equal(*json::parse(readFile(road.file("projects.json"))), added[2]));
}

TEST(ProjectRoad, EveryRequestFailsOnAnUnreadableListOrCatalogue) {
    const json::value failure = errorOf("Proiectul nu a putut fi salvat sau încărcat. Verifică drepturile și numele proiectului.");
    {
        Road road;
        road.write("projects.json", "[]");
        EXPECT_TRUE(json::equal(road.send("projectRegistry", "load")[2], failure));
        EXPECT_TRUE(json::equal(road.send("projectRegistry", "add", {{"name", "X"}})[2], failure));
        EXPECT_EQ(readFile(road.file("projects.json")), "[]");
    }
    {
        Road road;
        road.fixture.writeResource("project-catalog.json", R"({"not":"a list"})");
        EXPECT_TRUE(json::equal(road.send("projectRegistry", "load")[2], failure));
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Every register of the road that answers failures without a text.
TEST(StoreRoad, PlainRegistersLoadEmptyAndRefuseWithoutText) {
    const std::vector<std::pair<std::string, std::string>> registers = {
        {"finance", "finance.json"},           {"logistics", "logistics.json"},
        {"engineering", "engineering.json"},   {"internalServices", "internal-services.json"},
        {"hospitality", "hospitality.json"},   {"governance", "governance.json"},
        {"workflows", "workflows.json"},       {"procurement", "procurement.json"},
        {"projectOperations", "project-operations.json"}, {"legalAudit", "legal-audit.json"}};
    for (const auto& [handler, file] : registers) {
        SCOPED_TRACE(handler);
        const handlers::PageHandler* row = handlers::find(handler);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(roadRegister(*row), nullptr);
        Road road("ruvik");
        auto load = road.send(handler, "load");
        EXPECT_EQ(load[1], true);
        EXPECT_TRUE(load[2].is_object());
        EXPECT_FALSE(std::filesystem::exists(road.fixture.dataFolder()));

        auto refused = road.send(handler, "no-such-action", {{"x", 1}});
        EXPECT_EQ(refused[1], false);
        EXPECT_TRUE(json::equal(refused[2], json::object{}));
        EXPECT_FALSE(std::filesystem::exists(road.file(file)));

        road.write(file, "[1,2]");  // not a store: shown empty, never changed
        EXPECT_EQ(road.send(handler, "load")[1], true);
        EXPECT_EQ(road.send(handler, "no-such-action")[1], false);
        EXPECT_EQ(readFile(road.file(file)), "[1,2]");
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The inputs every register row may take, from the files as a user's folder holds them: a manual member who is
// neither a fixed account nor a fixed technician, her role document and her assignment in the logistics file.
constexpr std::string_view kManual = R"({"members": ["x", {"id": "nou-membru", "dept": "technical"}],
    "roleSections": {"nou-membru:1": "Coordonează echipa de teren."}})";
constexpr std::string_view kManifest = R"({"role:nou-membru": {"title": "Rol", "sections": [{"number": 1}]}})";

json::array fourteenTitles() {
    json::array titles;
    for (int i = 1; i <= 14; ++i) titles.emplace_back("Pas " + std::to_string(i));
    return titles;
}

json::object parsed(std::string_view text) { return json::parse(text)->get_object(); }

// One successful change per register row, each through the whole road with its real inputs: a change that
// only the manual's member, her department, her assignment or her role document makes possible, so a row whose
// input is not wired fails here.
TEST(StoreRoad, EveryRegisterRowStoresAChangeWithItsRealInputs) {
    // The role document as the governance register shows it once the manual's text is in it.
    const std::string roleHash = Governance::digest(parsed(R"({"title": "Rol",
        "sections": [{"number": 1, "body": "Coordonează echipa de teren."}]})"));
    struct Case {
        std::string handler;
        std::string file;
        std::string stored;  // the register file before the change ("" for none)
        std::string account;
        std::string action;
        std::string payload;
    };
    const Case cases[] = {
        {"purchaseSheets", "purchase-sheets.json", "", "ceo", "save", std::string(R"({"sheet": )") + std::string(sheet) + "}"},
        {"projectOperations", "project-operations.json",
         R"({"tasks": [{"id": "T-1", "person": "pemo-general", "updatedAt": "T1"}]})", "ceo", "save",
         R"({"id": "T-1", "task": {"updatedAt": "T1", "person": "nou-membru"}})"},
        {"governance", "governance.json", "", "nou-membru", "acknowledge",
         R"({"document": "role:nou-membru", "read": true, "hash": ")" + roleHash + R"("})"},
        {"hospitality", "hospitality.json", "", "ceo", "initTasks",
         R"({"tasks": [{"code": "H1", "title": "Inventar", "person": "nou-membru"}]})"},
        {"workflows", "workflows.json", "", "ceo", "create",
         R"({"person": "nou-membru", "title": "Inventar", "dept": "operations", "date": "2024-05-01",
             "priority": "Normală", "criterion": "Lista semnată", "recurrence": "none"})"},
        {"internalServices", "internal-services.json", "", "ceo", "appoint",
         R"({"person": "nou-membru", "note": "numire"})"},
        {"finance", "finance.json", "", "nivera", "save",
         R"({"type": "payable", "partner": "Dedeman", "company": "ZEL Build", "project": "Vila", "reference": "F-1",
             "amount": 10.5, "currency": "RON", "due": "2024-05-01"})"},
        {"engineering", "engineering.json", "", "ceo", "initTasks",
         R"({"person": "nou-membru", "project": "Vila", "titles": )" + *json::serialize(fourteenTitles()) + "}"},
        {"logistics", "logistics.json",
         R"({"assignments": [{"project": "Vila", "people": ["nou-membru"]}], "movements": [{"id": "M1",
             "type": "consume", "project": "Vila", "location": "Depozit", "material": "ciment", "unit": "sac",
             "quantity": 1, "status": "pending", "confirmations": []}]})",
         "nou-membru", "confirm", R"({"id": "M1", "side": "source", "note": "consumat"})"},
        {"logistics", "logistics.json", "", "ceo", "assign", R"({"project": "Vila", "people": ["nou-membru"]})"},
        {"procurement", "procurement.json", "", "galmin", "save",
         R"({"record": {"type": "order", "amount": 100, "currency": "RON", "date": "2024-03-01",
             "project": "Vila", "supplier": "Dedeman", "description": "Ciment"}})"},
        {"legalAudit", "legal-audit.json",
         R"({"projects": [{"id": "P1", "name": "Vila"}], "tasks": [{"id": "T5", "project": "P1", "category": 4,
             "status": "checking", "updatedAt": "T1", "checks": [{"label": "Aviz", "status": "LIPSEȘTE",
             "person": "nou-membru", "deadline": "2024-05-20", "impact": "Blochează recepția"}]}]})",
         "corvela", "saveTask", R"({"id": "T5", "task": {"updatedAt": "T1"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler + " " + c.action);
        const handlers::PageHandler* row = handlers::find(c.handler);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(roadRegister(*row), nullptr);
        Road road(c.account);
        road.write("manual.json", kManual);
        road.fixture.writeResource("document-manifest.json", std::string(kManifest));
        if (c.handler == "engineering")
            road.write("logistics.json", R"({"assignments": [{"project": "Vila", "people": ["nou-membru"]}]})");
        if (!c.stored.empty()) road.write(c.file, c.stored);
        const std::string before = c.stored.empty() ? "" : readFile(road.file(c.file));

        auto reply = road.send(c.handler, c.action, parsed(c.payload));
        ASSERT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[1], true) << json::serialize(reply).value();
        ASSERT_TRUE(std::filesystem::exists(road.file(c.file)));
        EXPECT_NE(readFile(road.file(c.file)), before);
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Register operations that fail as a fault of the program would, and ones that work, to walk every way out of
// the road.
void keptView(json::object& store, const registers::Call&) { store["viewed"] = true; }
void brokenView(json::object&, const registers::Call&) { throw std::runtime_error("view broke"); }
std::optional<json::object> addedChange(json::object& store, const registers::Call&) {
    store["changed"] = true;
    return std::nullopt;
}
std::optional<json::object> refusedChange(json::object& store, const registers::Call&) {
    store["changed"] = true;  // a refused change may leave the store part-changed; it is never written
    return json::object{{"refused", true}};
}
std::optional<json::object> unwritableChange(json::object& store, const registers::Call&) {
    store["amount"] = std::nan("");  // no JSON number
    return std::nullopt;
}
std::optional<json::object> brokenChange(json::object&, const registers::Call&) {
    throw std::logic_error("change broke");
}
json::object failureOf(RoadFailure reason) { return {{"failure", static_cast<int>(reason)}}; }

TEST(StoreRoad, EveryWayOutAnswersOnceAndWritesOnlyWhatItAnswers) {
    const std::string stored = R"({"records":[]})";
    const auto unexpected = static_cast<int>(RoadFailure::unexpected);
    const auto unwritable = static_cast<int>(RoadFailure::unwritable);
    struct Case {
        std::string label;
        void (*view)(json::object&, const registers::Call&);
        std::optional<json::object> (*change)(json::object&, const registers::Call&);
        std::string action;
        std::string file;      // the register file before ("" for none)
        std::string answer;    // [ok, result]
        std::string written;   // the file after
        std::string logged;    // the line on standard error ("" for none)
    };
    const Case cases[] = {
        {"a view", keptView, addedChange, "load", stored, R"([true, {"records": [], "viewed": true}])", stored, ""},
        {"a change", keptView, addedChange, "save", stored,
         R"([true, {"records": [], "changed": true, "viewed": true}])", R"({"records":[],"changed":true})", ""},
        {"a refusal", keptView, refusedChange, "save", stored, R"([false, {"refused": true}])", stored, ""},
        {"a file that is not a store", keptView, addedChange, "save", "[1]",
         "[false, {\"failure\": " + std::to_string(unwritable) + "}]", "[1]", ""},
        {"a next store that is not JSON", keptView, unwritableChange, "save", stored,
         "[false, {\"failure\": " + std::to_string(unwritable) + "}]", stored, ""},
        {"a view that breaks", brokenView, addedChange, "load", stored,
         "[false, {\"failure\": " + std::to_string(unexpected) + "}]", stored,
         "ZEL register road: finance \"load\": view broke\n"},
        {"a change that breaks", keptView, brokenChange, "save", stored,
         "[false, {\"failure\": " + std::to_string(unexpected) + "}]", stored,
         "ZEL register road: finance \"save\": change broke\n"},
        // The view is made before the write: a change whose view breaks is not stored.
        {"a view that breaks after a change", brokenView, addedChange, "save\nsecond line", stored,
         "[false, {\"failure\": " + std::to_string(unexpected) + "}]", stored,
         "ZEL register road: finance \"save\\nsecond line\": view broke\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::AppFixture fixture;
        const StoreLocations stores(fixture.dataFolder());
        std::filesystem::create_directories(fixture.dataFolder());
        if (!c.file.empty()) std::ofstream(stores.financeFile, std::ios::binary) << c.file;
        std::vector<std::string> replies;
        const RoadContext context{stores, fixture.bundle, "nivera", "Nivera",
                                  [&](const json::array& reply, std::string_view pageCall) {
                                      replies.push_back(std::string(pageCall) + " " + *json::serialize(reply));
                                  }};
        const RoadRegister row{handlers::finance, noInputs, c.view, c.change, failureOf};
        const json::object body{{"id", "f-1"}, {"action", c.action}, {"payload", {{"secret", "PAROLA-7"}}}};

        ::testing::internal::CaptureStderr();
        moduleStoreRoundTrip(row, "f-1", body, context);
        const std::string logged = ::testing::internal::GetCapturedStderr();

        ASSERT_EQ(replies.size(), 1u);
        json::array expected = json::parse(c.answer)->get_array();
        expected.insert(expected.begin(), json::value("f-1"));
        EXPECT_EQ(replies[0], "window.zelFinance.resolveResponse " + *json::serialize(expected));
        EXPECT_EQ(readFile(stores.financeFile), c.written);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(logged.find("PAROLA-7"), std::string::npos) << "the payload is never logged";
    }
}

}  // namespace
}  // namespace zel
