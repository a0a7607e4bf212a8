#pragma once
// A PDF in the drawing helper: opened from the descriptor once, then drawn a page at a time as the window asks.

#include <cairo.h>

#include <memory>

typedef struct _PopplerDocument PopplerDocument;

namespace zel::preview {

class PdfDocument {
public:
    // Opens the PDF in the file open at `fd` (the descriptor stays the caller's); `valid()` tells whether it could.
    explicit PdfDocument(int fd);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    bool valid() const noexcept { return document_ != nullptr; }
    int pageCount() const;
    // The page's size in points; false when there is no such page.
    bool pageSize(int page, double& width, double& height) const;
    // The page on white at pageScale pixels a point (less when it would take more than largestPagePixels),
    // fitted into `maxWidth` × `maxHeight`; null when there is no such page or no memory for it.
    cairo_surface_t* draw(int page, int maxWidth, int maxHeight) const;

private:
    PopplerDocument* document_ = nullptr;
};

}  // namespace zel::preview
