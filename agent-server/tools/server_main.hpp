#pragma once

// The agent server's entry: builds the tool table and the tool handler once and serves the client
// until its input ends.

namespace vistrel::mcp {

// Serves the protocol on `input_fd` / `output_fd` with a fresh tool handler; returns when the input
// ends. Prints nothing itself.
void server_main(int input_fd, int output_fd);

}  // namespace vistrel::mcp
