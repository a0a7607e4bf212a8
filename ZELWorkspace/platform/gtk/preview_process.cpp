#include "platform/gtk/preview_process.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zel::gtk {
namespace {

constexpr const char* helperName = ZEL_PREVIEW_HELPER_NAME;  // given by the build, from the helper's target
// A helper that has used this much processor time is replaced at its next pause, well before its own limit.
constexpr std::uint64_t retiringMilliseconds = 60'000;
// No page of a PDF is larger than this, in points (the format's own limit is 14,400 a side at unit scale).
constexpr double largestPagePoints = 1e6;

// What the helper inherits of the environment: where the system and the user keep fonts, image loaders and
// libraries, and the sanitizers' settings. No session bus, display or proxy.
GStrv helperEnvironment() {
    static const char* const kept[] = {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                       "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "GDK_PIXBUF_MODULE_FILE",
                                       "GDK_PIXBUF_MODULEDIR", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"};
    GStrv environment = g_new0(gchar*, 1);
    for (const char* name : kept) {
        if (const char* value = g_getenv(name)) environment = g_environ_setenv(environment, name, value, TRUE);
    }
    // Local files only: no virtual file system services reached over the session bus.
    environment = g_environ_setenv(environment, "GIO_USE_VFS", "local", TRUE);
    environment = g_environ_setenv(environment, "GSETTINGS_BACKEND", "memory", TRUE);
    return environment;
}

}  // namespace

std::filesystem::path& previewHelperPath() {
    static std::filesystem::path path = [] {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / helperName;
    }();
    return path;
}

struct PreviewProcess::Worker : std::enable_shared_from_this<Worker> {
    files::FileDescriptor file;
    bool closed = false;

    // While a helper runs.
    GObjectPtr<GSubprocess> process;
    files::FileDescriptor channel;
    GObjectPtr<GInputStream> input;
    GObjectPtr<GCancellable> reading;
    bool holdsSlot = false;
    unsigned generation = 0;  // of the helper running; answers meant for an ended one are dropped
    guint deadline = 0;
    guint idleTimer = 0;

    // The request out (sent, or waiting for a slot).
    std::optional<preview::Request> request;
    std::function<void(std::optional<Drawing>)> answered;
    bool sent = false;
    preview::Answer answer;
    std::unique_ptr<guchar, GFree> pixels;
    std::size_t pixelBytes = 0;

    bool idle() const noexcept { return process && !request; }

    void ask(const preview::Request& next, std::function<void(std::optional<Drawing>)> done);
    void granted();
    bool start();
    void send();
    void readAnswer();
    void watchExit();
    void answerRead(GAsyncResult* result);
    void pixelsRead(GAsyncResult* result);
    bool acceptable() const;
    void deliver(std::optional<Drawing> drawing);
    void fail();
    void end();
    void close();
};

namespace {

struct Slots {
    int taken = 0;
    std::vector<std::weak_ptr<PreviewProcess::Worker>> holders;
    std::deque<std::weak_ptr<PreviewProcess::Worker>> waiting;
};

Slots& slots() {
    static Slots shared;
    return shared;
}

// A slot now (true), or a place in the queue; an idle helper of another window then gives its slot up.
bool takeSlot(PreviewProcess::Worker& worker) {
    Slots& s = slots();
    if (s.taken < helperSlots) {
        ++s.taken;
        s.holders.push_back(worker.weak_from_this());
        worker.holdsSlot = true;
        return true;
    }
    s.waiting.push_back(worker.weak_from_this());
    std::shared_ptr<PreviewProcess::Worker> idle;
    for (const auto& holder : s.holders) {
        if (auto other = holder.lock(); other && other.get() != &worker && other->idle()) {
            idle = std::move(other);
            break;
        }
    }
    if (idle) idle->end();  // its slot goes to the first in the queue
    return false;
}

void releaseSlot(PreviewProcess::Worker& worker) {
    Slots& s = slots();
    worker.holdsSlot = false;
    --s.taken;
    std::erase_if(s.holders, [&](const auto& holder) {
        const auto held = holder.lock();
        return !held || held.get() == &worker;
    });
    while (!s.waiting.empty()) {
        const auto next = s.waiting.front().lock();
        s.waiting.pop_front();
        if (!next || next->closed || !next->request) continue;
        ++s.taken;
        s.holders.push_back(next);
        next->holdsSlot = true;
        next->granted();
        break;
    }
}

// A timer that calls `run` on the worker while it lives.
guint after(std::chrono::milliseconds delay, const std::shared_ptr<PreviewProcess::Worker>& worker,
            void (PreviewProcess::Worker::*run)()) {
    struct Call {
        std::weak_ptr<PreviewProcess::Worker> worker;
        void (PreviewProcess::Worker::*run)();
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(delay.count()),
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            if (auto worker = call->worker.lock()) ((*worker).*(call->run))();
            return G_SOURCE_REMOVE;
        },
        new Call{worker, run}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void removeSource(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

// What an asynchronous read carries: the worker, kept alive until the read ends, and the helper it read from.
struct Pending {
    std::shared_ptr<PreviewProcess::Worker> worker;
    unsigned generation;
};

}  // namespace

void PreviewProcess::Worker::ask(const preview::Request& next, std::function<void(std::optional<Drawing>)> done) {
    request = next;
    answered = std::move(done);
    sent = false;
    removeSource(idleTimer);
    if (process) send();
    else if (takeSlot(*this)) granted();
}

void PreviewProcess::Worker::granted() {
    if (start()) send();
    else fail();
}

bool PreviewProcess::Worker::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    channel = files::FileDescriptor(pair[0]);
    const int fileCopy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_set_stdin_file_path(launcher, "/dev/null");
    GStrv environment = helperEnvironment();
    g_subprocess_launcher_set_environ(launcher, environment);
    g_strfreev(environment);
    // The launcher owns both descriptors from here, whether the start succeeds or not.
    if (fileCopy >= 0) g_subprocess_launcher_take_fd(launcher, fileCopy, preview::fileDescriptor);
    g_subprocess_launcher_take_fd(launcher, pair[1], preview::channelDescriptor);
    const std::string path = previewHelperPath().string();
    const std::string parent = std::to_string(::getpid());
    const gchar* argv[] = {path.c_str(), parent.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* started = fileCopy >= 0 ? g_subprocess_launcher_spawnv(launcher, argv, &error) : nullptr;
    GErrorPtr failure(error);
    g_object_unref(launcher);
    if (!started) return false;
    process = adopt(started);
    reading = adopt(g_cancellable_new());
    input = adopt(g_unix_input_stream_new(channel.get(), FALSE));
    ++generation;
    watchExit();
    return true;
}

// A helper that ends between requests (the system ran out of memory, say) is let go then, so that the next
// request starts another instead of failing on it. One that ends during a request fails it through the read.
void PreviewProcess::Worker::watchExit() {
    g_subprocess_wait_async(
        process.get(), reading.get(),
        [](GObject*, GAsyncResult*, gpointer data) {
            const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            const auto& worker = pending->worker;
            if (!worker->closed && pending->generation == worker->generation && !worker->sent) worker->end();
        },
        new Pending{shared_from_this(), generation});
}

void PreviewProcess::Worker::send() {
    const preview::Request out = *request;
    // The helper reads a request only when it has answered the one before, so the socket's buffer is empty and
    // this small write never waits.
    if (::send(channel.get(), &out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(sizeof out)) return fail();
    sent = true;
    deadline = after(drawingTimeLimit, shared_from_this(), &Worker::fail);
    readAnswer();
}

void PreviewProcess::Worker::readAnswer() {
    g_input_stream_read_all_async(
        input.get(), &answer, sizeof answer, G_PRIORITY_DEFAULT, reading.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            if (!pending->worker->closed && pending->generation == pending->worker->generation)
                pending->worker->answerRead(result);
        },
        new Pending{shared_from_this(), generation});
}

bool PreviewProcess::Worker::acceptable() const {
    const bool bitmap = answer.width != 0 || answer.height != 0;
    if (answer.ok > 1 || (bitmap && !answer.ok)) return false;
    const auto finite = [](double points) { return std::isfinite(points) && points >= 0 && points <= largestPagePoints; };
    if (!finite(answer.pageWidth) || !finite(answer.pageHeight)) return false;
    switch (request->ask) {
    case preview::Ask::pdfPages:
        return !bitmap && (!answer.ok || (answer.pages > 0 && answer.pageWidth > 0 && answer.pageHeight > 0));
    case preview::Ask::image:
    case preview::Ask::pdfPage: {
        if (!answer.ok) return true;
        const int maxWidth = std::min(request->maxWidth, preview::largestSide);
        const int maxHeight = std::min(request->maxHeight, preview::largestSide);
        const double largest = request->ask == preview::Ask::image ? double(preview::largestImagePixels)
                                                                    : preview::largestPagePixels;
        return answer.width >= 1 && answer.height >= 1 && answer.width <= maxWidth && answer.height <= maxHeight &&
               double(answer.width) * answer.height <= largest;
    }
    }
    return false;
}

void PreviewProcess::Worker::answerRead(GAsyncResult* result) {
    gsize count = 0;
    GError* error = nullptr;
    const bool read = g_input_stream_read_all_finish(input.get(), result, &count, &error);
    GErrorPtr failure(error);
    if (!read || count != sizeof answer || !acceptable()) return fail();
    if (answer.width == 0) return deliver(Drawing{answer.ok == 1, nullptr, answer.pages, answer.pageWidth, answer.pageHeight});
    pixelBytes = std::size_t(answer.width) * std::size_t(answer.height) * 4;
    pixels.reset(static_cast<guchar*>(g_try_malloc(pixelBytes)));
    if (!pixels) return fail();
    g_input_stream_read_all_async(
        input.get(), pixels.get(), pixelBytes, G_PRIORITY_DEFAULT, reading.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            if (!pending->worker->closed && pending->generation == pending->worker->generation)
                pending->worker->pixelsRead(result);
        },
        new Pending{shared_from_this(), generation});
}

void PreviewProcess::Worker::pixelsRead(GAsyncResult* result) {
    gsize count = 0;
    GError* error = nullptr;
    const bool read = g_input_stream_read_all_finish(input.get(), result, &count, &error);
    GErrorPtr failure(error);
    if (!read || count != pixelBytes) return fail();
    GBytes* bytes = g_bytes_new_take(pixels.release(), pixelBytes);
    // Premultiplied B, G, R, A in memory: cairo's ARGB32 on a little-endian machine.
    GObjectPtr<GdkTexture> texture = adopt(gdk_memory_texture_new(answer.width, answer.height,
                                                                  GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes,
                                                                  gsize(answer.width) * 4));
    g_bytes_unref(bytes);
    deliver(Drawing{true, std::move(texture), answer.pages, answer.pageWidth, answer.pageHeight});
}

void PreviewProcess::Worker::deliver(std::optional<Drawing> drawing) {
    const auto self = shared_from_this();  // the answer may let the window drop its process
    removeSource(deadline);
    request.reset();
    sent = false;
    auto done = std::exchange(answered, nullptr);
    if (drawing && answer.cpuMilliseconds > retiringMilliseconds) end();
    else if (process) idleTimer = after(idleHelperLife, self, &Worker::end);
    if (done) done(std::move(drawing));
}

void PreviewProcess::Worker::fail() {
    const auto self = shared_from_this();
    end();
    // Told later, from the main loop, so that a request that fails at once does not answer inside ask().
    struct Later {
        std::shared_ptr<Worker> worker;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto& worker = static_cast<Later*>(data)->worker;
            if (!worker->closed && worker->request) worker->deliver(std::nullopt);
            return G_SOURCE_REMOVE;
        },
        new Later{self}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void PreviewProcess::Worker::end() {
    const auto self = shared_from_this();
    removeSource(deadline);
    removeSource(idleTimer);
    if (process) g_subprocess_force_exit(process.get());  // killed: nothing of it keeps running
    process.reset();
    if (reading) g_cancellable_cancel(reading.get());
    input.reset();
    channel = files::FileDescriptor();
    ++generation;
    if (holdsSlot) releaseSlot(*this);
}

void PreviewProcess::Worker::close() {
    closed = true;
    answered = nullptr;
    request.reset();
    std::erase_if(slots().waiting, [this](const auto& waiting) {
        const auto held = waiting.lock();
        return !held || held.get() == this;
    });
    end();
}

PreviewProcess::PreviewProcess(files::FileDescriptor file) : worker_(std::make_shared<Worker>()) {
    worker_->file = std::move(file);
}

PreviewProcess::~PreviewProcess() { worker_->close(); }

bool PreviewProcess::ask(const preview::Request& request, std::function<void(std::optional<Drawing>)> answered) {
    if (worker_->request) return false;
    worker_->ask(request, std::move(answered));
    return true;
}

bool PreviewProcess::busy() const noexcept { return worker_->request.has_value(); }

bool PreviewProcess::running() const noexcept { return worker_->process != nullptr; }

}  // namespace zel::gtk
