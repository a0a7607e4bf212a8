// PDF pages in the drawing helper: counted, measured and drawn at 1.5 pixels a point, within the pixel bound
// and the box, whatever size the page says it is.

#include "gtk/preview_helper/temporary_file.h"
#include "gtk/support/hostile_files.h"
#include "platform/gtk/preview_helper/pdf_document.h"
#include "platform/gtk/preview_helper/protocol.h"

#include <gtest/gtest.h>

namespace zel::preview {
namespace {

namespace hostile = gtk::hostile;

TEST(PdfDocumentTest, PagesAreCountedMeasuredAndDrawn) {
    const TemporaryFile file(hostile::pdfWithPages(3, 612, 792));
    const PdfDocument pdf(file.fd());
    ASSERT_TRUE(pdf.valid());
    EXPECT_EQ(pdf.pageCount(), 3);
    double width = 0, height = 0;
    ASSERT_TRUE(pdf.pageSize(2, width, height));
    EXPECT_EQ(width, 612);
    EXPECT_EQ(height, 792);
    EXPECT_FALSE(pdf.pageSize(3, width, height));
    EXPECT_EQ(pdf.draw(3, largestSide, largestSide), nullptr);
    EXPECT_EQ(pdf.draw(-1, largestSide, largestSide), nullptr);

    cairo_surface_t* page = pdf.draw(0, largestSide, largestSide);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(page), 918);
    EXPECT_EQ(cairo_image_surface_get_height(page), 1188);
    // White paper, a blue square drawn on it, and the text in black.
    const int stride = cairo_image_surface_get_stride(page);
    const unsigned char* pixels = cairo_image_surface_get_data(page);
    auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(pixels + y * stride + x * 4); };
    EXPECT_EQ(pixel(5, 5), 0xffffffffu);
    EXPECT_EQ(pixel(200, 1188 - 200), 0xff0000ffu);
    int dark = 0;
    for (int y = 60; y < 120; ++y)
        for (int x = 100; x < 400; ++x) dark += (pixel(x, y) & 0xff) < 100;
    EXPECT_GT(dark, 100);
    cairo_surface_destroy(page);

    // A box smaller than the page scales it down.
    page = pdf.draw(1, 306, 1000);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(page), 306);
    EXPECT_EQ(cairo_image_surface_get_height(page), 396);
    cairo_surface_destroy(page);
}

TEST(PdfDocumentTest, PageSizesStayWithinThePixelBound) {
    struct Case {
        double width, height;
        int pixelWidth, pixelHeight;
    };
    const Case cases[] = {
        {612, 792, 918, 1188},
        {2000, 2000, 2915, 2915},      // 3000 × 3000 would be 9 M pixels
        {14400, 14400, 2915, 2915},
        {100000, 10, 16384, 1},        // as wide as a bitmap may be
        {1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const PixelSize size = pagePixels(c.width, c.height);
        EXPECT_EQ(size.width, c.pixelWidth) << c.width;
        EXPECT_EQ(size.height, c.pixelHeight) << c.width;
        EXPECT_LE(double(size.width) * size.height, largestPagePixels);
    }
    const TemporaryFile file(hostile::pdfWithPages(1, 2000, 2000));
    const PdfDocument pdf(file.fd());
    cairo_surface_t* page = pdf.draw(0, largestSide, largestSide);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(page), 2915);
    cairo_surface_destroy(page);
}

TEST(PdfDocumentTest, WhatIsNoPdfCannotBeOpened) {
    for (const std::string& bytes : {std::string("Contract\n"), std::string(), hostile::png(4, 4)}) {
        const TemporaryFile file(bytes);
        const PdfDocument pdf(file.fd());
        EXPECT_FALSE(pdf.valid());
        EXPECT_EQ(pdf.pageCount(), 0);
        EXPECT_EQ(pdf.draw(0, largestSide, largestSide), nullptr);
    }
}

}  // namespace
}  // namespace zel::preview
