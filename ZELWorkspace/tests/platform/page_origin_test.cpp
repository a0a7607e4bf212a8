// The page's own origin: which addresses belong to it, which files of its folder it serves, and as what.

#include "platform/page_origin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(PageOrigin, AddressesOfThePageFolder) {
    EXPECT_EQ(pageAddress("index.html"), "zel://page/index.html");
    EXPECT_EQ(pageAddress("pagini/ș a.html"), "zel://page/pagini/%C8%99%20a.html");
    EXPECT_TRUE(isPageAddress(pageAddress("pagini/ș a.html")));
}

TEST(PageOrigin, ServesOnlyRegularFilesInsideTheFolder) {
    const fs::path root = fs::temp_directory_path() / ("zel-page-origin-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "page";
    fs::create_directories(folder / "css");
    std::ofstream(folder / "index.html") << "<p>page</p>";
    std::ofstream(folder / "css" / "site.css") << "p {}";
    std::ofstream(folder / "a b.png") << "png";
    std::ofstream(root / "secret.txt") << "outside";
    fs::create_symlink(root / "secret.txt", folder / "outside-link");
    fs::create_symlink(folder / "css" / "site.css", folder / "inside-link");
    fs::create_directory_symlink(root, folder / "up");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    {
        std::ofstream big(folder / "big.bin");
    }
    fs::resize_file(folder / "big.bin", largestPageFile + 1);

    struct Case {
        const char* path;
        std::optional<fs::path> file;
    };
    const Case cases[] = {
        {"/index.html", folder / "index.html"},
        {"/css/site.css", folder / "css" / "site.css"},
        {"/a%20b.png", folder / "a b.png"},
        {"/inside-link", folder / "css" / "site.css"},
        {"/missing.html", std::nullopt},
        {"/css", std::nullopt},                 // a folder
        {"/pipe", std::nullopt},                // a device or pipe would block the read
        {"/big.bin", std::nullopt},             // past the size cap
        {"/../secret.txt", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},   // the same, encoded
        {"/css%2f..%2f..%2fsecret.txt", std::nullopt},  // an encoded slash
        {"/index.html%00.png", std::nullopt},
        {"/outside-link", std::nullopt},        // a link that leads out of the folder
        {"/up/secret.txt", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/css//site.css", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"index.html", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageFile(folder, c.path), c.file) << c.path;
    }
    fs::remove_all(root);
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
