// The preview window under a virtual display, with its real drawing helper: folders, buttons and the road out
// to other applications; ordinary files shown as before; and files made to hurt a previewer, each of which must
// leave the window responsive, the memory of the program and its helpers bounded, and nothing running once the
// window has closed.

#include "gtk/support/gtk_test_support.h"
#include "gtk/support/hostile_files.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_user_interface.h"
#include "platform/gtk/preview_process.h"
#include "platform/gtk/preview_text.h"
#include "platform/gtk/preview_window.h"
#include "support/processor_time.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zel::gtk {
namespace {

using namespace std::chrono_literals;

// ---- What the window shows

GtkWidget* previewContent(GtkWindow* window) { return gtk_widget_get_first_child(gtk_window_get_child(window)); }

bool showsCard(GtkWindow* window) {
    GtkWidget* content = previewContent(window);
    return GTK_IS_BOX(content) && GTK_IS_IMAGE(gtk_widget_get_first_child(content));
}

// The picture of an image preview (scroller → viewport → picture), when the window shows one.
GtkPicture* shownPicture(GtkWindow* window) {
    GtkWidget* content = previewContent(window);
    if (!GTK_IS_SCROLLED_WINDOW(content)) return nullptr;
    GtkWidget* inner = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(content));
    GtkWidget* picture = GTK_IS_VIEWPORT(inner) ? gtk_viewport_get_child(GTK_VIEWPORT(inner)) : nullptr;
    return GTK_IS_PICTURE(picture) ? GTK_PICTURE(picture) : nullptr;
}

GdkPaintable* shownImage(GtkWindow* window) {
    GtkPicture* picture = shownPicture(window);
    return picture ? gtk_picture_get_paintable(picture) : nullptr;
}

GtkListView* pageList(GtkWindow* window) {
    GtkWidget* content = previewContent(window);
    if (!GTK_IS_SCROLLED_WINDOW(content)) return nullptr;
    GtkWidget* list = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(content));
    return GTK_IS_LIST_VIEW(list) ? GTK_LIST_VIEW(list) : nullptr;
}

void collectPictures(GtkWidget* widget, std::vector<GtkPicture*>& found) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_PICTURE(child)) found.push_back(GTK_PICTURE(child));
        collectPictures(child, found);
    }
}

// The rows of the page list whose page has been drawn (an empty page is a placeholder, not a texture).
std::vector<GdkTexture*> drawnPages(GtkWindow* window) {
    std::vector<GdkTexture*> drawn;
    GtkListView* list = pageList(window);
    if (!list) return drawn;
    std::vector<GtkPicture*> pictures;
    collectPictures(GTK_WIDGET(list), pictures);
    for (GtkPicture* picture : pictures)
        if (GDK_IS_TEXTURE(gtk_picture_get_paintable(picture))) drawn.push_back(GDK_TEXTURE(gtk_picture_get_paintable(picture)));
    return drawn;
}

GtkTextView* shownText(GtkWindow* window) {
    GtkWidget* content = previewContent(window);
    if (!GTK_IS_SCROLLED_WINDOW(content)) return nullptr;
    GtkWidget* view = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(content));
    return GTK_IS_TEXT_VIEW(view) ? GTK_TEXT_VIEW(view) : nullptr;
}

std::string textOf(GtkTextView* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text.get();
}

// The grey value at the top and at the bottom of a texture's first column.
std::pair<int, int> topAndBottom(GdkTexture* texture) {
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(std::size_t(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), std::size_t(width) * 4);
    return {pixels[1], pixels[std::size_t(height - 1) * width * 4 + 1]};
}

std::filesystem::path previewFolder(const std::string& name, const std::string& file, const std::string& bytes) {
    const auto folder = runFolder / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary) << bytes;
    return folder;
}

// ---- Processes and memory, from /proc

// Whether a process has been killed: the kill is pending, or the process is ending (it runs none of its own
// code again, though giving back a large memory can take the kernel a while on a busy machine).
bool killed(const std::filesystem::path& process, unsigned flags) {
    constexpr unsigned exiting = 0x4;  // PF_EXITING
    if (flags & exiting) return true;
    std::ifstream status(process / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) return true;
    }
    return false;
}

// The drawing helpers this process has started that are still running: not ended, and not killed.
std::vector<int> runningHelpers() {
    std::vector<int> helpers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(DozorurevavZEL") == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        unsigned flags = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %*d %*d %*d %*d %u", &state, &parent, &flags) != 3) continue;
        if (parent == ::getpid() && state != 'Z' && state != 'X' && !killed(entry.path(), flags))
            helpers.push_back(std::stoi(name));
    }
    return helpers;
}

long statusKilobytes(const std::string& process, const char* field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
    return 0;
}

double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How long this thread has waited for a processor while ready to run, since it started: what a busy machine
// adds to any pause, whatever the program does.
gint64 waitedForProcessorMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(test::threadProcessorTime().waitingForProcessor).count();
}

// Watches the main loop from a timer that should run every 5 ms: the longest time it did not, and the peak
// memory of this process (from when the watch began) and of every helper seen meanwhile. A pause counts what
// the program did or waited for, not the time the main thread stood ready while other processes of a busy
// machine had every processor: that is the machine's, and would show on any program.
class Watch {
public:
    Watch() {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        rest_ = statusKilobytes("self", "VmRSS:");
        last_ = g_get_monotonic_time();
        lastWaited_ = waitedForProcessorMicroseconds();
        timer_ = g_timeout_add_full(G_PRIORITY_HIGH, 5, tick, this, nullptr);
    }
    ~Watch() { g_source_remove(timer_); }

    std::chrono::milliseconds longestStop() const { return std::chrono::milliseconds(longest_ / 1000); }
    // The longest time between two ticks as a clock saw it, the machine's share included.
    std::chrono::milliseconds longestStopOnTheClock() const { return std::chrono::milliseconds(longestOnClock_ / 1000); }
    // How far the program and its helpers went above where they were when the watch began.
    long peakAboveRestMiB() const {
        long helpers = 0;
        for (const auto& [pid, peak] : helperPeaks_) helpers += peak;
        return (statusKilobytes("self", "VmHWM:") - rest_ + helpers) / 1024;
    }
    std::size_t helpersSeen() const { return helperPeaks_.size(); }
    std::size_t mostHelpersAtOnce() const { return mostAtOnce_; }

private:
    static gboolean tick(gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        const gint64 now = g_get_monotonic_time();
        const gint64 waited = waitedForProcessorMicroseconds();
        watch->longestOnClock_ = std::max(watch->longestOnClock_, now - watch->last_);
        watch->longest_ = std::max(watch->longest_, (now - watch->last_) - (waited - watch->lastWaited_));
        if (now - watch->lastScan_ > 100'000) {
            watch->lastScan_ = now;
            const auto running = runningHelpers();
            watch->mostAtOnce_ = std::max(watch->mostAtOnce_, running.size());
            for (int pid : running) watch->helperPeaks_.emplace(pid, 0);
        }
        for (auto& [pid, peak] : watch->helperPeaks_) peak = std::max(peak, statusKilobytes(std::to_string(pid), "VmHWM:"));
        watch->last_ = g_get_monotonic_time();
        watch->lastWaited_ = waitedForProcessorMicroseconds();
        return G_SOURCE_CONTINUE;
    }

    long rest_ = 0;
    gint64 last_ = 0;
    gint64 lastWaited_ = 0;
    gint64 lastScan_ = 0;
    gint64 longest_ = 0;
    gint64 longestOnClock_ = 0;
    guint timer_ = 0;
    std::map<int, long> helperPeaks_;
    std::size_t mostAtOnce_ = 0;
};

// ---- Tests

TEST(PreviewWindowTest, EachPreviewOwnsItsFolderUntilItCloses) {
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    const auto text = previewFolder("ZEL-Legal-1", "notes.txt", "Contract de închiriere\n");
    const auto binary = previewFolder("ZEL-Legal-2", "data.bin", std::string("\x00\x01\x02\xff", 4));
    const auto missing = previewFolder("ZEL-Legal-3", "present.txt", "x");

    int saves = 0;
    WindowRef saveWindow;
    auto save = [&](WindowRef window) {
        ++saves;
        saveWindow = window;
    };
    const std::size_t before = openPreviewCount();
    ASSERT_TRUE(ui.showPreview(text / "notes.txt", "notes.txt", text, save));
    ASSERT_TRUE(ui.showPreview(binary / "data.bin", "data.bin", binary, save));
    EXPECT_EQ(openPreviewCount(), before + 2);
    // Nothing to show: no window, and the caller keeps its folder.
    EXPECT_FALSE(ui.showPreview(missing / "gone.pdf", "gone.pdf", missing, save));
    EXPECT_EQ(openPreviewCount(), before + 2);
    EXPECT_TRUE(std::filesystem::exists(missing));

    // The save button hands the caller the preview's own window.
    GtkWindow* textWindow = windowTitled("notes.txt");
    ASSERT_NE(textWindow, nullptr);
    g_signal_emit_by_name(previewButton(textWindow, 0), "clicked");
    g_signal_emit_by_name(previewButton(textWindow, 0), "clicked");
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(saveWindow.native, textWindow);

    // Closing one removes only its own folder, even when someone removed it already.
    std::filesystem::remove_all(binary);
    gtk_window_destroy(textWindow);
    EXPECT_TRUE(waitUntil([&] { return openPreviewCount() == before + 1; }));
    EXPECT_FALSE(std::filesystem::exists(text));
    gtk_window_destroy(windowTitled("data.bin"));
    EXPECT_TRUE(waitUntil([&] { return openPreviewCount() == before; }));
    std::filesystem::remove_all(missing);
}

// "Deschide în altă aplicație" hands a document to the desktop's handler (a test handler here, which notes the
// file it got), and refuses anything that would run code, with an alert on the preview's window: by its type,
// by its name where the type database does not know it, and by what this desktop opens it with (here Markdown
// goes to an interpreter).
TEST(PreviewWindowTest, OpenElsewhereRefusesWhatRunsCode) {
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    const auto marker = runFolder / "opened.txt";
    std::filesystem::remove(marker);
    struct Case {
        std::string file;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"notes.txt", "Contract de închiriere\n", true},
        {"run.txt", "#!/bin/sh\necho hello\n", false},
        {"start.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n", false},
        {"install.sh", "echo hello\n", false},
        {"program", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20) + std::string(200, '\0'), false},
        {"launch.jnlp", "<?xml version=\"1.0\"?>\n<jnlp><application-desc/></jnlp>\n", false},
        {"setup.bat", "@echo off\r\necho hello\r\n", false},
        {"readme.md", "# Contract\n\nText.\n", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto folder = previewFolder("ZEL-CRM-open-" + std::to_string(++index), c.file, c.bytes);
        ASSERT_TRUE(ui.showPreview(folder / c.file, c.file, folder, [](WindowRef) {}));
        GtkWindow* window = windowTitled(c.file);
        ASSERT_NE(window, nullptr);
        g_signal_emit_by_name(previewButton(window, 1), "clicked");
        if (c.opens) {
            EXPECT_TRUE(waitUntil([&] { return fileText(marker).find((folder / c.file).string()) != std::string::npos; }));
            EXPECT_TRUE(openAlerts().empty());
        } else {
            EXPECT_EQ(openAlerts(), std::vector<std::string>{
                                        "Fișierul nu a putut fi deschis|Fișierele executabile nu sunt deschise din "
                                        "spațiul de lucru."});
            closeAlerts();
        }
        gtk_window_destroy(window);
    }
    // Nothing but the document reached a handler (given time to start, had it been asked).
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(fileText(marker), (runFolder / "ZEL-CRM-open-1" / "notes.txt").string() + "\n");
    // A local file never leaves as an address either.
    const auto again = runFolder / "again.txt";
    std::ofstream(again) << "text";
    ui.openUri("file://" + again.string());
    ui.openUri("FILE://" + again.string());
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(fileText(marker), (runFolder / "ZEL-CRM-open-1" / "notes.txt").string() + "\n");
}

// Ordinary files show as before: an image fitted to the screen, averaged rather than sampled; an interlaced
// PNG; PDF pages at 1.5 pixels a point, only those on screen; text as it is, long lines cut for layout.
TEST(PreviewWindowTest, ImagesPagesAndTextAreShown) {
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    struct Case {
        std::string file;
        std::string bytes;
    };
    const std::string longLine = hostile::mixedDirectionLine(5000);
    const Case cases[] = {
        {"huge.png", hostile::png(16000, 12000)},  // 768 MB decoded whole; a small file
        {"interlaced.png", hostile::png(64, 64, true)},
        {"contract.pdf", hostile::pdfWithPages(200, 612, 792)},
        {"notes.txt", "Contract de închiriere\n" + longLine + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto folder = previewFolder("ZEL-Remote-" + c.file, c.file, c.bytes);
        ASSERT_TRUE(ui.showPreview(folder / c.file, c.file, folder, [](WindowRef) {}));
        GtkWindow* window = windowTitled(c.file);
        ASSERT_NE(window, nullptr);
        if (c.file == "huge.png" || c.file == "interlaced.png") {
            ASSERT_TRUE(waitUntil([&] { return shownImage(window) != nullptr; }, 30s));
            GdkTexture* texture = GDK_TEXTURE(shownImage(window));
            const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
            if (c.file == "huge.png") {
                // Fitted to the 1440 × 1000 screen, 4:3 kept.
                EXPECT_LE(width, 1440);
                EXPECT_LE(height, 1000);
                EXPECT_GE(height, 999);
                EXPECT_NEAR(double(width) / height, 4.0 / 3.0, 0.01);
            } else {
                EXPECT_EQ(width, 64);
                EXPECT_EQ(height, 64);
            }
            EXPECT_EQ(topAndBottom(texture), std::make_pair(0, 255));  // black at the top, white at the bottom
        } else if (c.file == "contract.pdf") {
            ASSERT_TRUE(waitUntil([&] { return !drawnPages(window).empty(); }, 30s));
            waitUntil([] { return false; }, 500ms);  // whatever else would be drawn now
            const auto drawn = drawnPages(window);
            EXPECT_EQ(gdk_texture_get_width(drawn.front()), 918);
            EXPECT_EQ(gdk_texture_get_height(drawn.front()), 1188);
            EXPECT_LE(drawn.size(), 3u);  // a screen and half a screen either side, of 200 pages
            // Moved to the middle, the pages there are drawn and the first ones let go.
            const GObjectPtr<GdkTexture> first = retain(drawn.front());
            GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(pageList(window)));
            gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) / 2);
            EXPECT_TRUE(waitUntil([&] {
                const auto now = drawnPages(window);
                return !now.empty() && std::find(now.begin(), now.end(), first.get()) == now.end();
            }));
            EXPECT_LE(drawnPages(window).size(), 3u);
        } else {
            GtkTextView* view = shownText(window);
            ASSERT_NE(view, nullptr);
            const std::string shown = textOf(view);
            std::string joined = shown;
            std::erase(joined, '\n');
            std::string original = c.bytes;
            std::erase(original, '\n');
            EXPECT_EQ(joined, original);  // only line breaks were added
            EXPECT_EQ(shown.rfind("Contract de închiriere\n", 0), 0u);
        }
        gtk_window_destroy(window);
    }
}

TEST(PreviewTextTest, LongParagraphsAreCutAtASpaceOrByWeight) {
    const std::string words = hostile::mixedDirectionLine(3000);
    const std::string marks = hostile::lettersWithMarks(20000, 199);
    struct Case {
        std::string text;
        bool cut;
        bool atSpaces;  // every break falls after a space
    };
    for (const Case& c : {Case{"scurt\nrând\n", false, false}, Case{std::string(500, 'a'), false, false},
                          Case{std::string(501, 'a'), true, false}, Case{words, true, true}, Case{marks, true, false}}) {
        const std::string shown = boundedPreviewText(c.text);
        std::string joined = shown;
        std::erase(joined, '\n');
        std::string original = c.text;
        std::erase(original, '\n');
        EXPECT_EQ(joined, original);
        EXPECT_EQ(shown.size() > c.text.size(), c.cut);
        // Every piece weighs at most the bound; words are broken only where no space was near.
        std::size_t weight = 0;
        for (const char* at = shown.c_str(); *at; at = g_utf8_next_char(at)) {
            const gunichar character = g_utf8_get_char(at);
            weight = character == '\n' ? 0 : weight + (g_unichar_ismark(character) ? 4 : 1);
            EXPECT_LE(weight, largestPieceWeight);
        }
        if (c.atSpaces) {
            for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1))
                EXPECT_EQ(shown[at - 1], ' ');
        }
    }
}

// A save panel may answer after its preview window closed: the alert it brings must not reach for that window.
// And previews still open when the run ends take their folders with them.
TEST(PreviewWindowTest, WindowsThatClosedAreNotUsedAndTheEndOfTheRunRemovesFolders) {
    auto ui = std::make_unique<GtkUserInterface>(testApplication, ApplicationOptions{applicationId, false});
    const auto folder = previewFolder("ZEL-Legal-closing", "a.txt", "text");
    WindowRef saved;
    ASSERT_TRUE(ui->showPreview(folder / "a.txt", "a.txt", folder, [&](WindowRef window) { saved = window; }));
    GtkWindow* window = windowTitled("a.txt");
    ASSERT_NE(window, nullptr);
    g_signal_emit_by_name(previewButton(window, 0), "clicked");
    ASSERT_EQ(saved.native, window);
    gtk_window_destroy(window);
    EXPECT_FALSE(std::filesystem::exists(folder));

    ui->alert("Copia nu a putut fi salvată", "disc plin", saved);
    ASSERT_EQ(openAlerts(), std::vector<std::string>{"Copia nu a putut fi salvată|disc plin"});
    for (GList* item = gtk_application_get_windows(testApplication); item; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data)) {
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(item->data)), nullptr);
        }
    closeAlerts();

    const std::size_t before = openPreviewCount();
    const auto first = previewFolder("ZEL-Legal-open-1", "b.txt", "text");
    const auto second = previewFolder("ZEL-CRM-open-2", "b.pdf", hostile::pdfWithFormDrawnManyTimes());
    ASSERT_TRUE(ui->showPreview(first / "b.txt", "b.txt", first, [](WindowRef) {}));
    ASSERT_TRUE(ui->showPreview(second / "b.pdf", "b.pdf", second, [](WindowRef) {}));
    EXPECT_EQ(openPreviewCount(), before + 2);
    EXPECT_TRUE(waitUntil([] { return !runningHelpers().empty(); }));
    ui.reset();
    EXPECT_EQ(openPreviewCount(), before);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(waitUntil([] { return runningHelpers().empty(); }, 1s));  // the busy helper went with its window
}

// Files made to hurt a previewer, each small: while one is shown the main loop never stops for more than
// 250 ms of the program's own time (not counting a busy machine's waits for a processor), the program and its
// helpers take less than 512 MiB above where they were, the window settles on what the file allows (or is
// still working when it is closed), and once it is closed no helper runs and nothing keeps a processor busy.
TEST(PreviewWindowTest, HostileFilesLeaveTheWindowResponsiveAndBounded) {
    enum class Shows { card, image, pages, pagesOrCard, text, stillWorking };
    struct Case {
        std::string file;
        std::string bytes;
        Shows shows;
        int windows = 1;
    };
    const std::string hugePng = hostile::png(16384, 16384);
    const std::string hugeJpeg = hostile::progressiveJpeg(23000, 23000, 1);
    const std::vector<Case> cases = {
        {"image-30000.pdf", hostile::pdfWithHugeImage(), Shows::pagesOrCard},
        {"form-1000-times.pdf", hostile::pdfWithFormDrawnManyTimes(), Shows::stillWorking},
        {"progressive-jpeg-inside.pdf", hostile::pdfWithHugeProgressiveJpeg(), Shows::pagesOrCard},
        {"jpeg2000-inside.pdf", hostile::pdfWithHugeJpeg2000(), Shows::pagesOrCard},
        {"200-pages.pdf", hostile::pdfWithPages(200, 612, 792), Shows::pages},
        {"60-large-pages.pdf", hostile::pdfWithPages(60, 2000, 2000), Shows::pages},
        {"rectangles.png", hostile::svgWithRects(999000), Shows::card},
        {"comments.png", hostile::png(1, 1, false, 100, 7'900'000), Shows::image},
        {"icon.icns", hostile::icns(hugePng), Shows::card},
        {"movie.qtif", hostile::quickTimeImage(hugePng), Shows::card},
        {"photo.jpg", hugeJpeg, Shows::card},
        {"three-at-once.jpg", hugeJpeg, Shows::card, 3},
        {"scans.jpg", hostile::progressiveJpeg(2048, 2048, 20000), Shows::stillWorking},
        {"interlaced.png", hostile::png(64, 64, true), Shows::image},
        {"mixed-directions.txt", hostile::mixedDirectionLine(470'000), Shows::text},
        {"combining-marks.txt", hostile::lettersWithMarks(1'000'000, 199), Shows::text},
    };
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    // The program's first window costs what a first window costs (the renderer starts); the program always has
    // its main window before any preview, so one window comes and goes before anything is measured.
    const auto first = previewFolder("ZEL-CRM-first", "first.txt", "text");
    ASSERT_TRUE(ui.showPreview(first / "first.txt", "first.txt", first, [](WindowRef) {}));
    waitUntil([] { return false; }, 300ms);
    gtk_window_destroy(windowTitled("first.txt"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::filesystem::path> folders;
        for (int i = 0; i < c.windows; ++i)
            folders.push_back(previewFolder("ZEL-CRM-hostile-" + std::to_string(++index), c.file, c.bytes));
        waitUntil([] { return false; }, 100ms);  // what came before has settled

        std::vector<GtkWindow*> windows;
        {
            Watch watch;
            for (const auto& folder : folders) {
                // Each preview comes from a page message of its own, with the main loop running between them.
                if (!windows.empty()) waitUntil([] { return false; }, 100ms);
                ASSERT_TRUE(ui.showPreview(folder / c.file, c.file, folder, [](WindowRef) {}));
                windows.push_back(windowTitled(c.file));
                ASSERT_NE(windows.back(), nullptr);
                gtk_window_set_title(windows.back(), (c.file + " " + std::to_string(windows.size())).c_str());
            }
            auto settled = [&](GtkWindow* window) {
                switch (c.shows) {
                case Shows::card: return showsCard(window);
                case Shows::image: return shownImage(window) != nullptr;
                case Shows::pages: return !drawnPages(window).empty();
                case Shows::pagesOrCard: return showsCard(window) || !drawnPages(window).empty();
                case Shows::text: return shownText(window) != nullptr;
                case Shows::stillWorking: return false;
                }
                return false;
            };
            const bool working = c.shows == Shows::stillWorking;
            EXPECT_EQ(waitUntil([&] { return std::all_of(windows.begin(), windows.end(), settled); },
                                working ? 1500ms : 30s),
                      !working);
            // Text is laid out after it is shown; pages near the first may still be drawn.
            waitUntil([] { return false; }, c.shows == Shows::text ? 1000ms : 300ms);
            if (working) {
                EXPECT_FALSE(runningHelpers().empty());
            }
            EXPECT_LE(watch.longestStop(), 250ms);
            EXPECT_LT(watch.peakAboveRestMiB(), 512);
            EXPECT_LE(watch.mostHelpersAtOnce(), std::size_t(helperSlots));
            const char* shown = showsCard(windows.front()) ? "card" : !drawnPages(windows.front()).empty() ? "pages"
                                : shownImage(windows.front())                                          ? "image"
                                : shownText(windows.front())                                           ? "text"
                                                                                                       : "nothing yet";
            std::printf("[ preview  ] %-28s %-11s longest stop %3lld ms (%3lld ms on the clock), peak above rest "
                        "%3ld MiB, %zu helper(s)\n",
                        c.file.c_str(), shown, (long long)watch.longestStop().count(),
                        (long long)watch.longestStopOnTheClock().count(), watch.peakAboveRestMiB(), watch.helpersSeen());
        }
        if (c.file == "interlaced.png") {
            EXPECT_EQ(topAndBottom(GDK_TEXTURE(shownImage(windows.front()))), std::make_pair(0, 255));
        }
        if (c.shows == Shows::text) {
            EXPECT_GT(textOf(shownText(windows.front())).size(), 400'000u);
        }

        for (GtkWindow* window : windows) gtk_window_destroy(window);
        EXPECT_TRUE(waitUntil([] { return runningHelpers().empty(); }, 1s));
        const double before = processorSeconds();
        waitUntil([] { return false; }, 300ms);
        EXPECT_LT(processorSeconds() - before, 0.1);
        for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

}  // namespace
}  // namespace zel::gtk
