#pragma once
// A plain-HTTP server on loopback (libsoup's SoupServer without TLS) that records the paths asked of it and
// answers each with one fixed answer. For showing that the updater never takes a plain-HTTP hop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

class PlainHttpServer {
public:
    PlainHttpServer();
    ~PlainHttpServer();
    PlainHttpServer(const PlainHttpServer&) = delete;
    PlainHttpServer& operator=(const PlainHttpServer&) = delete;

    std::string base() const;  // "http://127.0.0.1:<port>"
    void answer(int status, std::string body);
    const std::vector<std::string>& paths() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zel::test
