#pragma once

// What the server tells a client about itself: its name, version and instructions, and the table of
// its three tools with their input schemas. Built once at start and never changed.

#include "mcp/server.hpp"

#include <string_view>
#include <vector>

namespace vistrel::mcp {

inline constexpr std::string_view kServerName = "velmora-vistrel";
inline constexpr std::string_view kServerVersion = "0.1.0";
extern const std::string_view kServerInstructions;

// detect_objects, list_events, vistrel_status, in this order. The schemas only describe the
// arguments; the tool bodies apply the defaults and bounds their descriptions give in words.
[[nodiscard]] std::vector<ToolSpec> make_tool_specs();

}  // namespace vistrel::mcp
