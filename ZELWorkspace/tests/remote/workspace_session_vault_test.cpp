// The vault contract, run against the memory vault and, under run_with_secret_service.sh, against a real
// secret service; then what only the keyring vault does.

#include "platform/secret_store.h"
#include "remote/keychain_workspace_session.h"
#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace zel {
namespace {

using Kind = RemoteWorkspaceFailure::Kind;

// Only the presence of the variable counts, so even an empty value or "0" makes a secret service
// required.
bool secretServiceRequired() {
    return std::getenv("ZEL_SECRET_SERVICE_REQUIRED") != nullptr;
}

// A service name of this test alone, so that runs and tests never share an item.
std::string freshService() {
    // GLib hands over a newly allocated string, which is copied into the result before g_free
    // releases it.
    char* id = g_uuid_string_random();
    std::string service = std::string("ro.zel.workspace.test.") + id;
    g_free(id);
    return service;
}

// Runs the call and checks both the kind and the exact Romanian text of the failure. An exception
// of another type is not caught here and fails the test by itself.
template <class Call>
void expectStorageFailure(Call call) {
    try {
        call();
        ADD_FAILURE() << "expected the storage failure";
    } catch (const RemoteWorkspaceFailure& failure) {
        EXPECT_EQ(failure.kind(), Kind::storage);
        EXPECT_STREQ(failure.what(), "Sesiunea nu a putut fi păstrată în inelul de chei.");
    }
}

struct VaultKind {
    std::string name;
    // A factory rather than a ready vault, so nothing is built for a case that is skipped, and
    // each test that runs gets its own vault.
    std::function<std::shared_ptr<WorkspaceSessionVault>()> make;
    bool needsSecretService;
    bool refusesNonUtf8;  // item data that is not UTF-8 reads as a storage failure
};

// GoogleTest finds this by its name and signature and prints the parameter as "memory" or
// "keyring" instead of dumping its bytes.
void PrintTo(const VaultKind& kind, std::ostream* out) {
    *out << kind.name;
}

class VaultContract : public ::testing::TestWithParam<VaultKind> {
protected:
    // A skip returns from here with the vault still null. That is harmless because GoogleTest does
    // not run the test body after a skip in SetUp.
    void SetUp() override {
        if (GetParam().needsSecretService && !secretServiceRequired())
            GTEST_SKIP() << "runs against a real secret service under tests/remote/run_with_secret_service.sh";
        vault = GetParam().make();
    }
    std::shared_ptr<WorkspaceSessionVault> vault;
};

TEST_P(VaultContract, AnEmptyVaultReadsNothingAndClearsWithoutFailing) {
    EXPECT_EQ(vault->read(), std::nullopt);
    vault->clear();
    // The second clear shows that clearing can be repeated, not just that it works once on a new
    // vault.
    vault->clear();
    EXPECT_EQ(vault->read(), std::nullopt);
}

TEST_P(VaultContract, ReadsBackExactlyWhatWasSaved) {
    // Each value is saved over the one before. The empty string comes last and must read back as a
    // stored empty value, since an optional holding "" is not equal to nullopt.
    for (const std::string& value :
         {std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
          std::string(R"({"identifier":"ana.ionescu","password":"ș ț — …","account":"u-7"})"), std::string("")}) {
        vault->save(value);
        EXPECT_EQ(vault->read(), value);
    }
}

TEST_P(VaultContract, SaveReplacesAndClearRemoves) {
    vault->save("first");
    vault->save("second");
    EXPECT_EQ(vault->read(), "second");
    vault->clear();
    EXPECT_EQ(vault->read(), std::nullopt);
    vault->save("third");
    EXPECT_EQ(vault->read(), "third");
    // Removes the item at the end, because a real keyring would keep it under a service name that
    // no later run uses again.
    vault->clear();
}

TEST_P(VaultContract, DataThatIsNotUtf8) {
    // Six bytes: "tok", then 0xff and 0xfe, which never occur in UTF-8, then 0xc3, a lead byte
    // with nothing after it.
    const std::string bytes("tok\xff\xfe\xc3", 6);
    vault->save(bytes);
    if (GetParam().refusesNonUtf8) {
        expectStorageFailure([&] { vault->read(); });  // a failure, not an empty vault
    } else {
        EXPECT_EQ(vault->read(), bytes);
    }
    // An item that cannot be read must still be removable, after which the vault is empty again
    // rather than failing.
    vault->clear();
    EXPECT_EQ(vault->read(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Memory, VaultContract,
                         ::testing::Values(VaultKind{
                             "memory", [] { return std::make_shared<ReviewWorkspaceSession>(); }, false, false}),
                         [](const auto& info) { return info.param.name; });

// The service name is drawn inside the lambda, so it is new for each test and not shared by the
// whole suite.
INSTANTIATE_TEST_SUITE_P(SecretService, VaultContract,
                         ::testing::Values(VaultKind{
                             "keyring", [] { return std::make_shared<KeychainWorkspaceSession>(freshService()); }, true,
                             true}),
                         [](const auto& info) { return info.param.name; });

class SecretServiceVault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!secretServiceRequired())
            GTEST_SKIP() << "runs against a real secret service under tests/remote/run_with_secret_service.sh";
    }
};

TEST_F(SecretServiceVault, TheTokenVaultAndItsRememberedTwinAreSeparateItems) {
    const std::string service = freshService();
    KeychainWorkspaceSession token(service);
    KeychainWorkspaceSession remembered(service + ".remembered");
    token.save("token");
    remembered.save(R"({"identifier":"a","password":"b","account":"c"})");
    EXPECT_EQ(token.read(), "token");
    // Clearing one vault must leave the other item in place, although the two service names differ
    // only by a suffix.
    token.clear();
    EXPECT_EQ(token.read(), std::nullopt);
    EXPECT_EQ(remembered.read(), R"({"identifier":"a","password":"b","account":"c"})");
    // A second vault object for the same service sees the same item.
    EXPECT_EQ(KeychainWorkspaceSession(service + ".remembered").read(), remembered.read());
    remembered.clear();
}

TEST_F(SecretServiceVault, TheItemIsTheSessionAccountOfTheService) {
    const std::string service = freshService();
    // The vault object is gone at the end of this statement, so the lookup below can only find the
    // item in the secret service itself.
    KeychainWorkspaceSession(service).save("kept");
    EXPECT_EQ(secrets::lookup(service, "session"), "kept");
    EXPECT_EQ(secrets::lookup(service, "other"), std::nullopt);
    // Removes the item without going through a vault; a new vault on the same service must then
    // read as empty.
    secrets::remove(service, "session");
    EXPECT_EQ(KeychainWorkspaceSession(service).read(), std::nullopt);
}

// With no secret service reachable every operation fails with storage; nothing falls back to a file.
TEST(KeyringVaultWithoutService, EveryOperationFailsWithStorage) {
    // The condition is the reverse of the one in the fixtures above: this test runs only where the
    // secret service tests are skipped.
    if (secretServiceRequired()) GTEST_SKIP() << "a secret service is running";
    // TRUE overwrites an address that is already set. Both changes to the environment last for the
    // rest of the process, and they come before the vault is made and used.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-test-bus", TRUE);
    g_unsetenv("DISPLAY");
    KeychainWorkspaceSession vault(freshService());
    expectStorageFailure([&] { vault.save("token"); });
    expectStorageFailure([&] { vault.read(); });
    expectStorageFailure([&] { vault.clear(); });
}

}  // namespace
}  // namespace zel
