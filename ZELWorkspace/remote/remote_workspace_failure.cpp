/*
 * Supplies the user-facing text of each failure kind. All kinds but http take a fixed text from
 * one table; http carries the status and text its caller passes.
 */
#include "remote/remote_workspace_failure.h"

#include <utility>

namespace zel {
namespace {

const char* fixedText(RemoteWorkspaceFailure::Kind kind) {
    using Kind = RemoteWorkspaceFailure::Kind;
    // Without a default label, compilers can warn when a new Kind has no text here.
    switch (kind) {
        // The http() factory bypasses this table through the three-argument constructor.
        case Kind::http: return "";
        case Kind::configuration: return "Adresa serverului nu este validă.";
        case Kind::storage: return "Sesiunea nu a putut fi păstrată în inelul de chei.";
        case Kind::sessionChanged: return "Sesiunea s-a schimbat. Reîncarcă datele.";
        case Kind::invalidResponse: return "Răspunsul serverului nu este valid.";
        case Kind::unauthenticated: return "Sesiunea a expirat. Autentifică-te din nou.";
        case Kind::restored: return "Sesiunea a fost restabilită. Reîncearcă acțiunea.";
        case Kind::project: return "Alege un proiect existent sau adaugă-l întâi în Proiecte.";
        case Kind::unsupported: return "Acțiunea nu este disponibilă în mediul de test.";
    }
    // Reached only by a value outside the enumerators; the result must never be null, because a
    // std::string is built from it.
    return "";
}

}  // namespace

RemoteWorkspaceFailure::RemoteWorkspaceFailure(Kind kind) : kind_(kind), description_(fixedText(kind)) {}

RemoteWorkspaceFailure RemoteWorkspaceFailure::http(int status, std::string text) {
    return RemoteWorkspaceFailure(Kind::http, status, std::move(text));
}

}  // namespace zel
