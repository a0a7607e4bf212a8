// At start-up the program removes the preview folders a killed run left in the temporary folder: only its own
// names, only folders of its own, never what a link points at, and nothing while another copy of the program
// runs on the machine (another desktop session), whose previews may be open.

#include "app/support/app_fixture.h"
#include "platform/preview_folders.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(PreviewFolders, LeftoversOfAKilledRunGoAtStartUp) {
    testing::AppFixture fixture;
    const fs::path temporary = fixture.folder / "tmp";
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const auto folderWithFile = [&](const std::string& name) {
        fs::create_directories(temporary / name);
        std::ofstream(temporary / name / "contract.pdf") << "%PDF-1.4";
        return temporary / name;
    };
    struct Case {
        std::string name;
        bool removed;
    };
    const Case folders[] = {
        {"ZEL-Legal-" + id, true},
        {"ZEL-Remote-" + id, true},
        {"ZEL-CRM-" + id, true},
        {"ZEL-Attachment-" + id, false},         // another application may still use the file
        {"ZEL-Legal-" + id + "-x", false},         // not a name the program makes
        {"ZEL-Legal-0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"ZEL-CRM-", false},
        {"Other-" + id, false},
    };
    for (const Case& c : folders) folderWithFile(c.name);
    // A link under a preview name, pointing at a folder that is not the program's, and a plain file by such a name.
    const fs::path elsewhere = folderWithFile("user-documents");
    fs::create_directory_symlink(elsewhere, temporary / ("ZEL-CRM-" + std::string("1F8FAD5B-D9CB-469F-A165-70867728950E")));
    std::ofstream(temporary / ("ZEL-Remote-" + std::string("2F8FAD5B-D9CB-469F-A165-70867728950E"))) << "file";

    auto app = fixture.launch();

    for (const Case& c : folders) EXPECT_EQ(fs::exists(temporary / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(temporary / "ZEL-CRM-1F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_TRUE(fs::exists(elsewhere / "contract.pdf"));
    EXPECT_TRUE(fs::is_regular_file(temporary / "ZEL-Remote-2F8FAD5B-D9CB-469F-A165-70867728950E"));
    // Nothing left to remove the second time, and a missing temporary folder is no failure.
    EXPECT_EQ(removeLeftoverPreviewFolders(temporary), 0u);
    EXPECT_EQ(removeLeftoverPreviewFolders(fixture.folder / "missing"), 0u);
}

TEST(PreviewFolders, AnotherRunningCopysOpenPreviewsStayUntilNoCopyRuns) {
    testing::AppFixture fixture;
    const fs::path open = fixture.folder / "tmp" / "ZEL-Legal-0F8FAD5B-D9CB-469F-A165-70867728950E";
    auto running = fixture.launch();
    // The running copy shows a preview; a file of it may also be open in another application.
    fs::create_directories(open);
    std::ofstream(open / "contract.pdf") << "%PDF-1.4";

    fixture.launch().reset();  // a copy started in another desktop session, and closed again
    EXPECT_TRUE(fs::exists(open / "contract.pdf"));

    running.reset();  // the copy ends without closing its preview (it was killed)
    auto next = fixture.launch();
    EXPECT_FALSE(fs::exists(open));
}

}  // namespace
}  // namespace zel
