/*
 * Runs a SoupServer on a loopback IPv4 port that the system picks and serves it from the main
 * context, so requests are answered and recorded while the test's main loop runs. The handler and
 * the public methods share one State: a request appends its path and gets the status and body held
 * there at that moment. answer() therefore affects later requests, and until it is called the
 * reply is an empty 404.
 */
#include "tests/updates/support/plain_http_server.h"

#include <libsoup/soup.h>

#include <stdexcept>

namespace zel::test {

struct PlainHttpServer::State {
    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    int status = 404;
    std::string body;
    std::vector<std::string> paths;
};

PlainHttpServer::PlainHttpServer() : state_(std::make_unique<State>()) {
    state_->server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        state_->server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            auto* state = static_cast<State*>(data);
            state->paths.emplace_back(path);
            soup_server_message_set_status(message, static_cast<guint>(state->status), nullptr);
            // The bytes are copied into the message, so a later answer() may replace body while
            // this reply is still being sent.
            soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                             state->body.data(), state->body.size());
        },
        state_.get(), nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(state_->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        g_clear_error(&error);
        throw std::runtime_error("the plain HTTP server cannot listen");
    }
    GSList* uris = soup_server_get_uris(state_->server);
    // Port 0 was asked for, so the real port is known only from the listening URI.
    state_->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PlainHttpServer::~PlainHttpServer() {
    soup_server_disconnect(state_->server);
    g_object_unref(state_->server);
}

std::string PlainHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void PlainHttpServer::answer(int status, std::string body) {
    state_->status = status;
    state_->body = std::move(body);
}

const std::vector<std::string>& PlainHttpServer::paths() const { return state_->paths; }

}  // namespace zel::test
