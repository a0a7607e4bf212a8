#include "platform/gtk/preview_helper/image_decoding.h"

#include "platform/gtk/preview_helper/protocol.h"

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::preview {
namespace {

struct Fit {
    int width = 0;
    int height = 0;
};

Fit fitted(int width, int height, int maxWidth, int maxHeight) {
    double scale = std::min({1.0, double(maxWidth) / width, double(maxHeight) / height});
    const double pixels = double(width) * height * scale * scale;
    if (pixels > double(largestImagePixels)) scale *= std::sqrt(double(largestImagePixels) / pixels);
    return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

// Reads the file at its own offset, so that nothing else reading the descriptor can move it.
struct FileReader {
    int fd = -1;
    off_t offset = 0;

    // Up to `size` bytes; 0 at the end, -1 on an error.
    ssize_t read(void* into, std::size_t size) {
        ssize_t count;
        do {
            count = ::pread(fd, into, size, offset);
        } while (count < 0 && errno == EINTR);
        if (count > 0) offset += count;
        return count;
    }
};

void readPngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* reader = static_cast<FileReader*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t count = reader->read(data, length);
        if (count <= 0) png_error(png, "the file ended");
        data += count;
        length -= std::size_t(count);
    }
}

// What a PNG decode works with, on the heap: libpng reports errors by a long jump back into decodePng, which
// must find everything it frees there unchanged and nothing of its own to destroy.
struct PngDecode {
    FileReader reader;
    png_structp png = nullptr;
    png_infop info = nullptr;
    GdkPixbuf* result = nullptr;
    bool interlaced = false;
    std::vector<png_byte> row;
    std::vector<std::uint64_t> sums;   // per output column and channel, of the source rows of one output row
    std::vector<std::uint32_t> counts;
    std::vector<int> column;           // the output column of each source column
    int channels = 0;                  // grey, grey and alpha, RGB or RGBA, 8 bits each
    int outputRow = 0;

    ~PngDecode() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (result) g_object_unref(result);
    }

    // Writes the averages of the source rows gathered so far as one output row, grey widened to RGB.
    void flush() {
        guchar* out = gdk_pixbuf_get_pixels(result) + std::size_t(outputRow) * gdk_pixbuf_get_rowstride(result);
        for (std::size_t x = 0; x < counts.size(); ++x, out += 4) {
            const std::uint32_t n = std::max<std::uint32_t>(1, counts[x]);
            const std::uint64_t* sum = &sums[x * channels];
            guchar value[4] = {};
            for (int c = 0; c < channels; ++c) value[c] = guchar(sum[c] / n);
            const bool grey = channels < 3;
            out[0] = value[0];
            out[1] = grey ? value[0] : value[1];
            out[2] = grey ? value[0] : value[2];
            out[3] = channels == 2 ? value[1] : channels == 4 ? value[3] : 0xff;
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    }

    void read(int maxWidth, int maxHeight) {
        png_set_read_fn(png, &reader, readPngBytes);
        // Texts and colour profiles are not shown: skipped unread, however many or large they are.
        static const png_byte skipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 6);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        // An interlaced image needs itself whole: it goes to the loader, within its bound.
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            interlaced = true;
            png_error(png, "interlaced");
        }
        const Fit target = fitted(int(std::min<png_uint_32>(width, INT32_MAX)),
                                  int(std::min<png_uint_32>(height, INT32_MAX)), maxWidth, maxHeight);
        // Everything becomes 8 bits a channel; grey stays grey until it is written, which is four times less
        // to add up than RGBA.
        png_set_expand(png);
        png_set_strip_16(png);
        png_read_update_info(png, info);
        channels = png_get_channels(png, info);
        if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != std::size_t(width) * channels)
            png_error(png, "unexpected row layout");

        result = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, target.width, target.height);
        if (!result) png_error(png, "no memory");
        row.resize(std::size_t(width) * channels);
        sums.assign(std::size_t(target.width) * channels, 0);
        counts.assign(std::size_t(target.width), 0);
        column.resize(width);
        for (png_uint_32 x = 0; x < width; ++x) column[x] = int(std::uint64_t(x) * target.width / width);

        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            const int targetRow = int(std::uint64_t(y) * target.height / height);
            if (targetRow != outputRow) {
                flush();
                outputRow = targetRow;
            }
            const png_byte* source = row.data();
            for (png_uint_32 x = 0; x < width; ++x, source += channels) {
                std::uint64_t* sum = &sums[std::size_t(column[x]) * channels];
                for (int c = 0; c < channels; ++c) sum[c] += source[c];
                ++counts[column[x]];
            }
        }
        flush();
    }
};

// A non-interlaced PNG read row by row and averaged down into the output as it goes: memory is one source row
// and the output, whatever the image's own size. `interlaced` tells an image this cannot read.
GdkPixbuf* decodePng(int fd, int maxWidth, int maxHeight, bool& interlaced) {
    const auto decode = std::make_unique<PngDecode>();
    decode->reader.fd = fd;
    decode->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!decode->png) return nullptr;
    decode->info = png_create_info_struct(decode->png);
    if (!decode->info) return nullptr;
    if (setjmp(png_jmpbuf(decode->png))) {  // the decode's destructor frees what was made
        interlaced = decode->interlaced;
        return nullptr;
    }
    decode->read(maxWidth, maxHeight);
    return std::exchange(decode->result, nullptr);
}

bool isPng(int fd) {
    png_byte signature[8];
    FileReader reader{fd, 0};
    return reader.read(signature, sizeof signature) == ssize_t(sizeof signature) &&
           png_sig_cmp(signature, 0, sizeof signature) == 0;
}

struct LoaderBounds {
    int maxWidth = 0;
    int maxHeight = 0;
    Fit target;
    bool refused = false;
};

// The loader tells the image's size before it decodes the pixels: the output size is set here, or the image
// refused when it would be decoded whole beyond the bound.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* bounds = static_cast<LoaderBounds*>(data);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    std::unique_ptr<gchar, decltype(&g_free)> name(format ? gdk_pixbuf_format_get_name(format) : nullptr, &g_free);
    const double reduction = name && std::string_view(name.get()) == "jpeg" ? 64.0 : 1.0;
    if (width <= 0 || height <= 0 || double(width) * height > double(largestDecodedPixels) * reduction) {
        bounds->refused = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
        return;
    }
    bounds->target = fitted(width, height, bounds->maxWidth, bounds->maxHeight);
    gdk_pixbuf_loader_set_size(loader, bounds->target.width, bounds->target.height);
}

GdkPixbuf* decodeWithLoader(int fd, int maxWidth, int maxHeight) {
    LoaderBounds bounds{maxWidth, maxHeight};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &bounds);
    FileReader reader{fd, 0};
    std::vector<guchar> chunk(64 * 1024);
    bool failed = false;
    while (!failed && !bounds.refused) {
        const ssize_t count = reader.read(chunk.data(), chunk.size());
        if (count == 0) break;
        failed = count < 0 || !gdk_pixbuf_loader_write(loader, chunk.data(), gsize(count), nullptr);
    }
    failed = !gdk_pixbuf_loader_close(loader, nullptr) || failed;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf && !failed && !bounds.refused && bounds.target.width > 0 &&
        gdk_pixbuf_get_width(pixbuf) <= bounds.target.width && gdk_pixbuf_get_height(pixbuf) <= bounds.target.height)
        g_object_ref(pixbuf);
    else
        pixbuf = nullptr;
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

GdkPixbuf* decodePreviewImage(int fd, int maxWidth, int maxHeight) {
    if (maxWidth <= 0 || maxHeight <= 0) return nullptr;
    if (isPng(fd)) {
        bool interlaced = false;
        if (GdkPixbuf* pixbuf = decodePng(fd, maxWidth, maxHeight, interlaced)) return pixbuf;
        if (!interlaced) return nullptr;
    }
    return decodeWithLoader(fd, maxWidth, maxHeight);
}

}  // namespace zel::preview
