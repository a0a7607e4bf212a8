#pragma once
// What a preview window and its drawing helper say to each other. The helper is a process of the program's own
// (started from the bundle beside the executable) that decodes and draws the previewed file under limits it
// cannot leave; the window only ever receives bitmaps no larger than it asked for.
//
// The helper gets the file as an open descriptor and a stream socket to the window, at fixed numbers. The
// window sends one request at a time and waits for its answer: a fixed-size `Answer`, followed, when it holds
// a bitmap, by width × height × 4 bytes of premultiplied B, G, R, A (cairo's ARGB32 on a little-endian machine),
// rows without padding. Both ends are built from the same sources, so the structures travel as they are.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel::preview {

inline constexpr int fileDescriptor = 3;     // the previewed file, read-only
inline constexpr int channelDescriptor = 4;  // the socket to the window

enum class Ask : std::uint32_t {
    image = 1,     // the image fitted into the box, never enlarged
    pdfPages = 2,  // the number of pages and the first page's size in points; no bitmap
    pdfPage = 3,   // one page, at pageScale pixels a point, fitted into the box
};

struct Request {
    Ask ask = Ask::image;
    std::int32_t page = 0;  // pdfPage: from 0
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
};

struct Answer {
    std::uint32_t ok = 0;
    std::int32_t width = 0;   // of the bitmap that follows; 0 when none does
    std::int32_t height = 0;
    std::int32_t pages = 0;   // pdfPages
    double pageWidth = 0;     // pdfPages: the first page; pdfPage: this page; in points
    double pageHeight = 0;
    std::uint64_t cpuMilliseconds = 0;  // the helper's own processor time so far
};

static_assert(sizeof(Request) == 16 && sizeof(Answer) == 40, "the two ends share these layouts");

// PDF pages are drawn at 1.5 pixels a point, smaller when a page would take more than largestPagePixels.
inline constexpr double pageScale = 1.5;
inline constexpr double largestPagePixels = 8.5e6;
// No bitmap is larger than this on either side, whatever the box.
inline constexpr int largestSide = 16384;

struct PixelSize {
    int width = 0;
    int height = 0;
    double scale = 0;  // pixels a point
};

// The size a page of `width` × `height` points is drawn at, within `maxWidth` × `maxHeight`.
inline PixelSize pagePixels(double width, double height, int maxWidth = largestSide, int maxHeight = largestSide) {
    double scale = pageScale;
    if (width * height * scale * scale > largestPagePixels) scale = std::sqrt(largestPagePixels / (width * height));
    const int boxWidth = std::clamp(maxWidth, 1, largestSide);
    const int boxHeight = std::clamp(maxHeight, 1, largestSide);
    scale = std::min({scale, boxWidth / width, boxHeight / height});
    return {std::clamp(static_cast<int>(width * scale), 1, boxWidth),
            std::clamp(static_cast<int>(height * scale), 1, boxHeight), scale};
}
// Images are decoded to at most this many pixels (2048 × 2048).
inline constexpr long long largestImagePixels = 2048LL * 2048LL;

}  // namespace zel::preview
