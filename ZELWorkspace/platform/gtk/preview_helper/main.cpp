// The preview's drawing helper: decodes and draws the one file it was given, under the bounds of confinement.h,
// and answers the window's requests one at a time until the window closes its socket (or ends it).
//
//     DozorurevavZELPreview <parent process id>   with the file at descriptor 3 and the socket at 4

#include "platform/gtk/preview_helper/confinement.h"
#include "platform/gtk/preview_helper/image_decoding.h"
#include "platform/gtk/preview_helper/pdf_document.h"
#include "platform/gtk/preview_helper/protocol.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace zel::preview;

// Fills the whole buffer however the stream splits it, since one recv may bring only part of a
// request. False covers both the other end closing and an error, even midway through a request, so
// the caller never acts on a partly filled one.
bool receive(void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t count = ::recv(channelDescriptor, bytes, size, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= std::size_t(count);
    }
    return true;
}

// The counterpart of `receive`: loops until everything is written. MSG_NOSIGNAL turns a closed
// window into an error return here, where SIGPIPE would otherwise end the process.
bool send(const void* from, std::size_t size) {
    const auto* bytes = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t count = ::send(channelDescriptor, bytes, size, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= std::size_t(count);
    }
    return true;
}

// User and system time added, each cut to whole milliseconds first: 1.2509 s and 0.0305 s give
// 1250 + 30 = 1280.
std::uint64_t processorMilliseconds() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return std::uint64_t(time.tv_sec) * 1000 + std::uint64_t(time.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Premultiplied B, G, R, A, as the window takes them, rows without padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    const std::uint8_t* pixels = nullptr;  // in `storage`, or in the surface drawn
    std::vector<std::uint8_t> storage;

    std::size_t size() const { return std::size_t(width) * height * 4; }
};

// Copies the pixels, so the pixbuf may be released as soon as this returns. Red and blue change
// places and each colour is multiplied by alpha, rounded to nearest: 200 at alpha 128 gives (25600
// + 127) / 255 = 100. Without an alpha channel, 255 leaves the colours as they are.
std::optional<Bitmap> fromPixbuf(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) return std::nullopt;
    Bitmap bitmap{width, height, nullptr, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // Returning moves the vector and keeps its buffer, so this pointer stays good; a copied Bitmap
    // would still point into the original's storage.
    bitmap.pixels = bitmap.storage.data();
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    std::uint8_t* out = bitmap.storage.data();
    for (int y = 0; y < height; ++y) {
        // Source rows may be padded, so each starts from the stride, not where the last one ended.
        const guchar* in = source + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            const unsigned alpha = channels == 4 ? in[3] : 255;
            out[0] = std::uint8_t((in[2] * alpha + 127) / 255);
            out[1] = std::uint8_t((in[1] * alpha + 127) / 255);
            out[2] = std::uint8_t((in[0] * alpha + 127) / 255);
            out[3] = std::uint8_t(alpha);
        }
    }
    return bitmap;
}

// The surface's own pixels, which stay valid while it lives (an ARGB32 row is never padded).
std::optional<Bitmap> fromSurface(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const unsigned char* source = cairo_image_surface_get_data(surface);
    if (!source || cairo_image_surface_get_stride(surface) != width * 4) return std::nullopt;
    return Bitmap{width, height, source, {}};
}

// The header goes first, as its width and height tell the window how many bytes follow; with no
// bitmap they stay 0. The processor time is taken last, so that it includes the work for this
// answer.
bool reply(Answer answer, const std::optional<Bitmap>& bitmap) {
    if (bitmap) {
        answer.width = bitmap->width;
        answer.height = bitmap->height;
    }
    answer.cpuMilliseconds = processorMilliseconds();
    return send(&answer, sizeof answer) && (!bitmap || send(bitmap->pixels, bitmap->size()));
}

// A failed decode or drawing is still answered, with `ok` at 0, and the helper carries on; false
// means the channel failed or the request is unknown, and ends it. The PDF is opened at the first
// request that needs it and kept, so a failed open is not tried again.
bool serve(const Request& request, std::unique_ptr<PdfDocument>& pdf) {
    Answer answer;
    std::optional<Bitmap> bitmap;
    const bool isPdf = request.ask == Ask::pdfPages || request.ask == Ask::pdfPage;
    if (isPdf && !pdf) pdf = std::make_unique<PdfDocument>(fileDescriptor);
    switch (request.ask) {
    case Ask::image:
        if (GdkPixbuf* pixbuf = decodePreviewImage(fileDescriptor, request.maxWidth, request.maxHeight)) {
            bitmap = fromPixbuf(pixbuf);
            g_object_unref(pixbuf);
        }
        break;
    case Ask::pdfPages:
        answer.pages = pdf->pageCount();
        // `pages` may be above 0 while `ok` stays 0, when the first page has no usable size.
        if (answer.pages > 0 && pdf->pageSize(0, answer.pageWidth, answer.pageHeight)) answer.ok = 1;
        break;
    case Ask::pdfPage:
        // Answered inside the case because the bitmap borrows the surface's pixels: the surface
        // may only be destroyed once they are sent.
        if (cairo_surface_t* surface = pdf->draw(request.page, request.maxWidth, request.maxHeight)) {
            pdf->pageSize(request.page, answer.pageWidth, answer.pageHeight);
            bitmap = fromSurface(surface);
            if (bitmap) answer.ok = 1;
            const bool sent = reply(answer, bitmap);
            cairo_surface_destroy(surface);
            return sent;
        }
        break;
    default:
        return false;
    }
    if (bitmap) answer.ok = 1;
    return reply(answer, bitmap);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    // The argument must be a number to its last character and above 1; only then is `confine`
    // called, and it must succeed before any request is read, as decoding starts from there.
    if (!end || *end != '\0' || parent <= 1 || !confine(pid_t(parent))) return 3;
    std::unique_ptr<PdfDocument> pdf;
    Request request;
    while (receive(&request, sizeof request)) {
        if (!serve(request, pdf)) return 4;
        // What a drawing needed goes back to the system before the next one.
        ::malloc_trim(0);
    }
    return 0;
}
