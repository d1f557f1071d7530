#pragma once

// The answer the page's invoke() waits for: one bridge call's reply handle. Copies share the call;
// the first send answers it and later ones do nothing, so an answer can never reach WebKit twice.
// Send on the GTK main thread only. The handle is released when the last copy goes, on the main
// thread whichever thread that is.
//
// The answer never travels as a JSCValue. WebKit reads a reply value with the script context it
// keeps for itself, made afresh after about ten idle seconds; a value made in any other context (the
// one the message arrived in, once WebKit has let it go, or a context of ours) is then read by a
// foreign JavaScript engine instance, which corrupted the process's heap. The error text is a plain
// string: WebKit passes it to the page without any script context here.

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
