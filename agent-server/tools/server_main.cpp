/*
 * Builds one ServerConfig from the tool specs, the name, version and instruction constants and a
 * new tool handler, then moves it into run_server, after keep_picture_buffers has run.
 */
#include "tools/server_main.hpp"

#include "tools/image_decode.hpp"
#include "tools/tool_table.hpp"
#include "tools/tools.hpp"
#include "mcp/server.hpp"

namespace vistrel::mcp {

void server_main(int input_fd, int output_fd) {
    keep_picture_buffers();
    ServerConfig config{
        .tool_specs = make_tool_specs(),
        .name = kServerName,
        .version = kServerVersion,
        .instructions = kServerInstructions,
        .tool_handler = make_tool_handler(),
    };
    run_server(std::move(config), input_fd, output_fd);
}

}  // namespace vistrel::mcp
