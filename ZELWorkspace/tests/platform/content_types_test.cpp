// What runs code when opened, as the desktop would judge a file by its name and its first bytes: programs,
// scripts, launchers and packages, also those this system's type database names only vaguely.

#include "platform/content_types.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(ContentTypesTest, ProgramsScriptsLaunchersAndPackagesRunCode) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::string elf = std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20) + std::string(100, '\0');
    const Case cases[] = {
        {"run.txt", "#!/bin/sh\necho hello\n"},
        {"program", elf},
        {"report.pdf", elf},  // the content says what it is
        {"start.desktop", "[Desktop Entry]\nType=Application\nExec=true\n"},
        {"install.sh", "echo hello\n"},
        {"tool.py", "print('hello')\n"},
        {"setup.exe", "MZ\x90\0"},
        {"package.deb", "!<arch>\ndebian-binary   "},
        {"app.jar", "PK\x03\x04"},
        // Each of these was once handed to the desktop.
        {"launch.jnlp", "<?xml version=\"1.0\"?>\n<jnlp/>\n"},
        {"module.pyc", std::string("\x55\x0d\x0d\x0a\0\0\0\0", 8)},
        {"macro.vbs", "MsgBox \"hello\"\r\n"},
        {"index.php", "<?php echo 1; ?>\n"},
        {"setup.bat", "@echo off\r\n"},
        {"script.ps1", "Write-Host hello\r\n"},
        {"shortcut.lnk", std::string("L\0\0\0\x01\x14\x02\0", 8)},
        {"remote.flatpakrepo", "[Flatpak Repo]\nUrl=https://example.org/\n"},
        {"tool.snap", "hsqs"},
        {"SETUP.BAT", "@echo off\r\n"},
    };
    for (const Case& c : cases) EXPECT_TRUE(runsCodeWhenOpened(c.name, c.bytes)) << c.name;
}

TEST(ContentTypesTest, DocumentsDoNot) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        {"contract.pdf", "%PDF-1.7\n"},
        {"notes.txt", "Contract de închiriere\n"},
        {"photo.png", "\x89PNG\r\n\x1a\n"},
        {"photo.jpg", "\xff\xd8\xff\xe0"},
        {"sheet.xlsx", "PK\x03\x04"},
        {"letter.docx", "PK\x03\x04"},
        {"data.csv", "a,b\n1,2\n"},
        {"no-extension", "plain words\n"},
        {".bat", "hidden file named like an extension\n"},
    };
    for (const Case& c : cases) EXPECT_FALSE(runsCodeWhenOpened(c.name, c.bytes)) << c.name;
}

}  // namespace
}  // namespace zel
