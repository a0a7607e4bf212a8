// "hotelDashboard" messages: loading and changing the hotel register's own file, and the text of every failure.

#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace zel {
namespace {

constexpr std::string_view permissionText = "Contul nu are drept de acces sau modificare în modulul Hotel.";
constexpr std::string_view payloadText = "Verifică numerele întregi, data, ora, valoarea și câmpurile obligatorii.";
constexpr std::string_view capacityText =
    "Camerele ocupate nu pot depăși capacitatea totală. Verifică ocuparea de azi și numărul de camere.";
constexpr std::string_view storageText =
    "Registrul Hotel nu a putut fi citit sau salvat. Fișierul existent nu a fost înlocuit.";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

json::object parsed(std::string_view text) { return json::parse(text)->get_object(); }

struct Hotel {
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;
    int sequence = 0;

    explicit Hotel(std::string account) {
        app = fixture.launch();
        app->signIn(std::move(account), "Ruvik Andrei");
    }
    std::filesystem::path file() const { return fixture.dataFolder() / "hotel-dashboard.json"; }
    void write(std::string_view bytes) const {
        std::filesystem::create_directories(fixture.dataFolder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // Sends one message and returns the reply's [id, ok, result].
    json::array send(json::object body) {
        auto& scripts = fixture.ui.webView.scripts;
        scripts.clear();
        const std::string id = "hotel-dashboard-" + std::to_string(++sequence);
        body["id"] = id;
        app->didReceiveScriptMessage("hotelDashboard", std::move(body));
        EXPECT_EQ(scripts.size(), 1u);
        if (scripts.empty()) return {};
        constexpr std::string_view call = "window.zelHotelDashboard.resolveResponse(...";
        EXPECT_EQ(scripts[0].rfind(call, 0), 0u) << scripts[0];
        auto reply = json::parse(std::string_view(scripts[0]).substr(call.size(), scripts[0].size() - call.size() - 1));
        EXPECT_TRUE(reply && reply->is_array()) << scripts[0];
        if (!reply || !reply->is_array()) return {};
        EXPECT_EQ(reply->get_array().at(0), json::value(id));
        return reply->get_array();
    }
    json::array send(std::string_view action, std::string_view payload = "{}") {
        json::object body;
        body["action"] = action;
        body["payload"] = parsed(payload);
        return send(std::move(body));
    }
};

void expectFailure(const json::array& reply, std::string_view text) {
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], false);
    EXPECT_TRUE(json::equal(reply[2], json::object{{"error", text}})) << json::serialize(reply[2]).value_or("");
}

TEST(HotelDashboardRequests, LoadOfAMissingFileShowsTheInitialStoreAndWritesNothing) {
    Hotel hotel("ruvik");
    auto reply = hotel.send("load");
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], true);
    EXPECT_TRUE(json::equal(reply[2], parsed(R"({
        "settings": {"totalRooms": 24, "revision": 0, "history": []}, "occupancy": [], "events": [],
        "receipts": [], "members": ["ruvik", "ilmarenta", "chef-quilo"], "canWrite": true, "updatedAt": ""})")))
        << json::serialize(reply[2]).value_or("");
    EXPECT_FALSE(std::filesystem::exists(hotel.fixture.dataFolder()));
}

TEST(HotelDashboardRequests, LoadByAnAccountOutsideEveryListIsRefused) {
    Hotel hotel("galmin");
    expectFailure(hotel.send("load"), permissionText);
}

TEST(HotelDashboardRequests, AChangeWritesThePrivateFileAndAnswersTheNewView) {
    Hotel hotel("ruvik");
    auto reply = hotel.send("settings", R"({"revision": 0, "totalRooms": 30})");
    ASSERT_EQ(reply.size(), 3u);
    ASSERT_EQ(reply[1], true) << json::serialize(reply[2]).value_or("");
    EXPECT_EQ(reply[2].at("settings").at("totalRooms"), json::value(30));
    EXPECT_EQ(reply[2].at("settings").at("actorName"), json::value("Ruvik Andrei"));
    EXPECT_EQ(reply[2].at("canWrite"), json::value(true));
    EXPECT_FALSE(reply[2].as_object().contains("schemaVersion"));

    EXPECT_EQ(modeOf(hotel.fixture.dataFolder()), 0700u);
    EXPECT_EQ(modeOf(hotel.file()), 0600u);
    const std::string bytes = readFile(hotel.file());
    const auto stored = json::parse(bytes);
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(bytes, json::serialize(*stored).value());  // compact
    EXPECT_EQ(stored->at("schemaVersion"), json::value(1));
    EXPECT_EQ(stored->at("settings").at("revision"), json::value(1));

    // The next request reads what the first one wrote: the same revision again is out of date.
    expectFailure(hotel.send("settings", R"({"revision": 0, "totalRooms": 31})"),
                  "Înregistrarea a fost modificată între timp. Reîncarcă datele și redeschide formularul înainte de "
                  "a salva.");
}

TEST(HotelDashboardRequests, ARefusedChangeAnswersItsTextAndLeavesTheFileAsItWas) {
    Hotel hotel("ceo");
    ASSERT_EQ(hotel.send("settings", R"({"revision": 0, "totalRooms": 2})")[1], true);
    const std::string before = readFile(hotel.file());

    expectFailure(hotel.send("occupancy", R"({"revision": 0, "occupied": 3})"), capacityText);
    expectFailure(hotel.send("occupancy", R"({"revision": 0, "occupied": 1.5})"), payloadText);
    EXPECT_EQ(readFile(hotel.file()), before);

    // A body without a payload object runs the action with {}.
    json::object noPayload;
    noPayload["action"] = "event";
    noPayload["payload"] = "x";
    expectFailure(hotel.send(std::move(noPayload)), payloadText);
    EXPECT_EQ(readFile(hotel.file()), before);
}

TEST(HotelDashboardRequests, AChangeThatChangesNothingIsStillWritten) {
    Hotel hotel("ceo");
    auto reply = hotel.send("syncMembers", R"({"members": ["ruvik", "ilmarenta", "chef-quilo"]})");
    ASSERT_EQ(reply[1], true);
    ASSERT_TRUE(std::filesystem::exists(hotel.file()));
    EXPECT_FALSE(json::parse(readFile(hotel.file()))->as_object().contains("updatedAt"));
}

TEST(HotelDashboardRequests, AFileThatCannotBeReadAnswersTheStorageTextAndIsNeverReplaced) {
    for (std::string_view content : {std::string_view(R"([{"settings": {}}])"), std::string_view("{\"settings\":"),
                                     std::string_view("")}) {
        Hotel hotel("ceo");
        hotel.write(content);
        expectFailure(hotel.send("load"), storageText);
        expectFailure(hotel.send("settings", R"({"revision": 0, "totalRooms": 3})"), storageText);
        EXPECT_EQ(readFile(hotel.file()), content);
    }
}

TEST(HotelDashboardRequests, ADataFolderThatIsAFileAnswersTheStorageText) {
    Hotel hotel("ceo");
    // The data folder is a plain file: nothing beneath it can be read or written.
    std::filesystem::create_directories(hotel.fixture.dataFolder().parent_path());
    std::ofstream(hotel.fixture.dataFolder()) << "x";
    expectFailure(hotel.send("settings", R"({"revision": 0, "totalRooms": 3})"), storageText);
    EXPECT_EQ(readFile(hotel.fixture.dataFolder()), "x");
}

TEST(HotelDashboardRequests, AMessageWithoutAnActionAnswersTheSessionText) {
    Hotel hotel("ceo");
    expectFailure(hotel.send(json::object{}), "Sesiunea nu mai este activă. Autentifică-te din nou.");
    EXPECT_FALSE(std::filesystem::exists(hotel.fixture.dataFolder()));
}

}  // namespace
}  // namespace zel
