#pragma once

// The tool handler: runs detect_objects, list_events and vistrel_status for the message loop and keeps
// the one state that outlives a call, the loaded detector. A tool failure is an outcome flagged as an
// error whose text is one message; it never ends the server.

#include "tools/detect_tool.hpp"
#include "mcp/server.hpp"
#include "platform/env.hpp"

#include <string_view>

namespace vistrel::mcp {

// What the tools work with: where they look things up, where the one diagnostic line goes, and the
// detector kept between detect_objects calls.
struct ToolContext {
    platform::EnvLookup env = platform::process_env();
    int diagnostics_fd = 2;
    DetectorCache cache;
};

// Runs the tool of that name (compared byte for byte); any other name is answered
// "unknown tool: {name}" as an error. An exception a tool lets through is the message loop's to
// catch, around every tool call (mcp/server.hpp).
[[nodiscard]] ToolOutcome dispatch_tool(ToolContext& context, std::string_view name, const json::Value& arguments);

// The newest recorded events, filtered by source_id, label, day and before_id; limit 50 by default,
// 1 to 500.
[[nodiscard]] ToolOutcome list_events_tool(const platform::EnvLookup& env, const json::Value& arguments);

// Sources, rule and event counts, models folder and installed detector packs.
[[nodiscard]] ToolOutcome vistrel_status_tool(const platform::EnvLookup& env);

// A tool handler that owns a fresh context (empty detector cache).
[[nodiscard]] ToolHandler make_tool_handler(ToolContext context = {});

// A result object in the pretty form of tool results, as a success.
[[nodiscard]] ToolOutcome result_outcome(const json::Value& result);
[[nodiscard]] ToolOutcome error_outcome(std::string message);

}  // namespace vistrel::mcp
