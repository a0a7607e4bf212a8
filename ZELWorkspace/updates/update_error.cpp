/*
 * Pairs each failure code with its fixed Romanian message, which the constructor hands to
 * std::runtime_error so that what() returns it.
 */
#include "updates/update_error.h"

#include <string>

namespace zel {
namespace {

const char* describe(UpdateError::Code code) {
    switch (code) {
        case UpdateError::unpackFailed: return "Dezarhivarea noii versiuni a eșuat.";
        case UpdateError::noApplication: return "Pachetul extras nu conține o aplicație .app validă.";
        case UpdateError::executableMissing: return "Executabilul lipsește din pachetul nou descărcat.";
        case UpdateError::signatureInvalid: return "Semnătura digitală a noii versiuni nu a putut fi validată.";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

}  // namespace

UpdateError::UpdateError(Code code) : std::runtime_error(describe(code)), code_(code) {}

}  // namespace zel
