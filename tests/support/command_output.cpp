/*
 * Collects a child shell's standard output through a pipe, block by block until end of file; the
 * command's exit status is dropped when the pipe closes.
 */
#include "support/command_output.hpp"

#include <cstdio>
#include <memory>

namespace vistrel::testing {

std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

}  // namespace vistrel::testing
