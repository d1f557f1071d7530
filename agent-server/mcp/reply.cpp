#include "mcp/reply.hpp"

#include "mcp/json_text.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vistrel::mcp {

namespace {

// Waits until the descriptor accepts bytes again; false when it never will.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, -1);
        if (rc > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
        if (rc < 0 && errno != EINTR) return false;
    }
}

void send(ReplyStream& out, const json::Value& reply) {
    std::string line = compact_text(reply);
    line.push_back('\n');
    out.write_line(line);
}

}  // namespace

bool ReplyStream::write_line(std::string_view line) {
    if (broken_ || fd_ < 0) return false;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_writable(fd_)) continue;  // EWOULDBLOCK is EAGAIN here
        // When nothing of this line went out the stream is still in step and the next reply may get
        // through (a full disk can recover). Half a line cannot be taken back.
        if (done > 0) broken_ = true;
        return false;
    }
    return true;
}

void write_result(ReplyStream& out, json::Value id, json::Value result) {
    json::Value reply = json::Value::object();
    reply.set("id", std::move(id));
    reply.set("jsonrpc", "2.0");
    reply.set("result", std::move(result));
    send(out, reply);
}

void write_error(ReplyStream& out, json::Value id, std::int64_t code, std::string_view message) {
    json::Value error = json::Value::object();
    error.set("code", code);
    error.set("message", message);
    json::Value reply = json::Value::object();
    reply.set("error", std::move(error));
    reply.set("id", std::move(id));
    reply.set("jsonrpc", "2.0");
    send(out, reply);
}

std::vector<json::Value> tool_entries(const std::vector<ToolSpec>& tools) {
    std::vector<json::Value> entries;
    entries.reserve(tools.size());
    for (const ToolSpec& tool : tools) {
        json::Value entry = json::Value::object();
        entry.set("description", tool.description);
        entry.set("inputSchema", tool.input_schema);
        entry.set("name", tool.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vistrel::mcp
