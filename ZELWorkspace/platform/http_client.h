#pragma once
// The HTTP road of the program's clients: one request, one answer, awaited on the main context.
//
// Redirects are never followed (a 3xx is the answer), no cookies or cache are kept, and TLS is always
// verified. The logic talks to this interface; libsoup implements it (soup_http_client.h) and tests can
// script it.

#include "platform/task.h"

#include <chrono>
#include <cstddef>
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
    // The whole exchange, from sending to the last byte of the answer; passing it fails with a time-out.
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

class Client {
public:
    virtual ~Client() = default;
    // Sends one request. A transport failure (no connection, time-out, TLS, cancellation) throws GLibError
    // (platform/main_context.h), a time-out with G_IO_ERROR_TIMED_OUT.
    virtual Task<Response> send(Request request) = 0;
};

}  // namespace zel::http
