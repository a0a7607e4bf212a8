// Local account creation: `LocalAccounts::create` with its checks in order, and the "accountCreate" message.

#include "common/base64.h"
#include "app/local_accounts.h"
#include "app/manual_checklist.h"
#include "app/support/app_fixture.h"
#include "platform/file_reader.h"
#include "tests/app/account_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace zel {
namespace {

namespace accounts = app::LocalAccounts;
using test::DataFolder;
using test::withKey;

// The file most tests start from. The capitals in its user name let the cases below show that user
// names are compared without regard to case.
const std::string existing = withKey(
    R"([{"id":"wilena","username":"Wilena.M","displayName":"Wilena","role":"Angajat","salt":"$SALT","passwordHash":"$KEY","iterations":100000}])");

// Repeats a whole text, because a letter such as "ă" is two bytes in UTF-8: 101 of them are 101
// characters but 202 bytes, which shows that limits count characters.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Only the permission bits. A path that cannot be examined gives 0, which equals none of the modes
// expected below.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Each case takes acceptable values and spoils one, so the label names the rule that must refuse
// it. Nine "ș" are 18 bytes, so a password check that counted bytes would let them through.
TEST(AccountCreation, RefusedAccounts) {
    struct Case {
        std::string label, id, username, name, password;
    };
    // Eleven characters, within the limits of 10 and 128, so it is never the reason for a refusal.
    const std::string password = "parola-buna";
    const std::vector<Case> cases{
        {"the id ceo", "ceo", "sef", "Șef", password},
        {"an empty id", "", "gol", "Gol", password},
        {"an id of 81 characters", std::string(81, 'i'), "lung", "Lung", password},
        {"an empty name", "ursem", "ursem", "", password},
        {"a name of 101 characters", "ursem", "ursem", repeated("ă", 101), password},
        {"a password of 9 characters", "ursem", "ursem", "Ursem", repeated("ș", 9)},
        {"a password of 129 characters", "ursem", "ursem", "Ursem", std::string(129, 'p')},
        {"a user name of 2 characters", "ursem", "ur", "Ursem", password},
        {"a user name of 51 characters", "ursem", std::string(51, 'u'), "Ursem", password},
        {"a blank inside the user name", "ursem", "urs em", "Ursem", password},
        {"a diacritic in the user name", "ursem", "urșem", "Ursem", password},
        {"the user name temrin", "ursem", " TemRin\n", "Ursem", password},
        {"the user name of credentials.json", "ursem", "Sef.Vechi", "Ursem", password},
        {"an id already present", "wilena", "wilena2", "Wilena", password},
        {"a user name already present", "ursem", "Wilena.M", "Ursem", password},
        {"a user name present in other capitals", "ursem", "wilena.m", "Ursem", password},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that an account wrongly created by one cannot disturb the
        // next.
        DataFolder folder;
        folder.write("accounts.json", existing);
        // Written in other capitals than the "Sef.Vechi" of its case, so the comparison with this
        // file must ignore case too.
        folder.write("credentials.json", R"({"username":"SEF.VECHI"})");
        EXPECT_THROW(accounts::create(folder.path(), c.id, c.username, c.name, c.password),
                     app::ManualChecklist::Invalid)
            << c.label;
        // Compares the bytes, so even a rewrite with the same content would fail.
        EXPECT_EQ(files::read(accounts::url(folder.path())).bytes, existing) << c.label;
    }
}

TEST(AccountCreation, AFileThatCannotBeReadIsNeverReplaced) {
    // Three kinds of damage: a list with an entry that is no object, an object where the list must
    // be, and text that breaks off.
    for (const std::string damaged : {R"([{"id":"a"},1])", R"({"id":"a"})", "[{"}) {
        DataFolder folder;
        folder.write("accounts.json", damaged);
        EXPECT_THROW(accounts::create(folder.path(), "ursem", "ursem", "Ursem", "parola-buna"),
                     app::ManualChecklist::Invalid)
            << damaged;
        EXPECT_EQ(files::read(accounts::url(folder.path())).bytes, damaged);
    }
    // Here the reading itself fails, and the error must be a std::system_error, distinct from the
    // Invalid of unusable content.
    DataFolder folder;
    std::filesystem::create_directory(accounts::url(folder.path()));  // a folder where the file must be
    EXPECT_THROW(accounts::create(folder.path(), "ursem", "ursem", "Ursem", "parola-buna"), std::system_error);
}

// Takes every value at its upper limit, then checks the stored record and signs in with it.
TEST(AccountCreation, ANewAccountIsAppendedAndCanSignIn) {
    DataFolder folder;
    folder.write("accounts.json", existing);
    // The longest id, name and password and the longest user name, typed with capitals and blanks.
    const std::string id(80, 'x');
    const std::string name = repeated("ț", 100);
    const std::string password = repeated("ș", 128);
    // Without the blanks around it this is 49 letters and a dot, exactly the 50 characters
    // allowed; the record must hold it trimmed and in lower case.
    const std::string username = " \t" + std::string(49, 'A') + ".\n";
    accounts::create(folder.path(), id, username, name, password);

    const auto list = accounts::read(folder.path());
    ASSERT_EQ(list.status, accounts::List::Status::ok);
    ASSERT_EQ(list.records.size(), 2u);
    // Index 1: the new account stands after the existing one.
    const auto& record = list.records[1].as_object();
    // Id, user name, display name, role, salt, hash and iterations. The exact count would reveal
    // an additional member, such as the plain password.
    EXPECT_EQ(record.size(), 7u);
    EXPECT_EQ(record.at("id"), id.c_str());
    EXPECT_EQ(record.at("username"), (std::string(49, 'a') + ".").c_str());
    EXPECT_EQ(record.at("displayName"), name.c_str());
    EXPECT_EQ(record.at("role"), "Angajat");
    EXPECT_EQ(record.at("iterations"), 250000);
    const auto salt = common::base64::decode(record.at("salt").as_string());
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 24u);
    // Derives the key again from the stored salt; it matches the stored hash only if create() used
    // this password, this salt and 250000 iterations.
    const auto key = accounts::derive(password, *salt, 250000);
    ASSERT_TRUE(key);
    EXPECT_EQ(record.at("passwordHash"), common::base64::encode(*key).c_str());
    // Readable and writable by the owner alone.
    EXPECT_EQ(modeOf(accounts::url(folder.path())), 0600u);

    // Signs in with the lower-case form, not the text typed at creation.
    const auto summary = accounts::authenticate(folder.path(), std::string(49, 'a') + ".", password);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->at("ok"), true);
    EXPECT_EQ(summary->at("accountId"), id.c_str());
}

// The lower limits: a user name of 3 characters, a password of 10 and a name of a single blank.
TEST(AccountCreation, TheShortestAccountFoundsTheDataFolder) {
    DataFolder parent;
    // Not created beforehand, so create() must make the folder itself, open to its owner only.
    const auto folder = parent.path() / "ZEL Workspace";
    accounts::create(folder, "cofounder", "abc", " ", repeated("p", 10));
    EXPECT_EQ(modeOf(folder), 0700u);
    const auto records = accounts::all(folder);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("displayName"), " ") << "names are not trimmed";
    EXPECT_EQ(records[0].at("role"), "Cofondator");
}

TEST(AccountCreation, Roles) {
    // The id alone decides the role and must match exactly: "Falerina" with a capital gets the
    // default "Angajat".
    const std::pair<std::string_view, std::string_view> roles[] = {
        {"cofounder", "Cofondator"}, {"dravotemrin", "Administrator"}, {"corvela", "Juridic"},
        {"falerina", "Manager"},     {"pemo-general", "Manager Proiecte"}, {"ursem", "Angajat"},
        {"nivera", "Angajat"},       {"Falerina", "Angajat"},
    };
    for (const auto& [id, role] : roles) EXPECT_EQ(accounts::roleFor(id), role) << id;
}

// The message: who may create, which ids, and the answer with the public list.
class AccountCreateMessage : public ::testing::Test {
protected:
    // Declared before `app`, so it is destroyed after it and outlives the application that uses
    // it.
    testing::AppFixture fixture;
    std::unique_ptr<AppDelegate> app;

    void SetUp() override {
        std::filesystem::create_directories(fixture.dataFolder());
        std::ofstream(fixture.dataFolder() / "accounts.json") << existing;
        // Of these members only "nou-membru" is usable: the others are a plain text, a numeric id,
        // an entry without an id, and "ceo", which must stay refused although it is listed.
        std::ofstream(fixture.dataFolder() / "manual.json")
            << R"({"members":["x",{"id":7},{"name":"fără id"},{"id":"nou-membru"},{"id":"ceo"}]})";
        app = fixture.launch();
        app->signIn("ceo", "Temrin");
    }

    // Sends one message and returns the single script it caused. No script or several give an
    // empty text, so a missing or doubled answer fails the comparison.
    std::string create(const json::value& account) {
        auto& scripts = fixture.ui.webView.scripts;
        scripts.clear();
        app->didReceiveScriptMessage("accountCreate", json::object{{"id", "account-1"}, {"account", account}});
        return scripts.size() == 1 ? scripts[0] : "";
    }
    // Name and password are acceptable, so a test varies only the id, the user name or single
    // members.
    static json::object account(std::string_view id, std::string_view username = "utilizator") {
        return {{"id", id}, {"username", username}, {"name", "Nume"}, {"password", "parola-buna"}};
    }
};

// The public list shows id and name only; salt and hash must not appear in an answer to the page.
constexpr std::string_view wilenaOnly = R"([{"id":"wilena","name":"Wilena"}])";

TEST_F(AccountCreateMessage, RefusalsAnswerWithTheUnchangedList) {
    // The answer repeats the request's id, then false, then the list as it was before.
    const std::string refused = "window.zelAccountCreated(...[\"account-1\",false," + std::string(wilenaOnly) + "])";
    // An additional member that is not text is enough to refuse the whole account.
    json::object withNumber = account("ursem");
    withNumber["remember"] = 1;
    json::object withBoolean = account("ursem");
    withBoolean["password"] = true;
    json::object incomplete = account("ursem");
    incomplete.erase("password");
    const std::pair<std::string, json::value> cases[] = {
        {"a number among the values", withNumber},
        {"a Boolean password", withBoolean},
        {"no password", incomplete},
        {"not an object", "ursem"},
        {"an id neither creatable nor a member", account("necunoscut")},
        {"a member id differing in capitals", account("Nou-Membru")},
        {"ceo as a member", account("ceo")},
        {"a member id given as a number", account("7")},
        {"a refused account", account("ursem", "temrin")},
    };
    for (const auto& [label, value] : cases) EXPECT_EQ(create(value), refused) << label;

    // The same message from a signed-in account with the role of a manager is refused like the
    // malformed ones.
    app->signIn("falerina", "Falerina");  // only administrators create accounts
    EXPECT_EQ(create(account("ursem")), refused);
    // Looks at the stored accounts too, since an answer of false alone would not prove that
    // nothing was written.
    EXPECT_EQ(accounts::all(fixture.dataFolder()).size(), 1u);
}

TEST_F(AccountCreateMessage, CreatedAccountsCanSignIn) {
    // This id is accepted because manual.json lists it as a member; the answer already includes
    // the new account.
    EXPECT_EQ(create(account("nou-membru", "membru")),
              R"(window.zelAccountCreated(...["account-1",true,[{"id":"wilena","name":"Wilena"},{"id":"nou-membru","name":"Nume"}]]))");
    // The cofounder may create accounts as well, not only the ceo.
    app->signIn("cofounder", "Cofondator");
    EXPECT_NE(create(account("falerina", " Falerina.B ")).find(R"(["account-1",true,)"), std::string::npos);

    auto& scripts = fixture.ui.webView.scripts;
    scripts.clear();
    // Signs in through the page's own message: created as " Falerina.B ", the account must be
    // found as "FALERINA.b", so blanks and capitals do not count.
    app->didReceiveScriptMessage("authentication", json::object{{"id", "login-1"},
                                                               {"identifier", "FALERINA.b"},
                                                               {"password", "parola-buna"}});
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find(R"("ok":true)"), std::string::npos) << scripts[0];
    EXPECT_EQ(app->authenticatedAccountId(), "falerina");
    EXPECT_NE(scripts[0].find(R"("role":"Manager")"), std::string::npos);
}

// Uses a second fixture, whose data folder was not filled by SetUp; hence the empty list in the
// answer.
TEST_F(AccountCreateMessage, TheSelfTestCreatesNothing) {
    testing::AppFixture selfTest;
    selfTest.arguments = {"--self-test"};
    auto delegate = selfTest.launch();
    delegate->signIn("ceo", "Temrin");
    selfTest.ui.webView.scripts.clear();
    delegate->didReceiveScriptMessage("accountCreate", json::object{{"id", "a"}, {"account", account("ursem")}});
    ASSERT_EQ(selfTest.ui.webView.scripts.size(), 1u);
    EXPECT_EQ(selfTest.ui.webView.scripts[0], R"(window.zelAccountCreated(...["a",false,[]]))");
    // A refusal must not leave even an empty accounts file behind.
    EXPECT_FALSE(std::filesystem::exists(selfTest.dataFolder() / "accounts.json"));
}

}  // namespace
}  // namespace zel
