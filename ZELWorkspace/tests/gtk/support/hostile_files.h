#pragma once
// Files made to hurt a previewer, generated small: each says it is far larger, or far more work, than its
// bytes. And a few ordinary ones to show what must still work.

#include <string>
#include <vector>

namespace zel::gtk::hostile {

// A PDF whose pages each hold the given content stream, with optional extra objects (numbered from 100 and
// named /X0, /X1… in every page's resources).
struct PdfPage {
    double width = 612, height = 792;
    std::string content;
};
std::string pdf(const std::vector<PdfPage>& pages, const std::vector<std::string>& objects = {});

// An image object of a PDF: the dictionary entries (without << >>) and the stream's bytes.
std::string pdfStream(const std::string& entries, const std::string& bytes);

std::string deflated(const std::string& bytes);
// `count` zero bytes, deflated without holding them all at once.
std::string deflatedZeros(std::size_t count);

// One page showing a 30000 × 30000 grey image whose data is deflated zeros.
std::string pdfWithHugeImage();
// One page drawing a form of 20,000 lines a thousand times.
std::string pdfWithFormDrawnManyTimes();
// One page showing a progressive JPEG that says it is 23000 × 23000.
std::string pdfWithHugeProgressiveJpeg();
// One page showing a JPEG 2000 image that says it is 20000 × 20000, in a few hundred bytes.
std::string pdfWithHugeJpeg2000();
// `count` pages of the given size, each with a line of text.
std::string pdfWithPages(int count, double width, double height);

// A progressive greyscale JPEG with the given size in its header and (nearly) no data, with `scans` scans.
std::string progressiveJpeg(int width, int height, int scans);
// A PNG: 1 bit grey, top half black and bottom half white, optionally interlaced, with `textChunks` compressed
// comments of `textBytes` each before the image data.
std::string png(int width, int height, bool interlaced = false, int textChunks = 0, std::size_t textBytes = 0);
// An icon file and a QuickTime image holding the given PNG.
std::string icns(const std::string& png);
std::string quickTimeImage(const std::string& png);
// An SVG of `rects` rectangles.
std::string svgWithRects(int rects);

// One line of text alternating left-to-right and right-to-left words, of about `bytes` bytes.
std::string mixedDirectionLine(std::size_t bytes);
// Letters each carrying `marks` combining marks, about `bytes` bytes in all, without line breaks.
std::string lettersWithMarks(std::size_t bytes, int marks);

}  // namespace zel::gtk::hostile
