#pragma once

// The one entry of the page's program commands. `invoke` matches the name byte for byte, reads the
// command's arguments in their declared order (the first unreadable one is answered with
// "invalid args `{key}` for command `{command}`: {reason}") and answers exactly once through the
// responder, at once or (check_updates) later from a thread of its own; `restart_app` ends the
// process and answers nothing. Unknown names are not handled: invoke returns false and the shell
// answers "Command {name} not found".
//
//   Dispatcher dispatcher(state, env, shell);
//   dispatcher.invoke("app_info", args, [](CommandAnswer answer) { ... });
//
// Runs on the command thread; no GTK. Every command that needs the store opens its own connection.

#include "app/commands/command_context.hpp"

#include <string_view>

namespace vistrel::app {

class Dispatcher {
public:
    Dispatcher(AppState& state, const AppEnv& env, std::shared_ptr<CommandShell> shell,
               const CommandServices& services = real_services());

    bool invoke(std::string_view name, const json::Value& args, const Responder& respond);

private:
    CommandEnv ctx_;
};

// The shell's dispatcher seam served by `Dispatcher`. The shell's operations are used as a
// CommandShell when they are one; otherwise open and reveal go to the desktop directly
// (desktop_services.hpp) and a restart is requested of main.
[[nodiscard]] CommandDispatcher command_dispatcher(const CommandServices& services = real_services());

}  // namespace vistrel::app
