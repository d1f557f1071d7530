/*
 * Turns WebKit's requests for the page's assets and media into finished responses. Assets are
 * looked up and answered within the callback; a media request is referenced, queued on the pool,
 * read there by serve() and posted back to the main loop, which finishes it from memory or as a
 * file stream. File streams share one delivery window, whose fence runs a script in the attached
 * view. register_on must come before attach_view and any request, since it creates the pool, the
 * weak reference and the window they use.
 */
#include "app/shell/page_schemes.hpp"

#include "app/context/access_control.hpp"
#include "app/scheme/media_scheme.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/slice_stream.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::app {

namespace {

// The body passes along a chain of owners: heap vector, GBytes, stream, response. Each local
// reference is dropped as soon as the next object holds its own, so the memory goes when WebKit
// has finished with the response.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body) {
    // Read before the move below, which leaves `body` empty; taken later, the declared length
    // would be 0.
    const gsize size = body.size();
    // Moving into a heap vector hands the bytes over without copying them. The free function
    // deletes the vector with the last GBytes reference, which can be long after this function
    // returns.
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A file answer of the media scheme: the body is streamed from the file, a chunk at a time, within
// the delivery window.
void finish_file_request(WebKitURISchemeRequest* request, const SchemeResponse& answer,
                         std::shared_ptr<DeliveryWindow> window) {
    const FileSlice& slice = *answer.file;
    // The stream gets a descriptor of its own, because it is read after this function returns and
    // must not depend on how long `answer` keeps its file open. Close-on-exec keeps the duplicate
    // out of programs launched meanwhile.
    const int fd = ::fcntl(slice.fd->get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        // Duplicating fails when the process has run out of descriptors, for instance. The request
        // is still answered, so the page is not left waiting.
        finish_scheme_request(request, 404, "text/plain", {{"Content-Type", "text/plain"}},
                              std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'});
        return;
    }
    GInputStream* stream = slice_input_stream(fd, slice.offset, slice.length, std::move(window));
    // The length is that of the slice, not of the file: a slice of 500 bytes at offset 1000
    // declares 500.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(slice.length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    const std::string type(answer.content_type());
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Set after the answer's own headers have been appended, so that the slice's length is the one
    // that stands.
    soup_message_headers_set_content_length(soup_headers, static_cast<goffset>(slice.length));
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

// WebKit keeps a bare `this` for both handlers, so this object must stay alive for as long as
// requests can arrive.
void PageSchemes::register_on(WebKitWebContext* web_context) {
    webkit_web_context_register_uri_scheme(web_context, "vistrel-ui", &PageSchemes::on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, "vistrel", &PageSchemes::on_media_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (const char* scheme : {"vistrel-ui", "vistrel"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // Up to four reads run at once; further requests wait in the pool's queue.
    media_pool_ = g_thread_pool_new(&PageSchemes::serve_media, this, 4, FALSE, nullptr);
    // GLib records the address of a GWeakRef, so it lives on the heap where it never moves, and
    // the deleter clears it before freeing the memory.
    view_ = std::shared_ptr<GWeakRef>(new GWeakRef{}, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    // Starts out empty, so a fence raised before attach_view finds no view and confirms at once.
    g_weak_ref_init(view_.get(), nullptr);
    // The fence: a no-op script in the page. Its answer comes back only after the web process has
    // taken every chunk sent before it, as messages to one page arrive and are handled in order.
    window_ = std::make_shared<DeliveryWindow>(kDeliveryWindowBytes, [view_ref = view_](std::function<void()> passed) {
        // Yields a strong reference, or null once the view is gone. It keeps the view alive during
        // the call below and is released after it.
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref.get()));
        if (view == nullptr) {
            passed();
            return;
        }
        webkit_web_view_evaluate_javascript(
            view, "0", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the function allocated for this call, so it is freed on return, after
                // it has been called.
                std::unique_ptr<std::function<void()>> passed_fn(static_cast<std::function<void()>*>(data));
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                    g_object_unref(value);
                }
                // A failed fence (the page reloading or gone) confirms as well: that page takes
                // nothing more of what was sent to it.
                if (error != nullptr) g_error_free(error);
                (*passed_fn)();
            },
            new std::function<void()>(std::move(passed)));
        g_object_unref(view);
    });
}

// The reference is weak: it does not keep the view alive, and later fences see null once the view
// is destroyed.
void PageSchemes::attach_view(WebKitWebView* view) { g_weak_ref_set(view_.get(), view); }

// FALSE lets queued requests run as well as those already started, and TRUE waits for them all.
// Their answers are only posted by then and finish when the main loop next runs. The null pointer
// makes a second call, such as the destructor's, do nothing.
void PageSchemes::stop() {
    if (media_pool_ != nullptr) g_thread_pool_free(media_pool_, FALSE, TRUE);
    media_pool_ = nullptr;
}

void PageSchemes::on_page_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<PageSchemes*>(self_ptr);
    const std::string host = [&] {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view rest = std::string_view(uri).substr(std::string_view(uri).find("://") + 3);
        return std::string(rest.substr(0, rest.find('/')));
    }();
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::vector<std::uint8_t>> body;
    // Another host leaves `body` empty and so gets the same 404 as an unknown asset.
    if (host == "app" && path != nullptr) body = self->context_.assets.get(path);
    // Every answer of the page scheme carries the policy, a missing file's too: a frame showing one
    // is a document of the page's origin like any other.
    const std::string policy(self->context_.content_security_policy);
    if (!body) {
        finish_scheme_request(request, 404, "text/plain",
                              {{"Content-Type", "text/plain"}, {"Content-Security-Policy", policy},
                               {"Cache-Control", "no-store"}},
                              std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'});
        return;
    }
    // `path` cannot be null here: `body` is filled only when it is not.
    const std::string type(asset_mime_type(path));
    finish_scheme_request(request, 200, type,
                          {{"Content-Type", type}, {"Content-Security-Policy", policy}, {"Cache-Control", "no-store"}},
                          std::move(*body));
}

// The extra reference keeps the request alive through the pool and back; the function that
// serve_media posts releases it after answering.
void PageSchemes::on_media_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<PageSchemes*>(self_ptr);
    g_object_ref(request);
    g_thread_pool_push(self->media_pool_, request, nullptr);
}

// Pool thread: read, then hand the answer back to the main loop.
void PageSchemes::serve_media(gpointer data, gpointer self_ptr) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto* self = static_cast<PageSchemes*>(self_ptr);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
    }
    // Shared because std::function needs a callable it can copy; this way the body is not copied
    // with it.
    auto response = std::make_shared<SchemeResponse>(serve(uri, *self->state_, self->env_, range));
    // Captures the window itself rather than `self`, as the posted function may run after this
    // object is gone.
    post_to_main([request, response, window = self->window_] {
        if (response->file) {
            finish_file_request(request, *response, window);
        } else {
            finish_scheme_request(request, response->status, response->content_type(), response->headers,
                                  std::move(response->body));
        }
        g_object_unref(request);
    });
}

}  // namespace vistrel::app
