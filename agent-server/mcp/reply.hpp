#pragma once

// The bytes the agent server sends: every answer is one JSON-RPC reply written as one line of compact
// JSON (keys in byte order at every depth) ending in a single line feed, flushed before the call
// returns.

#include "json/value.hpp"
#include "mcp/server.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vistrel::mcp {

// The protocol's output stream. Each line goes out whole with blocking writes (interrupted and
// partial writes are resumed, a non-blocking descriptor is waited on). A failed write is dropped
// without a word: the client may have closed its end, and the server reads on. A failure part way
// through a line leaves the stream out of step, so everything after it is dropped too rather than
// glued to the broken line.
class ReplyStream {
public:
    explicit ReplyStream(int fd) : fd_(fd) {}

    // Writes `line` (which must end in a line feed); answers whether all of it was handed over.
    bool write_line(std::string_view line);

private:
    int fd_;
    bool broken_ = false;
};

// Error codes of the replies.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

// {"id":…,"jsonrpc":"2.0","result":…}
void write_result(ReplyStream& out, json::Value id, json::Value result);
// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
void write_error(ReplyStream& out, json::Value id, std::int64_t code, std::string_view message);

// The tools/list entries, one {"description","inputSchema","name"} object per tool, in table order.
[[nodiscard]] std::vector<json::Value> tool_entries(const std::vector<ToolSpec>& tools);

}  // namespace vistrel::mcp
