// The page's own origin: which addresses belong to it, which files of its folder it serves (opened once, without
// following links), and as what.

#include "platform/page_origin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(PageOrigin, AddressesOfThePageFolder) {
    EXPECT_EQ(pageAddress("index.html"), "zel://page/index.html");
    EXPECT_EQ(pageAddress("pagini/ș a.html"), "zel://page/pagini/%C8%99%20a.html");
    EXPECT_TRUE(isPageAddress(pageAddress("pagini/ș a.html")));
}

// A folder of this run's own, removed with the test.
struct PageFolder {
    fs::path root = fs::temp_directory_path() / ("zel-page-origin-" + std::to_string(::getpid()));
    fs::path folder = root / "page";
    PageFolder() {
        fs::remove_all(root);
        fs::create_directories(folder / "css");
        std::ofstream(root / "secret.txt") << "outside";
    }
    ~PageFolder() { fs::remove_all(root); }
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;
};

// What a read gave: the bytes, "missing", or the error's number.
std::string outcome(const files::ReadResult& read) {
    switch (read.status) {
    case files::ReadResult::Status::ok: return read.bytes;
    case files::ReadResult::Status::missing: return "missing";
    case files::ReadResult::Status::unreadable: break;
    }
    return "errno " + std::to_string(read.error.value());
}

std::string errnoText(int error) { return "errno " + std::to_string(error); }

TEST(PageOrigin, NamesFromAddressPaths) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/index.html", "index.html"},
        {"/css/site.css", "css/site.css"},
        {"/a%20b.png", "a b.png"},
        {"/pagini/%C8%99.html", "pagini/ș.html"},
        {"/../secret.txt", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},             // the same, encoded
        {"/css%2f..%2f..%2fsecret.txt", std::nullopt},    // an encoded slash
        {"/index.html%00.png", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/css//site.css", std::nullopt},
        {"/css/", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"index.html", std::nullopt},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(pageFileName(path), name) << path;
}

TEST(PageOrigin, ServesOnlyRegularFilesOfOneLinkInsideTheFolder) {
    PageFolder page;
    const fs::path& folder = page.folder;
    std::ofstream(folder / "index.html") << "<p>page</p>";
    std::ofstream(folder / "css" / "site.css") << "p {}";
    std::ofstream(folder / "a b.png") << "png";
    fs::create_symlink(page.root / "secret.txt", folder / "outside-link");
    fs::create_symlink(folder / "css" / "site.css", folder / "inside-link");
    fs::create_directory_symlink(page.root, folder / "up");
    fs::create_directory_symlink(folder / "css", folder / "css-link");
    fs::create_hard_link(page.root / "secret.txt", folder / "hard-link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    {
        std::ofstream exact(folder / "exact.bin");
        std::ofstream big(folder / "big.bin");
    }
    fs::resize_file(folder / "exact.bin", largestPageFile);
    fs::resize_file(folder / "big.bin", largestPageFile + 1);

    const std::pair<const char*, std::string> cases[] = {
        {"index.html", "<p>page</p>"},
        {"css/site.css", "p {}"},
        {"a b.png", "png"},
        {"missing.html", "missing"},
        {"nowhere/missing.html", "missing"},
        {"css", errnoText(EISDIR)},
        {"pipe", errnoText(EINVAL)},            // a FIFO would block the read
        {"big.bin", errnoText(EFBIG)},          // one byte past the limit
        {"outside-link", errnoText(ELOOP)},     // no link is followed, wherever it leads
        {"inside-link", errnoText(ELOOP)},
        {"up/secret.txt", errnoText(ELOOP)},
        {"css-link/site.css", errnoText(ELOOP)},
        {"hard-link", errnoText(EMLINK)},       // the same file as one outside the folder
        {"index.html/x", errnoText(ENOTDIR)},
        {"../secret.txt", errnoText(EINVAL)},
        {"css/../index.html", errnoText(EINVAL)},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(outcome(readPageFile(folder, name)), expected) << name;
    const auto exact = readPageFile(folder, "exact.bin");
    EXPECT_EQ(exact.status, files::ReadResult::Status::ok);
    EXPECT_EQ(exact.bytes.size(), largestPageFile);
}

// The page's name is checked first and the file opened after; whatever is put in its place meanwhile (a link to
// a file outside, a folder on the way turned into a link, a hard link) is refused by the open itself.
TEST(PageOrigin, AFileSwappedForALinkAfterTheCheckIsRefused) {
    const struct Case {
        const char* what;
        const char* address;
        std::function<void(const PageFolder&)> swap;
        int error;
    } cases[] = {
        {"the file for a link", "/css/site.css",
         [](const PageFolder& page) {
             fs::remove(page.folder / "css" / "site.css");
             fs::create_symlink(page.root / "secret.txt", page.folder / "css" / "site.css");
         },
         ELOOP},
        {"its folder for a link", "/css/site.css",
         [](const PageFolder& page) {
             fs::create_directories(page.root / "elsewhere");
             fs::copy_file(page.root / "secret.txt", page.root / "elsewhere" / "site.css");
             fs::rename(page.folder / "css", page.root / "old-css");
             fs::create_directory_symlink(page.root / "elsewhere", page.folder / "css");
         },
         ELOOP},
        {"the file for a hard link", "/css/site.css",
         [](const PageFolder& page) {
             fs::remove(page.folder / "css" / "site.css");
             fs::create_hard_link(page.root / "secret.txt", page.folder / "css" / "site.css");
         },
         EMLINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageFolder page;
        std::ofstream(page.folder / "css" / "site.css") << "p {}";
        const auto name = pageFileName(c.address);
        ASSERT_EQ(name, "css/site.css");
        ASSERT_EQ(outcome(readPageFile(page.folder, *name)), "p {}");  // served before the swap
        c.swap(page);
        EXPECT_EQ(outcome(readPageFile(page.folder, *name)), errnoText(c.error));
    }
}

TEST(PageOrigin, ContentTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"APP.JS", "text/javascript; charset=utf-8"},
        {"css/site.css", "text/css; charset=utf-8"},
        {"data/list.json", "application/json"},
        {"logo.svg", "image/svg+xml"},
        {"photo.JPEG", "image/jpeg"},
        {"fonts/inter.woff2", "font/woff2"},
        {"manual.pdf", "application/pdf"},
        {"README", "application/octet-stream"},
        {"v1.2/notes", "application/octet-stream"},  // the dot belongs to a folder
        {"archive.exe", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(pageContentType(name), type) << name;
}

}  // namespace
}  // namespace zel
