#pragma once

// The answer the page's invoke() waits for: one bridge call's reply handle. Copies share the call;
// the first send answers it and later ones do nothing, so an answer can never reach WebKit twice.
// Send on the GTK main thread only. The handle is released when the last copy goes, on the main
// thread whichever thread that is.
//
// The answer is never made in the JavaScript context the message arrived in: WebKit lends that
// context only for the moment of the message and releases it after about ten idle seconds, and an
// answer made in it later (a call waiting behind a long command) corrupted the process's heap.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace vistrel::app {

class PendingReply {
public:
    // Takes a reference of its own on `reply`.
    explicit PendingReply(WebKitScriptMessageReply* reply);

    // `text` is the answer as bridge.hpp writes it (reply_ok / reply_error).
    void send(const std::string& text) const;

private:
    struct Call;
    std::shared_ptr<Call> call_;
};

}  // namespace vistrel::app
