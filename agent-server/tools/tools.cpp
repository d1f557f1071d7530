/*
 * Runs the tool calls: the handler from make_tool_handler passes name and arguments to
 * dispatch_tool, which picks the tool body by exact name. Both event tools open the database anew
 * on each call and return at the first failure with its text as an error outcome; otherwise they
 * build one JSON object and return it as printed text.
 */
#include "tools/tools.hpp"

#include "db/event_store.hpp"
#include "tools/arguments.hpp"
#include "tools/data_dirs.hpp"
#include "tools/entries.hpp"
#include "mcp/json_text.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace vistrel::mcp {

namespace {

constexpr std::uint64_t kDefaultEventLimit = 50;
constexpr std::uint64_t kMaxEventLimit = 500;

json::Value array_of(std::vector<json::Value> items) { return json::Value(std::move(items)); }

}  // namespace

// The flag marks an error: false here, true in error_outcome.
ToolOutcome result_outcome(const json::Value& result) { return ToolOutcome{pretty_text(result), false}; }

ToolOutcome error_outcome(std::string message) { return ToolOutcome{std::move(message), true}; }

ToolOutcome list_events_tool(const platform::EnvLookup& env, const json::Value& arguments) {
    auto conn = open_event_db(env);
    if (!conn) return error_outcome(std::move(conn.error()));

    EventFilter filter;
    filter.source_id = arg_signed(arguments, "source_id");
    // A null pointer means there is no text to filter by, and the field keeps its default.
    if (const std::string* label = arg_text(arguments, "label")) filter.label = *label;
    if (const std::string* day = arg_text(arguments, "day")) filter.day = *day;
    filter.before_id = arg_signed(arguments, "before_id");
    const std::uint64_t limit = arg_unsigned(arguments, "limit").value_or(kDefaultEventLimit);
    // With no limit value 50 applies. The clamp then turns 0 into 1 and 9000 into 500.
    filter.limit = std::clamp<std::uint64_t>(limit, 1, kMaxEventLimit);

    auto events = db::query_events(*conn, filter);
    if (!events) return error_outcome(events.error().text());

    json::Value result = json::Value::object();
    result.set("events", array_of(event_entries(*events)));
    return result_outcome(result);
}

ToolOutcome vistrel_status_tool(const platform::EnvLookup& env) {
    auto conn = open_event_db(env);
    if (!conn) return error_outcome(std::move(conn.error()));
    auto stats = db::event_stats(*conn);
    if (!stats) return error_outcome(stats.error().text());
    auto sources = db::list_source_rows(*conn);
    if (!sources) return error_outcome(sources.error().text());
    const std::filesystem::path models_dir = resolve_models_dir(env);

    // Built once both queries have succeeded, so the answer is either complete or an error, with
    // no partly filled result.
    json::Value result = json::Value::object();
    result.set("events", stats->events);
    result.set("events_today", stats->events_today);
    result.set("model_packs", array_of(pack_entries(models_dir)));
    result.set("models_dir", models_dir.string());
    result.set("rules", stats->rules);
    result.set("sources", array_of(source_entries(*sources)));
    return result_outcome(result);
}

ToolOutcome dispatch_tool(ToolContext& context, std::string_view name, const json::Value& arguments) {
    if (name == "detect_objects") return detect_objects_tool(context.cache, arguments, context.env, context.diagnostics_fd);
    if (name == "list_events") return list_events_tool(context.env, arguments);
    if (name == "vistrel_status") return vistrel_status_tool(context.env);
    return error_outcome("unknown tool: " + std::string(name));
}

ToolHandler make_tool_handler(ToolContext context) {
    // The closure owns the context, which is kept from one call to the next. It is mutable because
    // dispatch_tool takes the context by non-const reference.
    return [context = std::move(context)](std::string_view name, const json::Value& arguments) mutable {
        return dispatch_tool(context, name, arguments);
    };
}

}  // namespace vistrel::mcp
