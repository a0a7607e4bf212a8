#include "platform/data_format_error.h"
#include "remote/remembered_login.h"
#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zel {
namespace {

// Checks that a remembered login survives the trip through a session vault, and that reading keeps
// its outcomes apart: nullopt when nothing is stored, DataFormatError for text of another shape,
// RemoteWorkspaceFailure when the vault itself fails. No state is shared between the tests; they
// use a fresh ReviewWorkspaceSession, a null vault or this one, whose operations all throw the
// storage failure.
struct FailingVault final : WorkspaceSessionVault {
    std::optional<std::string> read() override { throw RemoteWorkspaceFailure::storage(); }
    void save(std::string_view) override { throw RemoteWorkspaceFailure::storage(); }
    void clear() override { throw RemoteWorkspaceFailure::storage(); }
};

TEST(RememberedLogin, IsStoredAsCompactJsonAndReadBack) {
    ReviewWorkspaceSession vault;
    const RememberedLogin login{"ana.ionescu", "p\"ș w", "u-42"};
    login.save(&vault);
    // The text is compared byte for byte, so member order, the lack of blanks, the escaped quote
    // and the unescaped ș are all fixed.
    EXPECT_EQ(vault.read(), R"({"identifier":"ana.ionescu","password":"p\"ș w","account":"u-42"})");
    EXPECT_EQ(RememberedLogin::read(&vault), login);
}

TEST(RememberedLogin, ReadsNothingWithoutVaultOrText) {
    ReviewWorkspaceSession empty;
    EXPECT_EQ(RememberedLogin::read(nullptr), std::nullopt);
    EXPECT_EQ(RememberedLogin::read(&empty), std::nullopt);
}

TEST(RememberedLogin, IgnoresOtherMembers) {
    ReviewWorkspaceSession vault;
    vault.save(R"({"account":"u-1","extra":[1],"password":"p","identifier":"i"})");
    EXPECT_EQ(RememberedLogin::read(&vault), (RememberedLogin{"i", "p", "u-1"}));
}

TEST(RememberedLogin, RefusesTextOfAnotherShape) {
    // All three members must be there as text; an array or a bare string is refused although it is
    // valid JSON.
    for (const char* text :
         {"not json", R"({"identifier":"i","password":"p"})", R"({"identifier":"i","password":"p","account":7})",
          R"({"identifier":null,"password":"p","account":"a"})", R"(["i","p","a"])", R"("i")", ""}) {
        SCOPED_TRACE(text);
        ReviewWorkspaceSession vault;
        vault.save(text);
        EXPECT_THROW(RememberedLogin::read(&vault), DataFormatError);
    }
}

TEST(RememberedLogin, PassesVaultFailuresOn) {
    FailingVault vault;
    EXPECT_THROW(RememberedLogin::read(&vault), RemoteWorkspaceFailure);
    // The extra parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_THROW((RememberedLogin{"i", "p", "a"}.save(&vault)), RemoteWorkspaceFailure);
}

TEST(RememberedLogin, SavingWithoutVaultFailsWithStorage) {
    try {
        RememberedLogin{"i", "p", "a"}.save(nullptr);
        // Reached only when save returns, so quietly skipping a null vault fails the test.
        FAIL() << "expected the storage failure";
    } catch (const RemoteWorkspaceFailure& failure) {
        EXPECT_EQ(failure.kind(), RemoteWorkspaceFailure::Kind::storage);
    }
}

}  // namespace
}  // namespace zel
