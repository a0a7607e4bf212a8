// The streamed download of the libsoup client, as the updater uses it for packages.

#include "platform/soup_http_client.h"
#include "tests/support/main_loop.h"
#include "tests/updates/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

using test::FakeAnswer;
namespace fs = std::filesystem;

// Each test gets its own server, folder and client. The client is handed the test authority's file
// as trusted, because the requests go over https to a server on 127.0.0.1.
struct SoupDownload : ::testing::Test {
    test::FakeHttpsServer server;
    test::TemporaryFolder folder;
    std::shared_ptr<http::Client> client = [] {
        http::SoupClientOptions options;
        options.trustedAuthoritiesFile = test::TestAuthority::shared().authorityFile();
        return http::makeSoupClient(options);
    }();

    // Every request of a test names the same package.zip, so a second download meets whatever the
    // first one left there.
    http::DownloadRequest request(const std::string& path) {
        http::DownloadRequest download;
        download.url = "https://127.0.0.1:" + std::to_string(server.port()) + path;
        download.file = folder.path() / "package.zip";
        return download;
    }
};

TEST_F(SoupDownload, WritesTheBodyToANewFileAndReportsEachPiece) {
    const std::string body(200'000, 'p');
    server.answer({200, body});
    auto download = request("/p.zip");
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
    download.onProgress = [&](std::uint64_t written, std::optional<std::uint64_t> expected) {
        pieces.emplace_back(written, expected);
    };
    const auto result = test::runSync(client->download(download));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.bytes, body.size());
    std::ifstream file(download.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), body);
    EXPECT_EQ((fs::status(download.file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    // At least two reports show that the 200,000 bytes were announced while they arrived; in the
    // last one, written and expected both equal the whole size.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.back(), std::make_pair(std::uint64_t{body.size()}, std::optional<std::uint64_t>(body.size())));

    // The file is created exclusively: an existing one is never overwritten.
    EXPECT_THROW(test::runSync(client->download(download)), GLibError);
}

TEST_F(SoupDownload, ABodyOverTheLimitFailsAndLeavesNoFile) {
    // A chunked answer declares no length up front, so there the limit can only be noticed by
    // counting: 5000 bytes against 4096. Both passes use the same path, so a file left by the
    // first would also get in the way of the second.
    for (bool chunked : {false, true}) {
        FakeAnswer answer{200, std::string(5000, 'x')};
        answer.chunked = chunked;
        server.answer(answer);
        auto download = request("/big.zip");
        download.maxBytes = 4096;
        try {
            test::runSync(client->download(download));
            ADD_FAILURE() << "downloaded";
        } catch (const GLibError& error) {
            EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE)) << error.what();
        }
        EXPECT_FALSE(fs::exists(download.file)) << chunked;
    }
}

TEST_F(SoupDownload, FollowsRedirectsOnlyWhenAsked) {
    server.respond([&](const test::RecordedRequest& request) {
        if (request.path == "/moved") return FakeAnswer{302, "", {{"Location", "/p.zip"}}};
        return FakeAnswer{200, "package"};
    });
    auto kept = request("/moved");
    EXPECT_EQ(test::runSync(client->download(kept)).status, 302);
    // The second download creates its file exclusively, so the path must be free; removing a file
    // that isn't there is no error.
    fs::remove(kept.file);
    kept.followRedirects = true;
    const auto followed = test::runSync(client->download(kept));
    EXPECT_EQ(followed.status, 200);
    // The result carries the address the redirect led to, not the one asked for, and its 7 bytes
    // are those of "package" alone.
    EXPECT_TRUE(followed.url.ends_with("/p.zip"));
    EXPECT_EQ(followed.bytes, 7u);
}

}  // namespace
}  // namespace zel
