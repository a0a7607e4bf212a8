// File names from outside: last component, character-safe cut to 255 bytes keeping the extension, UTF-8 for
// display.

#include "common/file_names.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace zel::common {
namespace {

bool validUtf8(const std::string& text) { return g_utf8_validate(text.data(), gssize(text.size()), nullptr); }

TEST(SafeFileName, TakesTheLastNonEmptyComponentOrTheFallback) {
    const std::pair<std::string, std::string> cases[] = {
        {"reports/2024/plan.pdf", "plan.pdf"},
        {"reports/2024/", "2024"},
        {"folder/name.txt/", "name.txt"},
        {"a//b///", "b"},
        {"plan.pdf", "plan.pdf"},
        {"/", "document"},
        {"", "document"},
        {"x/..", "document"},
        {"./", "document"},
        {"a\nb.txt", "document"},
        {"del\x7f.txt", "document"},
        {"contract ș ț.pdf", "contract ș ț.pdf"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(safeFileName(name, "document"), expected) << name;
}

// A name that would show as something else, or break a line where it is shown, is refused whole: with the
// right-to-left override "factura\u202Efdp.sh" shows as "facturahs.pdf" in a title or a save panel.
TEST(SafeFileName, NamesThatFoolTheEyeAreRefused) {
    const std::string fooling[] = {
        "factura\u202Efdp.sh",          // right-to-left override
        "a\u202Ab.pdf", "a\u202Bb.pdf", "a\u202Cb.pdf", "a\u202Db.pdf",  // embeddings, pop
        "a\u2066b.pdf", "a\u2067b.pdf", "a\u2068b.pdf", "a\u2069b.pdf",  // isolates
        "a\u200Eb.pdf", "a\u200Fb.pdf", "a\u061Cb.pdf",                  // direction marks
        "a\u2028b.pdf", "a\u2029b.pdf",                                   // line and paragraph separators
        "a\u0085b.pdf", "a\u009Bb.pdf", "a\u0080b.pdf", "a\u009Fb.pdf", // C1 controls
        "a\tb.pdf", "a\rb.pdf", std::string("a\0b.pdf", 7),                // C0 controls
    };
    for (const std::string& name : fooling) EXPECT_EQ(safeFileName(name, "document"), "document") << name;
    // Their neighbours are ordinary characters.
    for (const std::string name : {"a\u00A0b.pdf", "a\u2027b.pdf", "a\u202Fb.pdf", "a\u206Ab.pdf", "\u05D0\u05D1.pdf"})
        EXPECT_EQ(safeFileName(name, "document"), name) << name;
}

TEST(SafeFileName, LongNamesAreCutOnACharacterKeepingTheExtension) {
    // "ș" is two bytes: 200 of them make 400 bytes, so the cut falls on a character either way.
    std::string romanian;
    for (int i = 0; i < 200; ++i) romanian += "ș";
    std::string ascii(300, 'a');
    struct Case {
        std::string name;
        std::size_t bytes;
        std::string ending;
    };
    const Case cases[] = {
        {romanian + ".pdf", 254, "ș.pdf"},       // 251 bytes of stem would split a character: 250 kept
        {ascii + ".docx", 255, "a.docx"},
        {std::string(255, 'b'), 255, "b"},       // exactly the limit: unchanged
        {std::string(250, 'c') + ".pdf", 254, "c.pdf"},
        {romanian, 254, "ș"},                    // no extension: cut as a whole
        {"x." + romanian, 254, "ș"},             // an "extension" longer than half the limit is not kept whole
    };
    for (const Case& c : cases) {
        const std::string safe = safeFileName(c.name, "document");
        EXPECT_EQ(safe.size(), c.bytes) << c.name.size();
        EXPECT_LE(safe.size(), largestFileNameBytes);
        EXPECT_TRUE(validUtf8(safe));
        EXPECT_EQ(safe.substr(safe.size() - c.ending.size()), c.ending);
    }
}

TEST(SafeFileName, NamesThatAreNotUtf8AreConvertedForDisplay) {
    // Latin-1 bytes as an older system would write them: "fișier" is not in them, "caf\xe9" is.
    const std::string latin1 = "docs/caf\xe9 \xff.pdf";
    const std::string safe = safeFileName(latin1, "document");
    EXPECT_TRUE(validUtf8(safe));
    EXPECT_EQ(safe.substr(0, 3), "caf");
    EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
    EXPECT_EQ(safe.find('/'), std::string::npos);

    const std::string shown = displayFileName(std::filesystem::path("/home/u/caf\xe9.pdf"));
    EXPECT_TRUE(validUtf8(shown));
    EXPECT_EQ(shown.substr(shown.size() - 4), ".pdf");
    EXPECT_EQ(displayFileName("/home/u/raport ș.pdf"), "raport ș.pdf");
    EXPECT_EQ(displayFileName("/home/u/acte/"), "acte");
    // Conversion can grow a name (each bad byte becomes a 3-byte character); the result still fits.
    const std::string grown = displayFileName("/tmp/" + std::string(250, '\xe9') + ".pdf");
    EXPECT_LE(grown.size(), largestFileNameBytes);
    EXPECT_TRUE(validUtf8(grown));
    EXPECT_EQ(grown.substr(grown.size() - 4), ".pdf");
}

}  // namespace
}  // namespace zel::common
