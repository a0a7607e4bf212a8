/*
 * Chooses the user's text when a failure is made. Kinds with a fixed wording take it from a table
 * by kind, while an unhandled HTTP status gets a text built around its number. Either way the text
 * is stored in the object, so what() can hand out a pointer to it.
 */
#include "crm/crm_failure.h"

#include <utility>

namespace zel {
namespace {

const char* fixedText(CrmFailure::Kind kind) {
    using Kind = CrmFailure::Kind;
    switch (kind) {
        // These two carry a text passed in by their factory.
        case Kind::rejected:
        case Kind::unexpected: return "";
        case Kind::unavailable: return "CRM-ul nu este configurat în această instalare.";
        case Kind::unauthorized: return "Sesiunea CRM a expirat. Autentifică-te din nou.";
        case Kind::sessionChanged: return "Sesiunea CRM s-a schimbat. Reîncarcă datele.";
        case Kind::restored: return "Sesiunea CRM a fost restabilită. Reîncearcă acțiunea.";
        case Kind::invalidRequest: return "Cererea către CRM nu este permisă.";
        case Kind::network: return "CRM-ul nu poate fi contactat acum. Verifică conexiunea și încearcă din nou.";
        case Kind::tooLarge: return "Răspunsul CRM este prea mare.";
        case Kind::storage: return "Sesiunea CRM nu a putut fi păstrată în inelul de chei.";
    }
    return "";
}

}  // namespace

CrmFailure::CrmFailure(Kind kind) : kind_(kind), description_(fixedText(kind)) {}

CrmFailure CrmFailure::unexpected(int status) {
    // 429 gets its own advice; 500, for example, yields "(cod 500)". Both keep the status.
    std::string text = status == 429 ? "Prea multe cereri către CRM. Așteaptă un minut și încearcă din nou."
                                     : "CRM-ul a răspuns neașteptat (cod " + std::to_string(status) +
                                           "). Încearcă din nou.";
    return CrmFailure(Kind::unexpected, status, std::move(text));
}

}  // namespace zel
