// vistrel-mcp: the agent access server. An AI client starts it and speaks the Model Context Protocol
// over its standard input and output. Command-line arguments are ignored.

#include "tools/server_main.hpp"
#include "platform/log.hpp"
#include "platform/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard output carries protocol lines only. The protocol keeps its own duplicate of it, and
// descriptor 1 is pointed at standard error, so nothing any library prints can land inside the
// stream. Answers the protocol's descriptor (-1 when standard output was not open at all).
int take_protocol_output() {
    const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error either: stray prints go nowhere rather than into the protocol.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0 && null != STDOUT_FILENO) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    return protocol;
}

}  // namespace

int main() {
    vistrel::platform::ignore_sigpipe();
    // The server's one diagnostic (a detector load) is written by the tool itself; the logging
    // facade, and with it ONNX Runtime's own messages, stays silent.
    vistrel::log::silence();
    const int protocol_output = take_protocol_output();
    vistrel::mcp::server_main(STDIN_FILENO, protocol_output);
    return 0;
}
