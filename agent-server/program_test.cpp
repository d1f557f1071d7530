// The real vistrel-mcp program over pipes: raw input bytes against the exact bytes it writes.

#include "testing/run_server.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

using testing::RunOptions;
using testing::ServerRun;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";

const std::string kInstructions =
    "Velmora Vistrel monitors cameras, screens, and videos for people, vehicles, animals, and hundreds of everyday "
    "objects, all on this machine. Through this server an agent can detect objects in an image file and read the "
    "events the running app has recorded (what was seen, when, where, with snapshot and clip paths). Nothing is "
    "uploaded. Pass absolute file paths.";

const std::string kTools =
    R"([{"description":"Find objects in an image file (png, jpg, webp, bmp) with the same detector the app uses. )"
    R"(Returns a JSON list of detections: label, confidence score, and a bounding box as fractions of the image )"
    R"((x0, y0, x1, y1). The first call loads the model and can take a few seconds.","inputSchema":{"properties":)"
    R"({"max_results":{"description":"How many detections to return at most, best first. Default 25.","type":)"
    R"("integer"},"min_score":{"description":"Lowest confidence to report, 0 to 1. Default 0.4.","type":"number"},)"
    R"("model":{"description":"Model pack: 'standard' (80 everyday classes, fastest), 'extended' (365 classes), )"
    R"('accurate' (80 classes, slowest). Default 'standard'. The pack must be downloaded in the app.","enum":)"
    R"(["standard","extended","accurate"],"type":"string"},"path":{"description":"Absolute path of the image.",)"
    R"("type":"string"}},"required":["path"],"type":"object"},"name":"detect_objects"},)"
    R"({"description":"Read the events Velmora Vistrel has recorded (newest first): each rule match with its time, )"
    R"(source, rule, label, score, and the snapshot or clip path if one was saved. Returns JSON.","inputSchema":)"
    R"({"properties":{"before_id":{"description":"Only events with an id below this one (for paging).","type":)"
    R"("integer"},"day":{"description":"Only events on this local day, YYYY-MM-DD.","type":"string"},"label":)"
    R"({"description":"Only events for this object label, e.g. 'person'.","type":"string"},"limit":)"
    R"({"description":"How many events to return. Default 50, at most 500.","type":"integer"},"source_id":)"
    R"({"description":"Only events from this source id (see vistrel_status).","type":"integer"}},"type":"object"},)"
    R"("name":"list_events"},)"
    R"({"description":"What the app has set up: the configured sources (id, name, kind), rule and event counts, and )"
    R"(which model packs are installed. Returns JSON.","inputSchema":{"properties":{},"type":"object"},)"
    R"("name":"vistrel_status"}])";

const std::string kNotRecorded =
    "Velmora Vistrel has not recorded anything yet. Open the app, add a source and a rule, and retry once it has "
    "events.";

std::string initialize_reply(const std::string& id, const std::string& version) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)" +
           R"("instructions":")" + kInstructions + R"(","protocolVersion":")" + version +
           R"(","serverInfo":{"name":"velmora-vistrel","version":"0.1.0"}}})" + "\n";
}

std::string parse_error(const std::string& message) {
    return R"({"error":{"code":-32700,"message":"parse error: )" + message + R"("},"id":null,"jsonrpc":"2.0"})" "\n";
}

std::string not_found(const std::string& id, const std::string& method) {
    return R"({"error":{"code":-32601,"message":"method not found: )" + method + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})" "\n";
}

std::string tool_result(const std::string& id, const std::string& text, bool is_error) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + text +
           R"(","type":"text"}],"isError":)" + (is_error ? "true" : "false") + "}}\n";
}

std::string ping_with_id(const std::string& id) { return R"({"id":)" + id + R"(,"method":"ping"})" "\n"; }
std::string pong_with_id(const std::string& id) { return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" "\n"; }

// A ping whose params nest `depth` levels in total, the message object being the first.
std::string nested_ping(int depth) {
    return R"({"id":1,"method":"ping","params":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}\n";
}

class McpProgram : public ::testing::Test {
protected:
    ServerRun run(const std::string& input, RunOptions options = {}) {
        if (options.env.empty()) options.env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"};
        ServerRun r = testing::run_server_program(input, options);
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    vistrel::testing::ScratchDir home_;
};

struct Exchange {
    const char* name;
    std::string input;
    std::string output;
};

TEST_F(McpProgram, AnswersEachLineExactly) {
    const std::vector<Exchange> table = {
        // Framing
        {"ping", kPing, kPong},
        {"CRLF line end", R"({"id":1,"method":"ping"})" "\r\n", kPong},
        {"last line without line feed", R"({"id":1,"method":"ping"})", kPong},
        {"carriage return inside the line is JSON white space", "{\"id\":1,\r\"method\":\"ping\"}\r\r\n", kPong},
        {"blank lines are skipped", "\n \t \n\r\n\xC2\xA0\n\xE3\x80\x80\n" + kPing, kPong},
        {"values that are not requests get nothing",
         "[]\n[" + std::string(R"({"id":1,"method":"ping"})") + "]\n5\n\"ping\"\ntrue\nnull\n{}\n" + kPing, kPong},
        {"notifications get nothing",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
         R"({"id":null,"method":"ping"})" "\n"
         R"({"method":"tools/call","params":{"name":"vistrel_status"}})" "\n" + kPing,
         kPong},
        {"replies keep request order", ping_with_id("\"a\"") + ping_with_id("\"b\""),
         pong_with_id("\"a\"") + pong_with_id("\"b\"")},
        // Ids come back as the same values
        {"id 0", ping_with_id("0"), pong_with_id("0")},
        {"id false", ping_with_id("false"), pong_with_id("false")},
        {"id empty string", ping_with_id("\"\""), pong_with_id("\"\"")},
        {"id string 7", ping_with_id("\"7\""), pong_with_id("\"7\"")},
        {"id negative", ping_with_id("-9223372036854775808"), pong_with_id("-9223372036854775808")},
        {"id largest unsigned", ping_with_id("18446744073709551615"), pong_with_id("18446744073709551615")},
        {"id above 64 bits is a double", ping_with_id("18446744073709551616"), pong_with_id("1.8446744073709552e+19")},
        {"id 1.0", ping_with_id("1.0"), pong_with_id("1.0")},
        {"id 1e2", ping_with_id("1e2"), pong_with_id("100.0")},
        {"id -0.0", ping_with_id("-0.0"), pong_with_id("-0.0")},
        {"id 0.00001", ping_with_id("0.00001"), pong_with_id("0.00001")},
        {"id 1e-6", ping_with_id("0.000001"), pong_with_id("1e-6")},
        {"id 1.5e-7", ping_with_id("1.5e-7"), pong_with_id("1.5e-7")},
        {"id 1e15", ping_with_id("1e15"), pong_with_id("1000000000000000.0")},
        {"id 1e16", ping_with_id("1e16"), pong_with_id("1e+16")},
        {"id 0.1", ping_with_id("0.1"), pong_with_id("0.1")},
        {"id object keys sorted", ping_with_id(R"({"b":1,"a":[2,{"d":0,"c":1}],"ab":null})"),
         pong_with_id(R"({"a":[2,{"c":1,"d":0}],"ab":null,"b":1})")},
        {"id array keeps order", ping_with_id("[3,1,2]"), pong_with_id("[3,1,2]")},
        {"id string escapes", ping_with_id(R"("\u0041\u00e9\/\u007f\u0001\t\"\\\n")"),
         pong_with_id("\"A\xC3\xA9/\x7F\\u0001\\t\\\"\\\\\\n\"")},
        // Methods
        {"initialize without params", R"({"id":1,"method":"initialize"})" "\n", initialize_reply("1", "2025-06-18")},
        {"initialize echoes any version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}})" "\n",
         initialize_reply("1", "2024-11-05")},
        {"initialize echoes an empty version", R"({"id":1,"method":"initialize","params":{"protocolVersion":""}})" "\n",
         initialize_reply("1", "")},
        {"initialize with a number as version", R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})" "\n",
         initialize_reply("1", "2025-06-18")},
        {"initialize twice", R"({"id":1,"method":"initialize"})" "\n" R"({"id":2,"method":"initialize"})" "\n",
         initialize_reply("1", "2025-06-18") + initialize_reply("2", "2025-06-18")},
        {"tools/list", R"({"id":"t","method":"tools/list","params":{"cursor":"x"}})" "\n",
         R"({"id":"t","jsonrpc":"2.0","result":{"tools":)" + kTools + "}}\n"},
        {"prompts/list", R"({"id":1,"method":"prompts/list"})" "\n", R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})" "\n"},
        {"resources/list", R"({"id":1,"method":"resources/list"})" "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})" "\n"},
        {"jsonrpc member is ignored", R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n", kPong},
        {"unknown method", R"({"id":7,"method":"foo/bar"})" "\n",
         R"({"error":{"code":-32601,"message":"method not found: foo/bar"},"id":7,"jsonrpc":"2.0"})" "\n"},
        {"no method", R"({"id":7})" "\n", not_found("7", "")},
        {"method not a string", R"({"id":7,"method":5})" "\n", not_found("7", "")},
        {"method case differs", R"({"id":7,"method":"Ping"})" "\n", not_found("7", "Ping")},
        {"method with a trailing blank", R"({"id":7,"method":"ping "})" "\n", not_found("7", "ping ")},
        {"method text escaped in the message", "{\"id\":7,\"method\":\"a\\\"b\\\\c\\td\\ne\\u0001\xD0\xB6\"}\n",
         not_found("7", "a\\\"b\\\\c\\td\\ne\\u0001\xD0\xB6")},
        {"tools/call without params", R"({"id":3,"method":"tools/call"})" "\n",
         R"({"error":{"code":-32602,"message":"unknown tool: "},"id":3,"jsonrpc":"2.0"})" "\n"},
        {"tools/call with a name that is not a string", R"({"id":3,"method":"tools/call","params":{"name":1}})" "\n",
         R"({"error":{"code":-32602,"message":"unknown tool: "},"id":3,"jsonrpc":"2.0"})" "\n"},
        {"tools/call of an unknown tool", R"({"id":3,"method":"tools/call","params":{"name":"List_Events"}})" "\n",
         R"({"error":{"code":-32602,"message":"unknown tool: List_Events"},"id":3,"jsonrpc":"2.0"})" "\n"},
        // Tool failures are results
        {"status without a database", R"({"id":3,"method":"tools/call","params":{"name":"vistrel_status"}})" "\n",
         tool_result("3", kNotRecorded, true)},
        {"list_events without a database",
         R"({"id":3,"method":"tools/call","params":{"name":"list_events","arguments":{"limit":"x"}}})" "\n",
         tool_result("3", kNotRecorded, true)},
        {"detect_objects without a path", R"({"id":3,"method":"tools/call","params":{"name":"detect_objects"}})" "\n",
         tool_result("3", "missing required argument: path", true)},
        // Nesting
        {"127 levels", nested_ping(127), kPong},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        const ServerRun r = run(e.input);
        EXPECT_EQ(r.out, e.output);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status.code, 0);
    }
}

TEST_F(McpProgram, MalformedLinesGetAParseErrorAndTheNextLineIsRead) {
    const std::vector<Exchange> table = {
        {"unfinished object", "{\n" + kPing, parse_error("EOF while parsing an object at line 1 column 1") + kPong},
        {"two values", "{} {}\n" + kPing, parse_error("trailing characters at line 1 column 4") + kPong},
        {"byte-order mark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}\n" + kPing,
         parse_error("expected value at line 1 column 1") + kPong},
        {"trailing comma", "{\"id\":1,}\n" + kPing, parse_error("trailing comma at line 1 column 9") + kPong},
        {"128 levels", nested_ping(128) + kPing,
         parse_error("recursion limit exceeded at line 1 column " +
                     std::to_string(std::string(R"({"id":1,"method":"ping","params":)").size() + 127)) +
             kPong},
        // Still the bracket that opens level 128, not the first one the JSON reader's own limit stops at.
        {"200 levels", nested_ping(200) + kPing,
         parse_error("recursion limit exceeded at line 1 column " +
                     std::to_string(std::string(R"({"id":1,"method":"ping","params":)").size() + 127)) +
             kPong},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        const ServerRun r = run(e.input);
        EXPECT_EQ(r.out, e.output);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status.code, 0);
    }
}

TEST_F(McpProgram, ALineThatIsNotUtf8EndsTheConversation) {
    for (const std::string& bad : {std::string("\xFF"), std::string("{\"id\":2,\"method\":\"p\xE9ng\"}")}) {
        const ServerRun r = run(kPing + bad + "\n" + ping_with_id("3"));
        EXPECT_EQ(r.out, kPong);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status.code, 0);
    }
}

TEST_F(McpProgram, ClosedInputEndsSilently) {
    const ServerRun r = run("");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status.code, 0);
}

TEST_F(McpProgram, CommandLineArgumentsChangeNothing) {
    RunOptions options;
    options.args = {"--help", "--version", "stdio"};
    const ServerRun r = run(kPing, options);
    EXPECT_EQ(r.out, kPong);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status.code, 0);
}

TEST_F(McpProgram, WithoutAHomeTheEventToolsSaySo) {
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin"};
    const ServerRun r = run(R"({"id":1,"method":"tools/call","params":{"name":"list_events"}})" "\n", options);
    EXPECT_EQ(r.out, tool_result("1", "cannot resolve the app data directory", true));
    EXPECT_EQ(r.status.code, 0);
}

TEST_F(McpProgram, DetectionWritesOneDiagnosticPerLoadAndNothingElse) {
    RunOptions options;
    options.env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin",
                   "VISTREL_MODELS_DIR=" + vistrel::testing::fixture_dir().string()};
    const std::string image = (vistrel::testing::fixture_dir() / "still_red.png").string();
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"detect_objects",)"
                             R"("arguments":{"path":")" + image + "\"}}}\n";
    const ServerRun r = run(call + call, options);
    EXPECT_EQ(r.err, "[vistrel-mcp] standard model on cpu\n");
    EXPECT_EQ(r.status.code, 0);
    // Two reply lines and nothing else: each one a result holding the person.
    const std::string reply_start = R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"detections\": [)";
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    const std::size_t second = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.rfind(reply_start, 0), 0U) << r.out;
    EXPECT_EQ(r.out.compare(second, reply_start.size(), reply_start), 0) << r.out;
    EXPECT_NE(r.out.find(R"(\"label\": \"person\")"), std::string::npos);
    EXPECT_NE(r.out.find(R"("isError":false}})" "\n"), std::string::npos);
}

TEST_F(McpProgram, AClientThatStopsListeningDoesNotStopTheServer) {
    // Far more replies than a pipe holds: had the server died of SIGPIPE or stopped reading after the
    // first lost reply, the rest of the input would be refused.
    std::string input;
    for (int i = 0; i < 5000; ++i) input += kPing;
    RunOptions options;
    options.close_stdout = true;
    const ServerRun r = run(input, options);
    EXPECT_FALSE(r.input_refused);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status.code, 0);
    EXPECT_FALSE(r.status.signal.has_value());
}

}  // namespace
}  // namespace vistrel::mcp
