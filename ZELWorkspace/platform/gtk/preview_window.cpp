#include "platform/gtk/preview_window.h"

#include "platform/file_descriptor.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/preview_pages.h"
#include "platform/gtk/preview_process.h"
#include "platform/gtk/preview_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

namespace zel::gtk {
namespace {

constexpr int windowWidth = 920;
constexpr int windowHeight = 720;
constexpr int minimumWidth = 480;
constexpr int minimumHeight = 360;
constexpr std::size_t sniffedBytes = 4096;  // what the desktop looks at to tell a file's type

struct Preview {
    std::filesystem::path file;
    std::filesystem::path folder;
    std::string name;
    std::function<void(WindowRef)> save;
    std::function<void(const std::filesystem::path&, WindowRef)> openElsewhere;
    GtkWindow* window = nullptr;
    GtkWidget* layout = nullptr;   // the content first, then the separator and the buttons
    GtkWidget* content = nullptr;
    std::string contentType;
    // Images and PDFs are drawn by a helper process; the window only shows what it hands back.
    std::unique_ptr<PreviewProcess> process;
    std::unique_ptr<PreviewPages> pages;
    guint cardSoon = 0;

    void setContent(GtkWidget* widget) {
        if (content) gtk_box_remove(GTK_BOX(layout), content);
        content = widget;
        gtk_box_prepend(GTK_BOX(layout), content);
    }
    void showCard();
    void stop() {
        if (cardSoon) g_source_remove(cardSoon);
        cardSoon = 0;
        pages.reset();
        process.reset();  // the helper is killed here
    }
};

// Keeps each open preview alive; the window's destruction removes it.
std::list<std::unique_ptr<Preview>>& openPreviews() {
    static std::list<std::unique_ptr<Preview>> previews;
    return previews;
}

// The file open for reading, when it is a regular file; a special file is never waited on.
files::FileDescriptor openRegular(const std::filesystem::path& file) {
    files::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat attributes {};
    if (!fd.valid() || ::fstat(fd.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) return {};
    return fd;
}

// Up to `limit` bytes from the start of the file (a temporary file of the program's own, so the read is short);
// `whole` tells whether that was all of it.
std::string sample(int fd, std::size_t limit, bool& whole) {
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::pread(fd, bytes.data() + filled, bytes.size() - filled, off_t(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += std::size_t(count);
    }
    bytes.resize(filled);
    whole = bytes.size() <= limit;
    if (!whole) bytes.resize(limit);
    return bytes;
}

GtkWidget* scrolled(GtkWidget* child) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_widget_set_hexpand(scroller, TRUE);
    return scroller;
}

// The largest an image can be shown: the largest screen, in device pixels.
preview::PixelSize screenBox() {
    int width = 0, height = 0;
    if (GdkDisplay* display = gdk_display_get_default()) {
        GListModel* monitors = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
            GObjectPtr<GdkMonitor> monitor = adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor.get(), &area);
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor.get()));
            width = std::max(width, area.width * scale);
            height = std::max(height, area.height * scale);
        }
    }
    if (width <= 0 || height <= 0) width = 1920, height = 1200;  // no screen known
    return {std::min(width, preview::largestSide), std::min(height, preview::largestSide), 1};
}

// The picture shows at once, empty; the helper decodes the image at a size that fits the screen.
GtkWidget* imageView(Preview& preview) {
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    const preview::PixelSize box = screenBox();
    preview.process->ask({preview::Ask::image, 0, box.width, box.height},
                         [&preview, picture](std::optional<Drawing> drawing) {
                             if (!drawing || !drawing->ok || !drawing->texture) return preview.showCard();
                             gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(drawing->texture.get()));
                         });
    return scrolled(picture);
}

GtkWidget* textView(const std::string& text) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 12);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 12);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.data(),
                             static_cast<int>(text.size()));
    return scrolled(view);
}

// Icon, name, type and size of a file that has no preview of its own.
GtkWidget* cardView(const std::filesystem::path& file, const std::string& name, const char* contentType) {
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(card, TRUE);
    GObjectPtr<GIcon> icon = adopt(g_content_type_get_icon(contentType));
    GtkWidget* image = gtk_image_new_from_gicon(icon.get());
    gtk_image_set_pixel_size(GTK_IMAGE(image), 96);
    gtk_box_append(GTK_BOX(card), image);
    GtkWidget* title = gtk_label_new(name.c_str());
    gtk_widget_add_css_class(title, "title-2");
    gtk_box_append(GTK_BOX(card), title);
    GCharPtr description{g_content_type_get_description(contentType)};
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    GCharPtr size{g_format_size(error ? 0 : bytes)};
    const std::string details = std::string(description ? description.get() : contentType) + " · " + size.get();
    GtkWidget* subtitle = gtk_label_new(details.c_str());
    gtk_widget_add_css_class(subtitle, "dim-label");
    gtk_box_append(GTK_BOX(card), subtitle);
    return card;
}

void Preview::showCard() {
    // Often asked from inside an answer of the helper, which must not be destroyed under it: done from the loop.
    if (cardSoon) return;
    cardSoon = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* preview = static_cast<Preview*>(data);
            preview->cardSoon = 0;
            preview->pages.reset();
            preview->process.reset();
            preview->setContent(cardView(preview->file, preview->name, preview->contentType.c_str()));
            return G_SOURCE_REMOVE;
        },
        this);
}

// What the file is decides how it is shown: by its name and first bytes, as the desktop judges it. Images and
// PDFs go to the helper; text of at most largestPreviewText is shown cut into pieces that lay out quickly;
// anything else, and anything the helper cannot show, is a card.
GtkWidget* contentFor(Preview& preview) {
    files::FileDescriptor fd = openRegular(preview.file);
    bool whole = false;
    const std::string head = fd.valid() ? sample(fd.get(), sniffedBytes, whole) : std::string();
    gboolean uncertain = FALSE;
    GCharPtr type{g_content_type_guess(preview.file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                       head.size(), &uncertain)};
    preview.contentType = type ? type.get() : "application/octet-stream";
    GCharPtr mime{g_content_type_get_mime_type(preview.contentType.c_str())};
    const std::string kind = mime ? mime.get() : "";

    const bool image = kind.rfind("image/", 0) == 0;
    if (fd.valid() && (image || kind == "application/pdf")) {
        preview.process = std::make_unique<PreviewProcess>(std::move(fd));
        if (image) return imageView(preview);
        preview.pages = std::make_unique<PreviewPages>(*preview.process, [&preview] { preview.showCard(); });
        return preview.pages->widget();
    }
    if (fd.valid() && g_content_type_is_a(preview.contentType.c_str(), "text/plain")) {
        const std::string text = sample(fd.get(), largestPreviewText, whole);
        if (whole && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return textView(boundedPreviewText(text));
    }
    return cardView(preview.file, preview.name, preview.contentType.c_str());
}

GtkWidget* button(const char* title, std::function<void()> action) {
    GtkWidget* widget = gtk_button_new_with_label(title);
    Signal<void, GtkButton*>::connect(widget, "clicked", [action = std::move(action)](GtkButton*) { action(); });
    return widget;
}

}  // namespace

bool showPreviewWindow(GtkApplication* application, const std::filesystem::path& file, const std::string& name,
                       const std::filesystem::path& folder, std::function<void(WindowRef window)> save,
                       std::function<void(const std::filesystem::path& file, WindowRef window)> openElsewhere) {
    if (!openRegular(file).valid()) return false;

    auto preview = std::make_unique<Preview>();
    Preview* self = preview.get();
    self->file = file;
    self->folder = folder;
    self->name = name;
    self->save = std::move(save);
    self->openElsewhere = std::move(openElsewhere);

    GtkWidget* window = gtk_application_window_new(application);
    self->window = GTK_WINDOW(window);
    gtk_window_set_title(GTK_WINDOW(window), name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), windowWidth, windowHeight);
    gtk_widget_set_size_request(window, minimumWidth, minimumHeight);

    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    self->layout = layout;
    gtk_box_append(GTK_BOX(layout), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);
    gtk_widget_set_margin_start(buttons, 16);
    gtk_widget_set_margin_top(buttons, 10);
    gtk_widget_set_margin_bottom(buttons, 12);
    gtk_box_append(GTK_BOX(buttons), button("Salvează o copie…", [self] {
                       try {
                           self->save(WindowRef{self->window});
                       } catch (const std::exception& failure) {
                           std::fprintf(stderr, "ZEL preview: %s\n", failure.what());
                       }
                   }));
    gtk_box_append(GTK_BOX(buttons), button("Deschide în altă aplicație", [self] {
                       try {
                           if (self->openElsewhere) self->openElsewhere(self->file, WindowRef{self->window});
                       } catch (const std::exception& failure) {
                           std::fprintf(stderr, "ZEL preview: %s\n", failure.what());
                       }
                   }));
    gtk_box_append(GTK_BOX(layout), buttons);
    self->setContent(contentFor(*self));
    gtk_window_set_child(GTK_WINDOW(window), layout);

    // Closing destroys the window; the helper is killed, the preview's folder goes, and then the preview itself.
    Signal<void, GtkWidget*>::connect(window, "destroy", [self](GtkWidget*) {
        self->stop();
        std::error_code ignored;
        std::filesystem::remove_all(self->folder, ignored);
        auto& previews = openPreviews();
        previews.remove_if([self](const std::unique_ptr<Preview>& open) { return open.get() == self; });
    });
    openPreviews().push_back(std::move(preview));
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

std::size_t openPreviewCount() { return openPreviews().size(); }

void closeAllPreviews() {
    // Each destruction removes its preview from the list, so the windows are collected first.
    std::vector<GtkWindow*> windows;
    for (const auto& preview : openPreviews()) windows.push_back(preview->window);
    for (GtkWindow* window : windows) gtk_window_destroy(window);
}

}  // namespace zel::gtk
