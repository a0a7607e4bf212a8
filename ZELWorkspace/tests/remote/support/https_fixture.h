#pragma once
// A fake workspace server reached the way server staging reaches it: through a CONNECT proxy on loopback,
// as "workspace.test", with TLS verified against the test authority only.

#include "platform/soup_http_client.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/test_certificates.h"

#include <memory>

namespace zel::test {

struct TunnelledServer {
    FakeHttpsServer server;
    ConnectProxy proxy{server.port()};

    std::shared_ptr<http::Client> client() const {
        http::SoupClientOptions options;
        options.proxyPort = proxy.port();
        options.trustedAuthoritiesFile = TestAuthority::shared().authorityFile();
        return http::makeSoupClient(options);
    }
};

}  // namespace zel::test
