#pragma once
// The pages of a PDF in a preview window: a list with a row per page, where only the pages on screen (and half
// a screen either side) are drawn, by the drawing helper, one at a time, nearest the middle of the view first,
// at pageScale pixels a point; a page that leaves that band is let go. Memory is what the screen shows, however
// many pages the document has; the list itself makes a row's item only when the row is made.

#include "platform/gtk/preview_process.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace zel::gtk {

// At most this many pages are listed, so that the list's total height stays within what it can measure.
inline constexpr int largestListedPages = 65535;

class PreviewPages {
public:
    // Asks `process` (which must outlive this) for the page count first; `failed` runs when the file is no PDF
    // the helper can open, or the helper fails at any point: the window then shows its card instead.
    PreviewPages(PreviewProcess& process, std::function<void()> failed);
    ~PreviewPages();
    PreviewPages(const PreviewPages&) = delete;
    PreviewPages& operator=(const PreviewPages&) = delete;

    // The scrolled list, owned by whoever it is put into.
    GtkWidget* widget() const noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zel::gtk
