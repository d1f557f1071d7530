#pragma once

// The standard output of a shell command line, for scenarios that drive one of our programs.

#include <string>

namespace vistrel::testing {

// Runs `command` through the shell and answers all it wrote to standard output (empty when it could
// not be started).
[[nodiscard]] std::string command_output(const std::string& command);

}  // namespace vistrel::testing
