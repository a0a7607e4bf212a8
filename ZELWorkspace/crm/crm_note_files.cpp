// Note files: staged in memory for one client at a time, uploaded with their note as one multipart form, and
// attachments of existing notes downloaded. Files are read from disk before the staging map changes, and no
// step holds a half-changed map across a wait.

#include "crm/crm_bridge.h"

#include "crm/crm_form_data.h"
#include "crm/crm_text.h"
#include "platform/main_context.h"
#include "common/file_names.h"
#include "common/record_ids.h"
#include "platform/file_descriptor.h"
#include "common/trimmed_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

namespace zel {
namespace {

constexpr const char* unsupportedType = "Tip de fișier neacceptat. Alege PDF, Office, imagini, TXT, CSV sau ZIP.";
constexpr const char* sizeLimit = "Fiecare fișier trebuie să fie nevid și să aibă maximum 20 MB.";
constexpr const char* tooManyFiles = "Poți atașa maximum 5 fișiere la o notiță.";
constexpr const char* noteRefused = "Notița și fișierele nu au putut fi salvate.";
constexpr const char* uploadLimit = "Fișierele depășesc limita de încărcare a serverului.";
constexpr const char* fileUnavailable = "Fișierul nu este disponibil sau nu ai acces la el.";
constexpr std::string_view clientsPrefix = "crm/clients/";

// The error number comes as an argument, copied from errno before the calls made here can change
// it. The message names the file without its folder.
[[noreturn]] void throwSystemError(int error, const std::filesystem::path& file) {
    throw std::system_error(error, std::system_category(), file.filename().string());
}

bool acceptedExtension(std::string_view name) {
    const std::string extension = crm::lowercasedExtension(name);
    return std::find(CrmBridge::noteExtensions.begin(), CrmBridge::noteExtensions.end(), extension) !=
           CrmBridge::noteExtensions.end();
}

// The lower bound is tested first, so a negative size never reaches the unsigned cast. A size
// equal to the limit passes.
bool sizeAccepted(off_t size) { return size >= 1 && static_cast<std::uint64_t>(size) <= CrmBridge::maxNoteFileBytes; }

// The content of one picked file, which must be a regular file of 1 byte to 20 MiB (its final symbolic link
// is not followed).
std::string readPickedFile(const std::filesystem::path& file) {
    struct stat attributes {};
    // lstat describes the link itself, so a symbolic link fails the regular-file test below and is
    // refused instead of being read.
    if (::lstat(file.c_str(), &attributes) != 0) throwSystemError(errno, file);
    if (!S_ISREG(attributes.st_mode) || !sizeAccepted(attributes.st_size)) throw CrmFailure::rejected(sizeLimit);

    // Opened without following a link and without waiting on a special file, in case the item was swapped
    // after it was examined; then checked again on what was really opened.
    files::FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!opened.valid()) throwSystemError(errno, file);
    if (::fstat(opened.get(), &attributes) != 0) throwSystemError(errno, file);
    // The size is not compared again here, because the loop below measures what it really reads.
    if (!S_ISREG(attributes.st_mode)) throw CrmFailure::rejected(sizeLimit);

    // Read to the end, but never more than one byte past the limit (the file may have grown meanwhile).
    std::string content;
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(attributes.st_size), CrmBridge::maxNoteFileBytes));
    char chunk[64 * 1024];
    while (content.size() <= CrmBridge::maxNoteFileBytes) {
        // The request shrinks near the limit. At 20 MiB, 320 full chunks of 64 KiB fill the
        // content exactly, and the next read asks for 1 byte: getting none means the file fits,
        // getting one ends the loop with a size over the limit.
        const std::size_t wanted = std::min(sizeof chunk, CrmBridge::maxNoteFileBytes + 1 - content.size());
        const ssize_t count = ::read(opened.get(), chunk, wanted);
        // A signal interrupted the read before any data arrived; the same read is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throwSystemError(errno, file);
        if (count == 0) break;
        content.append(chunk, static_cast<std::size_t>(count));
    }
    if (content.empty() || content.size() > CrmBridge::maxNoteFileBytes) throw CrmFailure::tooLarge();
    return content;
}

}  // namespace

// Puts the key into a whole note path and lets allowedNotePath judge it, so keys and paths obey
// one rule. An empty key fails, and so does "a/b", because the part after its slash is then
// "b/notes" and not "notes".
bool CrmBridge::validClientKey(std::string_view clientKey) {
    return allowedNotePath(std::string(clientsPrefix) + std::string(clientKey) + "/notes");
}

// Only "kind" is required. The other known fields may be absent, but each one present must have
// its own form, and a field with an unknown name refuses the whole offer because its valid flag
// stays false.
bool CrmBridge::validOffer(const Offer& offer) {
    const auto kind = offer.find("kind");
    if (kind == offer.end() || kind->second != "offer") return false;
    for (const auto& [field, value] : offer) {
        bool valid = false;
        if (field == "kind") {
            valid = value == "offer";
        } else if (field == "offer_title") {
            valid = crm::printableWithin(value, 160);
        } else if (field == "offer_value") {
            // "1250.50" splits into "1250" and "50" and passes. "12." fails for want of decimals,
            // and "1.2.3" fails because "2.3" is not all digits. Without a dot, substr takes the
            // whole value.
            const std::size_t dot = value.find('.');
            const std::string_view whole = std::string_view(value).substr(0, dot);
            valid = value.empty() ||
                    (crm::digitsOnly(whole, 1, 10) &&
                     (dot == std::string::npos || crm::digitsOnly(std::string_view(value).substr(dot + 1), 1, 2)));
        } else if (field == "offer_currency") {
            valid = value == "EUR" || value == "RON";
        } else if (field == "offer_sent_on") {
            valid = value.empty() || crm::dateForm(value);
        } else if (field == "mark_status") {
            valid = value == "0" || value == "1";
        }
        if (!valid) return false;
    }
    return true;
}

bool CrmBridge::hasSessionToken() const { return currentToken().has_value(); }

// Without a key the list covers the whole staging map. Entries describe the files; their bytes are
// left out.
json::array CrmBridge::stagedFileList(std::optional<std::string_view> clientKey) const {
    json::array list;
    for (const auto& [id, file] : noteFiles_) {  // the map keeps its ids in ascending order
        if (clientKey && file.clientKey != *clientKey) continue;
        json::object entry;
        entry["id"] = file.id;
        entry["name"] = file.name;
        entry["size"] = static_cast<std::int64_t>(file.data->size());
        list.push_back(std::move(entry));
    }
    return list;
}

// Shared last step of both staging methods. The count is checked before the map is touched, so a
// refusal leaves the files of this client and of others as they were. After that, files of other
// clients are dropped, which keeps the staging to one client.
json::array CrmBridge::commitStaged(std::vector<NoteFile> added, std::string_view clientKey) {
    const auto kept = std::count_if(noteFiles_.begin(), noteFiles_.end(),
                                    [&](const auto& entry) { return entry.second.clientKey == clientKey; });
    // With a limit of five, three files already staged and three new ones make six and are
    // refused.
    if (static_cast<std::size_t>(kept) + added.size() > maxNoteFiles) throw Failure::rejected(tooManyFiles);
    std::erase_if(noteFiles_, [&](const auto& entry) { return entry.second.clientKey != clientKey; });
    for (NoteFile& file : added) {
        // The id is copied, not moved, because the stored record keeps it too and stagedFileList
        // reads it from there.
        std::string id = file.id;
        noteFiles_.emplace(std::move(id), std::move(file));
    }
    // No key is needed: after the erase above, only this client's files are left.
    return stagedFileList();
}

// Reads every file into a local list and commits them together, so a failure on the third file
// leaves none of the first two staged. The count is limited before the first read, which also
// bounds the memory used.
json::array CrmBridge::stageNoteFiles(const std::vector<std::filesystem::path>& files, std::string_view clientKey) {
    if (!validClientKey(clientKey) || !hasSessionToken()) throw Failure::invalidRequest();
    if (files.empty() || files.size() > maxNoteFiles) throw Failure::invalidRequest();
    std::vector<NoteFile> added;
    for (const std::filesystem::path& file : files) {
        const std::string name = common::displayFileName(file);  // UTF-8, as answered to the page
        // Tested before reading, so a file of an unsupported type is not opened.
        if (!file.is_absolute() || !acceptedExtension(name)) throw Failure::rejected(unsupportedType);
        auto content = std::make_shared<const std::string>(readPickedFile(file));
        added.push_back({common::newRecordId(), std::string(clientKey), name, std::move(content)});
    }
    return commitStaged(std::move(added), clientKey);
}

// Counterpart of stageNoteFiles for content already in memory. The extension is tested on the
// shortened name, the same one that is stored.
json::array CrmBridge::stageNoteData(std::string bytes, std::string_view name, std::string_view clientKey) {
    if (!validClientKey(clientKey) || !hasSessionToken()) throw Failure::invalidRequest();
    if (bytes.empty() || bytes.size() > maxNoteFileBytes) throw Failure::invalidRequest();
    std::string fileName = crm::lastPathComponent(name);
    if (!acceptedExtension(fileName)) throw Failure::rejected(unsupportedType);
    std::vector<NoteFile> added;
    added.push_back({common::newRecordId(), std::string(clientKey), std::move(fileName),
                     std::make_shared<const std::string>(std::move(bytes))});
    return commitStaged(std::move(added), clientKey);
}

json::array CrmBridge::removeNoteFile(std::string_view fileId, std::string_view clientKey) {
    if (!validClientKey(clientKey)) throw Failure::invalidRequest();
    const auto found = noteFiles_.find(std::string(fileId));
    // An id staged for another client gets the same answer as an unknown one.
    if (found == noteFiles_.end() || found->second.clientKey != clientKey) throw Failure::invalidRequest();
    noteFiles_.erase(found);
    return stagedFileList(clientKey);
}

void CrmBridge::clearNoteFiles(std::optional<std::string_view> clientKey) {
    if (!clientKey) {
        noteFiles_.clear();
        return;
    }
    std::erase_if(noteFiles_, [&](const auto& entry) { return entry.second.clientKey == *clientKey; });
}

// Ids no longer in the map are passed over without an error. That matters after an upload, since a
// file may have been removed while the request was running.
void CrmBridge::discardNoteFiles(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) noteFiles_.erase(id);
}

// A plain note goes as JSON through authenticated(). A note with files goes as a multipart form
// sent from here, with its own token, session check and reading of the status. All checks of the
// input come before the first wait.
Task<json::object> CrmBridge::addNote(std::string path, std::string note, std::vector<std::string> files,
                                      std::optional<Offer> offer) {
    // Holds the bridge alive while the coroutine is suspended, since members are used after each
    // wait.
    const auto keep = shared_from_this();
    if (!allowedNotePath(path)) throw Failure::invalidRequest();
    std::string text = common::trimmed(note);
    // The note may be blank only when files come with it; its length is measured after trimming.
    if (!crm::withinCharacters(text, maxNoteLength) || (text.empty() && files.empty()))
        throw Failure::invalidRequest();
    if (!offer && files.empty()) {
        json::object body;
        body["note"] = std::move(text);
        co_return co_await authenticated(std::move(path), {}, "POST", std::move(body));
    }
    // An offer without files is refused, so an offer always travels in the form.
    if (offer && (!validOffer(*offer) || files.empty())) throw Failure::invalidRequest();

    // allowedNotePath has already proved both ends of the path, so the lengths cannot underflow.
    // For "crm/clients/ab12/notes", 22 - 12 - 6 leaves 4 characters: "ab12".
    const std::string clientKey =
        path.substr(clientsPrefix.size(), path.size() - clientsPrefix.size() - std::string_view("/notes").size());
    // A set drops repeats, so a smaller set means that an id was given twice.
    if (files.size() > maxNoteFiles || std::set<std::string>(files.begin(), files.end()).size() != files.size())
        throw Failure::invalidRequest();
    std::vector<crm::FormFile> attached;
    for (const std::string& id : files) {
        const auto found = noteFiles_.find(id);
        if (found == noteFiles_.end() || found->second.clientKey != clientKey) throw Failure::invalidRequest();
        // Copying the pointer shares the content. It stays valid even if the staging map is
        // cleared during the waits below.
        attached.push_back({found->second.name, found->second.data});
    }

    // epoch_ is remembered before the first wait and compared after later ones. A difference means
    // the session changed meanwhile, and a token or answer obtained for the old one must not be
    // used.
    const std::int64_t generation = epoch_;
    const std::string token = co_await renew(generation, std::nullopt);
    if (epoch_ != generation) throw Failure::sessionChanged();

    std::optional<std::string> url = address(path, {});
    if (!url || !longSession_) throw Failure::invalidRequest();
    const std::string boundary = "ZEL-" + common::newRecordId();
    http::Request request;
    request.method = "POST";
    request.url = std::move(*url);
    request.totalTimeout = longTotalTimeout;
    request.maxBodyBytes = maxResponseBytes;
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Accept", "application/json"},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = crm::noteFormData(boundary, text, offer ? *offer : Offer{}, attached);
    // The body now has its own copy of the bytes. Dropping these owners lets a file removed from
    // staging during the upload free its memory.
    attached.clear();

    const http::Response response = co_await exchange(longSession_, std::move(request));
    if (response.bodyTooLarge || response.body.size() > maxResponseBytes) throw Failure::network();
    json::object answer;
    // An answer that is not a JSON object leaves an empty object: a 200 or 201 still counts as
    // success, and a refusal falls back to the fixed text.
    if (std::optional<json::value> parsed = json::parse(response.body); parsed && parsed->is_object())
        answer = std::move(parsed->get_object());
    // Comes before the status is read, so an answer to the old session neither discards staged
    // files nor starts a renewal.
    if (epoch_ != generation) throw Failure::sessionChanged();

    switch (response.status) {
        case 200:
        // Only the ids that were sent are discarded; files staged during the upload remain.
        case 201: discardNoteFiles(files); co_return answer;
        case 401:
            co_await renew(generation, token);
            if (epoch_ != generation) throw Failure::sessionChanged();
            throw Failure::restored();  // the note is not sent twice; its files stay staged
        case 403:
        case 404:
        case 422:
        case 423: {
            // The CRM's own message is preferred when it is a string.
            const json::value* message = answer.if_contains("message");
            throw Failure::rejected(message && message->is_string() ? std::string(message->get_string())
                                                                    : std::string(noteRefused));
        }
        case 413: throw Failure::rejected(uploadLimit);
    }
    throw Failure::unexpected(response.status);
}

// Follows the same order as the upload: check the path, get a token, compare epoch_, send, compare
// again. The body is returned as raw bytes, without parsing.
Task<std::string> CrmBridge::downloadNoteAttachment(std::string path) {
    const auto keep = shared_from_this();
    if (!allowedNoteAttachmentPath(path)) throw Failure::invalidRequest();
    const std::int64_t generation = epoch_;
    const std::string token = co_await renew(generation, std::nullopt);
    if (epoch_ != generation) throw Failure::sessionChanged();

    std::optional<std::string> url = address(path, {});
    if (!url || !session_) throw Failure::invalidRequest();
    http::Request request;
    request.method = "GET";
    request.url = std::move(*url);
    request.totalTimeout = totalTimeout;
    request.maxBodyBytes = maxNoteFileBytes;
    request.headers = {{"Authorization", "Bearer " + token}};

    const http::Response response = co_await exchange(session_, std::move(request));
    if (epoch_ != generation) throw Failure::sessionChanged();
    if (response.status == 401) {
        // A successful renewal still ends in a failure; the download is not repeated here.
        co_await renew(generation, token);
        if (epoch_ != generation) throw Failure::sessionChanged();
        throw Failure::restored();
    }
    // The status is judged before the size, so an oversized error page is reported as an
    // unavailable file and not as too large.
    if (response.status != 200) throw Failure::rejected(fileUnavailable);
    if (response.bodyTooLarge || response.body.size() > maxNoteFileBytes) throw Failure::tooLarge();
    co_return std::move(response.body);
}

}  // namespace zel
