#pragma once
// Shared helpers of the legal documents tests: refusals printed by name, ids of the right form and a staged
// file as stage() makes it.

#include "registers/legal_documents.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zel::LegalDocuments {

inline void PrintTo(Invalid reason, std::ostream* out)
{
    switch (reason) {
        case Invalid::permission: *out << "permission"; return;
        case Invalid::payload: *out << "payload"; return;
        case Invalid::conflict: *out << "conflict"; return;
        case Invalid::file: *out << "file"; return;
        case Invalid::size: *out << "size"; return;
        case Invalid::storage: *out << "storage"; return;
    }
}

namespace fixtures {

inline constexpr std::string_view kDocument = "0D0D0D0D-0000-4000-8000-00000000000D";
inline constexpr std::string_view kOtherDocument = "0E0E0E0E-0000-4000-8000-00000000000E";
inline constexpr std::string_view kVersion = "0A0A0A0A-0000-4000-8000-00000000000A";
inline constexpr std::string_view kNextVersion = "0B0B0B0B-0000-4000-8000-00000000000B";

// The refusal the step throws, or nothing when it runs through.
template <class Step>
std::optional<Invalid> refusal(Step&& step)
{
    try {
        step();
    } catch (Invalid reason) {
        return reason;
    }
    return std::nullopt;
}

inline Staged staged(std::string_view documentId = kDocument, std::string_view versionId = kVersion)
{
    return Staged{std::string(documentId),
                  std::string(versionId),
                  "Contract.pdf",
                  1234,
                  "pdf",
                  std::string(versionId) + ".pdf",
                  std::string(64, 'a')};
}

}  // namespace fixtures
}  // namespace zel::LegalDocuments
