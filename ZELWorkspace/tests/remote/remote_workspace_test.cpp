/*
 * Checks how a workspace client is built and which session token it uses. The construction tests
 * go through one helper that fixes the allowed host and varies the address, the proxy port and the
 * HTTP client; refused input shows up as a thrown RemoteWorkspaceFailure. The token test keeps its
 * own pointer to the vault, changes the stored text between reads, and looks at the result through
 * the peer struct, so it needs no server answer.
 */
#include "remote/remote_workspace.h"

#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"
#include "tests/support/scripted_http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace zel {

// Reaches the client's private helpers.
struct RemoteWorkspaceTestPeer {
    static std::optional<std::string> currentToken(const RemoteWorkspace& workspace) {
        return workspace.currentToken();
    }
    // Sets the in-memory token directly, so a test can have one without signing in.
    static void setTemporaryToken(RemoteWorkspace& workspace, std::string token) { workspace.temporaryToken_ = token; }
};

namespace {

// Leaving out the client gives a scripted one, while passing nullptr hands create() no client at
// all. The vaults are new on every call, so the cases share no session.
std::shared_ptr<RemoteWorkspace> make(
    std::string_view base, std::optional<std::int64_t> proxyPort = std::nullopt,
    std::shared_ptr<http::Client> client = std::make_shared<test::ScriptedHttpClient>()) {
    return RemoteWorkspace::create(base, {"workspace.test"}, std::make_shared<ReviewWorkspaceSession>(),
                                   std::make_shared<ReviewWorkspaceSession>(), std::move(client), proxyPort);
}

TEST(RemoteWorkspaceConstruction, AcceptsOnlyAnHttpsAddressOnAnAllowedHost) {
    for (const char* base :
         {"https://workspace.test", "https://workspace.test/", "https://workspace.test:443/api/v1"}) {
        SCOPED_TRACE(base);
        EXPECT_NE(make(base), nullptr);
    }
    // Matching is exact and case-sensitive: capitals in the scheme or host are refused, and so is
    // a longer host that merely begins with the allowed one. User info, a query or a fragment is
    // refused even when empty.
    for (const char* base :
         {"", "workspace.test", "http://workspace.test/api", "HTTPS://workspace.test", "https://Workspace.test",
          "https://other.test", "https://workspace.test.evil", "https://workspace.test:8443/api",
          "https://workspace.test:80", "https://ana@workspace.test", "https://ana:pw@workspace.test",
          "https://:pw@workspace.test", "https://@workspace.test", "https://workspace.test/?", "https://workspace.test/api?x=1",
          "https://workspace.test/api#top", "https://workspace.test#", "https:workspace.test", "https:///api"}) {
        SCOPED_TRACE(base);
        try {
            make(base);
            ADD_FAILURE() << "expected configuration";
        } catch (const RemoteWorkspaceFailure& failure) {
            EXPECT_EQ(failure.kind(), RemoteWorkspaceFailure::Kind::configuration);
            EXPECT_STREQ(failure.what(), "Adresa serverului nu este validă.");
        }
    }
}

TEST(RemoteWorkspaceConstruction, ChecksTheTestProxyPortEvenWithAReadyClient) {
    for (const std::int64_t port : {1, 8443, 65535}) EXPECT_NE(make("https://workspace.test", port), nullptr);
    // Also without a client of its own: the session is then built with the proxy.
    EXPECT_NE(make("https://workspace.test", 3128, nullptr), nullptr);
    // 0 and 65536 sit just outside the accepted range. The 64-bit type matters: cut to 16 bits,
    // 70000 would become 4464 and look valid.
    for (const std::int64_t port : {0, -1, 65536, 70000}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(make("https://workspace.test", port), RemoteWorkspaceFailure);
        EXPECT_THROW(make("https://workspace.test", port, nullptr), RemoteWorkspaceFailure);
    }
}

TEST(RemoteWorkspaceSession, ATokenWithAControlCharacterCountsAsNoSession) {
    auto vault = std::make_shared<ReviewWorkspaceSession>();
    auto workspace = RemoteWorkspace::create("https://workspace.test", {"workspace.test"}, vault, nullptr,
                                             std::make_shared<test::ScriptedHttpClient>());
    EXPECT_EQ(RemoteWorkspaceTestPeer::currentToken(*workspace), std::nullopt);
    // The client already exists here, so the next read shows that the vault is consulted at call
    // time.
    vault->save("0123abcd");
    EXPECT_EQ(RemoteWorkspaceTestPeer::currentToken(*workspace), "0123abcd");
    // A line break would end the header line that carries the token. The last literal is split
    // because a hex escape swallows every hex digit after it.
    for (const char* stored : {"0123abcd\r\nX-Injected: 1", "0123abcd\n",
                               "\x01"
                               "0123"}) {
        SCOPED_TRACE(stored);
        vault->save(stored);
        EXPECT_EQ(RemoteWorkspaceTestPeer::currentToken(*workspace), std::nullopt);
    }
    // The token kept in memory comes first.
    RemoteWorkspaceTestPeer::setTemporaryToken(*workspace, "feed");
    // The vault still holds the last refused text, so this value can only come from memory.
    EXPECT_EQ(RemoteWorkspaceTestPeer::currentToken(*workspace), "feed");
}

}  // namespace
}  // namespace zel
