#include "platform/gtk/preview_window.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/preview_image.h"

#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <vector>

namespace zel::gtk {
namespace {

constexpr int windowWidth = 920;
constexpr int windowHeight = 720;
constexpr int minimumWidth = 480;
constexpr int minimumHeight = 360;
constexpr std::size_t largestText = 1024 * 1024;  // more than this is shown as a card
constexpr double pageScale = 1.5;
// A page is drawn at most this large, however large the document says it is (about 2900 × 2900).
constexpr double largestPagePixels = 8.5e6;
// Images are decoded to fit a screen at twice the window's size, not beyond.
constexpr int imageBoxWidth = 2 * 1920;
constexpr int imageBoxHeight = 2 * 1200;

struct Preview {
    std::filesystem::path file;
    std::filesystem::path folder;
    std::function<void(WindowRef)> save;
    std::function<void(const std::filesystem::path&, WindowRef)> openElsewhere;
    GtkWindow* window = nullptr;
    GObjectPtr<GCancellable> loading = adopt(g_cancellable_new());  // work still running for this window
};

// Keeps each open preview alive; the window's destruction removes it.
std::list<std::unique_ptr<Preview>>& openPreviews() {
    static std::list<std::unique_ptr<Preview>> previews;
    return previews;
}

std::string sample(const std::filesystem::path& file, std::size_t limit, bool& whole) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(limit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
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

// The decoded image arrives from a worker thread; the picture may have left its window by then, which is harmless.
void imageDecoded(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), &error));
    GErrorPtr failure(error);
    if (!pixbuf) return;
    GObjectPtr<GdkTexture> texture = adopt(gdk_texture_new_for_pixbuf(pixbuf));
    g_object_unref(pixbuf);
    gtk_picture_set_paintable(GTK_PICTURE(source), GDK_PAINTABLE(texture.get()));
}

void decodeInThread(GTask* task, gpointer, gpointer data, GCancellable* cancellable) {
    const auto* file = static_cast<const std::filesystem::path*>(data);
    if (GdkPixbuf* pixbuf = decodePreviewImage(*file, imageBoxWidth, imageBoxHeight, cancellable))
        g_task_return_pointer(task, pixbuf, g_object_unref);
    else
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the image cannot be shown");
}

// The picture shows at once, empty; the image is decoded on a worker thread at a size that fits.
GtkWidget* imageView(Preview& preview) {
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    GTask* task = g_task_new(picture, preview.loading.get(), imageDecoded, nullptr);
    g_task_set_task_data(task, new std::filesystem::path(preview.file),
                         [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });
    g_task_run_in_thread(task, decodeInThread);
    g_object_unref(task);
    return scrolled(picture);
}

GdkTexture* pageTexture(PopplerPage* page) {
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    double scale = pageScale;
    if (width * height * scale * scale > largestPagePixels) scale = std::sqrt(largestPagePixels / (width * height));
    const int pixelWidth = std::clamp(static_cast<int>(width * scale), 1, 16384);
    const int pixelHeight = std::clamp(static_cast<int>(height * scale), 1, 16384);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_scale(cairo, scale, scale);
    poppler_page_render(page, cairo);
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(stride) * pixelHeight);
    GdkTexture* texture =
        gdk_memory_texture_new(pixelWidth, pixelHeight, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, stride);
    g_bytes_unref(bytes);
    cairo_surface_destroy(surface);
    return texture;
}

// Pages are drawn as they come into view and let go when they leave it: the list makes rows for the visible
// pages only.
void pageBound(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
    auto* document = static_cast<PopplerDocument*>(data);
    auto* number = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
    const int index = std::atoi(gtk_string_object_get_string(number));
    GObjectPtr<PopplerPage> page = adopt(poppler_document_get_page(document, index));
    if (!page) return;
    GObjectPtr<GdkTexture> texture = adopt(pageTexture(page.get()));
    GtkWidget* picture = gtk_list_item_get_child(item);
    gtk_picture_set_paintable(GTK_PICTURE(picture), texture ? GDK_PAINTABLE(texture.get()) : nullptr);
}

void pageUnbound(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    gtk_picture_set_paintable(GTK_PICTURE(gtk_list_item_get_child(item)), nullptr);
}

void pageSetUp(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), FALSE);
    gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(picture, 6);
    gtk_widget_set_margin_bottom(picture, 6);
    gtk_list_item_set_child(item, picture);
    gtk_list_item_set_activatable(item, FALSE);
    gtk_list_item_set_selectable(item, FALSE);
}

GtkWidget* pdfView(const std::filesystem::path& file) {
    GCharPtr uri{g_filename_to_uri(file.c_str(), nullptr, nullptr)};
    if (!uri) return nullptr;
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_file(uri.get(), nullptr, &error);
    GErrorPtr failure(error);
    if (!document) return nullptr;
    GtkStringList* pages = gtk_string_list_new(nullptr);
    const int count = poppler_document_get_n_pages(document);
    for (int index = 0; index < count; ++index) gtk_string_list_append(pages, std::to_string(index).c_str());
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(pageSetUp), nullptr);
    // The factory holds the document for as long as it lives.
    g_signal_connect_data(factory, "bind", G_CALLBACK(pageBound), document,
                          [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
    g_signal_connect(factory, "unbind", G_CALLBACK(pageUnbound), nullptr);
    GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(pages))), factory);
    return scrolled(list);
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

GtkWidget* contentFor(Preview& preview, const std::string& name) {
    const std::filesystem::path& file = preview.file;
    bool whole = false;
    const std::string head = sample(file, largestText, whole);
    gboolean uncertain = FALSE;
    GCharPtr type{g_content_type_guess(file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                       std::min<gsize>(head.size(), 4096), &uncertain)};
    const char* contentType = type ? type.get() : "application/octet-stream";
    GCharPtr mime{g_content_type_get_mime_type(contentType)};
    const std::string kind = mime ? mime.get() : "";

    GtkWidget* view = nullptr;
    if (kind.rfind("image/", 0) == 0 && isPreviewImage(file)) view = imageView(preview);
    else if (kind == "application/pdf") view = pdfView(file);
    else if (g_content_type_is_a(contentType, "text/plain") && whole &&
             g_utf8_validate(head.data(), static_cast<gssize>(head.size()), nullptr))
        view = textView(head);
    return view ? view : cardView(file, name, contentType);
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
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || !std::ifstream(file, std::ios::binary)) return false;

    auto preview = std::make_unique<Preview>(Preview{file, folder, std::move(save), std::move(openElsewhere), nullptr});
    Preview* self = preview.get();

    GtkWidget* window = gtk_application_window_new(application);
    self->window = GTK_WINDOW(window);
    gtk_window_set_title(GTK_WINDOW(window), name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), windowWidth, windowHeight);
    gtk_widget_set_size_request(window, minimumWidth, minimumHeight);

    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(layout), contentFor(*self, name));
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
    gtk_window_set_child(GTK_WINDOW(window), layout);

    // Closing destroys the window; the preview's folder goes with it, and then the preview itself.
    Signal<void, GtkWidget*>::connect(window, "destroy", [self](GtkWidget*) {
        g_cancellable_cancel(self->loading.get());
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
