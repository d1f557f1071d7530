#include "app/shell/pending_reply.hpp"

#include "app/shell/main_loop.hpp"

#include <glib.h>

namespace vistrel::app {

namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// The context answers are made in: the program's own, made on the main thread on first use and
// kept for the program's life, so no answer ever depends on a context WebKit may have let go.
JSCContext* answer_context() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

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
    JSCValue* value = jsc_value_new_string(answer_context(), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
}

}  // namespace vistrel::app
