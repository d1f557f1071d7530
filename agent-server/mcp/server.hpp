#pragma once

// The agent server's conversation with the AI client that started it: Model Context Protocol
// messages (JSON-RPC 2.0), one JSON text per line on the input, one reply line per request on the
// output. The loop answers the handshake and the listings itself and hands every tool call to the
// tool handler; it runs on the calling thread, one message at a time, until the input ends.

#include "json/value.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::mcp {

// What one tool call answers: the result text (a pretty-printed JSON object) or, when `is_error`,
// one failure message. A failed tool is never a protocol error.
struct ToolOutcome {
    std::string text;
    bool is_error = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// One tool offered to the client. `input_schema` is always a JSON object (sent as "inputSchema").
struct ToolSpec {
    std::string_view name;
    std::string_view description;
    json::Value input_schema;
};

// Runs one tool: called with the name of an entry of the tool table (never another) and the call's
// arguments, whatever JSON they are. It owns whatever state the tools keep between calls and is
// called from the loop's thread, one call at a time.
using ToolHandler = std::move_only_function<ToolOutcome(std::string_view name, const json::Value& arguments)>;

// Everything the loop needs, handed over whole; released with the handler's state when the loop ends.
struct ServerConfig {
    std::vector<ToolSpec> tool_specs;
    std::string_view name;
    std::string_view version;
    std::string_view instructions;
    ToolHandler tool_handler;
};

// The protocol version answered to an initialize that does not name one.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// Serves the client: reads lines from `input_fd` and writes replies to `output_fd` until the input
// ends, cannot be read, or holds a line that is not UTF-8. Never fails towards the caller; neither
// descriptor is closed.
void run_server(ServerConfig config, int input_fd, int output_fd);

}  // namespace vistrel::mcp
