/*
 * Builds test files in memory as byte strings, many of them standing for far more pixels, bytes or
 * drawing than they hold. Small writers for big-endian numbers and DEFLATE bits come first.
 * pdfStream wraps bytes as a stream object, and pdf numbers the objects and writes the
 * cross-reference table; the PDF builders put images, forms or text through them. The remaining
 * functions make other image formats and text. Calls share no state, and a compress2 or libpng
 * failure becomes an exception.
 */
#include "gtk/support/hostile_files.h"

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace zel::gtk::hostile {
namespace {

std::string bigEndian32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}
// Only the low 16 bits are kept, so lengths and sizes passed here must not exceed 65535.
std::string bigEndian16(unsigned value) { return {char(value >> 8), char(value)}; }

// Bits of a DEFLATE stream, first bit in the lowest place of each byte.
class BitWriter {
public:
    std::string bytes;

    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // A Huffman code goes most significant bit first.
    void code(std::uint32_t value, int length) {
        // code(2, 2) sends 1 then 0, while bits(2, 2) sends 0 then 1.
        for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
    }

private:
    void bit(unsigned value) {
        // A byte is started only when its first bit arrives, so the unused high bits of the last
        // one stay zero.
        if (used_ == 0) bytes.push_back('\0');
        if (value) bytes.back() = char(bytes.back() | (1 << used_));
        used_ = (used_ + 1) % 8;
    }
    int used_ = 0;
};

}  // namespace

std::string deflated(const std::string& bytes) {
    // The worst-case size; compress2 replaces it with the real one, to which the string is then
    // cut.
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  uLong(bytes.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// One dynamic-Huffman block whose codes make a run of zeros cost two bits per 258 bytes: length 258 is the only
// one-bit literal/length code and distance 1 the only distance code, so the run is all zero bits.
std::string deflatedZeros(std::size_t count) {
    BitWriter out;
    out.bits(1, 1);   // the last block
    out.bits(2, 2);   // dynamic codes
    out.bits(29, 5);  // 286 literal/length codes
    out.bits(0, 5);   // 1 distance code
    out.bits(14, 4);  // 18 code length codes, in the format's order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    // Only 18, 2 and 1 get a code, at positions 2, 15 and 17 of that order. The nineteenth length,
    // for 15, is left out and counts as zero.
    const int codeLengthLengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int length : codeLengthLengths) out.bits(std::uint32_t(length), 3);
    // Code length codes: 18 is "0", 1 is "10", 2 is "11".
    auto zeros = [&](int run) {  // 11 to 138 zero lengths
        out.code(0, 1);
        // The run is stored as its distance from 11 in seven bits: 138 becomes 127, the largest
        // that fits.
        out.bits(std::uint32_t(run - 11), 7);
    };
    out.code(3, 2);  // literal 0: length 2
    zeros(138);
    zeros(117);      // literals 1 to 255: none
    out.code(3, 2);  // end of block: length 2
    zeros(28);       // lengths 257 to 284: none
    out.code(2, 2);  // length 258 (285): length 1
    out.code(2, 2);  // distance 1: length 1
    // Literal/length codes: 285 is "0", literal 0 is "10", end of block "11"; distance 1 is "0".
    if (count > 0) out.code(2, 2);
    // The first zero goes out as a literal, since a match at distance 1 needs a byte before it. Of
    // 600 zeros 599 are left: two matches cover 516, and 83 literals the rest.
    std::size_t left = count > 0 ? count - 1 : 0;
    for (; left >= 258; left -= 258) out.code(0, 2);
    for (; left > 0; --left) out.code(2, 2);
    out.code(3, 2);
    // The zlib frame around it; the checksum of zeros is known without reading them.
    const std::uint32_t adler = (std::uint32_t(count % 65521) << 16) | 1;
    // Adler-32's low half starts at 1 and zeros leave it there; the high half adds the low one for
    // each byte, which gives count modulo 65521.
    return std::string("\x78\x01", 2) + out.bytes + bigEndian32(adler);
}

std::string pdfStream(const std::string& entries, const std::string& bytes) {
    return "<< " + entries + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
}

std::string pdf(const std::vector<PdfPage>& pages, const std::vector<std::string>& objects) {
    const int count = int(pages.size());
    // Objects 1 and 2 are the catalog and the page tree, then each page takes two numbers, for
    // itself and its contents. Two pages use 3 to 6, so the extra objects start at 7.
    const int firstExtra = 3 + 2 * count;
    std::string kids, names;
    for (int i = 0; i < count; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    for (std::size_t i = 0; i < objects.size(); ++i)
        names += "/X" + std::to_string(i) + " " + std::to_string(firstExtra + int(i)) + " 0 R ";
    // A body's index plus one is its object number, so the order of insertion must match the
    // references already written into kids and names.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"};
    for (int i = 0; i < count; ++i) {
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pages[i].width) + " " +
                         std::to_string(pages[i].height) + "] /Contents " + std::to_string(4 + 2 * i) +
                         " 0 R /Resources << /XObject << " + names +
                         ">> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        bodies.push_back(pdfStream("", pages[i].content));
    }
    bodies.insert(bodies.end(), objects.begin(), objects.end());
    std::string out = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t table = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    char line[24];
    for (std::size_t offset : offsets) {
        // Each entry must be exactly 20 bytes, including the space before the line break, because
        // readers find entries by position.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(table) + "\n%%EOF\n";
    return out;
}

namespace {

// PDF draws an image into the unit square, so the matrix stretches it over the whole page.
std::string imagePage(const std::string& image) {
    return pdf({{612, 792, "q 612 0 0 792 0 0 cm /X0 Do Q"}}, {image});
}

}  // namespace

// The image needs 900,000,000 bytes and the stream inflates to 30,000 more, yet at two bits per
// 258 bytes it takes only about 872 kB.
std::string pdfWithHugeImage() {
    return imagePage(pdfStream("/Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8 /Filter /FlateDecode",
                               deflatedZeros(30000ULL * 30000ULL + 30000)));
}

// A thousand draws of 20,000 lines make 20 million strokes on one page. The lines repeat every
// 600, which helps the form compress.
std::string pdfWithFormDrawnManyTimes() {
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += std::to_string(i % 600) + " 0 m " + std::to_string(600 - i % 600) + " 790 l S\n";
    const std::string form = pdfStream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                       deflated(lines));
    std::string content;
    for (int i = 0; i < 1000; ++i) content += "q /X0 Do Q\n";
    return pdf({{612, 792, content}}, {form});
}

std::string pdfWithHugeProgressiveJpeg() {
    return imagePage(pdfStream("/Type /XObject /Subtype /Image /Width 23000 /Height 23000 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8 /Filter /DCTDecode",
                               progressiveJpeg(23000, 23000, 1)));
}

std::string pdfWithHugeJpeg2000() {
    std::string codestream = "\xff\x4f";                                   // start of codestream
    // A segment's length counts its own two bytes but not the marker: 2 + 2 + 8 × 4 + 2 + 3 = 41.
    // It has to change along with the fields.
    codestream += std::string("\xff\x51", 2) + bigEndian16(41) + bigEndian16(0);  // image and tile size
    for (std::uint32_t value : {20000u, 20000u, 0u, 0u, 20000u, 20000u, 0u, 0u}) codestream += bigEndian32(value);
    codestream += bigEndian16(1) + std::string("\x07\x01\x01", 3);          // one 8-bit component
    codestream += std::string("\xff\x52", 2) + bigEndian16(12) +           // coding style: 5 levels, 64 × 64
                  std::string("\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 10);
    codestream += std::string("\xff\x5c", 2) + bigEndian16(19) + "\x40" + std::string(16, '\x40');  // no quantisation
    codestream += std::string("\xff\x90", 2) + bigEndian16(10) + bigEndian16(0) + bigEndian32(0) +
                  std::string("\x00\x01", 2);                               // the one tile, to the end
    // Five levels give six resolutions with one packet each, and a zero byte marks a packet as
    // empty.
    codestream += std::string("\xff\x93", 2) + std::string(6, '\0');        // empty packets
    codestream += "\xff\xd9";
    return imagePage(pdfStream("/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /Filter /JPXDecode",
                               codestream));
}

std::string pdfWithPages(int count, double width, double height) {
    std::vector<PdfPage> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back({width, height, "BT /F1 24 Tf 72 " + std::to_string(int(height) - 72) + " Td (Pagina " +
                                            std::to_string(i + 1) + ") Tj ET 0 0 1 rg 72 72 200 200 re f"});
    return pdf(pages);
}

std::string progressiveJpeg(int width, int height, int scans) {
    std::string jpeg = "\xff\xd8";
    jpeg += std::string("\xff\xdb", 2) + bigEndian16(67) + '\0' + std::string(64, '\x01');  // quantisation
    jpeg += std::string("\xff\xc2", 2) + bigEndian16(11) + '\x08' + bigEndian16(unsigned(height)) +
            bigEndian16(unsigned(width)) + std::string("\x01\x01\x11\x00", 4);  // progressive, one component
    // One-symbol Huffman tables: the code "0" is a zero difference (DC) or the end of a block (AC).
    for (const char* table : {"\x00", "\x10"})
        jpeg += std::string("\xff\xc4", 2) + bigEndian16(20) + table[0] + '\x01' + std::string(15, '\0') + '\0';
    // The first scan carries the DC coefficients, later ones coefficients 1 to 63. Sixteen zero
    // bytes hold 128 one-bit codes, enough for 128 blocks, while a 23000 × 23000 image has 2875 ×
    // 2875.
    for (int scan = 0; scan < scans; ++scan) {
        const bool dc = scan == 0;
        jpeg += std::string("\xff\xda", 2) + bigEndian16(8) + std::string("\x01\x01\x00", 3) + (dc ? '\0' : '\x01') +
                (dc ? '\0' : '\x3f') + '\0' + std::string(16, '\0');
    }
    return jpeg + "\xff\xd9";
}

namespace {

void appendPngBytes(png_structp png, png_bytep data, std::size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::string png(int width, int height, bool interlaced, int textChunks, std::size_t textBytes) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must be set up before the calls that
    // write.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("writing the PNG failed");
    }
    png_set_write_fn(png, &out, appendPngBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 1, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // Compressed comments go in as written chunks, so that libpng's own text limits do not cut them.
    const std::string comment = std::string("Comment") + '\0' + '\0' + deflatedZeros(textBytes);
    // The body is a keyword, its ending zero, compression method 0 and the zlib data. Written
    // here, the chunks fall between the header and the image data.
    for (int i = 0; i < textChunks; ++i)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("zTXt"), reinterpret_cast<png_const_bytep>(comment.data()),
                        comment.size());
    // Adam7 takes seven passes, and libpng is given every full row in each, picking out the pixels
    // itself.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    std::vector<png_byte> row((std::size_t(width) + 7) / 8);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), y < height / 2 ? 0x00 : 0xff);
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Both lengths include their 8-byte headers: a 100-byte image gives 108 for the entry and 116 for
// the file.
std::string icns(const std::string& image) {
    return "icns" + bigEndian32(std::uint32_t(16 + image.size())) + "ic10" + bigEndian32(std::uint32_t(8 + image.size())) +
           image;
}

std::string quickTimeImage(const std::string& image) {
    return bigEndian32(std::uint32_t(8 + image.size())) + "idat" + image;
}

std::string svgWithRects(int rects) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">\n";
    for (int i = 0; i < rects; ++i) svg += "<rect width=\"1\" height=\"1\"/>\n";
    return svg + "</svg>\n";
}

// Whole phrases of 30 bytes are added, so no letter is cut and the result may run over: asking for
// 100 gives 120.
std::string mixedDirectionLine(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "contract \xd7\x97\xd7\x95\xd7\x96\xd7\x94 2024 \xd8\xb9\xd9\x82\xd8\xaf ";
    return text;
}

std::string lettersWithMarks(std::size_t bytes, int marks) {
    std::string text;
    // A letter and its marks take 1 + 2 × marks bytes and stay together: with 3 marks, asking for
    // 10 bytes gives 14.
    while (text.size() < bytes) {
        text += 'a';
        for (int i = 0; i < marks; ++i) text += "\xcc\x81";  // U+0301
    }
    return text;
}

}  // namespace zel::gtk::hostile
