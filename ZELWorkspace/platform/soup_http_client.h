#pragma once
// The HTTP client on libsoup 3, asynchronous on the thread-default main context.

#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zel::http {

struct SoupClientOptions {
    // Every request goes through the HTTP proxy at 127.0.0.1:port; HTTPS is tunnelled with CONNECT and the
    // server's certificate is still verified for the requested host. Without it the system's proxy settings apply.
    std::optional<std::uint16_t> proxyPort;
    // No byte moving for this long fails the request.
    std::chrono::seconds idleTimeout{30};
    // Connections kept open to one host at a time. libsoup's own default of 2 would let two slow requests hold
    // back a sign-in renewal or a token revocation; a request beyond this waits for a free connection (its
    // total limit counts from when it is sent, not while it waits).
    unsigned connectionsPerHost = 8;
    // Empty: the system's certificate authorities. Otherwise a PEM file whose certificates are then the only
    // trusted ones (the tests' own authority).
    std::string trustedAuthoritiesFile;
};

// Throws GLibError when the trusted-authorities file cannot be loaded.
std::shared_ptr<Client> makeSoupClient(const SoupClientOptions& options = {});

}  // namespace zel::http
