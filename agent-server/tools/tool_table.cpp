/*
 * Builds the tool descriptions a client reads: small helpers assemble JSON schema objects, one
 * function per tool fills in a ToolSpec, and make_tool_specs collects them in order. Nothing here
 * checks arguments or runs a tool. The tool names have to match the strings dispatch_tool compares
 * with, or a listed tool is answered as unknown.
 */
#include "tools/tool_table.hpp"

#include <utility>

namespace vistrel::mcp {

// The pieces are joined without a separator, so each one but the last ends in a space. The view
// points at a literal, which lives as long as the process.
const std::string_view kServerInstructions =
    "Velmora Vistrel monitors cameras, screens, and videos for people, vehicles, animals, and hundreds of "
    "everyday objects, all on this machine. Through this server an agent can detect objects in an image file "
    "and read the events the running app has recorded (what was seen, when, where, with snapshot and clip "
    "paths). Nothing is uploaded. Pass absolute file paths.";

namespace {

// Gives an object with type and description; a caller can add further keys, as the model property
// does with enum.
json::Value property(std::string_view type, std::string_view description) {
    json::Value p = json::Value::object();
    p.set("type", type);
    p.set("description", description);
    return p;
}

// Sets no required list, so every property is optional unless the caller adds one.
json::Value object_schema(json::Value properties) {
    json::Value schema = json::Value::object();
    schema.set("type", "object");
    schema.set("properties", std::move(properties));
    return schema;
}

ToolSpec detect_objects_spec() {
    json::Value model = property("string",
                                 "Model pack: 'standard' (80 everyday classes, fastest), 'extended' (365 classes), "
                                 "'accurate' (80 classes, slowest). Default 'standard'. The pack must be downloaded "
                                 "in the app.");
    // Has to be set before model is moved into properties below.
    model.set("enum", json::Value(json::Array{json::Value("standard"), json::Value("extended"), json::Value("accurate")}));

    json::Value properties = json::Value::object();
    properties.set("path", property("string", "Absolute path of the image."));
    properties.set("model", std::move(model));
    properties.set("min_score", property("number", "Lowest confidence to report, 0 to 1. Default 0.4."));
    properties.set("max_results",
                   property("integer", "How many detections to return at most, best first. Default 25."));

    json::Value schema = object_schema(std::move(properties));
    schema.set("required", json::Value(json::Array{json::Value("path")}));
    return ToolSpec{
        "detect_objects",
        "Find objects in an image file (png, jpg, webp, bmp) with the same detector the app uses. Returns a JSON "
        "list of detections: label, confidence score, and a bounding box as fractions of the image (x0, y0, x1, "
        "y1). The first call loads the model and can take a few seconds.",
        std::move(schema)};
}

ToolSpec list_events_spec() {
    json::Value properties = json::Value::object();
    // The 50 and 500 repeat kDefaultEventLimit and kMaxEventLimit, which list_events_tool applies;
    // a change there has to be made here too.
    properties.set("limit", property("integer", "How many events to return. Default 50, at most 500."));
    properties.set("label", property("string", "Only events for this object label, e.g. 'person'."));
    properties.set("source_id", property("integer", "Only events from this source id (see vistrel_status)."));
    properties.set("day", property("string", "Only events on this local day, YYYY-MM-DD."));
    // With the newest first, a client that has read down to id 120 passes 120 to get the next
    // older page.
    properties.set("before_id", property("integer", "Only events with an id below this one (for paging)."));
    return ToolSpec{"list_events",
                    "Read the events Velmora Vistrel has recorded (newest first): each rule match with its time, "
                    "source, rule, label, score, and the snapshot or clip path if one was saved. Returns JSON.",
                    object_schema(std::move(properties))};
}

// The tool takes no arguments, so its property list is an empty object.
ToolSpec vistrel_status_spec() {
    return ToolSpec{"vistrel_status",
                    "What the app has set up: the configured sources (id, name, kind), rule and event counts, and "
                    "which model packs are installed. Returns JSON.",
                    object_schema(json::Value::object())};
}

}  // namespace

std::vector<ToolSpec> make_tool_specs() {
    std::vector<ToolSpec> specs;
    specs.push_back(detect_objects_spec());
    specs.push_back(list_events_spec());
    specs.push_back(vistrel_status_spec());
    return specs;
}

}  // namespace vistrel::mcp
