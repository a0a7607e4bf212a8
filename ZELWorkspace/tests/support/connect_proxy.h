#pragma once
// An HTTP proxy on loopback that answers CONNECT by opening a tunnel to one fixed local port, whatever host
// was asked for: a client that believes it talks to "workspace.test:443" through its proxy reaches the fake
// server, and still verifies the server's certificate for "workspace.test". Runs on the thread-default main
// context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

class ConnectProxy {
public:
    explicit ConnectProxy(std::uint16_t upstreamPort);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    // The request line of every request the proxy received, e.g. "CONNECT workspace.test:443 HTTP/1.1".
    const std::vector<std::string>& requestLines() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zel::test
