#pragma once
// An HTTP client whose answers the test gives: every request waits until the test answers it (in any order),
// or, with a responder set, is answered at once. For what a real server on loopback cannot produce (an answer
// from another host) and for interleaving requests of the session logic.

#include "platform/http_client.h"
#include "platform/main_context.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace zel::test {

class ScriptedHttpClient final : public http::Client {
public:
    Task<http::Response> send(http::Request request) override;

    // Answers every later request at once with what `responder` returns.
    void respond(std::function<http::Response(const http::Request&)> responder) { responder_ = std::move(responder); }

    // Every request sent, in order.
    const std::vector<http::Request>& sent() const { return sent_; }
    // The requests still waiting for an answer, oldest first.
    std::size_t waiting() const { return waiting_.size(); }
    const http::Request& waitingRequest(std::size_t position) const { return waiting_.at(position).request; }
    // Answers, or fails, the waiting request at `position` (0: the oldest).
    void answer(std::size_t position, http::Response response);
    void fail(std::size_t position, std::exception_ptr error);

private:
    struct Waiting {
        http::Request request;
        Completion<http::Response> reply;
    };
    Waiting take(std::size_t position);

    std::function<http::Response(const http::Request&)> responder_;
    std::vector<http::Request> sent_;
    std::vector<Waiting> waiting_;
};

// A response of `status` with a JSON body, as if from `url`.
http::Response jsonResponse(int status, std::string body, std::string url);

}  // namespace zel::test
