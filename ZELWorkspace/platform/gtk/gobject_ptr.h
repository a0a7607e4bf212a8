#pragma once
// Owners for GLib's reference-counted and heap-allocated values, and for C++ callables connected to signals.

#include <glib-object.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zel::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<char, GFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Takes over a reference the caller already owns (a "transfer full" result). A floating reference is sunk
// first, so the holder always owns a strong one.
template <class T>
GObjectPtr<T> adopt(T* object) noexcept {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Adds a reference of the holder's own to an object borrowed from elsewhere.
template <class T>
GObjectPtr<T> retain(T* object) noexcept {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

// Reports an exception that reached a GLib callback; the callback then returns its neutral answer.
inline void reportCallbackFailure(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZEL: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "ZEL: %s failed\n", where);
    }
}

// Connects a C++ callable to a signal whose handler has the signature R(Args..., gpointer). The callable is
// moved to the heap and freed when the handler is disconnected or its instance finalised; an exception it
// throws is reported and the handler returns R{}.
//
//     Signal<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>::connect(
//         view, "decide-policy", [](WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType) { ... });
template <class R, class... Args>
struct Signal {
    template <class F>
    static gulong connect(gpointer instance, const char* detailedSignal, F&& callable) {
        using Callable = std::decay_t<F>;
        auto* held = new Callable(std::forward<F>(callable));
        return g_signal_connect_data(instance, detailedSignal, G_CALLBACK(&invoke<Callable>), held,
                                     &destroy<Callable>, GConnectFlags{});
    }

private:
    template <class Callable>
    static R invoke(Args... args, gpointer data) noexcept {
        try {
            return (*static_cast<Callable*>(data))(args...);
        } catch (...) {
            reportCallbackFailure("a signal handler");
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }

    template <class Callable>
    static void destroy(gpointer data, GClosure*) noexcept {
        delete static_cast<Callable*>(data);
    }
};

// A signal connection that ends with its owner. Holds its own reference to the instance, so disconnecting
// is always safe.
class ScopedSignal {
public:
    ScopedSignal(gpointer instance, gulong id) noexcept : instance_(retain(G_OBJECT(instance))), id_(id) {}
    ScopedSignal(ScopedSignal&& other) noexcept
        : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
    ScopedSignal& operator=(ScopedSignal&&) = delete;
    ScopedSignal(const ScopedSignal&) = delete;
    ~ScopedSignal() {
        if (instance_ && id_) g_signal_handler_disconnect(instance_.get(), id_);
    }

private:
    GObjectPtr<GObject> instance_;
    gulong id_;
};

}  // namespace zel::gtk
