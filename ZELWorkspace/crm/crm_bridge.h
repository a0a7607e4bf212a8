#pragma once
// The CRM client of one signed-in account: checked requests to the CRM server, its session (sign-in, token
// keeping, silent renewal, replay, sign-out), note files staged in memory with their multipart upload, and
// attachment downloads.
//
// Everything runs on the main thread. Operations are coroutines that interleave only where they wait for the
// network; a session generation, advanced by every sign-in and sign-out, turns an answer that arrives after the
// session moved into sessionChanged. The staged note files are touched only by synchronous code on the main
// thread, so they need no lock. Coroutines hold the bridge through shared_from_this().

#include "crm/crm_failure.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/task.h"
#include "platform/url.h"
#include "remote/remembered_login.h"
#include "remote/session_renewal.h"
#include "remote/workspace_session_vault.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel {

class CrmBridge : public std::enable_shared_from_this<CrmBridge> {
public:
    using Failure = CrmFailure;
    using Query = std::map<std::string, std::string>;  // ordered by key: the order the items are sent in
    using Offer = std::map<std::string, std::string>;  // ordered by field name: the order of the form parts

    static constexpr std::size_t maxResponseBytes = 8'000'000;  // exactly this much is accepted
    static constexpr std::size_t maxNoteFileBytes = 20'971'520;  // a staged file and a downloaded attachment
    static constexpr std::size_t maxNoteLength = 5'000;          // characters of a trimmed note
    static constexpr std::size_t maxNoteFiles = 5;               // staged per client, and carried by one note
    static constexpr std::size_t maxImportFileCharacters = 15'000'000;
    // Every session token the CRM server issues begins with this.
    static constexpr std::string_view tokenPrefix = "zcrm1_";
    static constexpr std::string_view device = "Dozorurevav ZEL Linux";
    // Ordinary requests, and the client import and note upload.
    static constexpr std::chrono::seconds idleTimeout{20};
    static constexpr std::chrono::seconds totalTimeout{30};
    static constexpr std::chrono::seconds longIdleTimeout{110};
    static constexpr std::chrono::seconds longTotalTimeout{115};
    // The file types a note may carry, compared in lower case.
    static constexpr std::array<std::string_view, 15> noteExtensions = {
        "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "jpg", "jpeg", "png", "webp", "heic", "txt", "csv", "zip"};

    // A bridge for `base`, or none when validBase refuses it (or there is no token vault). `vault` keeps the
    // session token, `remembered` (may be null) the remembered login. Without a client, two are built: one for
    // ordinary requests (idle limit 20 s) and one for the client import and the note upload (110 s), each with
    // enough connections per host that a renewal or a revocation never waits behind slow requests; a given
    // client serves both (the longer total limit still travels with each request).
    static std::shared_ptr<CrmBridge> create(const std::optional<Url>& base,
                                             std::shared_ptr<WorkspaceSessionVault> vault,
                                             std::shared_ptr<WorkspaceSessionVault> remembered,
                                             std::shared_ptr<http::Client> client = nullptr);

    CrmBridge(const CrmBridge&) = delete;
    CrmBridge& operator=(const CrmBridge&) = delete;
    virtual ~CrmBridge();

    // The whole id matches "^[a-z0-9][a-z0-9-]{0,39}$".
    static bool validAccount(std::string_view accountId);
    // An address with a host whose scheme is https, or http for a local host ("127.0.0.1", "localhost", "*.test").
    static bool validBase(const std::optional<Url>& base);

    // Paths the client sends to (relative to "api/workspace/"); each test covers the whole text.
    static bool allowedPath(std::string_view path);  // crm/{lists,clients,export,followups}[/segment], activity, imobiliare
    static bool allowedNotePath(std::string_view path);      // crm/clients/<segment>/notes
    static bool allowedTaskPath(std::string_view path);      // crm/clients/<segment>/tasks
    static bool allowedStatusPath(std::string_view path);    // crm/clients/<segment>/status
    static bool allowedFollowupPath(std::string_view path);  // crm/clients/<segment>/followup
    static bool allowedNoteAttachmentPath(std::string_view path);  // crm/clients/<segment>/note-attachments/<id>
    // The value passes the rule of its query key (any value for a key without a rule).
    static bool validQueryValue(std::string_view key, std::string_view value);
    static bool validImobiliareImport(const json::object& payload);
    // The key is one client segment: "crm/clients/" + key + "/notes" is a notes path.
    static bool validClientKey(std::string_view clientKey);
    static bool validOffer(const Offer& offer);

    // Session. login answers {"user", "expires_at"}; me answers the CRM's "auth/me" object. logout never fails.
    Task<json::object> login(std::string email, std::string password, bool remember);
    Task<json::object> me();
    // Virtual only so that the shell's tests can count sign-outs with a stand-in.
    virtual Task<void> logout();

    // Checked requests; each answers the CRM's object of a successful answer.
    Task<json::object> get(std::string path, json::object query);
    Task<json::object> addTask(std::string path, json::object task);
    Task<json::object> updateStatus(std::string path, std::string status);
    Task<json::object> applyFollowup(std::string path, json::object followup);
    Task<json::object> importImobiliare(json::object payload);
    Task<json::object> importClients(json::object payload);

    // Note files, staged in memory for one client at a time. Each staging call answers the staged-file list:
    // [{"id", "name", "size"}] sorted by id.
    json::array stageNoteFiles(const std::vector<std::filesystem::path>& files, std::string_view clientKey);
    json::array stageNoteData(std::string bytes, std::string_view name, std::string_view clientKey);
    json::array removeNoteFile(std::string_view fileId, std::string_view clientKey);
    // Drops the staged files of the client, or all of them without a key.
    void clearNoteFiles(std::optional<std::string_view> clientKey = std::nullopt);
    // A note, as JSON when it carries no files, else as one multipart upload with its offer fields and files.
    Task<json::object> addNote(std::string path, std::string note, std::vector<std::string> files = {},
                               std::optional<Offer> offer = std::nullopt);
    // The bytes of one attachment of a client's notes.
    Task<std::string> downloadNoteAttachment(std::string path);

protected:
    // For stand-ins in the shell's tests only: no address, no clients, a vault in memory.
    CrmBridge();

private:
    // Sends one request on `client`, which it keeps alive across the wait; a transport failure is `network`.
    static Task<http::Response> exchange(std::shared_ptr<http::Client> client, http::Request request);

    struct NoteFile {
        std::string id;
        std::string clientKey;
        std::string name;
        std::shared_ptr<const std::string> data;  // shared, so an upload keeps what it took even if unstaged
    };
    struct Answer {
        int status = 0;
        json::object object;
    };

    CrmBridge(Url base, std::shared_ptr<WorkspaceSessionVault> vault, std::shared_ptr<WorkspaceSessionVault> remembered,
              std::shared_ptr<http::Client> session, std::shared_ptr<http::Client> longSession);

    // Transport: one JSON request to the base address + "api/workspace/" + path; every status comes back.
    Task<Answer> send(std::string method, std::string path, Query query, std::optional<json::object> body,
                      std::optional<std::string> token);
    std::optional<std::string> address(std::string_view path, const Query& query) const;
    static std::optional<std::string> userID(const json::object& answer);

    // Session steps.
    std::optional<std::string> currentToken() const;  // a failing vault read throws its failure
    std::optional<std::string> currentTokenOrNone() const noexcept;
    Task<std::pair<std::string, json::object>> issue(std::string email, std::string password);
    Task<void> revoke(std::string token);
    Task<std::string> renew(std::int64_t generation, std::optional<std::string> stale);
    Task<std::string> renewal(RememberedLogin login, std::int64_t generation);
    Task<json::object> authenticated(std::string path, Query query, std::string method,
                                     std::optional<json::object> body);
    json::object judge(const std::string& path, Answer answer, std::int64_t generation, const std::string* fresh);
    void forgetSession() noexcept;  // token in memory and both vaults, failures ignored

    // Note-file steps.
    bool hasSessionToken() const;
    json::array stagedFileList(std::optional<std::string_view> clientKey = std::nullopt) const;
    json::array commitStaged(std::vector<NoteFile> added, std::string_view clientKey);
    void discardNoteFiles(const std::vector<std::string>& ids);
    void emptyNoteFiles() noexcept { noteFiles_.clear(); }

    std::map<std::string, NoteFile> noteFiles_;  // staged-file id to file
    Url base_;
    std::shared_ptr<WorkspaceSessionVault> vault_;
    std::shared_ptr<WorkspaceSessionVault> remembered_;
    std::optional<std::string> temporaryToken_;  // a session kept for this run only
    SessionRenewal renewal_;                     // the one renewal in flight
    std::int64_t epoch_ = 0;                     // session generation
    std::shared_ptr<http::Client> session_;      // ordinary requests
    std::shared_ptr<http::Client> longSession_;  // the client import and the note upload
};

}  // namespace zel
