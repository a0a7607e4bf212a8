#include "platform/gtk/preview_image.h"

#include "platform/gtk/gobject_ptr.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::gtk {
namespace {

struct Fit {
    int width = 0;
    int height = 0;
};

Fit fitted(int width, int height, int maxWidth, int maxHeight) {
    double scale = std::min({1.0, double(maxWidth) / width, double(maxHeight) / height});
    const double pixels = double(width) * height * scale * scale;
    if (pixels > double(largestPreviewPixels)) scale *= std::sqrt(double(largestPreviewPixels) / pixels);
    return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What a PNG decode works with, on the heap: libpng reports errors by a long jump back into decodePng, which
// must find everything it frees there unchanged and nothing of its own to destroy.
struct PngDecode {
    std::unique_ptr<std::FILE, FileCloser> file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    GdkPixbuf* result = nullptr;
    std::vector<png_byte> row;
    std::vector<std::uint64_t> sums;   // per output column and channel, of the source rows of one output row
    std::vector<std::uint32_t> counts;
    std::vector<int> column;           // the output column of each source column
    int outputRow = 0;

    ~PngDecode() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (result) g_object_unref(result);
    }

    void flush() {
        guchar* out = gdk_pixbuf_get_pixels(result) + std::size_t(outputRow) * gdk_pixbuf_get_rowstride(result);
        for (std::size_t x = 0; x < counts.size(); ++x) {
            const std::uint32_t n = std::max<std::uint32_t>(1, counts[x]);
            for (std::size_t c = 0; c < 4; ++c) out[x * 4 + c] = guchar(sums[x * 4 + c] / n);
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    }

    void read(Fit target, GCancellable* cancellable) {
        png_init_io(png, file.get());
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_error(png, "interlaced");
        // Everything becomes 8-bit RGBA.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected row layout");

        result = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, target.width, target.height);
        if (!result) png_error(png, "no memory");
        row.resize(std::size_t(width) * 4);
        sums.assign(std::size_t(target.width) * 4, 0);
        counts.assign(std::size_t(target.width), 0);
        column.resize(width);
        for (png_uint_32 x = 0; x < width; ++x) column[x] = int(std::uint64_t(x) * target.width / width);

        for (png_uint_32 y = 0; y < height; ++y) {
            if (cancellable && (y & 63) == 0 && g_cancellable_is_cancelled(cancellable)) png_error(png, "cancelled");
            png_read_row(png, row.data(), nullptr);
            const int targetRow = int(std::uint64_t(y) * target.height / height);
            if (targetRow != outputRow) {
                flush();
                outputRow = targetRow;
            }
            for (png_uint_32 x = 0; x < width; ++x) {
                std::uint64_t* sum = &sums[std::size_t(column[x]) * 4];
                const png_byte* source = &row[std::size_t(x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += source[c];
                ++counts[column[x]];
            }
        }
        flush();
    }
};

// A PNG read row by row and averaged down into the output as it goes: memory is one source row and the output,
// whatever the image's own size. Interlaced images need the whole image and are refused here.
GdkPixbuf* decodePng(const std::filesystem::path& path, Fit target, GCancellable* cancellable) {
    const auto decode = std::make_unique<PngDecode>();
    decode->file.reset(std::fopen(path.c_str(), "rb"));
    if (!decode->file) return nullptr;
    decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!decode->png) return nullptr;
    decode->info = png_create_info_struct(decode->png);
    if (!decode->info) return nullptr;
    if (setjmp(png_jmpbuf(decode->png))) return nullptr;  // the decode's destructor frees what was made
    decode->read(target, cancellable);
    return std::exchange(decode->result, nullptr);
}

}  // namespace

bool isPreviewImage(const std::filesystem::path& file) {
    int width = 0, height = 0;
    return gdk_pixbuf_get_file_info(file.c_str(), &width, &height) && width > 0 && height > 0;
}

GdkPixbuf* decodePreviewImage(const std::filesystem::path& file, int maxWidth, int maxHeight,
                              GCancellable* cancellable) {
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    if (!format || width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return nullptr;
    const Fit target = fitted(width, height, maxWidth, maxHeight);
    GCharPtr name(gdk_pixbuf_format_get_name(format));
    const std::string_view kind = name.get() ? name.get() : "";
    if (kind == "png") return decodePng(file, target, cancellable);

    // Other formats are decoded by their loader at the size asked for; a JPEG loader decodes at up to an eighth
    // of its size directly, the others decode whole first, so those are bounded by their own size.
    const double reduction = kind == "jpeg" ? 64.0 : 1.0;
    if (double(width) * height > double(largestDecodedPixels) * reduction) return nullptr;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file.c_str(), target.width, target.height, TRUE, &error);
    if (error) g_error_free(error);
    if (pixbuf && (gdk_pixbuf_get_width(pixbuf) > target.width || gdk_pixbuf_get_height(pixbuf) > target.height)) {
        g_object_unref(pixbuf);
        return nullptr;
    }
    return pixbuf;
}

}  // namespace zel::gtk
