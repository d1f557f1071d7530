#include "app/shell/pending_reply.hpp"

namespace vistrel::app {

void PendingReply::send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
}

}  // namespace vistrel::app
