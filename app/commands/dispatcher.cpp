/*
 * Looks up a command by name in a constant table and runs it with the program's state,
 * environment, shell and services. Most entries wrap a body that returns its answer, which is
 * passed to the responder at once; the update check answers later and a restart does not answer.
 * The function handed to the window builds a short-lived dispatcher for each call and adapts the
 * window's operations when they are not already a command shell.
 */
#include "app/commands/dispatcher.hpp"

#include "app/commands/commands.hpp"
#include "app/commands/desktop_services.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace vistrel::app {

namespace {

// Every command has this shape: it answers through `respond`, once, now or later.
using CommandRun = void (*)(const json::Value& args, CommandEnv& ctx, const Responder& respond);

// The name is a view, so it must refer to text that lives as long as the table, as string literals
// do.
struct Entry {
    std::string_view name;
    CommandRun run;
};

// The body is a template argument, not a captured value, so each command gets a plain function
// whose address fits the constexpr table.
template <CommandBody Body>
void answer_now(const json::Value& args, CommandEnv& ctx, const Responder& respond) {
    respond(Body(args, ctx));
}

// A command whose body answers before it returns.
template <CommandBody Body>
constexpr Entry now(std::string_view name) {
    return Entry{name, &answer_now<Body>};
}

// Up to 15 s on the network: answered later, from a thread of its own.
void run_check_updates(const json::Value&, CommandEnv&, const Responder& respond) { start_check_updates(respond); }

// Stops every source and restarts the program: nothing is answered.
void run_restart_app(const json::Value&, CommandEnv& ctx, const Responder&) { restart_app(ctx); }

// Every command this dispatcher answers.
constexpr std::array kCommands{
    now<cmd_onboarded>("onboarded"),
    now<cmd_set_onboarded>("set_onboarded"),
    now<cmd_get_settings>("get_settings"),
    now<cmd_settings_opened>("settings_opened"),
    now<cmd_set_settings>("set_settings"),
    now<cmd_app_info>("app_info"),
    now<cmd_list_devices>("list_devices"),
    now<cmd_list_labels>("list_labels"),
    now<cmd_add_source>("add_source"),
    now<cmd_update_source>("update_source"),
    now<cmd_remove_source>("remove_source"),
    now<cmd_start_source>("start_source"),
    now<cmd_stop_source>("stop_source"),
    now<cmd_snapshot_now>("snapshot_now"),
    now<cmd_list_rules>("list_rules"),
    now<cmd_save_rule>("save_rule"),
    now<cmd_remove_rule>("remove_rule"),
    now<cmd_test_action>("test_action"),
    now<cmd_list_events>("list_events"),
    now<cmd_get_event>("get_event"),
    now<cmd_delete_events>("delete_events"),
    now<cmd_clear_events>("clear_events"),
    now<cmd_export_events_csv>("export_events_csv"),
    now<cmd_sort_labels>("sort_labels"),
    now<cmd_add_sort_label>("add_sort_label"),
    now<cmd_rename_sort_label>("rename_sort_label"),
    now<cmd_remove_sort_label>("remove_sort_label"),
    now<cmd_sort_examples>("sort_examples"),
    now<cmd_remove_sort_example>("remove_sort_example"),
    now<cmd_grab_example>("grab_example"),
    now<cmd_open_path>("open_path"),
    now<cmd_reveal_path>("reveal_path"),
    now<cmd_quit_app>("quit_app"),
    now<cmd_download_pack>("download_pack"),
    now<cmd_cancel_download>("cancel_download"),
    now<cmd_remove_pack>("remove_pack"),
    now<cmd_open_update_url>("open_update_url"),
    now<cmd_mcp_info>("mcp_info"),
    now<cmd_mcp_add_claude>("mcp_add_claude"),
    now<cmd_mcp_remove_claude>("mcp_remove_claude"),
    Entry{"check_updates", run_check_updates},
    Entry{"restart_app", run_restart_app},
};

// The window's operations as a CommandShell: events and exit go to the window; open and reveal go
// to the desktop directly; a restart is requested of main and carried out after the exit handling.
class DesktopCommandShell final : public CommandShell {
public:
    // The operations may be null: emit, exit and show_main_window then do nothing, while opening
    // and revealing still work because they do not go through the window.
    explicit DesktopCommandShell(std::shared_ptr<ShellOps> ops) : ops_(std::move(ops)) {}
    void emit(std::string_view event, std::string payload_json) override {
        if (ops_) ops_->emit(event, std::move(payload_json));
    }
    void exit(int code) override {
        if (ops_) ops_->exit(code);
    }
    void show_main_window() override {
        if (ops_) ops_->show_main_window();
    }
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        return open_with_default_program(path);
    }
    std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
        return show_in_file_manager(path);
    }
    void restart() override {
        // The flag is set before the exit is asked for, because main reads it once the window has
        // finished; in the other order main could look too early and simply end.
        request_restart();
        if (ops_) ops_->exit(0);
    }

private:
    std::shared_ptr<ShellOps> ops_;
};

}  // namespace

// Built on first use and kept until the program ends, so it can be passed to command_dispatcher,
// which holds only a reference.
const CommandServices& real_services() {
    static const CommandServices services;
    return services;
}

// A usage hook in the services replaces telemetry entirely. Without one, nothing is recorded when
// the state has no telemetry. A value of 0 still counts as a value, since the test is whether the
// optional is filled.
void CommandEnv::usage(std::string_view name, std::optional<double> value) const {
    if (services.usage) {
        services.usage(name, value);
        return;
    }
    if (!state.telemetry) return;
    if (value) {
        telemetry::track_value(*state.telemetry, name, *value);
    } else {
        telemetry::track(*state.telemetry, name);
    }
}

std::uint64_t CommandEnv::cpu_count() const {
    if (services.cpu_count) return services.cpu_count();
    // The standard library may report 0 when the number of threads is unknown; the maximum turns
    // that into 1, so callers can divide by it.
    return std::max(1U, std::thread::hardware_concurrency());
}

Dispatcher::Dispatcher(AppState& state, const AppEnv& env, std::shared_ptr<CommandShell> shell,
                       const CommandServices& services)
    : ctx_{state, env, std::move(shell), services} {}

// Names must match exactly. False means no such command, and respond has not been called, so the
// caller has to deal with the unknown name. True means only that the command was run: its answer
// may be an error, may come later, or for restart_app may not come at all.
bool Dispatcher::invoke(std::string_view name, const json::Value& args, const Responder& respond) {
    const auto* entry = std::find_if(kCommands.begin(), kCommands.end(), [&](const Entry& e) { return e.name == name; });
    if (entry == kCommands.end()) return false;
    entry->run(args, ctx_, respond);
    return true;
}

CommandDispatcher command_dispatcher(const CommandServices& services) {
    // Services are captured by reference and must outlive the returned function.
    return [&services](std::string_view name, const json::Value& args, CommandContext& ctx,
                       const Responder& respond) {
        std::shared_ptr<CommandShell> shell = std::dynamic_pointer_cast<CommandShell>(ctx.shell);
        // Also taken when the context has no shell, since casting a null pointer gives null; the
        // adapter then wraps a null pointer.
        if (!shell) shell = std::make_shared<DesktopCommandShell>(ctx.shell);
        // The dispatcher and its context end with this call, so a command that answers later must
        // keep a copy of the responder and not a reference to the context.
        Dispatcher dispatcher(ctx.state, ctx.env, std::move(shell), services);
        return dispatcher.invoke(name, args, respond);
    };
}

}  // namespace vistrel::app
