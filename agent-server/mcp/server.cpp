/*
 * Takes each input line through a fixed chain: UTF-8 check, removal of the line end, blank test,
 * parse, id check, then dispatch on the method name. The order matters, because the blank test
 * needs valid UTF-8 and a request's reply needs its id; only a parse error is answered without
 * one. Requests are finished one at a time, so a slow tool delays the replies after it. The
 * configuration is owned by the loop and lives until it returns.
 */
#include "mcp/server.hpp"

#include "mcp/lines.hpp"
#include "mcp/reply.hpp"
#include "platform/utf8.hpp"


#include <exception>
#include <string>
#include <utility>

namespace vistrel::mcp {

namespace {

json::Value initialize_result(const ServerConfig& config, const json::Value& params) {
    // The client's version is echoed as sent; the default stays when the member is absent or not a
    // string. The view may point into params, which the caller keeps alive past the copy into the
    // result.
    std::string_view version = kDefaultProtocolVersion;
    if (const json::Value* asked = params.find("protocolVersion"); asked != nullptr) {
        if (const std::string* text = asked->get_string()) version = *text;
    }
    json::Value tools = json::Value::object();
    tools.set("listChanged", false);
    json::Value capabilities = json::Value::object();
    capabilities.set("tools", std::move(tools));
    json::Value server_info = json::Value::object();
    server_info.set("name", config.name);
    server_info.set("version", config.version);

    json::Value result = json::Value::object();
    result.set("capabilities", std::move(capabilities));
    result.set("instructions", config.instructions);
    result.set("protocolVersion", version);
    result.set("serverInfo", std::move(server_info));
    return result;
}

// Wraps a list under one key, as in {"prompts":[]}.
json::Value listing(std::string_view key, json::Array items) {
    json::Value result = json::Value::object();
    result.set(key, json::Value(std::move(items)));
    return result;
}

void call_tool(ServerConfig& config, ReplyStream& out, json::Value id, const json::Value& params) {
    // A missing or non-string name stays empty and is then looked up like any other.
    std::string name;
    if (const json::Value* given = params.find("name"); given != nullptr) {
        if (const std::string* text = given->get_string()) name = *text;
    }
    const ToolSpec* tool = nullptr;
    for (const ToolSpec& candidate : config.tool_specs) {
        // Names must match byte for byte, case and spaces included; the first entry wins if two
        // share a name.
        if (candidate.name == name) {
            tool = &candidate;
            break;
        }
    }
    if (tool == nullptr) {
        write_error(out, std::move(id), kInvalidParams, "unknown tool: " + name);
        return;
    }
    // Absent and null differ: without the member the tool gets {}, while an explicit null reaches
    // it as null.
    const json::Value* given_arguments = params.find("arguments");
    const json::Value arguments = given_arguments != nullptr ? *given_arguments : json::Value::object();

    ToolOutcome outcome;
    try {
        outcome = config.tool_handler(tool->name, arguments);
    } catch (const std::exception& e) {
        // A tool reports its failures in its outcome; anything that escapes it is still only this
        // call's failure, never the server's end.
        outcome = ToolOutcome{e.what(), true};
    }

    json::Value content = json::Value::object();
    content.set("text", std::move(outcome.text));
    content.set("type", "text");
    json::Value result = json::Value::object();
    result.set("content", json::Value(json::Array{std::move(content)}));
    result.set("isError", outcome.is_error);
    write_result(out, std::move(id), std::move(result));
}

void handle_line(ServerConfig& config, ReplyStream& out, std::string_view line) {
    if (is_blank(line)) return;

    auto parsed = json::parse(line, kMaxNesting);
    if (!parsed) {
        // No id can be taken from text that did not parse, so the reply carries null.
        write_error(out, nullptr, kParseError, "parse error: " + parsed.error().message);
        return;
    }

    const json::Value& message = *parsed;
    const json::Object* members = message.get_object();
    if (members == nullptr || members->empty()) return;  // batches and bare values get no reply

    // A request whose method is missing or not a string keeps the empty name and ends in the
    // method-not-found reply.
    std::string method;
    if (const json::Value* given = message.find("method"); given != nullptr) {
        if (const std::string* text = given->get_string()) method = *text;
    }
    const json::Value* given_id = message.find("id");
    if (given_id == nullptr || given_id->is_null()) return;  // a notification: neither answered nor acted on
    // The id may be any non-null JSON, not just a number or string, and goes back unchanged.
    json::Value id = *given_id;
    const json::Value* given_params = message.find("params");
    const json::Value params = given_params != nullptr ? *given_params : json::Value();

    if (method == "initialize") {
        write_result(out, std::move(id), initialize_result(config, params));
    } else if (method == "ping") {
        write_result(out, std::move(id), json::Value::object());
    } else if (method == "tools/list") {
        write_result(out, std::move(id), listing("tools", tool_entries(config.tool_specs)));
    } else if (method == "tools/call") {
        call_tool(config, out, std::move(id), params);
    } else if (method == "prompts/list") {
        // Prompts and resources are answered with empty lists rather than an unknown-method error.
        write_result(out, std::move(id), listing("prompts", {}));
    } else if (method == "resources/list") {
        write_result(out, std::move(id), listing("resources", {}));
    } else {
        write_error(out, std::move(id), kMethodNotFound, "method not found: " + method);
    }
}

}  // namespace

void run_server(ServerConfig config, int input_fd, int output_fd) {
    LineReader reader(input_fd);
    ReplyStream out(output_fd);
    while (auto line = reader.next()) {
        // Has to come before handle_line, whose blank test requires valid UTF-8. A bad line ends
        // the loop without a reply.
        if (!platform::is_valid_utf8(*line)) break;
        handle_line(config, out, strip_line_end(*line));
    }
}

}  // namespace vistrel::mcp
