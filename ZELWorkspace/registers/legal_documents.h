#pragma once
// Legal documents: the company's contracts, permits and claims ("legal-documents.json", page object
// zelLegalDocuments), each filed under a project with a section, type, status, title and notes, carrying one or
// more versions of its file and optionally validated by the register's head or the management.
//
// The register keeps its own file (read and replaced whole, documents checked by "revision") and the files of
// the versions in a folder of its own, "legal-documents-files" beside it: root/<document id>/<version id>.<ext>,
// each proven unaltered by its SHA-256 before it is shown or copied out.
//
// Actions: "syncMembers", "add" and "addVersion" (with a staged file), "update", "validate".

#include "platform/json.h"
#include "registers/register_call.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel::LegalDocuments {

// A refused request; the store file is left as it was. Errors of the platform (std::system_error for files,
// DataFormatError for a file that is not JSON) pass through and are shown with the storage text.
enum class Invalid {
    permission,
    payload,
    conflict,  // the document's revision moved since the page read it
    file,      // a file that is not accepted, or a stored file missing or changed outside the program
    size,      // a file above the limit
    storage,   // the store is not a JSON object, cannot be replaced, or a stored file's mode cannot be set
};

inline constexpr std::string_view storeFileName = "legal-documents.json";
inline constexpr std::string_view filesFolderName = "legal-documents-files";

// The file limit as the page's texts show it, and in bytes (exactly the limit is accepted).
inline constexpr int maxMegabytes = 20;
inline constexpr std::int64_t maxFileBytes = std::int64_t{maxMegabytes} * 1'048'576;
inline constexpr std::array<std::string_view, 10> extensions{"pdf", "jpg",  "jpeg", "png", "tif",
                                                             "tiff", "doc", "docx", "xls", "xlsx"};

// The text the page shows for a refusal.
std::string_view failureText(Invalid reason);
// For every failure that is not an Invalid (the platform's errors).
inline constexpr std::string_view storageText =
    "Registrul juridic nu a putut fi citit sau salvat. Fișierul existent nu a fost înlocuit.";
inline constexpr std::string_view sessionEndedText = "Sesiunea nu mai este activă. Autentifică-te din nou.";

// {"schemaVersion": 1, "members": ["corvela"], "documents": []}: the store of a missing file.
json::object initial();

// The store in the file; a missing file is initial() and nothing is written. Invalid::storage when the file
// holds JSON that is not an object; std::system_error when it cannot be read; DataFormatError when it is not
// JSON.
json::object readStore(const std::filesystem::path& file);

// Replaces the file whole through an exclusively created temporary file of mode 0600 in the same folder
// (missing folders made with mode 0700). Invalid::payload when the store cannot be written as JSON or its
// compact JSON exceeds 31,457,280 bytes; std::system_error when the file system fails. The old file stays
// in place on every failure.
void writeStore(const json::object& store, const std::filesystem::path& file);

// The store's "members" when it is a list of texts (an empty list included), else ["corvela"].
json::array members(const json::object& store);

// Both true for the management, the register's head and the members.
bool canRead(std::string_view account, const json::object& store);
bool canWrite(std::string_view account, const json::object& store);
// The management and the head: they validate documents and replace the members.
bool canValidate(std::string_view account);

// Turns the store into the page's view: {} to an account that may not read; otherwise exactly "documents" (each
// version row without its "storedName": stored names never leave the program), "members", "canWrite",
// "canValidate", "maxFileBytes" and "updatedAt" ("" when the store has none).
void filtered(json::object& store, std::string_view actor);

// A chosen file already copied into the file store, waiting to be recorded by "add" or "addVersion"; the
// caller only hands it from stage to apply, and to discard when that fails.
struct Staged {
    std::string documentId;
    std::string versionId;
    std::string name;        // the chosen file's name, first 200 characters
    std::int64_t size = 0;   // bytes, 1 to maxFileBytes
    std::string ext;         // lower-case, one of extensions
    std::string storedName;  // versionId + "." + ext
    std::string sha256;      // hex digest of the stored copy
};

// Runs the call's action on the store as just read (an empty object starts from initial()). Throws Invalid,
// leaving the store part-changed: the caller then drops it. "add" and "addVersion" record `staged` as a new
// document or a new version of the payload's document. Of the call's context only the moment is used: the
// caller makes the document and version ids.
void apply(json::object& store, const registers::Call& call, const std::optional<Staged>& staged = std::nullopt);

// ^[0-9A-Fa-f-]{36}$ over the whole text: the form of document and version ids.
bool isId(std::string_view text);

// Copies the chosen file to root/<documentId>/<versionId>.<ext> (folders mode 0700, the copy mode 0600) and
// digests the copy. Invalid::payload for an id that is not an id; Invalid::file for an extension outside
// `extensions`, something that is not a regular file, an empty file, or one that changed while it was copied;
// Invalid::size above maxFileBytes; Invalid::storage when the copy's mode cannot be set; std::system_error
// when the file system fails. The copy, its name in the document's folder and that folder's name in the root
// are flushed to disk before it returns, so a store that names the copy never outlives it after a crash. A
// failure after the copy was made removes the copy (never a file it did not create) and the document's folder
// when that is left empty.
Staged stage(const std::filesystem::path& source, std::string_view documentId, std::string_view versionId,
             const std::filesystem::path& root);

// Removes a staged file and then its document's folder when that is left empty. Never fails.
void discard(const Staged& staged, const std::filesystem::path& root) noexcept;

struct Resolved {
    std::filesystem::path file;  // the stored file
    std::string name;            // the version's "fileName"
    std::string sha256;          // the version's recorded digest
};

// The stored file of a version, proven unaltered. Invalid::permission for an account that may not read;
// Invalid::payload for ids that are not ids, name no stored version, or a malformed version row (a stored
// name holding a folder is never opened); Invalid::file when the file is missing or its digest differs.
Resolved resolve(const json::object& store, std::string_view documentId, std::string_view versionId,
                 std::string_view actor, const std::filesystem::path& root);

// Puts a verified copy of a stored file at `to`, replacing what is there: the copy is made beside `to` and
// renamed over it only once its digest is proven. Invalid::file when the source's digest is not `sha256` or
// the copy's is not; std::system_error when the file system fails. On every failure `to` is left as it was
// (an existing file untouched, no file where there was none). A destination that is the stored file itself is
// already a verified copy and is left as it is.
void exportCopy(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view sha256);

// Removes the staged files that no version row of the store names (a run ended between staging a file and
// recording it), and the document folders that leaves empty. Only names of the form
// root/<document id>/<version id>.<ext> are ever removed; nothing at all when the store's documents or version
// rows do not read plainly. Never fails; returns how many files were removed.
int removeUnreferencedFiles(const json::object& store, const std::filesystem::path& root) noexcept;

// The hex digest of a file, streamed. Throws std::system_error when it cannot be read.
std::string sha256(const std::filesystem::path& file);

}  // namespace zel::LegalDocuments
