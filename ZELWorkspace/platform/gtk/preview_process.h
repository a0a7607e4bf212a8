#pragma once
// A preview window's drawing helper, as the window sees it: a process of the program's own that decodes and
// draws the previewed file under limits it cannot leave (preview_helper/confinement.h) and hands back bitmaps no
// larger than asked for. The window never decodes a byte of the file itself.
//
// The helper starts when the window first asks for something and ends when the window lets it go (at once:
// it is killed, so no processor time is left running), when it has been idle a while (it starts again on the
// next request), or when it fails: it ends, answers out of turn, or takes longer than drawingTimeLimit over one
// request. At most helperSlots helpers run at once, so that their memory limits add up to a bound too; a
// window whose helper would be one more waits for a slot, and an idle helper of another window gives up its
// slot at once.

#include "platform/file_descriptor.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/preview_helper/protocol.h"

#include <gdk/gdk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zel::gtk {

inline constexpr int helperSlots = 2;
inline constexpr std::chrono::seconds drawingTimeLimit{30};
inline constexpr std::chrono::seconds idleHelperLife{10};

// Where the helper is: beside the running executable (the bundle's Contents/MacOS), unless set otherwise.
std::filesystem::path& previewHelperPath();

// What the helper answered.
struct Drawing {
    bool ok = false;
    GObjectPtr<GdkTexture> texture;  // the bitmap, when one came
    int pages = 0;                   // pdfPages
    double pageWidth = 0;            // in points, pdfPages and pdfPage
    double pageHeight = 0;
};

class PreviewProcess {
public:
    // Keeps `file` open for every helper it starts.
    explicit PreviewProcess(files::FileDescriptor file);
    // Ends the helper at once; no answer is delivered afterwards.
    ~PreviewProcess();
    PreviewProcess(const PreviewProcess&) = delete;
    PreviewProcess& operator=(const PreviewProcess&) = delete;

    // Sends `request` and calls `answered` once, on the main thread, later: with the answer, or with nothing
    // when the helper failed (it has been ended then, and the next request starts another). Only one request is
    // out at a time: false, and nothing sent, while another waits for its answer.
    bool ask(const preview::Request& request, std::function<void(std::optional<Drawing>)> answered);
    bool busy() const noexcept;
    // Whether a helper runs for this window now.
    bool running() const noexcept;

    struct Worker;

private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace zel::gtk
