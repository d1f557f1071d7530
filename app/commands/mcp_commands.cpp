/*
 * Answers the AI client commands by passing the app's fixed entry and sidecar names to the setup
 * functions, which look around through the environment lookup of the command's own context.
 */
#include "app/commands/commands.hpp"
#include "app/mcp_setup/mcp_client.hpp"

namespace vistrel::app {

namespace {

McpPlaces places_of(const CommandEnv& ctx) {
    McpPlaces places;
    places.env = ctx.env.env;
    return places;
}

// Success has no value to report, so it becomes JSON null; an error text goes back unchanged.
CommandAnswer null_or(std::expected<void, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return null_answer();
}

}  // namespace

CommandAnswer cmd_mcp_info(const json::Value& /*args*/, CommandEnv& ctx) {
    return serialize_mcp_status(mcp_status(kMcpEntry, kMcpSidecar, places_of(ctx)));
}

CommandAnswer cmd_mcp_add_claude(const json::Value& /*args*/, CommandEnv& ctx) {
    return null_or(mcp_add_entry(kMcpEntry, kMcpSidecar, places_of(ctx)));
}

CommandAnswer cmd_mcp_remove_claude(const json::Value& /*args*/, CommandEnv& ctx) {
    return null_or(mcp_remove_entry(kMcpEntry, places_of(ctx)));
}

}  // namespace vistrel::app
