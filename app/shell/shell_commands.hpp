#pragma once

// The shell's own commands: only in builds with VISTREL_TEST_HOOKS — echo, fail, emit, sleep,
// simulate_sources and idle_source for the desktop tests and benchmarks. The shell asks them after
// the program's dispatcher; in other builds none is handled.
//
// Commands run on the command thread and answer through the responder like every other command.

#include "app/commands/command_context.hpp"
#include "json/value.hpp"

#include <string_view>

namespace vistrel::app {

// A CommandDispatcher.
[[nodiscard]] bool shell_dispatch(std::string_view name, const json::Value& args, CommandContext& ctx,
                                  const Responder& respond);

}  // namespace vistrel::app
