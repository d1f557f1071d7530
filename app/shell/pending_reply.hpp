#pragma once

// The answer the page's invoke() waits for: one bridge call's reply handle. Copies share the call;
// exactly one of them sends, on the GTK main thread, and that releases the handle.

#include <string>

#include <webkit2/webkit2.h>

namespace vistrel::app {

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    // `text` is the answer as bridge.hpp writes it (reply_ok / reply_error).
    void send(const std::string& text);
};

}  // namespace vistrel::app
