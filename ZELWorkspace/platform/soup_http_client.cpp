/*
 * Runs HTTP exchanges on libsoup as coroutines: one path collects a size-limited answer in memory,
 * the other streams a GET into a new file. Both wait through awaitCall(), which turns a GIO
 * callback pair into an awaitable, and read the body piece by piece with nextChunk() until an
 * empty piece arrives. A cancellable per exchange is shared by the pending calls and the guard
 * that stops them when the coroutine frame goes away; in-memory exchanges also share it with a
 * total time limit. The factory sets up connection limits, proxy and certificate authorities
 * before the session is handed to the client.
 */
#include "platform/soup_http_client.h"

#include "platform/main_context.h"
#include "platform/timers.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace zel::http {
namespace {

template <class T>
struct ObjectUnref {
    // An ObjectPtr takes over the reference it is given, so a borrowed object needs g_object_ref
    // first.
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// Upper bound of one read, in bytes; a read may well return less.
constexpr gsize readChunk = 64 * 1024;

// Stops the libsoup call when the awaiting task ends early (destroyed while it waits).
struct CancelOnExit {
    // Borrowed: declare the guard after the owner of the cancellable, so that it is destroyed
    // first.
    GCancellable* cancellable;
    ~CancelOnExit() { g_cancellable_cancel(cancellable); }
};

// The total limit of one exchange: cancels it when the limit has passed since the request went out.
struct Deadline {
    std::chrono::milliseconds limit;
    GCancellable* cancellable;
    std::unique_ptr<Timer> timer;
    // Tells the limit's own cancellation from any other, so that only the former is reported as a
    // time-out.
    bool passed = false;

    // Called from a C signal handler, which no exception may cross.
    void arm() noexcept {
        if (timer) return;  // a message that libsoup restarts keeps its first start
        try {
            // The callback keeps `this`, so a Deadline must stay at its address once armed; as a
            // local of the coroutine it does.
            timer = Timer::once(limit, [this] {
                passed = true;
                g_cancellable_cancel(cancellable);
            });
        } catch (...) {
            g_cancellable_cancel(cancellable);  // no limit can be kept: the request does not go on without one
        }
    }
};

// Arms the deadline when libsoup starts sending the message, after it has waited for a free connection, so a
// request queued behind slow ones still gets its whole limit. Disconnects before the deadline goes away.
class ArmOnStart {
public:
    ArmOnStart(SoupMessage* message, Deadline& deadline)
        : message_(message),
          handler_(g_signal_connect(message, "starting", G_CALLBACK(&ArmOnStart::started), &deadline)) {}
    // A copy would disconnect the same handler a second time.
    ArmOnStart(const ArmOnStart&) = delete;
    ArmOnStart& operator=(const ArmOnStart&) = delete;
    ~ArmOnStart() { g_signal_handler_disconnect(message_, handler_); }

private:
    static void started(SoupMessage*, gpointer deadline) noexcept { static_cast<Deadline*>(deadline)->arm(); }
    SoupMessage* message_;
    gulong handler_;
};

// A header line may not carry a line break or another control character (horizontal tab aside): libsoup
// would drop it or the line would be split.
bool safeHeaderText(std::string_view text) {
    // Taken as unsigned char, bytes from 0x80 up pass: 0xC3 is 195 here, while as a signed char it
    // would be negative and count as a control character.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Borrows the address and frees only the text made from it; a null address gives an empty string.
std::string uriText(GUri* uri) {
    if (!uri) return {};
    char* text = g_uri_to_string(uri);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::vector<Header> headerList(SoupMessageHeaders* headers) {
    std::vector<Header> list;
    // Visits every name and value pair as received, so a header sent twice gives two entries. The
    // callback must be a plain C function, so the list travels through the data pointer.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<Header>*>(data)->emplace_back(name, value);
        },
        &list);
    return list;
}

// Awaits one GAsyncReadyCallback-style call whose finish function yields an owned pointer (or fails).
template <class Owned, class Start, class Finish>
auto awaitCall(Start start, Finish finish) {
    // Carries the finish function and the completion through the C callback's single data pointer.
    struct Call {
        Finish finish;
        Completion<Owned> done;
    };
    return callbackAwaitable<Owned>([start = std::move(start), finish](Completion<Owned> done) mutable {
        // Ownership passes to the callback, which frees it. GIO runs the callback after a
        // cancellation too, so a cancelled call is released the same way.
        auto* call = new Call{finish, std::move(done)};
        start(
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                // An exception must not unwind into GLib's C frames, so it is passed to the
                // awaiting side instead.
                try {
                    GError* error = nullptr;
                    // Takes ownership before the error is looked at, so a result is released on
                    // either branch.
                    Owned value(call->finish(source, result, &error));
                    if (error) {
                        call->done.fail(GLibError::take(error));
                    } else {
                        call->done.succeed(std::move(value));
                    }
                } catch (...) {
                    call->done.fail(std::current_exception());
                }
            },
            call);
    });
}

// The next piece of a response body; an empty piece marks its end.
auto nextChunk(GInputStream* stream, GCancellable* cancellable) {
    // Both pointers are borrowed, so the caller keeps the stream and the cancellable alive while
    // it waits.
    return awaitCall<BytesPtr>(
        [stream, cancellable](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(stream, readChunk, G_PRIORITY_DEFAULT, cancellable, callback, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
        });
}

// The body length an answer declares, when it declares one.
std::optional<std::uint64_t> declaredLength(SoupMessageHeaders* headers) {
    // A chunked answer, or one that ends with the connection, declares no length.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
    // A negative length becomes 0 instead of wrapping to a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<goffset>(soup_message_headers_get_content_length(headers), 0));
}

class SoupClient final : public Client {
public:
    explicit SoupClient(ObjectPtr<SoupSession> session) : session_(std::move(session)) {}

    Task<Response> send(Request request) override {
        // The task gets its own session reference and exchange() is static, so work still running
        // does not depend on this client object living on.
        return exchange(ObjectPtr<SoupSession>(SOUP_SESSION(g_object_ref(session_.get()))), std::move(request));
    }

    Task<DownloadResult> download(DownloadRequest request) override {
        return fetchToFile(ObjectPtr<SoupSession>(SOUP_SESSION(g_object_ref(session_.get()))), std::move(request));
    }

private:
    static Task<Response> exchange(ObjectPtr<SoupSession> session, Request request);
    static Task<DownloadResult> fetchToFile(ObjectPtr<SoupSession> session, DownloadRequest request);
    ObjectPtr<SoupSession> session_;
};

// Sends one request and gathers the answer. An HTTP error status such as 404 is a normal Response;
// exceptions are for invalid input, transport failures and the time limit.
Task<Response> SoupClient::exchange(ObjectPtr<SoupSession> session, Request request) {
    ObjectPtr<SoupMessage> message(soup_message_new(request.method.c_str(), request.url.c_str()));
    if (!message) throw GLibError(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "The request address is not valid.");
    // A redirect answer goes back to the caller as it is.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (request.body) {
        BytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
        // The message holds its own reference to the bytes. With no content type given here, that
        // header has to come from request.headers.
        soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes.get());
    }
    SoupMessageHeaders* sent = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value))
            throw GLibError(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "A request header is not valid.");
        // Replacing means that the last of several entries with the same name wins.
        soup_message_headers_replace(sent, name.c_str(), value.c_str());
    }

    ObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // The order of these locals matters, as they are destroyed in reverse: the signal handler is
    // disconnected, the timer goes, the call is cancelled, and only then is the cancellable
    // released.
    CancelOnExit cancelOnExit{cancellable.get()};
    // libsoup's own time-out only measures silence; the whole exchange is bounded here.
    Deadline deadline{request.totalTimeout, cancellable.get()};
    const ArmOnStart armOnStart(message.get(), deadline);

    Response response;
    try {
        ObjectPtr<GInputStream> stream = co_await awaitCall<ObjectPtr<GInputStream>>(
            [&](GAsyncReadyCallback callback, gpointer data) {
                soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), callback,
                                        data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return soup_session_send_finish(SOUP_SESSION(source), result, error);
            });

        // The headers are in at this point, while the body is still to be read from the stream.
        response.status = static_cast<int>(soup_message_get_status(message.get()));
        response.url = uriText(soup_message_get_uri(message.get()));
        SoupMessageHeaders* received = soup_message_get_response_headers(message.get());
        response.headers = headerList(received);

        if (const auto declared = declaredLength(received)) {
            // With a limit of 1000, a declared 5000 is refused without reading any body. The
            // declared length is only an early test; the loop below counts the bytes that really
            // arrive.
            if (*declared > request.maxBodyBytes) {
                response.bodyTooLarge = true;
            } else {
                // Reserved only after the check, so a header cannot ask for more memory than the
                // limit.
                response.body.reserve(static_cast<std::size_t>(*declared));
            }
        }
        while (!response.bodyTooLarge) {
            BytesPtr chunk = co_await nextChunk(stream.get(), cancellable.get());
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
            if (size == 0) break;
            // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of
            // 100000 and 65536 bytes held, 34464 remain, and a piece of 40000 is refused whole.
            if (size > request.maxBodyBytes - response.body.size()) {
                response.bodyTooLarge = true;
                break;
            }
            response.body.append(bytes, size);
        }
        // No partial body is handed out; status, address and headers stay filled in beside the
        // flag.
        if (response.bodyTooLarge) response.body.clear();
        // Closing before the end of an over-long body drops the connection instead of reading the rest.
        g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    } catch (const GLibError& error) {
        // A cancellation with `passed` unset, as when the timer could not be made, is rethrown
        // unchanged.
        if (deadline.passed && error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
            throw GLibError(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The request timed out.");
        throw;
    }
    co_return response;
}

GLibError fileError(int code, const std::string& what, const std::filesystem::path& path) {
    return GLibError(G_IO_ERROR, g_io_error_from_errno(code), what + " " + path.string() + ": " + g_strerror(code));
}

// The file a download writes: created exclusively, and removed again unless the download reached its end.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {
        // O_EXCL makes an existing file an error. The destructor does not run when the constructor
        // throws, so that existing file is not unlinked either.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) throw fileError(errno, "Cannot create", path_);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    // Also runs when the waiting task is destroyed, so an abandoned download leaves no partial
    // file.
    ~DownloadFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }

    void write(const char* data, std::size_t size) {
        while (size > 0) {
            // A write may take only part: of 65536 bytes it may accept 40000, and the loop goes on
            // with the other 25536.
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw fileError(errno, "Cannot write", path_);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void keep() {
        // Cleared first, so the destructor does not close the descriptor again, whatever close()
        // reports.
        const int fd = std::exchange(fd_, -1);
        // Closing can report a write error that was held back; throwing before `kept_` is set gets
        // the file removed.
        if (::close(fd) != 0 && errno != EINTR) throw fileError(errno, "Cannot write", path_);
        kept_ = true;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

bool followedStatus(guint status) {
    // Statuses 300 and 304 are left out: they are final answers here.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a redirect answer names, resolved against the one that answered; empty when there is none.
std::string redirectAddress(SoupMessage* message) {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (!location) return {};
    // A Location of "/b" keeps the scheme and host of the answering address. One that cannot be
    // parsed gives null, and so an empty text.
    GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    std::string text = uriText(next);
    if (next) g_uri_unref(next);
    return text;
}

constexpr int maxDownloadRedirects = 20;  // as many as libsoup itself follows

// Has no total time limit, only the session's idle time-out. The body is stored whatever the
// status is, so the caller must check result.status before using the file.
Task<DownloadResult> SoupClient::fetchToFile(ObjectPtr<SoupSession> session, DownloadRequest request) {
    // With a redirect check the redirects are followed here, one at a time, so that each new address is judged
    // before anything is asked of it.
    const bool judgeRedirects = request.followRedirects && request.allowRedirect;
    // Created before anything is sent, so a name already taken fails without a request.
    DownloadFile file(request.file);

    ObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancelOnExit cancelOnExit{cancellable.get()};
    ObjectPtr<SoupMessage> message;
    ObjectPtr<GInputStream> stream;
    std::string address = request.url;
    for (int redirects = 0;; ++redirects) {
        message.reset(soup_message_new("GET", address.c_str()));
        if (!message) throw GLibError(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "The request address is not valid.");
        // Without this flag libsoup follows redirects itself and the loop runs once.
        if (!request.followRedirects || judgeRedirects) soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        stream = co_await awaitCall<ObjectPtr<GInputStream>>(
            [&](GAsyncReadyCallback callback, gpointer data) {
                soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), callback,
                                        data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return soup_session_send_finish(SOUP_SESSION(source), result, error);
            });
        if (!judgeRedirects || !followedStatus(soup_message_get_status(message.get()))) break;
        std::string next = redirectAddress(message.get());
        // A missing address, a refusal or the limit makes the redirect answer itself the result.
        // With the limit at 20, at most 21 requests go out.
        if (next.empty() || redirects == maxDownloadRedirects || !request.allowRedirect(next)) break;
        // Nobody waits for the close; GIO keeps the stream alive until it is done, so `stream` can
        // be reassigned.
        g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
        address = std::move(next);
    }

    DownloadResult result;
    result.status = static_cast<int>(soup_message_get_status(message.get()));
    result.url = uriText(soup_message_get_uri(message.get()));
    const std::optional<std::uint64_t> expected = declaredLength(soup_message_get_response_headers(message.get()));
    const GLibError tooLarge(G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "The download is larger than allowed.");
    // Leaving by exception lets `file` remove what was created.
    if (expected && *expected > request.maxBytes) throw tooLarge;

    for (;;) {
        BytesPtr chunk = co_await nextChunk(stream.get(), cancellable.get());
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) break;
        // Tested before the write, so the file does not grow past the limit.
        if (size > request.maxBytes - result.bytes) throw tooLarge;
        file.write(bytes, size);
        result.bytes += size;
        // Reports the running total after the write; `expected` is empty when the answer declared
        // no length.
        if (request.onProgress) request.onProgress(result.bytes, expected);
    }
    g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    // Comes before the result is returned, so a failing close still turns the download into an
    // error.
    file.keep();
    co_return result;
}

}  // namespace

std::shared_ptr<Client> makeSoupClient(const SoupClientOptions& options) {
    // A bare session: no cookie jar, no cache, no stored credentials. The connection limits can only be set
    // when the session is made.
    const int perHost = static_cast<int>(std::clamp(options.connectionsPerHost, 1u, 64u));
    ObjectPtr<SoupSession> session(
        soup_session_new_with_options("max-conns-per-host", perHost, "max-conns", 2 * perHost, nullptr));
    // A negative count becomes 0, which libsoup takes as no time-out.
    soup_session_set_timeout(session.get(), static_cast<guint>(std::max<long long>(options.idleTimeout.count(), 0)));
    if (options.proxyPort) {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(*options.proxyPort);
        // The null list of ignored hosts means that no host bypasses the proxy. The session takes
        // its own reference to the resolver.
        ObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(proxy.c_str(), nullptr));
        soup_session_set_proxy_resolver(session.get(), resolver.get());
    }
    if (!options.trustedAuthoritiesFile.empty()) {
        GError* error = nullptr;
        ObjectPtr<GTlsDatabase> database(g_tls_file_database_new(options.trustedAuthoritiesFile.c_str(), &error));
        if (!database) throw GLibError::take(error);
        // Replaces the system's authorities for this session instead of adding to them.
        soup_session_set_tls_database(session.get(), database.get());
    }
    return std::make_shared<SoupClient>(std::move(session));
}

}  // namespace zel::http
