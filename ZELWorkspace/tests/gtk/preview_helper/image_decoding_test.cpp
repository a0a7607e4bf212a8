// Images decoded by the drawing helper: a PNG averaged down row by row to the box, whatever its size; other
// formats and interlaced PNGs through their loader, within its bound; nothing that is not an image.

#include "gtk/preview_helper/temporary_file.h"
#include "gtk/support/hostile_files.h"
#include "platform/gtk/preview_helper/image_decoding.h"
#include "platform/gtk/preview_helper/protocol.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel::preview {
namespace {

namespace hostile = gtk::hostile;

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The first column's grey at the top and at the bottom.
std::pair<int, int> topAndBottom(GdkPixbuf* pixbuf) {
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    return {pixels[0], pixels[std::size_t(gdk_pixbuf_get_height(pixbuf) - 1) * gdk_pixbuf_get_rowstride(pixbuf)]};
}

TEST(ImageDecodingTest, AHugePngIsAveragedDownToTheBox) {
    // 16000 × 12000 pixels would take 768 MB decoded whole; the file is small.
    const std::string bytes = hostile::png(16000, 12000);
    EXPECT_LT(bytes.size(), 2'000'000u);
    const TemporaryFile file(bytes);
    struct Case {
        int maxWidth, maxHeight, width, height;
    };
    for (const Case& c : {Case{920, 720, 920, 690}, Case{3840, 2400, 2364, 1773}, Case{100000, 100000, 2364, 1773}}) {
        SCOPED_TRACE(c.maxWidth);
        const Pixbuf pixbuf(decodePreviewImage(file.fd(), c.maxWidth, c.maxHeight));
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.height);
        EXPECT_LE(gdk_pixbuf_get_width(pixbuf.get()) * (long long)gdk_pixbuf_get_height(pixbuf.get()), largestImagePixels);
        // Averaged, not sampled wrongly: black at the top, white at the bottom.
        EXPECT_EQ(topAndBottom(pixbuf.get()), std::make_pair(0, 255));
    }
}

TEST(ImageDecodingTest, EachKindOfFileGivesItsImageOrNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        int width, height;  // 0: no image
    };
    const Case cases[] = {
        {"a small PNG is never enlarged", hostile::png(40, 30), 40, 30},
        {"an interlaced PNG goes to the loader", hostile::png(64, 64, true), 64, 64},
        {"an interlaced PNG beyond the loader's bound", hostile::png(5000, 5000, true), 0, 0},
        {"comments are skipped unread", hostile::png(1, 1, false, 100, 7'900'000), 1, 1},
        {"a JPEG through its loader", hostile::progressiveJpeg(100, 100, 1), 100, 100},
        {"a JPEG too large to decode even at an eighth", hostile::progressiveJpeg(65000, 65000, 1), 0, 0},
        {"text", "Contract de închiriere\n", 0, 0},
        {"nothing", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TemporaryFile file(c.bytes);
        const Pixbuf pixbuf(decodePreviewImage(file.fd(), 920, 720));
        if (c.width == 0) {
            EXPECT_EQ(pixbuf, nullptr);
            continue;
        }
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.height);
        if (c.width == 64) {
            EXPECT_EQ(topAndBottom(pixbuf.get()), std::make_pair(0, 255));
        }
    }
}

}  // namespace
}  // namespace zel::preview
