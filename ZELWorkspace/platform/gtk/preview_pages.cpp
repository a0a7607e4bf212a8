/*
 * Shows a PDF as a scrolled list whose rows are drawn one at a time by the helper behind
 * PreviewProcess. The page count is asked for first, and its answer builds the list. Binding a
 * row, scrolling or resizing then queues one idle update, which empties rows far from the view and
 * requests the missing page nearest its middle. Each page's answer fills the matching rows and
 * queues another update, so drawing goes on until nothing near the view is missing.
 */
#include "platform/gtk/preview_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The page numbers of a document as a list model that makes each item only when the list asks for it, so that
// the model costs the same for ten pages or for sixty thousand.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(ZelPageNumbers, zel_page_numbers, ZEL, PAGE_NUMBERS, GObject)
G_END_DECLS

struct _ZelPageNumbers {
    GObject parent_instance;
    // Set right after construction, before the list sees the model, so no items-changed signal is
    // needed.
    guint count;
};

static void zel_page_numbers_list_model_init(GListModelInterface* model) {
    model->get_item_type = [](GListModel*) { return GTK_TYPE_STRING_OBJECT; };
    model->get_n_items = [](GListModel* list) { return ZEL_PAGE_NUMBERS(list)->count; };
    model->get_item = [](GListModel* list, guint position) -> gpointer {
        if (position >= ZEL_PAGE_NUMBERS(list)->count) return nullptr;
        // The text is the zero-based page index, which pageOf parses back: a count of 3 gives "0",
        // "1" and "2".
        return gtk_string_object_new(std::to_string(position).c_str());
    };
}

G_DEFINE_FINAL_TYPE_WITH_CODE(ZelPageNumbers, zel_page_numbers, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, zel_page_numbers_list_model_init))

static void zel_page_numbers_class_init(ZelPageNumbersClass*) {}
static void zel_page_numbers_init(ZelPageNumbers*) {}

namespace zel::gtk {

// Signal handlers and callbacks hold its bare address, so it stays in one heap allocation for the
// life of the PreviewPages.
struct PreviewPages::State {
    PreviewProcess& process;
    std::function<void()> failed;
    GObjectPtr<GtkWidget> scroller;
    GObjectPtr<GtkListItemFactory> factory;
    GObjectPtr<GtkAdjustment> adjustment;
    // Stands in for the size of a page that has not been drawn yet.
    preview::PixelSize firstPage;
    std::unordered_map<int, preview::PixelSize> drawnSizes;  // of the pages drawn so far: at most the listed pages
    // Pages the helper answered for without a bitmap; without this set drawNext would pick the
    // same one again and again.
    std::unordered_set<int> undrawable;

    struct Row {
        GtkWidget* picture = nullptr;
        int page = 0;
        bool drawn = false;
    };
    std::unordered_map<GtkListItem*, Row> bound;  // the rows the list has made, at most a few hundred
    int drawing = -1;                             // the page the helper is drawing
    // Id of the queued idle update, 0 when none is queued.
    guint update = 0;

    State(PreviewProcess& p, std::function<void()> f) : process(p), failed(std::move(f)) {}

    void counted(std::optional<Drawing> answer);
    // Swapping in an empty paintable drops the picture's hold on its texture while the row keeps
    // its height, so the list does not jump.
    void placeholder(Row& row) {
        const auto known = drawnSizes.find(row.page);
        const preview::PixelSize size = known == drawnSizes.end() ? firstPage : known->second;
        GObjectPtr<GdkPaintable> empty = adopt(gdk_paintable_new_empty(size.width, size.height));
        gtk_picture_set_paintable(GTK_PICTURE(row.picture), empty.get());
        row.drawn = false;
    }
    // Calls made before the idle runs merge into one update. Its priority is below GTK's layout,
    // so rows are normally placed by the time drawNext measures them.
    void scheduleUpdate() {
        if (!update)
            update = g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    auto* state = static_cast<State*>(data);
                    state->update = 0;
                    state->drawNext();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
    }
    void drawNext();
    void drawn(int page, std::optional<Drawing> answer);
};

namespace {

int pageOf(GtkListItem* item) {
    return std::atoi(gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item))));
}

void pageSetUp(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    GtkWidget* picture = gtk_picture_new();
    // Makes the paintable's size the picture's minimum, so a placeholder takes the full height of
    // its page.
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), FALSE);
    gtk_widget_set_halign(picture, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(picture, 6);
    gtk_widget_set_margin_bottom(picture, 6);
    gtk_list_item_set_child(item, picture);
    gtk_list_item_set_activatable(item, FALSE);
    gtk_list_item_set_selectable(item, FALSE);
}

// A row made for a page shows an empty page of its size; it is drawn once it is on screen.
void pageBound(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
    auto* state = static_cast<PreviewPages::State*>(data);
    auto& row = state->bound[item];
    row = {gtk_list_item_get_child(item), pageOf(item), false};
    state->placeholder(row);
    state->scheduleUpdate();
}

void pageUnbound(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
    auto* state = static_cast<PreviewPages::State*>(data);
    gtk_picture_set_paintable(GTK_PICTURE(gtk_list_item_get_child(item)), nullptr);
    // The row may be bound to another page next; once erased, a late answer cannot reach it.
    state->bound.erase(item);
}

void viewMoved(GtkAdjustment*, gpointer data) { static_cast<PreviewPages::State*>(data)->scheduleUpdate(); }

}  // namespace

void PreviewPages::State::counted(std::optional<Drawing> answer) {
    if (!answer || !answer->ok || answer->pages < 1) return failed();
    firstPage = preview::pagePixels(answer->pageWidth, answer->pageHeight);
    auto* model = static_cast<ZelPageNumbers*>(g_object_new(zel_page_numbers_get_type(), nullptr));
    // A document of 70,000 pages lists 65,535, with indices 0 to 65,534.
    model->count = guint(std::min(answer->pages, largestListedPages));
    factory = adopt(gtk_signal_list_item_factory_new());
    g_signal_connect(factory.get(), "setup", G_CALLBACK(pageSetUp), nullptr);
    g_signal_connect(factory.get(), "bind", G_CALLBACK(pageBound), this);
    g_signal_connect(factory.get(), "unbind", G_CALLBACK(pageUnbound), this);
    // The list view takes over the selection model and one factory reference; the extra reference
    // keeps the factory reachable for the destructor.
    GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(model))),
                                        GTK_LIST_ITEM_FACTORY(g_object_ref(factory.get())));
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller.get()), list);
    adjustment = retain(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller.get())));
    g_signal_connect(adjustment.get(), "value-changed", G_CALLBACK(viewMoved), this);
    // Fires when the view or the list's height changes, so a resize also brings an update.
    g_signal_connect(adjustment.get(), "changed", G_CALLBACK(viewMoved), this);
}

void PreviewPages::State::drawNext() {
    const double height = gtk_widget_get_height(scroller.get());
    // Returning early loses nothing: getting a height changes the adjustment, and a page's answer
    // queues an update itself.
    if (height <= 0 || process.busy()) return;
    double nearest = 0;
    int next = -1;
    for (auto& [item, row] : bound) {
        // The list keeps more rows than it shows; those it does not show are not placed (nor mapped).
        graphene_rect_t place;
        // Bounds are relative to the scroller, so 0 is the top of the view whatever the scroll
        // position.
        const bool placed = gtk_widget_get_mapped(row.picture) &&
                            gtk_widget_compute_bounds(row.picture, scroller.get(), &place) && place.size.height > 0;
        const double top = placed ? place.origin.y : 0, bottom = top + (placed ? place.size.height : 0);
        // On screen, or within half a screen of it.
        if (!placed || bottom < -height / 2 || top > height * 1.5) {
            if (row.drawn) placeholder(row);
            continue;
        }
        if (row.drawn || undrawable.count(row.page)) continue;
        // With the view 800 high, a row from 100 to 700 is at distance 0 and one from 710 to 1310
        // at 610, so the first is drawn first.
        const double distance = std::abs((top + bottom) / 2 - height / 2);
        if (next < 0 || distance < nearest) {
            nearest = distance;
            next = row.page;
        }
    }
    if (next < 0) return;
    drawing = next;
    process.ask({preview::Ask::pdfPage, next, preview::largestSide, preview::largestSide},
                [this, next](std::optional<Drawing> answer) { drawn(next, std::move(answer)); });
}

void PreviewPages::State::drawn(int page, std::optional<Drawing> answer) {
    drawing = -1;
    // No answer means the helper itself failed, which ends the preview; a refusal of one page only
    // marks that page.
    if (!answer) return failed();
    if (!answer->ok || !answer->texture) {
        undrawable.insert(page);
    } else {
        drawnSizes[page] = {gdk_texture_get_width(answer->texture.get()), gdk_texture_get_height(answer->texture.get()), 0};
        // Rows are matched by page number because they may have been rebound during the drawing.
        // If none shows the page now, only its size is kept.
        for (auto& [item, row] : bound) {
            if (row.page != page) continue;
            gtk_picture_set_paintable(GTK_PICTURE(row.picture), GDK_PAINTABLE(answer->texture.get()));
            row.drawn = true;
        }
    }
    scheduleUpdate();
}

PreviewPages::PreviewPages(PreviewProcess& process, std::function<void()> failed)
    : state_(std::make_unique<State>(process, std::move(failed))) {
    state_->scroller = adopt(gtk_scrolled_window_new());
    gtk_widget_set_vexpand(state_->scroller.get(), TRUE);
    gtk_widget_set_hexpand(state_->scroller.get(), TRUE);
    State* state = state_.get();
    // This request wants no bitmap, hence the zeros. Until it is answered the scroller stays
    // empty, with no factory or adjustment.
    process.ask({preview::Ask::pdfPages, 0, 0, 0},
                [state](std::optional<Drawing> answer) { state->counted(std::move(answer)); });
}

PreviewPages::~PreviewPages() {
    // The list may outlive this (it goes with its window): it must not call back into what is gone.
    if (state_->factory) g_signal_handlers_disconnect_by_data(state_->factory.get(), state_.get());
    // Handlers are matched by their data pointer; "setup" was connected without one and stays, as
    // it uses no State.
    if (state_->adjustment) g_signal_handlers_disconnect_by_data(state_->adjustment.get(), state_.get());
    if (state_->update) g_source_remove(state_->update);
}

GtkWidget* PreviewPages::widget() const noexcept { return state_->scroller.get(); }

}  // namespace zel::gtk
