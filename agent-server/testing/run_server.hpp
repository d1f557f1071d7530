#pragma once

// Runs the built vistrel-mcp program over pipes for the tests: feeds it an input, collects both
// output streams, and reports how it ended. Every wait is bounded.

#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vistrel::mcp::testing {

struct ServerRun {
    std::string out;
    std::string err;
    platform::ExitStatus status;
    bool timed_out = false;
    // The input could not be written whole (the program stopped reading it).
    bool input_refused = false;
};

struct RunOptions {
    std::vector<std::string> args;
    // The program's whole environment. Sanitizer settings of the test's own environment are added.
    std::vector<std::string> env;
    std::filesystem::path cwd;
    // Close our end of the program's standard output before writing anything, as a client that
    // stopped listening would.
    bool close_stdout = false;
    std::chrono::seconds timeout{120};
};

// The program under test.
[[nodiscard]] std::filesystem::path server_program();

[[nodiscard]] ServerRun run_server_program(const std::string& input, const RunOptions& options);

}  // namespace vistrel::mcp::testing
