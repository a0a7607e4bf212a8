#pragma once
// The HTTP road of the program's clients: one request, one answer, awaited on the main context.
//
// Redirects are never followed (a 3xx is the answer; a file download may opt in), no cookies or cache are
// kept, and TLS is always verified. The logic talks to this interface; libsoup implements it
// (soup_http_client.h) and tests can script it.

#include "platform/main_context.h"
#include "platform/task.h"

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::http {

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string method;
    std::string url;  // absolute and already percent-encoded
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent as it is; the caller sets "Content-Type"
    // The whole exchange, from sending to the last byte of the answer; passing it fails with a time-out. It
    // counts from when the request goes out: waiting for a free connection to the host is not part of it.
    std::chrono::milliseconds totalTimeout{60'000};
    // A longer answer body is not read to its end: the response says bodyTooLarge instead.
    std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();
};

struct Response {
    int status = 0;
    std::string url;  // the address that answered (with redirects refused, the one requested)
    std::vector<Header> headers;
    std::string body;           // empty when bodyTooLarge
    bool bodyTooLarge = false;  // the body was longer than the request's maxBodyBytes

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// A GET whose body is streamed into a file instead of memory (a release package may be hundreds of MB).
struct DownloadRequest {
    std::string url;  // absolute and already percent-encoded
    // Created exclusively (mode 0600); it must not exist yet. It is removed again when the download fails or
    // the awaiting task is destroyed before the end; after a finished download it belongs to the caller.
    std::filesystem::path file;
    // Off, as for every other request: a redirect is then the answer, saved like any other body.
    bool followRedirects = false;
    // With followRedirects: asked with each new absolute address before it is requested. A refused redirect
    // ends the download with the redirect's own answer, saved like any other body. Empty: all are followed.
    std::function<bool(const std::string& next)> allowRedirect;
    // A longer body fails the download (G_IO_ERROR_MESSAGE_TOO_LARGE) before more is written.
    std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
    // After each piece written to the file: the bytes written so far and the length the server announced
    // (none when it announced none).
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> expected)> onProgress;
};

struct DownloadResult {
    int status = 0;
    std::string url;  // the address that answered (after redirects, when followed)
    std::uint64_t bytes = 0;
};

class Client {
public:
    virtual ~Client() = default;
    // Sends one request. A transport failure (no connection, time-out, TLS, cancellation) throws GLibError
    // (platform/main_context.h), a time-out with G_IO_ERROR_TIMED_OUT.
    virtual Task<Response> send(Request request) = 0;
    // Streams one GET into a file. Only the idle time-out of the client applies (no total limit). Transport
    // and file failures throw GLibError; the HTTP status is reported, not judged. Clients that cannot stream
    // fail with G_IO_ERROR_NOT_SUPPORTED.
    virtual Task<DownloadResult> download(DownloadRequest /*request*/) { return unsupportedDownload(); }

private:
    static Task<DownloadResult> unsupportedDownload() {
        throw GLibError(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "This client cannot download to a file.");
        co_return DownloadResult{};
    }
};

}  // namespace zel::http
