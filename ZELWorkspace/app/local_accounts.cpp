/*
 * Keeps account records as a list in one JSON file and checks sign-ins against keys derived with
 * PBKDF2 and SHA-256. Creating an account derives a key from a fresh salt and appends a record;
 * signing in finds the record by lower-cased user name and derives the key again from the salt and
 * round count stored there. One check of a record's key fields serves both sign-in and the problem
 * texts, so the two agree on which records are usable. Reading takes no lock, while creating holds
 * the folder's lock from its read of the list to the write.
 */
#include "app/local_accounts.h"

#include "common/json_kind.h"
#include "common/json_reads.h"

#include "common/base64.h"
#include "app/json_files.h"
#include "app/manual_checklist.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "common/text_length.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace zel::app::LocalAccounts {
namespace {

// A missing value and one that is not a text both come back empty. The view points into the
// record, so it must not outlive it.
std::string_view textOrEmpty(const json::object& record, std::string_view key) {
    const auto* value = record.if_contains(key);
    return value && value->is_string() ? std::string_view(value->get_string()) : std::string_view();
}

bool isText(const json::value* value) { return value && value->is_string(); }

// The offset just past the leading white space of a UTF-8 text.
std::size_t leadingSpace(std::string_view text) {
    // The offset moves only after a whole character has proved to be white space, so it stays on a
    // character boundary. A no-break space (two bytes, C2 A0) before "ana" gives 2. An ill-formed
    // sequence yields a negative character and ends the scan.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        std::int32_t next = offset;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        offset = next;
    }
    return static_cast<std::size_t>(offset);
}

// The offset where the trailing white space of a UTF-8 text begins.
std::size_t trailingSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t offset = static_cast<std::int32_t>(text.size());
    // Walks back one character at a time: "ana" with two spaces after it goes from 5 to 4 to 3 and
    // stops at the letter. A text of white space alone gives 0, where leadingSpace gives its full
    // length.
    while (offset > 0) {
        std::int32_t previous = offset;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        offset = previous;
    }
    return static_cast<std::size_t>(offset);
}

}  // namespace

std::filesystem::path url(const std::filesystem::path& directory) { return directory / "accounts.json"; }

std::filesystem::path credentialsUrl(const std::filesystem::path& directory) {
    return directory / "credentials.json";
}

List read(const std::filesystem::path& directory) {
    auto file = readJsonFile(url(directory));
    if (file.missing) return {List::Status::missing, {}, {}, {}};
    // Tested before the value, because create treats the two failures differently: an unreadable
    // list raises its system error, a malformed one counts as invalid input.
    if (file.error) return {List::Status::unreadable, {}, file.error, file.problem};
    if (!file.value) return {List::Status::malformed, {}, {}, file.problem};
    if (!file.value->is_array())
        return {List::Status::malformed, {}, {},
                "holds " + std::string(common::kindOf(*file.value)) + ", not a list of account records"};
    auto& records = file.value->get_array();
    // One element that is not an object spoils the whole list.
    if (!std::all_of(records.begin(), records.end(), [](const json::value& v) { return v.is_object(); }))
        return {List::Status::malformed, {}, {}, "holds a list with an element that is not an account record"};
    // The records are moved out of the local `file`, which ends here, so the list is not copied.
    return {List::Status::ok, std::move(records), {}, {}};
}

std::vector<std::string> problems(const List& list) {
    // A problem with the file as a whole stands alone, since read returns no records with it. A
    // missing file has neither problem nor records and gives no lines.
    if (!list.problem.empty()) return {list.problem};
    std::vector<std::string> found;
    std::size_t position = 0;
    for (const auto& element : list.records) {
        // Positions count from 1, and a skipped record still counts, so the number matches the
        // element's place in the file.
        ++position;
        const auto& record = element.get_object();
        const auto* username = record.if_contains("username");
        if (!isText(username)) {
            found.push_back("record " + std::to_string(position) + " has no text \"username\", so it matches no sign-in");
            continue;
        }
        const std::string account = "the account \"" + std::string(username->get_string()) + "\": ";
        // Sign-in trims what was typed but not what is stored. A stored "Ana " lower-cases to "ana
        // " and can never equal the typed "ana"; trimming shows the difference here.
        if (cleanUserName(username->get_string()) != lowerCased(username->get_string()))
            found.push_back(account + "\"username\" begins or ends with white space, so it matches no sign-in");
        else if (!isText(record.if_contains("id")))
            found.push_back(account + "\"id\" is missing or not a text, so it cannot sign in");
        else if (auto problem = keyProblem(record))
            found.push_back(account + *problem + ", so it cannot sign in");
    }
    return found;
}

// The status is dropped: a missing, unreadable or malformed file gives an empty list, so code that
// writes the list back needs read instead.
json::array all(const std::filesystem::path& directory) { return read(directory).records; }

json::array publicList(const std::filesystem::path& directory) {
    json::array list;
    for (const auto& element : all(directory)) {
        const auto& record = element.get_object();
        const auto* id = record.if_contains("id");
        const auto* name = record.if_contains("displayName");
        // Only these two values are copied, so salts, hashes and user names stay out of the
        // result. A record lacking either text is left out.
        if (isText(id) && isText(name)) list.push_back(json::object{{"id", *id}, {"name", *name}});
    }
    return list;
}

std::optional<Key> derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds) {
    // OpenSSL takes int lengths and counts; zero rounds is no derivation at all.
    if (rounds == 0 || rounds > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX)
        return std::nullopt;
    static constexpr std::uint8_t none = 0;  // an empty salt still needs a valid pointer
    Key key{};
    // An empty view may hold a null pointer, so an empty password is passed as "". The size of
    // `key` decides how many bytes are derived.
    const int status = PKCS5_PBKDF2_HMAC(password.empty() ? "" : password.data(), static_cast<int>(password.size()),
                                         salt.empty() ? &none : salt.data(), static_cast<int>(salt.size()),
                                         static_cast<int>(rounds), EVP_sha256(), static_cast<int>(key.size()),
                                         key.data());
    if (status != 1) return std::nullopt;
    return key;
}

namespace {

// A record's salt, key and round count as passwordMatches uses them, or why they cannot be used.
struct StoredKey {
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> key;
    std::uint32_t rounds = 0;
    // When empty, the three fields above are filled in; otherwise they keep their empty and zero
    // defaults and must not be used.
    std::string problem;
};

// The first check that fails supplies the problem, so a record with several faults reports one at
// a time: salt first, then hash, then round count.
StoredKey storedKey(const json::object& record) {
    StoredKey stored;
    auto salt = common::base64::decode(textOrEmpty(record, "salt"));
    auto key = common::base64::decode(textOrEmpty(record, "passwordHash"));
    const auto* iterations = record.if_contains("iterations");
    const auto rounds = common::integer(iterations);
    if (!salt) {
        stored.problem = "\"salt\" is not standard Base64";
    } else if (textOrEmpty(record, "passwordHash").empty()) {
        stored.problem = "\"passwordHash\" is missing or empty";
    } else if (!key) {
        stored.problem = "\"passwordHash\" is not standard Base64";
    } else if (key->size() != keyLength) {
        // passwordMatches compares keyLength bytes without looking at the vector's size, so a
        // shorter key would be read past its end.
        stored.problem = "\"passwordHash\" holds " + std::to_string(key->size()) + " bytes, not " +
                         std::to_string(keyLength);
    } else if (!iterations) {
        stored.problem = "\"iterations\" is missing";
    } else if (!rounds) {
        stored.problem = "\"iterations\" is " + std::string(common::kindOf(*iterations)) + ", not a whole number";
    } else if (*rounds < minimumRounds || *rounds > maximumRounds) {
        stored.problem = "\"iterations\" is " + std::to_string(*rounds) + ", outside " +
                         std::to_string(minimumRounds) + " to " + std::to_string(maximumRounds);
    } else {
        stored.salt = std::move(*salt);
        stored.key = std::move(*key);
        // Narrowed only after the range test, so a count outside the limits is refused rather than
        // wrapped to another number.
        stored.rounds = static_cast<std::uint32_t>(*rounds);
    }
    return stored;
}

}  // namespace

// Uses the record's own round count, not createdRounds, so accounts made with another count within
// the limits still match.
bool passwordMatches(const json::object& record, std::string_view password) {
    const auto stored = storedKey(record);
    if (!stored.problem.empty()) return false;
    const auto key = derive(password, stored.salt, stored.rounds);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of the key agreed. `key` is tested first because derive can return nothing.
    return key && CRYPTO_memcmp(key->data(), stored.key.data(), keyLength) == 0;
}

// Runs the same checks as a sign-in but derives no key, so going through a whole list costs
// little.
std::optional<std::string> keyProblem(const json::object& record) {
    auto stored = storedKey(record);
    if (stored.problem.empty()) return std::nullopt;
    return std::move(stored.problem);
}

std::optional<json::object> authenticate(const std::filesystem::path& directory, std::string_view username,
                                         std::string_view password) {
    return authenticate(read(directory), username, password);
}

// Has three outcomes: nothing when no record carries the name, {"ok": false} when one does but the
// sign-in fails, and a summary when it succeeds. Callers can thus tell an unknown name from a
// wrong password.
std::optional<json::object> authenticate(const List& list, std::string_view username, std::string_view password) {
    const std::string name = cleanUserName(username);
    for (const auto& element : list.records) {
        const auto& record = element.get_object();
        const auto* stored = record.if_contains("username");
        // The first record with the name decides. A later duplicate is not tried, even if the
        // password would fit it.
        if (!isText(stored) || lowerCased(stored->get_string()) != name) continue;

        // The signed-in account is known by its id; without a text id nobody can be signed in.
        const auto* id = record.if_contains("id");
        if (!isText(id) || !passwordMatches(record, password)) return json::object{{"ok", false}};
        json::object summary{{"ok", true}, {"accountId", *id}};
        // Display name and role are copied as stored, whatever their JSON kind, and are absent
        // from the summary when the record lacks them.
        if (const auto* displayName = record.if_contains("displayName")) summary["displayName"] = *displayName;
        if (const auto* role = record.if_contains("role")) summary["role"] = *role;
        return summary;
    }
    return std::nullopt;
}

std::string cleanUserName(std::string_view typed) {
    const std::size_t begin = leadingSpace(typed);
    // For three spaces `begin` is 3 and trailingSpace gives 0; without the maximum, the unsigned
    // subtraction below would wrap around.
    const std::size_t end = std::max(begin, trailingSpace(typed));
    return lowerCased(typed.substr(begin, end - begin));
}

std::string lowerCased(std::string_view text) {
    // Plain ASCII needs no Unicode rules, so it is lowered byte by byte without building an ICU
    // string.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    std::string lower;
    // The root locale keeps the result the same on every machine: under Turkish rules "I" would
    // become a dotless letter and the name would no longer match.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

// Matches the id exactly, including case. create stores the result in the record, so a change to
// this table does not reach existing accounts.
std::string_view roleFor(std::string_view accountId) {
    static constexpr std::pair<std::string_view, std::string_view> roles[] = {
        {"cofounder", "Cofondator"}, {"dravotemrin", "Administrator"},       {"corvela", "Juridic"},
        {"falerina", "Manager"},     {"pemo-general", "Manager Proiecte"},
    };
    for (const auto& [id, role] : roles)
        if (id == accountId) return role;
    return "Angajat";
}

void create(const std::filesystem::path& directory, std::string_view id, std::string_view username,
            std::string_view name, std::string_view password) {
    using Invalid = ManualChecklist::Invalid;
    // Each failed requirement throws the same exception, so the caller learns that the input was
    // refused but not which rule refused it.
    auto require = [](bool condition) {
        if (!condition) throw Invalid();
    };
    const std::string cleaned = cleanUserName(username);
    require(id != "ceo" && !id.empty() && common::withinLength(id, 80));
    require(!name.empty() && common::withinLength(name, 100));
    // The negated test sets the lower bound: a password that still fits in 9 is too short, one
    // that does not fit in 128 too long.
    require(!common::withinLength(password, 9) && common::withinLength(password, 128));
    // The size counts bytes, which equal characters here because only ASCII passes the second
    // test. " Ana.Pop " is cleaned to the 7 bytes "ana.pop" and passes; "ana pop" fails on its
    // inner space.
    require(cleaned.size() >= 3 && cleaned.size() <= 50 &&
            std::all_of(cleaned.begin(), cleaned.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            }));
    require(cleaned != "temrin");
    // The name in this separate file is compared in lower case, as in the list. A missing file
    // reads as empty and reserves no name.
    const auto credentials = readObjectFile(credentialsUrl(directory));
    if (const auto* held = credentials.if_contains("username"); isText(held))
        require(lowerCased(held->get_string()) != cleaned);

    // The key first: it takes a good part of a second, and the data folder stays locked only for the read of
    // the list, its checks and the write.
    std::array<std::uint8_t, 24> salt{};
    // Any result but 1 means no random bytes were produced, and the zero-filled array must not
    // serve as a salt.
    require(RAND_bytes(salt.data(), static_cast<int>(salt.size())) == 1);
    const auto key = derive(password, salt, createdRounds);
    require(key.has_value());

    // Read under the lock, so that the account is appended to the list as it stands, with what another copy
    // of the program added meanwhile.
    const files::FolderLock lock(directory);
    auto list = read(directory);
    // Both failures stop before the write, so a list that could not be understood is not replaced
    // by one holding just the new account. A missing file passes and starts an empty list.
    if (list.status == List::Status::unreadable) throw std::system_error(list.error, "accounts.json");
    require(list.status != List::Status::malformed);
    for (const auto& element : list.records) {
        const auto& record = element.get_object();
        const auto* storedId = record.if_contains("id");
        require(!isText(storedId) || storedId->get_string() != id);
        // Sign-in finds a record by its user name lower-cased, so one differing only in capitals would
        // shadow the new account or be shadowed by it.
        const auto* storedName = record.if_contains("username");
        require(!isText(storedName) || lowerCased(storedName->get_string()) != cleaned);
    }

    // The password itself is not stored. The round count goes in beside the salt and hash because
    // a later sign-in needs all three to derive the same key.
    list.records.push_back(json::object{{"id", id},
                                        {"username", cleaned},
                                        {"displayName", name},
                                        {"role", roleFor(id)},
                                        {"salt", common::base64::encode(salt)},
                                        {"passwordHash", common::base64::encode(*key)},
                                        {"iterations", createdRounds}});
    const auto bytes = json::serialize(list.records);
    if (!bytes) throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "accounts.json");
    // Replaces the whole list, not just its end, while `lock` is still held; it is released when
    // the function returns.
    files::writeAtomically(url(directory), *bytes);
}


}  // namespace zel::app::LocalAccounts
