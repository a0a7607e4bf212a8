// The page origin's files: each request is answered with a regular file inside the view's page folder, opened
// once without following links, or refused. Every answer carries the origin's content security policy.

#include "platform/gtk/page_scheme.h"

#include "platform/file_reader.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/page_origin.h"

#include <map>
#include <memory>
#include <string>

namespace zel::gtk {
namespace {

// Serves page files to WebKit through one process-wide scheme handler that tells views apart by a
// shared map from view to folder. servePageFolder registers the handler and fills the map, answer
// looks the requesting view up there, and stopServingPageFolder removes the entry. The keys are
// plain pointers that keep no view alive, so an entry has to go before its view does, or a later
// view at the same address would inherit the folder. The map has no lock, so its users must share
// one thread.
std::map<WebKitWebView*, std::filesystem::path>& servedFolders() {
    static std::map<WebKitWebView*, std::filesystem::path> folders;
    return folders;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Finishes the request exactly once on every normal return, through refuse() or the response at
// the end. An exception leaves it unfinished for the caller to close.
void answer(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* address = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto served = servedFolders().find(view);
    // The null tests come first because isPageAddress is reached only with a real address.
    if (served == servedFolders().end() || !address || !path || !isPageAddress(address)) {
        return refuse(request, "This address is not part of the page.");
    }
    const auto name = pageFileName(path);
    if (!name) return refuse(request, "The page has no such file.");
    auto read = readPageFile(served->second, *name);
    if (read.status != files::ReadResult::Status::ok) return refuse(request, "The page file cannot be read.");

    // The bytes are handed over without a copy; the stream frees them when WebKit is done.
    auto* bytes = new std::string(std::move(read.bytes));
    // The string object itself must live as long as the bytes, since a short string keeps its
    // characters inside the object; hence the heap allocation, deleted with the last reference to
    // the GBytes.
    GBytesPtr data(g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer held) { delete static_cast<std::string*>(held); }, bytes));
    // The stream takes its own reference to the GBytes, so `data` may go out of scope while WebKit
    // is still reading.
    auto stream = adopt(g_memory_input_stream_new_from_bytes(data.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
    const std::string type(pageContentType(*name));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Every response carries the origin's policy and is taken only as the type it is served with.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(pageContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void registerScheme() {
    static bool registered = false;
    // WebKit accepts a scheme only once per context, and later calls for other views need just
    // their map entry.
    if (registered) return;
    registered = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(pageScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer) {
            // Exceptions must not unwind through WebKit's C frames. Finishing the request is the
            // last step of answer(), so one that throws earlier is still open and is refused here
            // instead of leaving the page waiting.
            try {
                answer(request);
            } catch (...) {
                reportCallbackFailure("serving a page file");
                refuse(request, "The page file cannot be served.");
            }
        },
        nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace

void servePageFolder(WebKitWebView* view, const std::filesystem::path& folder) {
    registerScheme();
    servedFolders()[view] = folder;
}

// Erasing a view that was never served does nothing; requests arriving afterwards fail the lookup
// in answer() and are refused.
void stopServingPageFolder(WebKitWebView* view) noexcept { servedFolders().erase(view); }

}  // namespace zel::gtk
