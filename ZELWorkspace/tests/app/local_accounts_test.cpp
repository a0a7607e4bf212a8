/*
 * Checks how accounts.json is read, how names are matched and how a password is proved against a
 * stored key. Most cases write a small file into a fresh DataFolder and call LocalAccounts on that
 * folder, so they share no state. Edits to the template record are made on its text first; withKey
 * then fills in $SALT and $KEY just before writing. Two results must be kept apart throughout: no
 * value when no record has the name, and {"ok":false} when a record was found but refuses.
 */
#include "app/local_accounts.h"
#include "common/json_reads.h"

#include "common/base64.h"
#include "tests/app/account_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::app {
namespace {

using test::DataFolder;
using test::withKey;

// Writes the high half of each byte first and keeps leading zeros, so 0xac gives "ac" and 0x05
// gives "05". The 32-byte keys therefore become 64 characters, the form of the expected texts.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Copies by the view's length, so no terminating zero becomes part of a salt.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

json::object parsedObject(std::string_view text) { return json::parse(text).value().as_object(); }

// Expected keys computed independently with Python's hashlib.pbkdf2_hmac("sha256", ...).
TEST(LocalAccountsDeriveTest, MatchesIndependentlyComputedKeys) {
    // A salt of the bytes 0 to 23. Its first byte is zero, so code that treated a salt as a C
    // string would see it as empty.
    std::vector<std::uint8_t> counting(24);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    struct Case {
        std::string_view password;
        std::vector<std::uint8_t> salt;
        std::uint32_t rounds;
        std::string_view key;
    };
    // The length 12 in the second case is needed because the password contains a zero byte: 5
    // letters, 2 bytes for "ă", the hyphen, 2 for "ș", the zero and "x". The third case shows that
    // an empty salt is accepted.
    const Case cases[] = {
        {"passwd", bytesOf("salt"), 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        // UTF-8 bytes of the password, an embedded NUL included.
        {std::string_view("parolă-ș\0x", 12), counting, 4096,
         "d61d2919c213498266c4b97866ab49122deb41c61b73d4b5de479b01124e0f76"},
        {"password", {}, 2, "8bc72a5b12d0a72bc773dcaea3534fe4f8caa69a165b94d0cd65bdc932dbbbdd"},
    };
    for (const auto& c : cases) {
        const auto key = LocalAccounts::derive(c.password, c.salt, c.rounds);
        ASSERT_TRUE(key) << c.password;
        EXPECT_EQ(hex(*key), c.key) << c.password;
    }
    // PBKDF2 needs at least one round, so zero rounds gives no key instead of an unprocessed one.
    EXPECT_FALSE(LocalAccounts::derive("password", bytesOf("salt"), 0));
}

TEST(LocalAccountsTest, RoundCountsAreWholeNumbersOfAnyKind) {
    struct Case {
        std::string_view json;
        std::optional<std::int64_t> integer;
    };
    // A whole number may be written with a fraction or an exponent: "2.5e5" is 250000. A text or a
    // Boolean is not converted. 9223372036854775808.0 is 2^63, one more than the largest signed
    // 64-bit value, so converting it would overflow.
    const Case cases[] = {
        {"250000", 250000},  {"250000.0", 250000},  {"2.5e5", 250000}, {"-3", -3},
        {"3.5", std::nullopt}, {"\"250000\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt},
        {"18446744073709551615", std::nullopt},  // beyond the 64-bit signed range
        {"9223372036854775808.0", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = json::parse(c.json).value();
        EXPECT_EQ(common::integer(&value), c.integer) << c.json;
    }
}

TEST(LocalAccountsTest, CleansTypedNamesAndLowerCasesStoredOnes) {
    // Typed names lose blanks at both ends and their capitals, which forgives a pasted name.
    EXPECT_EQ(LocalAccounts::cleanUserName(" \t Ana.Pop \r\n"), "ana.pop");
    EXPECT_EQ(LocalAccounts::cleanUserName("\u00a0\u2003ȘTEFAN\u3000"), "ștefan");  // Unicode blanks and capitals
    // A blank inside the name stays, so "a b" cannot match an account called "ab".
    EXPECT_EQ(LocalAccounts::cleanUserName("a b"), "a b");
    EXPECT_EQ(LocalAccounts::cleanUserName(" \n "), "");
    // Locale-independent: the dotted capital I is not lower-cased the Turkish way.
    EXPECT_EQ(LocalAccounts::lowerCased("IONUȚ"), "ionuț");
    // The blanks stay here. Stored names go through this function, typed ones through
    // cleanUserName.
    EXPECT_EQ(LocalAccounts::lowerCased(" Ana "), " ana ");
}

// The stored record every case below edits: its password is test::recordPassword.
constexpr std::string_view goodRecord =
    R"({"id":"ursem","username":"ursem","displayName":"Ursem Vale","role":"Angajat",)"
    R"("salt":"$SALT","passwordHash":"$KEY","iterations":100000})";

TEST(LocalAccountsTest, AuthenticateChecksTheMatchingRecord) {
    // Confirms that a padding sign is there before cutting it. Without that check the case could
    // remove a real character and be refused for another reason.
    const auto withoutPadding = [](const std::string& text) {
        EXPECT_EQ(text.back(), '=');
        return text.substr(0, text.size() - 1);
    };
    // The right key with one byte more: only the length check refuses it.
    auto longerKey = common::base64::decode(test::storedKey().key).value();
    longerKey.push_back(0);
    const std::string keyOf33Bytes = common::base64::encode(longerKey);
    struct Case {
        std::string_view name;
        std::string record;
        std::string_view password;
        std::string_view summary;
    };
    // Replaces the first match in a copy of the good record. The searched text must occur in it: a
    // failed find would make replace throw. The closing brace in "100000}" ties the edit to the
    // round count at the record's end.
    const auto edited = [](std::string_view from, std::string_view to) {
        std::string record(goodRecord);
        record.replace(record.find(from), from.size(), to);
        return record;
    };
    // Built before the table: a case keeps only a view of its password.
    const std::string passwordWithTrailingBlank = std::string(test::recordPassword) + " ";
    // Each refused case differs from the first in one point, so a wrong acceptance names the check
    // that failed. 100000 rounds are accepted and 99999 are not; 1000001 is too many. The id must
    // be a text, while the display name and role are handed on as they are: a number stays a
    // number and a missing role is left out.
    const Case cases[] = {
        {"right password", std::string(goodRecord), test::recordPassword,
         R"({"ok":true,"accountId":"ursem","displayName":"Ursem Vale","role":"Angajat"})"},
        {"wrong password", std::string(goodRecord), "parola corecta s", R"({"ok":false})"},
        {"password with a trailing blank", std::string(goodRecord), passwordWithTrailingBlank, R"({"ok":false})"},
        {"round count as a whole double", edited("100000}", "100000.0}"), test::recordPassword,
         R"({"ok":true,"accountId":"ursem","displayName":"Ursem Vale","role":"Angajat"})"},
        {"round count below the floor", edited("100000}", "99999}"), test::recordPassword, R"({"ok":false})"},
        {"round count above the ceiling", edited("100000}", "1000001}"), test::recordPassword, R"({"ok":false})"},
        {"round count 3.0", edited("100000}", "3.0}"), test::recordPassword, R"({"ok":false})"},
        {"fractional round count", edited("100000}", "100000.5}"), test::recordPassword, R"({"ok":false})"},
        {"round count as text", edited("100000}", "\"100000\"}"), test::recordPassword, R"({"ok":false})"},
        {"round count missing", edited(R"(,"iterations":100000)", ""), test::recordPassword, R"({"ok":false})"},
        // Both stored texts end in one "=": a lenient decoder would take them without it.
        {"salt without padding", edited("$SALT", withoutPadding(test::storedKey().salt)), test::recordPassword,
         R"({"ok":false})"},
        {"key without padding", edited("$KEY", withoutPadding(test::storedKey().key)), test::recordPassword,
         R"({"ok":false})"},
        {"key with a line break", edited("\"$KEY\"", "\"$KEY\\n\""), test::recordPassword, R"({"ok":false})"},
        {"key with a blank", edited("\"$KEY\"", "\" $KEY\""), test::recordPassword, R"({"ok":false})"},
        {"key missing", edited(R"("passwordHash":"$KEY",)", ""), test::recordPassword, R"({"ok":false})"},
        {"key of 33 bytes", edited("$KEY", keyOf33Bytes), test::recordPassword, R"({"ok":false})"},
        {"id as a number", edited(R"("id":"ursem")", R"("id":7)"), test::recordPassword, R"({"ok":false})"},
        {"id missing", edited(R"("id":"ursem",)", ""), test::recordPassword, R"({"ok":false})"},
        {"name and role passed on as stored", edited(R"("displayName":"Ursem Vale","role":"Angajat")",
                                                     R"("displayName":12)"),
         test::recordPassword, R"({"ok":true,"accountId":"ursem","displayName":12})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder folder;
        // Filled in after the edits, so a case can replace "$KEY" itself or add characters around
        // it.
        folder.write("accounts.json", withKey("[" + c.record + "]"));
        const auto summary = LocalAccounts::authenticate(folder.path(), "ursem", c.password);
        // Every record here is found under "ursem", so an answer must exist even when it is a
        // refusal.
        ASSERT_TRUE(summary);
        EXPECT_TRUE(json::equal(*summary, parsedObject(c.summary))) << json::serialize(*summary).value();
    }
}

// Whether a typed name finds a record, told apart without any derivation: a found record has an unusable
// round count and answers {"ok": false}; no record answers nothing.
TEST(LocalAccountsTest, TypedNameIsCleanedAndStoredNameOnlyLowerCased) {
    struct Case {
        std::string_view stored;
        std::string_view typed;
        bool found;
    };
    // The typed " ana.pop" is trimmed to "ana.pop" while the stored one keeps its blank, so such a
    // record cannot be reached by any spelling.
    const Case cases[] = {
        {"ana.pop", "  Ana.Pop \n", true},
        {"ANA.POP", "ana.pop", true},
        {"ștefan", "ȘTEFAN", true},
        {" ana.pop", "ana.pop", false},  // a stored blank is never trimmed
        {" ana.pop", " ana.pop", false},
        {"ana.pop", "ana pop", false},
        {"ana.pop", "", false},
    };
    for (const auto& c : cases) {
        DataFolder folder;
        // One round is below the floor and there is neither salt nor key, so a match is refused
        // before any slow derivation.
        json::array records{json::object{{"id", "x"}, {"username", c.stored}, {"iterations", 1}}};
        folder.write("accounts.json", json::serialize(records).value());
        EXPECT_EQ(LocalAccounts::authenticate(folder.path(), c.typed, "any").has_value(), c.found)
            << "'" << c.stored << "' typed as '" << c.typed << "'";
    }
}

// A record whose user name is not a text is passed over, and the stored "Ursem" matches after
// lower-casing. Its 5 rounds refuse the sign-in although the password is right; a later record of
// the same name is no second chance.
TEST(LocalAccountsTest, FirstRecordWithTheNameDecides) {
    DataFolder folder;
    // The first "ursem" cannot be used; the second holds the right key but is never consulted.
    folder.write("accounts.json",
                 withKey(R"([{"id":"other","username":7},)"
                         R"({"id":"first","username":"Ursem","salt":"$SALT","passwordHash":"$KEY","iterations":5},)" +
                         std::string(goodRecord) + "]"));
    EXPECT_TRUE(json::equal(LocalAccounts::authenticate(folder.path(), "ursem", test::recordPassword).value(),
                            parsedObject(R"({"ok":false})")));
}

TEST(LocalAccountsTest, ReadingRuleTellsMissingUnreadableAndMalformedFiles) {
    struct Case {
        std::string_view contents;
        LocalAccounts::List::Status status;
        std::size_t records;
    };
    // A record needs to be an object and nothing more, so {} counts. One element of another kind
    // makes the whole list malformed, with no records kept from it. An empty file is malformed
    // too, not missing.
    const Case cases[] = {
        {"[]", LocalAccounts::List::Status::ok, 0},
        {R"([{"id":"a"},{}])", LocalAccounts::List::Status::ok, 2},
        {"", LocalAccounts::List::Status::malformed, 0},
        {"[{]", LocalAccounts::List::Status::malformed, 0},
        {R"({"id":"a"})", LocalAccounts::List::Status::malformed, 0},
        {R"([{"id":"a"},2])", LocalAccounts::List::Status::malformed, 0},
        {R"([[]])", LocalAccounts::List::Status::malformed, 0},
    };
    for (const auto& c : cases) {
        DataFolder folder;
        folder.write("accounts.json", c.contents);
        const auto list = LocalAccounts::read(folder.path());
        EXPECT_EQ(list.status, c.status) << c.contents;
        EXPECT_EQ(list.records.size(), c.records) << c.contents;
        // all gives the same records but drops the status, so its callers cannot tell a damaged
        // file from an empty list.
        EXPECT_EQ(LocalAccounts::all(folder.path()).size(), c.records) << c.contents;
    }

    DataFolder folder;
    // Nothing was written to this folder, which is the state before any account exists.
    EXPECT_EQ(LocalAccounts::read(folder.path()).status, LocalAccounts::List::Status::missing);
    // A folder where the file should be cannot be read.
    std::filesystem::create_directory(LocalAccounts::url(folder.path()));
    const auto unreadable = LocalAccounts::read(folder.path());
    EXPECT_EQ(unreadable.status, LocalAccounts::List::Status::unreadable);
    // The system's reason comes along with the unreadable status.
    EXPECT_TRUE(unreadable.error);
    EXPECT_TRUE(LocalAccounts::all(folder.path()).empty());
    EXPECT_TRUE(LocalAccounts::publicList(folder.path()).empty());
}

// The public list is what may be shown before anyone signs in, so it holds an id and a name and
// leaves out user names and keys.
TEST(LocalAccountsTest, PublicListKeepsRecordsWithTextIdAndName) {
    DataFolder folder;
    folder.write("accounts.json",
                 R"([{"id":"wilena","displayName":"Wilena R","username":"w","passwordHash":"x"},)"
                 R"({"id":7,"displayName":"Number id"},{"id":"noname"},{"displayName":"No id"},)"
                 R"({"id":"ovelia","displayName":null},{"id":"","displayName":""},)"
                 R"({"id":"ursem","displayName":"Ursem"}])");
    // Three of the seven records remain. An id or name that is a number, null or absent drops its
    // record alone, while empty texts still count as texts and stay.
    const auto expected = json::parse(
        R"([{"id":"wilena","name":"Wilena R"},{"id":"","name":""},{"id":"ursem","name":"Ursem"}])");
    EXPECT_TRUE(json::equal(LocalAccounts::publicList(folder.path()), expected.value()));

    // Replaces the first file. The stray text spoils the whole list, so the sound record beside it
    // disappears as well.
    folder.write("accounts.json", R"([{"id":"wilena","displayName":"Wilena"},"stray"])");
    EXPECT_TRUE(LocalAccounts::publicList(folder.path()).empty());
}

}  // namespace
}  // namespace zel::app
