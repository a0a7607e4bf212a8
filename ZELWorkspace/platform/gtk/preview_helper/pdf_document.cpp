/*
 * Opens a PDF from a descriptor and renders single pages onto new cairo surfaces. The constructor
 * loads the document once; later calls fetch the page they need and drop it before returning. When
 * opening fails the document stays null, and the methods then report no pages, no size and no
 * drawing.
 */
#include "platform/gtk/preview_helper/pdf_document.h"

#include "platform/gtk/preview_helper/protocol.h"

#include <poppler.h>

#include <unistd.h>

#include <cmath>

namespace zel::preview {
namespace {

// Releases the page on every way out of a method, early returns included.
struct PageRef {
    PopplerPage* page;
    ~PageRef() {
        if (page) g_object_unref(page);
    }
};

}  // namespace

PdfDocument::PdfDocument(int fd) {
    // The library takes the descriptor it is given and closes it with the document.
    const int own = ::dup(fd);
    if (own < 0) return;
    ::lseek(own, 0, SEEK_SET);
    GError* error = nullptr;
    document_ = poppler_document_new_from_fd(own, nullptr, &error);
    if (error) g_error_free(error);
    if (!document_) ::close(own);
}

PdfDocument::~PdfDocument() {
    if (document_) g_object_unref(document_);
}

int PdfDocument::pageCount() const { return document_ ? poppler_document_get_n_pages(document_) : 0; }

// The outputs may be written even when the result is false, for a size that is not finite or not
// positive.
bool PdfDocument::pageSize(int page, double& width, double& height) const {
    if (!document_ || page < 0 || page >= pageCount()) return false;
    PageRef held{poppler_document_get_page(document_, page)};
    if (!held.page) return false;
    poppler_page_get_size(held.page, &width, &height);
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t* PdfDocument::draw(int page, int maxWidth, int maxHeight) const {
    if (!document_ || page < 0 || page >= pageCount() || maxWidth <= 0 || maxHeight <= 0) return nullptr;
    PageRef held{poppler_document_get_page(document_, page)};
    if (!held.page) return nullptr;
    double width = 0, height = 0;
    poppler_page_get_size(held.page, &width, &height);
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return nullptr;
    // For 600 × 800 points in a 600 × 400 box, the scale drops from 1.5 to 400 / 800 = 0.5, giving
    // 300 × 400 pixels.
    const PixelSize size = pagePixels(width, height, maxWidth, maxHeight);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    // Cairo reports failure through a surface in an error state, not null, so it is destroyed all
    // the same.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cairo = cairo_create(surface);
    // Painted first, since a page need not draw its own background and would otherwise be left
    // transparent.
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_scale(cairo, size.scale, size.scale);
    poppler_page_render(held.page, cairo);
    cairo_destroy(cairo);
    // Finishes pending drawing before the caller reads the pixels directly.
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace zel::preview
