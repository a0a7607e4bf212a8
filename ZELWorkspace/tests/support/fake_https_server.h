#pragma once
// An HTTPS server on loopback in the test's own process (libsoup's SoupServer on the thread-default main
// context), with a certificate of the test authority. It records every request and answers through a
// responder; an answer marked `hold` waits until the test releases it. Drive it by running the main context
// (main_loop.h).

#include "tests/support/test_certificates.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // as it arrived, percent-encoding kept
    std::optional<std::string> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Content-Type", "application/json"}
    bool hold = false;                                         // wait for release()
    bool chunked = false;  // send the body in chunked encoding, without a Content-Length

    static FakeAnswer json(int status, std::string body) {
        return {status, std::move(body), {{"Content-Type", "application/json"}}};
    }
};

class FakeHttpsServer {
public:
    // Listens on 127.0.0.1 at a free port with a certificate for `names` (and 127.0.0.1) signed by `authority`.
    explicit FakeHttpsServer(const TestAuthority& authority = TestAuthority::shared(),
                             const std::vector<std::string>& names = testHostNames());
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    std::uint16_t port() const;

    // Every request is answered with what `responder` returns; until one is set, with 404 and an empty body.
    void respond(std::function<FakeAnswer(const RecordedRequest&)> responder);
    // Every request gets this answer.
    void answer(FakeAnswer answer);

    const std::vector<RecordedRequest>& requests() const;
    // How many answers wait for release().
    std::size_t held() const;
    // Sends the held answer at `position` among those still held (0: the oldest). A request whose client has
    // gone away meanwhile is dropped.
    void release(std::size_t position = 0);
    void releaseAll();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zel::test
