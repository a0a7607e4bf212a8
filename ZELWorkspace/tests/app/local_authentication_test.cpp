/*
 * Checks signing in from three sources tried in order (a built-in table of test accounts,
 * accounts.json, credentials.json) and the page messages built on it. authenticate turns a folder,
 * a name and a password into a summary and can collect lines about damaged files. handle takes a
 * message, a Context and the account signed in so far, and returns an Outcome with the new
 * account, an optional reply and the sign-out details. No session is kept between calls: the
 * current account goes in as an argument and comes back in the outcome.
 */
#include "app/local_authentication.h"

#include "tests/app/account_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zel::app {
namespace {

using LocalAuthentication::Context;
using LocalAuthentication::SignedInAccount;
using test::DataFolder;
using test::recordPassword;
using test::withKey;

json::value parsed(std::string_view text) { return json::parse(text).value(); }

// Builds one account record with placeholders that withKey fills later, so each of these accounts
// has recordPassword as its password. The arguments are pasted in without escaping and must not
// contain quotes or backslashes.
std::string record(std::string_view id, std::string_view username, std::string_view displayName) {
    return R"({"id":")" + std::string(id) + R"(","username":")" + std::string(username) + R"(","displayName":")" +
           std::string(displayName) + R"(","role":"Angajat","salt":"$SALT","passwordHash":"$KEY","iterations":100000})";
}

// The "-local" ending shows which source answered: the table gives "wilena" and the file gives
// "wilena-local".
const std::string wilenaRecord = record("wilena-local", "wilena", "Wilena L");
const std::string anaRecord = record("ana-local", "ana", "Ana L");
// The single account of credentials.json, one object instead of a list. It has no id of its own; a
// successful sign-in from it answers with "ceo". The capital in "Ana" shows that the stored name
// is lower-cased before it is compared.
constexpr std::string_view anaCredentials =
    R"({"username":"Ana","displayName":"Ana Temrin","role":"CEO","salt":"$SALT","passwordHash":"$KEY","iterations":100000})";

// The answer when no source accepts the sign-in and accounts.json has no record of that name. A
// wrong password for a record found there gives a bare {"ok":false} without this text.
constexpr std::string_view wrongCredentials = R"({"ok":false,"error":"Utilizator sau parolă incorectă."})";

TEST(LocalAuthenticationTest, SignInTriesTestAccountsThenAccountFileThenCredentials) {
    // Swaps one piece of the good credentials before the placeholders are filled in. The piece
    // must occur in the text, or replace throws.
    const auto credentialsWith = [](std::string_view from, std::string_view to) {
        std::string text(anaCredentials);
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string_view name;
        std::string accounts;  // "" leaves the file out
        std::string credentials;
        std::string_view username;
        std::string_view password;
        // The self-test password shared by the table's accounts. Without a value, or with an empty
        // one, the table lets nobody in.
        std::optional<std::string> fixture;
        std::string_view summary;
    };
    // Leaves "ana" to credentials.json, while the list below puts her in both files, which shows
    // which one wins.
    const std::string wilenaOnly = "[" + wilenaRecord + "]";
    const std::string wilenaAndAna = "[" + wilenaRecord + "," + anaRecord + "]";
    const std::string credentials(anaCredentials);
    // A failed test account falls through: "wilena" with the file's password is refused by the
    // table and accepted by accounts.json. A record found in accounts.json ends the search
    // instead, so "ana" with a wrong password gets {"ok":false} and credentials.json is not tried.
    // A malformed account file counts as having no accounts, so "ana" then signs in from
    // credentials.json as "ceo".
    const Case cases[] = {
        {"test account, typed with capitals and blanks", wilenaOnly, credentials, " TeMrin\n", "fix-pw", "fix-pw",
         R"({"ok":true,"accountId":"ceo","displayName":"Temrin","role":"CEO"})"},
        {"test account without a self-test password", wilenaOnly, credentials, "temrin", "fix-pw", std::nullopt,
         wrongCredentials},
        {"test account with an empty self-test password", wilenaOnly, credentials, "temrin", "", "",
         wrongCredentials},
        {"test account with another password", wilenaOnly, credentials, "temrin", "fix-pw ", "fix-pw",
         wrongCredentials},
        {"name in the table and the file, self-test password", wilenaOnly, credentials, "wilena", "fix-pw", "fix-pw",
         R"({"ok":true,"accountId":"wilena","displayName":"Wilena","role":"Angajat"})"},
        {"name in the table and the file, the file's password", wilenaOnly, credentials, "wilena", recordPassword,
         "fix-pw", R"({"ok":true,"accountId":"wilena-local","displayName":"Wilena L","role":"Angajat"})"},
        {"name only in credentials", wilenaOnly, credentials, "ana", recordPassword, std::nullopt,
         R"({"ok":true,"accountId":"ceo","displayName":"Ana Temrin","role":"CEO"})"},
        {"name in both files", wilenaAndAna, credentials, "ANA ", recordPassword, std::nullopt,
         R"({"ok":true,"accountId":"ana-local","displayName":"Ana L","role":"Angajat"})"},
        {"name in both files, wrong password", wilenaAndAna, credentials, "ana", "wrong", std::nullopt,
         R"({"ok":false})"},
        {"malformed account file", "[1," + anaRecord + "]", credentials, "ana", recordPassword, std::nullopt,
         R"({"ok":true,"accountId":"ceo","displayName":"Ana Temrin","role":"CEO"})"},
        {"credentials, wrong password", wilenaOnly, credentials, "ana", "wrong", std::nullopt, wrongCredentials},
        {"credentials round count as a whole double", "", credentialsWith("100000}", "100000.0}"), "ana",
         recordPassword, std::nullopt, R"({"ok":true,"accountId":"ceo","displayName":"Ana Temrin","role":"CEO"})"},
        {"credentials round count as text", "", credentialsWith("100000}", "\"100000\"}"), "ana", recordPassword,
         std::nullopt, wrongCredentials},
        {"credentials name with a leading blank", "", credentialsWith("\"Ana\"", "\" ana\""), " ana", recordPassword,
         std::nullopt, wrongCredentials},
        {"credentials without a role", "", credentialsWith(R"("role":"CEO",)", ""), "ana", recordPassword,
         std::nullopt, wrongCredentials},
        {"credentials with a role that is not text", "", credentialsWith(R"("CEO")", "1"), "ana", recordPassword,
         std::nullopt, wrongCredentials},
        {"credentials as an array", "", "[" + credentials + "]", "ana", recordPassword, std::nullopt,
         wrongCredentials},
        {"credentials not JSON", "", "{", "ana", recordPassword, std::nullopt, wrongCredentials},
        {"no files", "", "", "ana", recordPassword, std::nullopt, wrongCredentials},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder folder;
        // An empty text means no file at all. Writing it would make an empty file, which is
        // malformed and not missing.
        if (!c.accounts.empty()) folder.write("accounts.json", withKey(c.accounts));
        if (!c.credentials.empty()) folder.write("credentials.json", withKey(c.credentials));
        // This always returns a summary, unlike LocalAccounts::authenticate, which has no value
        // for an unknown name.
        const auto summary = LocalAuthentication::authenticate(folder.path(), c.username, c.password, c.fixture);
        EXPECT_TRUE(json::equal(summary, parsed(c.summary))) << json::serialize(summary).value();
    }
}

// What an administrator reads on standard error when the account files keep a sign-in from working: the file,
// what is wrong and what was done; a wrong user name or password is no such problem, and no line shows a salt,
// a key or a password.
TEST(LocalAuthenticationTest, AccountFileProblemsAreNamedForTheAdministrator) {
    const auto credentialsWith = [](std::string_view from, std::string_view to) {
        std::string text(anaCredentials);
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string credentials(anaCredentials);
    // The common ending of the lines about a damaged credentials.json, kept in one place so that
    // the cases show just the reason.
    const std::string refused = "; its account cannot sign in.";
    struct Case {
        std::string_view name;
        std::string accounts;  // "" leaves the file out
        std::string credentials;
        std::string_view username;
        std::vector<std::string> lines;  // "$DIR" stands for the data folder
    };
    // A missing accounts.json is not reported; with neither file the one line is about
    // credentials.json. The short key has 24 Base64 characters, two of them padding, which makes
    // 16 bytes. In the last case "100000" is replaced in one record through its length of 6, at a
    // position found in an equal copy. Records without a usable name are counted from 1, so
    // {"id":"y"} is "record 3".
    const Case cases[] = {
        {"both files sound, right password", "[" + wilenaRecord + "]", credentials, "ana", {}},
        {"both files sound, unknown user", "[" + wilenaRecord + "]", credentials, "nobody", {}},
        {"no files", "", "", "ana",
         {"ZEL: $DIR/credentials.json: missing, and no account of accounts.json has the user name given; the sign-in "
          "was refused."}},
        {"credentials with a byte-order mark", "", "\xEF\xBB\xBF" + credentials, "ana",
         {"ZEL: $DIR/credentials.json: begins with a byte-order mark, which JSON does not allow" + refused}},
        {"credentials as an array", "", "[" + credentials + "]", "ana",
         {"ZEL: $DIR/credentials.json: holds a list, not one JSON object" + refused}},
        {"credentials without a role", "", credentialsWith(R"("role":"CEO",)", ""), "ana",
         {"ZEL: $DIR/credentials.json: \"role\" is missing" + refused}},
        {"round count as text", "", credentialsWith("100000}", "\"100000\"}"), "ana",
         {"ZEL: $DIR/credentials.json: \"iterations\" is a text, not a whole number" + refused}},
        {"round count too low", "", credentialsWith("100000}", "99999}"), "ana",
         {"ZEL: $DIR/credentials.json: \"iterations\" is 99999, outside 100000 to 1000000" + refused}},
        {"key of the wrong length", "", credentialsWith("$KEY", "AAAAAAAAAAAAAAAAAAAAAA=="), "ana",
         {"ZEL: $DIR/credentials.json: \"passwordHash\" holds 16 bytes, not 32" + refused}},
        {"salt that is not Base64", "", credentialsWith("$SALT", "not base64!"), "ana",
         {"ZEL: $DIR/credentials.json: \"salt\" is not standard Base64" + refused}},
        {"user name with a blank", "", credentialsWith("\"Ana\"", "\"Ana \""), "ana",
         {"ZEL: $DIR/credentials.json: \"username\" begins or ends with white space, so it matches no sign-in" +
          refused}},
        // The older file is damaged although this sign-in had another name: the administrator still learns of it.
        {"damaged credentials, another name", "", credentialsWith("100000}", "true}"), "someone",
         {"ZEL: $DIR/credentials.json: \"iterations\" is a Boolean, not a whole number" + refused}},
        {"account file not JSON", "[" + wilenaRecord, credentials, "ana",
         {"ZEL: $DIR/accounts.json: not valid JSON; it is read as holding no accounts."}},
        {"account file as an object", wilenaRecord, credentials, "ana",
         {"ZEL: $DIR/accounts.json: holds an object, not a list of account records; it is read as holding no "
          "accounts."}},
        {"account file with a stray element", "[1," + wilenaRecord + "]", credentials, "ana",
         {"ZEL: $DIR/accounts.json: holds a list with an element that is not an account record; it is read as "
          "holding no accounts."}},
        // Every damaged record is named, whichever account signs in; the account that answered is not affected.
        {"damaged records", "[" + record("w", "wilena", "W") + "," + withKey(record("x", "x1", "X")).replace(
                                withKey(record("x", "x1", "X")).find("100000"), 6, "2000000") +
                                R"(,{"id":"y"},{"username":"z1","salt":"$SALT","passwordHash":"$KEY","iterations":100000}])",
         credentials, "wilena",
         {"ZEL: $DIR/accounts.json: the account \"x1\": \"iterations\" is 2000000, outside 100000 to 1000000, so it "
          "cannot sign in; the other accounts are not affected.",
          "ZEL: $DIR/accounts.json: record 3 has no text \"username\", so it matches no sign-in; the other accounts "
          "are not affected.",
          "ZEL: $DIR/accounts.json: the account \"z1\": \"id\" is missing or not a text, so it cannot sign in; the "
          "other accounts are not affected."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder folder;
        if (!c.accounts.empty()) folder.write("accounts.json", withKey(c.accounts));
        if (!c.credentials.empty()) folder.write("credentials.json", withKey(c.credentials));
        std::vector<std::string> lines;
        // The summary is ignored because this test is about the lines. The password is right in
        // every case, so a refusal comes from the name or the files.
        LocalAuthentication::authenticate(folder.path(), c.username, recordPassword, std::nullopt, &lines);
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            // The folder differs from run to run, so its path is put in here. Each expected line
            // must contain "$DIR", since a failed find would make replace throw.
            line.replace(line.find("$DIR"), 4, folder.path().string());
            expected.push_back(line);
        }
        // Compares the number of lines and their order too: problems are told in the order of the
        // records.
        EXPECT_EQ(lines, expected);
        for (const auto& line : lines) {
            // Looks for the salt, the key and the password in each line, because standard error
            // may end up in logs that other people read.
            for (const auto& secret : {test::storedKey().salt, test::storedKey().key, std::string(recordPassword)})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }

    // The self-test signs in from its own accounts and says nothing about the files.
    DataFolder folder;
    // The folder is empty, so an ordinary sign-in would have a missing credentials.json to report.
    const Context selfTest{folder.path(), true, "fix-pw"};
    auto outcome = LocalAuthentication::handle(parsed(R"({"id":"a","identifier":"temrin","password":"x"})").as_object(),
                                               selfTest, {});
    EXPECT_TRUE(outcome.fileProblems.empty());
    // The same message outside the self-test goes on to the files and reports the missing one,
    // which shows that the silence above comes from the self-test flag.
    outcome = LocalAuthentication::handle(parsed(R"({"id":"a","identifier":"temrin","password":"x"})").as_object(),
                                          {folder.path(), false, std::nullopt}, {});
    EXPECT_EQ(outcome.fileProblems.size(), 1u);
}

// Gives the message tests one local account and one manual. There is no credentials.json, so a
// name unknown to accounts.json ends in the general refusal.
class LocalAuthenticationHandleTest : public testing::Test {
protected:
    void SetUp() override {
        folder_.write("accounts.json", withKey("[" + wilenaRecord + "]"));
        // The manual has reports of two people and lacks some sections, so the tests can see both
        // what is held back and what is filled in.
        folder_.write("manual.json", R"({"documents":[{"n":1}],"reports":[{"person":"wilena"},{"person":"ursem"}]})");
    }

    // Runs one message as if the given account were signed in. "ursem" has no record in the file,
    // which does not matter: the current account is taken as passed and not looked up.
    LocalAuthentication::Outcome handle(std::string_view body, bool selfTest,
                                        const SignedInAccount& current = {"ursem", "Ursem"}) const {
        // The self-test password is present even when the flag is off, so the cases prove that the
        // flag decides and not the mere presence of a password.
        const Context context{folder_.path(), selfTest, "fix-pw"};
        return LocalAuthentication::handle(parsed(body).as_object(), context, current);
    }

    DataFolder folder_;
};

TEST_F(LocalAuthenticationHandleTest, MessagesThatSignNobodyIn) {
    // The answer to second factors, resumed sessions and activation, and to a "logout" that is not
    // a Boolean. Such a message leaves the signed-in account as it was.
    constexpr std::string_view refusal = R"({"ok":false,"error":"Codul sau autentificarea nu este validă."})";
    const SignedInAccount ursem{"ursem", "Ursem"};
    struct Case {
        std::string_view name;
        std::string_view body;
        bool selfTest;
        SignedInAccount account;
        // No value means that the page gets no answer at all.
        std::optional<std::string> reply;
    };
    // The id is quoted and the summary is inserted as JSON, so replyTo("r6", ...) gives
    // ["r6",{"ok":false}].
    const auto replyTo = [](std::string_view id, std::string_view summary) {
        return R"([")" + std::string(id) + R"(",)" + std::string(summary) + "]";
    };
    // A message without a text id cannot be answered, so it is dropped even with a right password
    // and the account stays. Signing out takes the Boolean true: false and "true" are no sign-out.
    // With both "challenge" and "code" as texts the message is a second factor and is refused,
    // although its name and password would have been accepted in the self-test.
    const Case cases[] = {
        {"no id", R"({"identifier":"temrin","password":"fix-pw"})", true, ursem, std::nullopt},
        {"number id", R"({"id":7,"identifier":"temrin","password":"fix-pw"})", true, ursem, std::nullopt},
        {"logout false without id", R"({"logout":false})", false, ursem, std::nullopt},
        {"logout as text", R"({"id":"r1","logout":"true"})", false, ursem, replyTo("r1", refusal)},
        {"second factor", R"({"id":"r2","challenge":"c","code":"123456","identifier":"temrin","password":"fix-pw"})",
         true, ursem, replyTo("r2", refusal)},
        {"resume", R"({"id":"r3","resume":true})", false, ursem, replyTo("r3", refusal)},
        {"activation", R"({"id":"r4","activate":true,"identifier":"temrin"})", false, ursem, replyTo("r4", refusal)},
        // A failed sign-in signs the previous account out; its display name stays until the next success.
        {"unknown user", R"({"id":"r5","identifier":"nobody","password":"x"})", false, {std::nullopt, "Ursem"},
         replyTo("r5", wrongCredentials)},
        {"wrong password", R"({"id":"r6","identifier":"Wilena","password":"x"})", false, {std::nullopt, "Ursem"},
         replyTo("r6", R"({"ok":false})")},
        {"test account outside self-test", R"({"id":"r7","identifier":"temrin","password":"fix-pw"})", false,
         {std::nullopt, "Ursem"}, replyTo("r7", wrongCredentials)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = handle(c.body, c.selfTest, ursem);
        EXPECT_EQ(outcome.account, c.account);
        // A failed sign-in clears the account without counting as a sign-out, so it does not ask
        // for the CRM session to be ended.
        EXPECT_FALSE(outcome.signedOut);
        EXPECT_FALSE(outcome.crmSignOut);
        // Stops here when a reply is missing or unexpected, before the reply is dereferenced
        // below.
        ASSERT_EQ(outcome.reply.has_value(), c.reply.has_value());
        if (c.reply) {
            EXPECT_TRUE(json::equal(*outcome.reply, parsed(*c.reply))) << json::serialize(*outcome.reply).value();
        }
    }
}

TEST_F(LocalAuthenticationHandleTest, SignOutClearsTheAccountAndNamesItForTheCrm) {
    // A sign-out needs no id, because it is not answered.
    auto outcome = handle(R"({"logout":true})", false, {"ursem", "Ursem"});
    EXPECT_EQ(outcome.account, SignedInAccount{});
    EXPECT_FALSE(outcome.reply);
    EXPECT_TRUE(outcome.signedOut);
    // The id is handed over in the outcome because the account itself has been cleared by then.
    EXPECT_EQ(outcome.crmSignOut, "ursem");

    // Nobody signed in: the display name is cleared, and there is no CRM session to end.
    outcome = handle(R"({"logout":true,"id":"r1","identifier":"temrin","password":"fix-pw"})", true,
                     {std::nullopt, "Ursem"});
    EXPECT_EQ(outcome.account, SignedInAccount{});
    EXPECT_FALSE(outcome.reply);
    EXPECT_TRUE(outcome.signedOut);
    EXPECT_FALSE(outcome.crmSignOut);
}

TEST_F(LocalAuthenticationHandleTest, SignInAnswersWithTheManualTheAccountMaySee) {
    // A code that is not text is no second factor: the message is a sign-in.
    auto outcome = handle(R"({"id":"a","challenge":"c","code":5,"identifier":"TEMRIN","password":"fix-pw"})", true);
    // The account id and name come from the test table, which the typed capitals do not disturb.
    EXPECT_EQ(outcome.account, (SignedInAccount{"ceo", "Temrin"}));
    // The CEO receives the manual as stored, with both people's reports and without empty sections
    // being added.
    EXPECT_TRUE(json::equal(*outcome.reply, parsed(R"(["a",{"ok":true,"accountId":"ceo","displayName":"Temrin",
        "role":"CEO","manual":{"documents":[{"n":1}],"reports":[{"person":"wilena"},{"person":"ursem"}]}}])")))
        << json::serialize(*outcome.reply).value();

    // The password is written out with its diacritics and must be the one the stored key was
    // derived from, byte for byte in UTF-8.
    outcome = handle(R"({"id":"b","identifier":"wilena","password":"parolă corectă ș","remember":true})", false);
    EXPECT_EQ(outcome.account, (SignedInAccount{"wilena-local", "Wilena L"}));
    EXPECT_FALSE(outcome.signedOut);
    // An employee gets five fixed sections. They are empty here: the stored document is held back,
    // and the report of "wilena" is not given to "wilena-local".
    EXPECT_TRUE(json::equal(*outcome.reply, parsed(R"(["b",{"ok":true,"accountId":"wilena-local",
        "displayName":"Wilena L","role":"Angajat","manual":{"documents":[],"requests":[],"partners":[],
        "reports":[],"checklists":{}}}])")))
        << json::serialize(*outcome.reply).value();

    // A display name that is not text is recorded as "Cont ZEL" and answered as stored; a missing manual
    // file is an empty manual.
    folder_.write("accounts.json",
                  withKey(R"([{"id":"wilena","username":"wilena","displayName":null,"role":"Angajat",)"
                          R"("salt":"$SALT","passwordHash":"$KEY","iterations":100000}])"));
    // SetUp wrote this file, so it has to be removed to reach the missing-manual case.
    std::filesystem::remove(folder_.path() / "manual.json");
    outcome = handle(R"({"id":"c","identifier":"wilena","password":"parolă corectă ș"})", false);
    // The session needs a text for the name, so a substitute is recorded.
    EXPECT_EQ(outcome.account, (SignedInAccount{"wilena", "Cont ZEL"}));
    // The page still receives the stored null, and the missing file gives the same five empty
    // sections as a manual in which nothing may be seen.
    EXPECT_TRUE(json::equal(*outcome.reply, parsed(R"(["c",{"ok":true,"accountId":"wilena","displayName":null,
        "role":"Angajat","manual":{"documents":[],"requests":[],"partners":[],"reports":[],"checklists":{}}}])")))
        << json::serialize(*outcome.reply).value();
}

}  // namespace
}  // namespace zel::app
