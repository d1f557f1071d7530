#include "app/shell/pending_reply.hpp"

#include "app/shell/main_loop.hpp"

#include <glib.h>

namespace vistrel::app {

namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace

struct PendingReply::Call {
    WebKitScriptMessageReply* reply;

    explicit Call(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (reply == nullptr) return;
        // Unanswered (the program is ending, a command that never answers): WebKit rejects the
        // page's promise when the handle goes, which must happen where WebKit lives.
        if (on_main_thread()) {
            webkit_script_message_reply_unref(reply);
        } else {
            post_to_main([reply = reply] { webkit_script_message_reply_unref(reply); });
        }
    }
};

PendingReply::PendingReply(WebKitScriptMessageReply* reply) : call_(std::make_shared<Call>(reply)) {}

void PendingReply::send(const std::string& text) const {
    g_return_if_fail(on_main_thread());
    WebKitScriptMessageReply* reply = call_->reply;
    if (reply == nullptr) return;
    call_->reply = nullptr;
    // The answer goes as the text of the reply's error: WebKit hands it to the page as an Error's
    // message, and the bridge script reads it from there (see bridge.cpp).
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
}

}  // namespace vistrel::app
