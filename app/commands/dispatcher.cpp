#include "app/commands/dispatcher.hpp"

#include "app/commands/commands.hpp"
#include "app/commands/desktop_services.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace vistrel::app {

namespace {

struct Entry {
    std::string_view name;
    CommandBody body;
};

// Every command this dispatcher answers; `restart_app` is handled apart (it answers nothing).
constexpr std::array kCommands{
    Entry{"onboarded", cmd_onboarded},
    Entry{"set_onboarded", cmd_set_onboarded},
    Entry{"get_settings", cmd_get_settings},
    Entry{"settings_opened", cmd_settings_opened},
    Entry{"set_settings", cmd_set_settings},
    Entry{"app_info", cmd_app_info},
    Entry{"list_devices", cmd_list_devices},
    Entry{"list_labels", cmd_list_labels},
    Entry{"add_source", cmd_add_source},
    Entry{"update_source", cmd_update_source},
    Entry{"remove_source", cmd_remove_source},
    Entry{"start_source", cmd_start_source},
    Entry{"stop_source", cmd_stop_source},
    Entry{"snapshot_now", cmd_snapshot_now},
    Entry{"list_rules", cmd_list_rules},
    Entry{"save_rule", cmd_save_rule},
    Entry{"remove_rule", cmd_remove_rule},
    Entry{"test_action", cmd_test_action},
    Entry{"list_events", cmd_list_events},
    Entry{"get_event", cmd_get_event},
    Entry{"delete_events", cmd_delete_events},
    Entry{"clear_events", cmd_clear_events},
    Entry{"export_events_csv", cmd_export_events_csv},
    Entry{"sort_labels", cmd_sort_labels},
    Entry{"add_sort_label", cmd_add_sort_label},
    Entry{"rename_sort_label", cmd_rename_sort_label},
    Entry{"remove_sort_label", cmd_remove_sort_label},
    Entry{"sort_examples", cmd_sort_examples},
    Entry{"remove_sort_example", cmd_remove_sort_example},
    Entry{"grab_example", cmd_grab_example},
    Entry{"open_path", cmd_open_path},
    Entry{"reveal_path", cmd_reveal_path},
    Entry{"quit_app", cmd_quit_app},
};

// The window's operations as a CommandShell: events and exit go to the window; open and reveal go
// to the desktop directly; a restart is requested of main and carried out after the exit handling.
class DesktopCommandShell final : public CommandShell {
public:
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
        request_restart();
        if (ops_) ops_->exit(0);
    }

private:
    std::shared_ptr<ShellOps> ops_;
};

}  // namespace

const CommandServices& real_services() {
    static const CommandServices services;
    return services;
}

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
    return std::max(1U, std::thread::hardware_concurrency());
}

Dispatcher::Dispatcher(AppState& state, const AppEnv& env, std::shared_ptr<CommandShell> shell,
                       const CommandServices& services)
    : ctx_{state, env, std::move(shell), services} {}

bool Dispatcher::invoke(std::string_view name, const json::Value& args, const Responder& respond) {
    if (name == "restart_app") {
        restart_app(ctx_);
        return true;
    }
    const auto* entry = std::find_if(kCommands.begin(), kCommands.end(), [&](const Entry& e) { return e.name == name; });
    if (entry == kCommands.end()) return false;
    respond(entry->body(args, ctx_));
    return true;
}

CommandDispatcher command_dispatcher(const CommandServices& services) {
    return [&services](std::string_view name, const json::Value& args,
                       CommandContext& ctx) -> std::optional<CommandResult> {
        std::shared_ptr<CommandShell> shell = std::dynamic_pointer_cast<CommandShell>(ctx.shell);
        if (!shell) shell = std::make_shared<DesktopCommandShell>(ctx.shell);
        Dispatcher dispatcher(ctx.state, ctx.env, std::move(shell), services);
        std::optional<CommandResult> answer;
        if (dispatcher.invoke(name, args, [&](CommandAnswer a) { answer = std::move(a); })) {
            // restart_app answers nothing; the shell's seam carries one answer per call, and the
            // process is ending, so whatever is posted is never read.
            return answer ? std::move(answer) : std::optional<CommandResult>(std::string("null"));
        }
        return shell_dispatch(name, args, ctx);
    };
}

}  // namespace vistrel::app
