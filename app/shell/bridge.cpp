/*
 * Builds and checks the text that passes between the page and the program. A random key is written
 * into the injected script, the script sends it with every call, and parse_bridge_message drops
 * messages that do not carry it. Accepted calls are answered with the JSON of reply_ok or
 * reply_error, which the script's invoke turns into a value or a thrown string. Events go the
 * other way: EventListeners gives the callback and event ids for an event name, and the script's
 * deliver function looks up that callback. The same key must therefore reach both bridge_script
 * and parse_bridge_message.
 */
#include "app/shell/bridge.hpp"

#include "app/context/app_config.hpp"
#include "json/write.hpp"

#include <sys/random.h>

#include <fmt/format.h>

namespace vistrel::app {

std::string make_bridge_key() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may return fewer bytes than asked for, or -1 when a signal interrupts it. The
        // loop asks for the rest and counts only positive results.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string key;
    // The padding matters: byte 0x0a must give "0a", not "a", so that 16 bytes make 32 characters.
    for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
    return key;
}

std::string bridge_script(std::string_view key) {
    std::string key_literal;
    // The literals bring their own quotes and escapes, so the template places {0}, {1} and {2}
    // without quotes.
    json::write_string(key_literal, key);
    std::string origin_literal;
    json::write_string(origin_literal, kMediaOrigin);
    std::string page_path_literal;
    // The script compares this with location.pathname, so kPageOrigin must be a prefix of kPageUrl
    // that stops before the path's leading slash.
    json::write_string(page_path_literal, kPageUrl.substr(kPageOrigin.size()));
    // Braces of the script itself are doubled because fmt reads single ones as placeholders. The
    // checks at the top return before a global is defined, so other frames and documents get no
    // bridge. A callback registered with once is removed before it runs, so it cannot run twice
    // even if it throws.
    return fmt::format(R"JS((() => {{
  "use strict";
  if (window.top !== window || location.protocol !== "vistrel-ui:" || location.host !== "app" ||
      location.pathname !== {2} || location.search !== "") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vistrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = {0};
  const callbacks = new Map();
  let nextCallback = 1;
  const transformCallback = (callback, once = false) => {{
    const id = nextCallback++;
    callbacks.set(id, {{ callback, once }});
    return id;
  }};
  const unregisterCallback = (id) => {{ callbacks.delete(id); }};
  // The program's answer arrives as the message of the promise's Error (pending_reply.hpp says
  // why); whatever else settles the promise (a call dropped unanswered) is a plain failure.
  const answerIn = (error) => {{
    if (!(error instanceof Error)) return undefined;
    try {{
      const reply = JSON.parse(error.message);
      return reply !== null && typeof reply === "object" && typeof reply.ok === "boolean" ? reply : undefined;
    }} catch {{
      return undefined;
    }}
  }};
  const invoke = async (cmd, args = {{}}) => {{
    let reply;
    try {{
      reply = JSON.parse(await post(JSON.stringify({{ key, cmd, args }})));
    }} catch (error) {{
      reply = answerIn(error);
      if (reply === undefined) throw String(error && error.message !== undefined ? error.message : error);
    }}
    if (reply.ok) return reply.value;
    throw String(reply.error);
  }};
  const deliver = (handlerId, event, eventId, payload) => {{
    const entry = callbacks.get(handlerId);
    if (!entry) return;
    if (entry.once) callbacks.delete(handlerId);
    entry.callback({{ event, id: eventId, payload: JSON.parse(payload) }});
  }};
  Object.defineProperty(window, "__VISTREL_DELIVER__", {{ value: deliver }});
  Object.defineProperty(window, "__VISTREL_BRIDGE__", {{
    value: Object.freeze({{
      protocol: 1, platform: "linux", vistrelOrigin: {1},
      invoke, transformCallback, unregisterCallback,
    }}),
  }});
}})();
)JS",
                       key_literal, origin_literal, page_path_literal);
}

std::optional<BridgeCall> parse_bridge_message(std::string_view text, std::string_view key) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* sent_key = value->find("key");
    const json::Value* cmd = value->find("cmd");
    // The type is checked before the string is dereferenced, and the key before the command is
    // looked at.
    if (sent_key == nullptr || !sent_key->is_string() || *sent_key->get_string() != key) return std::nullopt;
    if (cmd == nullptr || !cmd->is_string()) return std::nullopt;
    BridgeCall call{*cmd->get_string(), json::Value::object()};
    // Arguments that are missing or not an object leave the empty object in place, so "args": 5
    // reads like no arguments.
    if (const json::Value* args = value->find("args"); args != nullptr && args->is_object()) call.args = *args;
    return call;
}

// The value is inserted as it is, so it must be one complete JSON value; an empty string would
// give text the page cannot parse.
std::string reply_ok(std::string_view value_json) { return fmt::format(R"({{"ok":true,"value":{}}})", value_json); }

std::string reply_error(std::string_view text) {
    std::string out = R"({"ok":false,"error":)";
    // write_string adds the quotes and escapes, so quotes or line breaks in the error keep the
    // answer valid JSON.
    json::write_string(out, text);
    out += '}';
    return out;
}

bool is_page_uri(std::string_view uri) {
    // The page document itself, at most with a fragment: any other address of the page scheme (a
    // missing file, one of the page's own scripts or pictures) is no page.
    if (!uri.starts_with(kPageUrl)) return false;
    // The prefix alone is not enough: "index.html#a" passes, while "index.html?x" and
    // "index.htmlx" leave a rest that does not start with "#".
    const std::string_view rest = uri.substr(kPageUrl.size());
    return rest.empty() || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) { return is_page_uri(uri); }

// Ids count up from 1 and are not reused, even after clear, so a late unlisten with an old id
// cannot remove a newer listener.
std::int64_t EventListeners::listen(std::string event, std::int64_t handler) {
    const std::int64_t id = next_id_++;
    listeners_.emplace(id, std::make_pair(std::move(event), handler));
    return id;
}

void EventListeners::unlisten(std::string_view event, std::int64_t event_id) {
    auto it = listeners_.find(event_id);
    // Both id and event name must match; an unknown id or another event's name changes nothing.
    if (it != listeners_.end() && it->second.first == event) listeners_.erase(it);
}

// The map is ordered by id, so targets come in the order they were registered. The result is a
// copy, unaffected by listeners added or removed while it is being used.
std::vector<EventListeners::Target> EventListeners::targets(std::string_view event) const {
    std::vector<Target> out;
    for (const auto& [id, entry] : listeners_) {
        if (entry.first == event) out.push_back(Target{entry.second, id});
    }
    return out;
}

}  // namespace vistrel::app
