/*
 * Accepts connections on a loopback port, reads one request head from each and, for a CONNECT,
 * joins the client to a fixed local port until either side ends. The constructor binds the
 * listener; for each connection, incoming spawns tunnel, which runs serve: read the head, connect,
 * reply, splice. Each of these wraps a GIO async call as an awaitable, so a tunnel advances only
 * while the main context runs. Tunnels share State by shared_ptr, so it can outlive the proxy
 * object, whose destructor cancels what is still pending.
 */
#include "tests/support/connect_proxy.h"

#include "platform/main_context.h"
#include "platform/task.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace zel::test {
namespace {

// unique_ptr skips the deleter for null, so a finish call that returned null with an error can be
// wrapped before the error is checked.
template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Adds a reference, for an object that is only lent to the caller. The Ref constructor by itself
// takes over a reference that the caller already owns.
template <class T>
Ref<T> ref(T* object) {
    return Ref<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace

struct ConnectProxy::State {
    Ref<GSocketService> service;
    Ref<GCancellable> cancellable{g_cancellable_new()};
    std::uint16_t port = 0;
    std::uint16_t upstreamPort = 0;
    std::vector<std::string> requestLines;
};

namespace {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesRef = std::unique_ptr<GBytes, BytesUnref>;

// Reads until the blank line that ends the request head.
Task<std::string> readHead(GInputStream* input, GCancellable* cancellable) {
    std::string head;
    // The four bytes of the terminator come in separate reads, so the search covers the whole head
    // so far and not just the newest chunk.
    while (head.find("\r\n\r\n") == std::string::npos) {
        BytesRef chunk = co_await callbackAwaitable<BytesRef>([&](Completion<BytesRef> done) {
            g_input_stream_read_bytes_async(
                input, 1, G_PRIORITY_DEFAULT, cancellable,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    // Takes back the completion that release() handed over as user data below, so
                    // it is owned again on both the error and the success path.
                    auto done = Completion<BytesRef>::adopt(data);
                    GError* error = nullptr;
                    BytesRef bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error));
                    if (error)
                        done.fail(GLibError::take(error));
                    else
                        done.succeed(std::move(bytes));
                },
                std::move(done).release());
        });
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        // An empty chunk is the end of the stream. Without the throw the loop would go on reading
        // nothing, as the blank line can no longer arrive.
        if (size == 0) throw std::runtime_error("proxy client closed early");
        head.append(data, size);  // one byte at a time: nothing of the tunnel is read ahead
    }
    co_return head;
}

// The text is taken by value because GIO does not copy the buffer: the coroutine frame keeps it
// alive until the write has finished.
Task<void> writeText(GOutputStream* output, std::string text, GCancellable* cancellable) {
    co_await callbackAwaitable<void>([&](Completion<void> done) {
        g_output_stream_write_all_async(
            output, text.data(), text.size(), G_PRIORITY_DEFAULT, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto done = Completion<void>::adopt(data);
                GError* error = nullptr;
                if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error))
                    done.succeed();
                else
                    done.fail(GLibError::take(error));
            },
            std::move(done).release());
    });
}

Task<void> serve(std::shared_ptr<ConnectProxy::State> state, Ref<GSocketConnection> client) {
    // A plain pointer is enough here: the state parameter lives in this frame and keeps the
    // cancellable alive across every wait.
    GCancellable* cancellable = state->cancellable.get();
    GIOStream* clientStream = G_IO_STREAM(client.get());
    const std::string head = co_await readHead(g_io_stream_get_input_stream(clientStream), cancellable);
    // readHead returned, so the head holds a line end and find cannot miss. "CONNECT a:443
    // HTTP/1.1\r\nHost: a\r\n\r\n" gives "CONNECT a:443 HTTP/1.1".
    const std::string line = head.substr(0, head.find("\r\n"));
    // Recorded before the method is checked, so a request refused with 405 is listed too.
    state->requestLines.push_back(line);
    if (!line.starts_with("CONNECT ")) {
        co_await writeText(g_io_stream_get_output_stream(clientStream),
                           "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", cancellable);
        co_return;
    }
    Ref<GSocketClient> connector(g_socket_client_new());
    Ref<GSocketConnection> upstream =
        co_await callbackAwaitable<Ref<GSocketConnection>>([&](Completion<Ref<GSocketConnection>> done) {
            g_socket_client_connect_to_host_async(
                connector.get(), "127.0.0.1", state->upstreamPort, cancellable,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto done = Completion<Ref<GSocketConnection>>::adopt(data);
                    GError* error = nullptr;
                    Ref<GSocketConnection> connection(
                        g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error));
                    if (error)
                        done.fail(GLibError::take(error));
                    else
                        done.succeed(std::move(connection));
                },
                std::move(done).release());
        });
    // Sent only once the upstream connection stands; a failed connect throws above and the client
    // gets no status line. It must also come before the splice, or bytes from upstream could
    // precede the reply.
    co_await writeText(g_io_stream_get_output_stream(clientStream), "HTTP/1.1 200 Connection established\r\n\r\n",
                       cancellable);
    // Copies both directions at once. As the flags do not ask to wait for both, the end of one
    // direction ends the splice, and both streams are then closed. The client and upstream
    // references in this frame keep the streams alive meanwhile.
    co_await callbackAwaitable<void>([&](Completion<void> done) {
        g_io_stream_splice_async(
            clientStream, G_IO_STREAM(upstream.get()),
            static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
            G_PRIORITY_DEFAULT, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto done = Completion<void>::adopt(data);
                g_io_stream_splice_finish(result, nullptr);  // a closed side ends the tunnel; nothing to report
                done.succeed();
            },
            std::move(done).release());
    });
}

// A tunnel ends quietly whichever side closes it or fails.
Task<void> tunnel(std::shared_ptr<ConnectProxy::State> state, Ref<GSocketConnection> client) {
    // Nobody awaits a spawned tunnel, so its exceptions stop here: a client that closes early, a
    // refused upstream connection, or the cancellation from the destructor.
    try {
        co_await serve(std::move(state), std::move(client));
    } catch (...) {
    }
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto state = static_cast<std::weak_ptr<ConnectProxy::State>*>(data)->lock();
    // The signal only lends the connection, so the tunnel gets a reference of its own that lasts
    // beyond this handler. Once State is gone, the connection is left alone.
    if (state) spawn(tunnel(state, ref(connection)));
    return TRUE;
}

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t upstreamPort) : state_(std::make_shared<State>()) {
    state_->upstreamPort = upstreamPort;
    state_->service.reset(g_socket_service_new());
    Ref<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system pick a free port; the effective address filled in below tells which
    // one it was.
    Ref<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(state_->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error)) {
        std::string message = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("proxy: " + message);
    }
    state_->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    // The handler holds State weakly because State owns the service and the service owns this
    // handler's data: a shared_ptr would close a cycle and State would never be freed. The closure
    // notify deletes the heap copy when the handler goes away.
    g_signal_connect_data(
        state_->service.get(), "incoming", G_CALLBACK(incoming), new std::weak_ptr<State>(state_),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, GConnectFlags(0));
    g_socket_service_start(state_->service.get());
}

// New connections are shut off before the cancel. Stopping the service leaves the listening socket
// open, hence the separate close. Cancelled operations report through their callbacks, so waiting
// tunnels unwind only when the main context runs again.
ConnectProxy::~ConnectProxy() {
    g_socket_service_stop(state_->service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(state_->service.get()));
    g_cancellable_cancel(state_->cancellable.get());
}

std::uint16_t ConnectProxy::port() const {
    return state_->port;
}

// Refers to the live list: it can grow, and its elements can move, whenever the main context runs.
const std::vector<std::string>& ConnectProxy::requestLines() const {
    return state_->requestLines;
}

}  // namespace zel::test
