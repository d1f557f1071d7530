#pragma once

// The page's command bridge, the parts that need no GTK: the script injected at document start,
// the message and answer formats, and the registry of event listeners.
//
// The script defines one frozen global, __VISTREL_BRIDGE__ {protocol, platform, vistrelOrigin,
// invoke, transformCallback, unregisterCallback}, only in the top frame and only in the page document.
// invoke(cmd, args) posts {"key","cmd","args"} as JSON text to the "vistrel" script message handler
// and resolves with the answer's value, or rejects with the error as a plain string. Answers are
// {"ok":true,"value":…} or {"ok":false,"error":"…"}. Events come back through
// __VISTREL_DELIVER__(handler, event, eventId, payloadJson), called with
// webkit_web_view_call_async_javascript_function and the payload as an argument, never as script.

#include "json/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::app {

// A fresh 128-bit key as 32 hexadecimal characters, from the kernel's random source.
[[nodiscard]] std::string make_bridge_key();

// The document-start script for the page origin, with the key baked in.
[[nodiscard]] std::string bridge_script(std::string_view key);

struct BridgeCall {
    std::string cmd;
    json::Value args;  // an object; {} when the page sent none
};

// The call a message carries; nothing for malformed text or a key other than `key` (such messages
// are dropped without an answer).
[[nodiscard]] std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key);

[[nodiscard]] std::string reply_ok(std::string_view value_json);
[[nodiscard]] std::string reply_error(std::string_view text);

// Only the page document (vistrel-ui://app/index.html, a fragment allowed) counts as local: neither
// another address of the page scheme (a missing file's answer, one of the page's own files) nor the
// media origin may reach the commands.
[[nodiscard]] bool is_page_uri(std::string_view uri);

// Where the page may navigate, in any frame: its own document only.
[[nodiscard]] bool navigation_allowed(std::string_view uri);

// Listeners registered through plugin:event|listen. Main thread only.
class EventListeners {
public:
    struct Target {
        std::int64_t handler;   // the page's callback id
        std::int64_t event_id;  // the id listen answered
    };
    std::int64_t listen(std::string event, std::int64_t handler);
    void unlisten(std::string_view event, std::int64_t event_id);
    [[nodiscard]] std::vector<Target> targets(std::string_view event) const;
    // After a reload the page's callbacks are gone.
    void clear() { listeners_.clear(); }

private:
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> listeners_;  // event id -> (event, handler)
};

}  // namespace vistrel::app
