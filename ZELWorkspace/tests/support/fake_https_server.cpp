/*
 * Runs a libsoup HTTPS server on a free loopback port, keeps a copy of each request and answers it
 * with what the responder returns. State::handle is the entry point: it records the request, asks
 * the responder, and then either fills the message at once or pauses it and parks it in the held
 * list. Parked messages leave that list through release, which fills and resumes them. Handlers
 * run from the main context, so the test must iterate it for requests to arrive and answers to go
 * out.
 */
#include "tests/support/fake_https_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

namespace zel::test {
namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool sameAsciiCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// The flag is shared with the "disconnected" handler, which has its own shared_ptr to it, so the
// message and this entry can go away in either order.
struct HeldAnswer {
    SoupServerMessage* message;  // referenced
    std::shared_ptr<bool> gone;  // the client disconnected
    FakeAnswer answer;
};

void fill(SoupServerMessage* message, const FakeAnswer& answer) {
    soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Replacing means that a name listed twice in the answer keeps only its last value.
    for (const auto& [name, value] : answer.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // Has to be set before the message is sent; otherwise libsoup frames the body with a
    // Content-Length.
    if (answer.chunked) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (!answer.body.empty()) {
        // g_bytes_new copies the text and the message body takes its own reference, so the answer
        // may be destroyed right after this function.
        GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
        soup_message_body_append_bytes(body, bytes);
        g_bytes_unref(bytes);
    }
    soup_message_body_complete(body);  // a chunked body ends here
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameAsciiCaseless(key, name)) return value;
    }
    return std::nullopt;
}

struct FakeHttpsServer::State {
    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    std::function<FakeAnswer(const RecordedRequest&)> responder;
    std::vector<RecordedRequest> requests;
    std::vector<HeldAnswer> held;

    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* state = static_cast<State*>(data);
        try {
            RecordedRequest request;
            request.method = soup_server_message_get_method(message);
            GUri* uri = soup_server_message_get_uri(message);
            request.path = g_uri_get_path(uri);
            if (const char* query = g_uri_get_query(uri)) request.query = query;
            soup_message_headers_foreach(
                soup_server_message_get_request_headers(message),
                [](const char* name, const char* value, gpointer list) {
                    // Repeated headers stay separate entries in the order libsoup reports them,
                    // which is why header() can speak of the first.
                    static_cast<RecordedRequest*>(list)->headers.emplace_back(name, value);
                },
                &request);
            GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
            // The data of an empty GBytes may be null, which assign must not be given even with
            // size 0.
            request.body.assign(bytes ? bytes : "", size);
            g_bytes_unref(body);
            // Stored before the responder runs, so a request whose responder throws is still
            // recorded.
            state->requests.push_back(request);

            FakeAnswer answer = state->responder ? state->responder(state->requests.back()) : FakeAnswer{404};
            if (!answer.hold) {
                fill(message, answer);
                return;
            }
            auto gone = std::make_shared<bool>(false);
            g_signal_connect_data(
                message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer flag) {
                    *static_cast<std::shared_ptr<bool>*>(flag)->get() = true;
                }),
                new std::shared_ptr<bool>(gone),
                [](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); }, GConnectFlags(0));
            // Without the pause libsoup would send the response as soon as this handler returns.
            // The reference taken below keeps the message until release or ~State drops it.
            soup_server_message_pause(message);
            state->held.push_back({SOUP_SERVER_MESSAGE(g_object_ref(message)), gone, std::move(answer)});
        } catch (...) {
            soup_server_message_set_status(message, 500, nullptr);
        }
    }

    // Answers still held are dropped without being sent. The server is disconnected here because
    // its handler has a plain pointer to this State.
    ~State() {
        for (HeldAnswer& held : held) g_object_unref(held.message);
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }
};

FakeHttpsServer::FakeHttpsServer(const TestAuthority& authority, const std::vector<std::string>& names)
    : state_(std::make_shared<State>()) {
    OwnedTlsCertificate certificate = authority.serverCertificate(names);
    // The raw-paths property is what leaves percent-encoding in the recorded path.
    state_->server = soup_server_new("tls-certificate", certificate.get(), "raw-paths", TRUE, nullptr);
    // A null path registers the handler for all paths. The plain State pointer stays valid because
    // State owns the server.
    soup_server_add_handler(state_->server, nullptr, &State::handle, state_.get(), nullptr);
    GError* error = nullptr;
    const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS);
    if (!soup_server_listen_local(state_->server, 0, options, &error)) {
        std::string message = error ? error->message : "unknown";
        if (error) g_error_free(error);
        // state_ is already built, so this throw still destroys State and with it the server.
        throw std::runtime_error("fake server: " + message);
    }
    GSList* uris = soup_server_get_uris(state_->server);
    if (uris) state_->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

FakeHttpsServer::~FakeHttpsServer() = default;

std::uint16_t FakeHttpsServer::port() const {
    return state_->port;
}

void FakeHttpsServer::respond(std::function<FakeAnswer(const RecordedRequest&)> responder) {
    state_->responder = std::move(responder);
}

void FakeHttpsServer::answer(FakeAnswer answer) {
    respond([answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

const std::vector<RecordedRequest>& FakeHttpsServer::requests() const {
    return state_->requests;
}

std::size_t FakeHttpsServer::held() const {
    return state_->held.size();
}

// Positions shift after each call: with three held, release(1) makes the former position 2 the new
// position 1. The entry is moved out and erased first, so held() no longer counts it while it is
// being answered.
void FakeHttpsServer::release(std::size_t position) {
    if (position >= state_->held.size()) throw std::out_of_range("no such held answer");
    HeldAnswer held = std::move(state_->held[position]);
    state_->held.erase(state_->held.begin() + static_cast<std::ptrdiff_t>(position));
    if (!*held.gone) {
        fill(held.message, held.answer);
        soup_server_message_unpause(held.message);
    }
    // Gives back the reference taken in handle, whether or not the client was still there.
    g_object_unref(held.message);
}

// Releasing position 0 each time sends the answers oldest first.
void FakeHttpsServer::releaseAll() {
    while (!state_->held.empty()) release(0);
}

}  // namespace zel::test
