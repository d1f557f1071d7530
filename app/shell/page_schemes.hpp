#pragma once

// The page's two URI schemes. vistrel-ui://app/ answers the embedded front end with its content
// security policy; vistrel:// answers media (snapshots, clips, thumbnails) read on a pool of four
// worker threads, files streamed a chunk at a time, so a slow disk never stalls the window. Both
// are registered as secure and CORS-enabled. Requests arrive and are answered on the GTK main
// thread; only the media reads run on the pool.

#include "app/context/app_context.hpp"
#include "app/shell/delivery_window.hpp"
#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"

#include <memory>

#include <webkit2/webkit2.h>

namespace vistrel::app {

class PageSchemes {
public:
    // `state` is read by media requests only, which are answered once the main loop runs, after
    // the setup step has made it.
    PageSchemes(const AppContext& context, const AppEnv& env, const std::unique_ptr<AppState>& state)
        : context_(context), env_(env), state_(state) {}
    ~PageSchemes() { stop(); }
    PageSchemes(const PageSchemes&) = delete;
    PageSchemes& operator=(const PageSchemes&) = delete;

    // Registers both schemes on the web context and starts the media pool.
    void register_on(WebKitWebContext* web_context);
    // The view whose page the media answers go to: their delivery is confirmed through it (see
    // delivery_window.hpp). Until then, and once it is gone, nothing waits.
    void attach_view(WebKitWebView* view);
    // Waits for the media reads in flight, then ends the pool. Safe to call twice.
    void stop();

    // What WebKit may hold of the media answers, not yet taken by the page, at any time.
    static constexpr std::size_t kDeliveryWindowBytes = 8U << 20;

private:
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self_ptr);
    static void on_media_request(WebKitURISchemeRequest* request, gpointer self_ptr);
    static void serve_media(gpointer data, gpointer self_ptr);

    const AppContext& context_;
    const AppEnv& env_;
    const std::unique_ptr<AppState>& state_;
    GThreadPool* media_pool_ = nullptr;
    // Shared with the fences in flight, which may outlive this object at exit.
    std::shared_ptr<GWeakRef> view_;
    std::shared_ptr<DeliveryWindow> window_;
};

}  // namespace vistrel::app
