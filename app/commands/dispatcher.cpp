#include "app/commands/dispatcher.hpp"

#include "app/commands/commands.hpp"
#include "app/commands/desktop_services.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
    Entry{"download_pack", cmd_download_pack},
    Entry{"cancel_download", cmd_cancel_download},
    Entry{"remove_pack", cmd_remove_pack},
    Entry{"open_update_url", cmd_open_update_url},
    Entry{"mcp_info", cmd_mcp_info},
    Entry{"mcp_add_claude", cmd_mcp_add_claude},
    Entry{"mcp_remove_claude", cmd_mcp_remove_claude},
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
    if (name == "check_updates") {
        // Up to 15 s on the network: answered later, from a thread of its own.
        start_check_updates(respond);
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
        // A command may answer after invoke returned (check_updates, from its own thread): then the
        // answer goes to the shell's late channel, or, for a shell without one, is waited for here.
        struct Answer {
            std::mutex lock;
            std::condition_variable arrived;
            bool returned = false;
            std::optional<CommandResult> value;
        };
        auto answer = std::make_shared<Answer>();
        const auto forward = ctx.answer_later;
        const bool handled = dispatcher.invoke(name, args, [answer, forward](CommandAnswer a) {
            {
                std::lock_guard guard(answer->lock);
                if (!answer->returned) {
                    answer->value = std::move(a);
                    answer->arrived.notify_all();
                    return;
                }
            }
            if (forward) forward(std::move(a));
        });
        if (handled) {
            std::unique_lock guard(answer->lock);
            // restart_app answers nothing; the shell's seam carries one answer per call, and the
            // process is ending, so whatever is posted is never read.
            if (!answer->value && name != "restart_app") {
                if (forward) {
                    answer->returned = true;
                    ctx.deferred = true;
                    return std::nullopt;
                }
                answer->arrived.wait(guard, [&] { return answer->value.has_value(); });
            }
            return answer->value ? std::move(answer->value) : std::optional<CommandResult>(std::string("null"));
        }
        return shell_dispatch(name, args, ctx);
    };
}

}  // namespace vistrel::app
