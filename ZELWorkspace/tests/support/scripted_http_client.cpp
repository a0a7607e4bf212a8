/*
 * Records each request, then answers it through the responder or parks it with its completion
 * until the test calls answer or fail.
 */
#include "tests/support/scripted_http_client.h"

#include <stdexcept>
#include <utility>

namespace zel::test {

Task<http::Response> ScriptedHttpClient::send(http::Request request) {
    // Stored as a copy, because the request itself is moved into the waiting list below.
    sent_.push_back(request);
    if (responder_) co_return responder_(request);
    co_return co_await callbackAwaitable<http::Response>([&](Completion<http::Response> reply) {
        waiting_.push_back({std::move(request), std::move(reply)});
    });
}

// The entry leaves the list before its reply is completed, so code that runs on completion can
// send again without disturbing it. Later positions move down by one.
ScriptedHttpClient::Waiting ScriptedHttpClient::take(std::size_t position) {
    if (position >= waiting_.size()) throw std::out_of_range("no such waiting request");
    Waiting waiting = std::move(waiting_[position]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(position));
    return waiting;
}

void ScriptedHttpClient::answer(std::size_t position, http::Response response) {
    take(position).reply.succeed(std::move(response));
}

void ScriptedHttpClient::fail(std::size_t position, std::exception_ptr error) {
    take(position).reply.fail(std::move(error));
}

http::Response jsonResponse(int status, std::string body, std::string url) {
    http::Response response;
    response.status = status;
    response.url = std::move(url);
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
}

}  // namespace zel::test
