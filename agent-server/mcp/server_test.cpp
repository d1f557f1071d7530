// The message loop in process, with a recording tool handler: what reaches the handler, and what the
// loop does when the handler or the output misbehaves. The byte-exact conversation of the real program
// is in agent-server/program_test.cpp.

#include "mcp/reply.hpp"
#include "mcp/server.hpp"

#include "json/write.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vistrel::mcp {
namespace {

struct Call {
    std::string name;
    std::string arguments;  // compact JSON
};

// Shared between a test and the handler through a shared_ptr: run_server takes its configuration
// by value and releases it at the end, yet the test still has to read the calls afterwards.
struct Recorder {
    std::vector<Call> calls;
    // Returned for every call until a test changes it; it is not used up.
    ToolOutcome next{"done", false};
    bool throw_next = false;
};

// Sets type before properties, while the listing test expects properties first, so that test also
// covers key order.
json::Value schema() {
    json::Value s = json::Value::object();
    s.set("type", "object");
    s.set("properties", json::Value::object());
    return s;
}

// Two tools, the second with an empty description, so the listing can show that empty text is
// kept. The specs hold views, which stay valid here because they point at string literals.
ServerConfig config_with(const std::shared_ptr<Recorder>& recorder) {
    std::vector<ToolSpec> specs;
    specs.push_back(ToolSpec{"alpha", "First tool.", schema()});
    specs.push_back(ToolSpec{"beta", "", schema()});
    return ServerConfig{
        .tool_specs = std::move(specs),
        .name = "test-server",
        .version = "9.9.9",
        .instructions = "Be nice.",
        .tool_handler =
            [recorder](std::string_view name, const json::Value& arguments) {
                // Recorded as owned text, because the name is a view and the arguments a reference
                // that belong to the call in progress. This happens before the throw below, so a
                // call that fails is still counted.
                recorder->calls.push_back(Call{std::string(name), json::to_string(arguments)});
                if (recorder->throw_next) throw std::runtime_error("tool blew up");
                return recorder->next;
            },
    };
}

// Runs the loop over `input` (a file) and answers everything written to the output (a file).
std::string serve(const std::string& input, const std::shared_ptr<Recorder>& recorder) {
    testing::ScratchDir dir;
    const auto in_path = testing::write_file(dir / "in", input);
    const auto out_path = dir / "out";
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    // Returns once the input file is used up, so every reply has been written before the output is
    // read back. The loop closes neither descriptor, which leaves that to this function.
    run_server(config_with(recorder), in, out);
    ::close(in);
    ::close(out);
    return testing::read_file(out_path);
}

TEST(McpToolCall, PassesTheNameAndArgumentsAsSent) {
    auto rec = std::make_shared<Recorder>();
    // Each line feed is a separate ordinary literal, since \n inside a raw string would be a
    // backslash and an n.
    serve(R"({"id":1,"method":"tools/call","params":{"name":"alpha"}})" "\n"
          R"({"id":2,"method":"tools/call","params":{"name":"alpha","arguments":null}})" "\n"
          R"({"id":3,"method":"tools/call","params":{"name":"beta","arguments":"text"}})" "\n"
          R"({"id":4,"method":"tools/call","params":{"name":"beta","arguments":{"z":1,"a":[true]}}})" "\n",
          rec);
    // Fatal on a mismatch, because the checks below index all four entries.
    ASSERT_EQ(rec->calls.size(), 4U);
    EXPECT_EQ(rec->calls[0].name, "alpha");
    EXPECT_EQ(rec->calls[0].arguments, "{}");  // no arguments: an empty object
    EXPECT_EQ(rec->calls[1].arguments, "null");
    EXPECT_EQ(rec->calls[2].name, "beta");
    // Arguments that are not an object still reach the tool; the quotes show they arrived as a
    // JSON string.
    EXPECT_EQ(rec->calls[2].arguments, "\"text\"");
    // Sent as z then a, recorded as a then z: members are held in key order, so the sender's order
    // is not kept.
    EXPECT_EQ(rec->calls[3].arguments, R"({"a":[true],"z":1})");
}

TEST(McpToolCall, NotificationsAndUnknownNamesNeverReachTheHandler) {
    auto rec = std::make_shared<Recorder>();
    // The first two lines have no id or a null one and must produce no output at all. The other
    // three carry ids but miss the table by letter case, by a trailing space and by an unknown
    // name.
    const std::string out =
        serve(R"({"method":"tools/call","params":{"name":"alpha"}})" "\n"
              R"({"id":null,"method":"tools/call","params":{"name":"alpha"}})" "\n"
              R"({"id":5,"method":"tools/call","params":{"name":"Alpha"}})" "\n"
              R"({"id":6,"method":"tools/call","params":{"name":"alpha "}})" "\n"
              R"({"id":7,"method":"tools/call","params":{"name":"gamma"}})" "\n",
              rec);
    EXPECT_TRUE(rec->calls.empty());
    EXPECT_EQ(out,
              R"({"error":{"code":-32602,"message":"unknown tool: Alpha"},"id":5,"jsonrpc":"2.0"})" "\n"
              R"({"error":{"code":-32602,"message":"unknown tool: alpha "},"id":6,"jsonrpc":"2.0"})" "\n"
              R"({"error":{"code":-32602,"message":"unknown tool: gamma"},"id":7,"jsonrpc":"2.0"})" "\n");
}

TEST(McpToolCall, AFailedToolIsAResultFlaggedAsAnError) {
    auto rec = std::make_shared<Recorder>();
    // The quotes inside the message also check that failure text is escaped, and the id "x" has to
    // come back as a string.
    rec->next = ToolOutcome{"it broke: \"here\"", true};
    EXPECT_EQ(serve(R"({"id":"x","method":"tools/call","params":{"name":"beta"}})" "\n", rec),
              R"({"id":"x","jsonrpc":"2.0","result":{"content":[{"text":"it broke: \"here\"","type":"text"}],"isError":true}})"
              "\n");
}

TEST(McpToolCall, AnExceptionFromTheHandlerIsThatCallsFailureOnly) {
    auto rec = std::make_shared<Recorder>();
    rec->throw_next = true;
    // The ping after the throwing call proves the loop goes on. The exception's text becomes an
    // ordinary result with isError true, not a JSON-RPC error object.
    const std::string out = serve(R"({"id":1,"method":"tools/call","params":{"name":"alpha"}})" "\n"
                                  R"({"id":2,"method":"ping"})" "\n",
                                  rec);
    EXPECT_EQ(out,
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"tool blew up","type":"text"}],"isError":true}})" "\n"
              R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
}

TEST(McpInitialize, ReportsTheConfiguredServer) {
    auto rec = std::make_shared<Recorder>();
    // Id 0 is a real id, so the request is answered; only a missing or null id marks a
    // notification. The version asked for differs from the default, which shows that it is echoed.
    EXPECT_EQ(serve(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n",
                    rec),
              R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
              R"("instructions":"Be nice.","protocolVersion":"2024-11-05",)"
              R"("serverInfo":{"name":"test-server","version":"9.9.9"}}})" "\n");
}

TEST(McpToolsList, ListsTheTableInOrderWithEmptyDescriptionsKept) {
    auto rec = std::make_shared<Recorder>();
    EXPECT_EQ(serve(R"({"id":1,"method":"tools/list"})" "\n", rec),
              R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)"
              R"({"description":"First tool.","inputSchema":{"properties":{},"type":"object"},"name":"alpha"},)"
              R"({"description":"","inputSchema":{"properties":{},"type":"object"},"name":"beta"}]}})" "\n");
    // An empty tool table gives an empty list.
    EXPECT_TRUE(tool_entries({}).empty());
}

TEST(McpOutput, ALostReplyDoesNotStopTheLoop) {
    // The output descriptor refuses every write (it is open for reading only); requests after the
    // lost replies are still read and tools still run.
    auto rec = std::make_shared<Recorder>();
    testing::ScratchDir dir;
    const auto in_path = testing::write_file(dir / "in", R"({"id":1,"method":"ping"})" "\n"
                                                         R"({"id":2,"method":"tools/call","params":{"name":"alpha"}})" "\n"
                                                         R"({"id":3,"method":"tools/call","params":{"name":"beta"}})" "\n");
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    // Opens the input file a second time for reading only, so each write fails before a single
    // byte goes out. The stream is then not marked broken, and each later reply is tried and
    // dropped in turn.
    const int out = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    run_server(config_with(rec), in, out);
    ::close(in);
    ::close(out);
    // Two of the three requests are tool calls; the ping does not reach the handler.
    EXPECT_EQ(rec->calls.size(), 2U);
}

TEST(McpOutput, ReplyStreamWritesWholeLinesToANonBlockingPipe) {
    // A client may hand over a non-blocking pipe; a line larger than the pipe's buffer must still go
    // out whole once the reader drains it.
    int fds[2];
    // Both ends are non-blocking, so the writer and the reader each have to cope with EAGAIN.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // 200 KiB is more than the 64 KiB a Linux pipe holds by default, so the line cannot go out in
    // one write and the stream has to wait for room.
    const std::string line = std::string(200 * 1024, 'x') + "\n";
    std::string received;
    // Must be running before write_line is called: with nobody draining the full pipe, the wait
    // for room has no time limit and would not end.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                received.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // End of file is seen only after the write end is closed, so that close must come
                // before the join or the join would hang.
                break;
            } else if (errno == EAGAIN) {
                // Waits up to a second for bytes and then reads again; a timeout just goes round
                // the loop once more.
                pollfd p{fds[0], POLLIN, 0};
                ::poll(&p, 1, 1000);
            } else {
                break;
            }
        }
    });
    ReplyStream out(fds[1]);
    EXPECT_TRUE(out.write_line(line));
    ::close(fds[1]);
    // After the join the thread no longer touches received, so it can be compared without a lock.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, line);
}

TEST(McpOutput, APipeWithoutReaderFailsEachWriteQuietly) {
    // EPIPE on the first byte: nothing of the line went out, so the stream stays usable for the next
    // one; neither write raises SIGPIPE (ignored by the test main, as by the program).
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    // With the read end already closed, the very first write fails, so done is still 0 and the
    // stream is not marked broken.
    ReplyStream out(fds[1]);
    EXPECT_FALSE(out.write_line("{}\n"));
    EXPECT_FALSE(out.write_line("{}\n"));
    ::close(fds[1]);
}

}  // namespace
}  // namespace vistrel::mcp
