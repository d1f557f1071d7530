/*
 * Carries out the bridge's plugin commands, each ending in one answer through `pending`.
 * run_plugin_command resolves the name and reads the arguments; listener calls and refused ones
 * are answered at once, while a file dialog or a browser launch takes a copy of `pending` along
 * and answers later. The launch runs on the command thread and posts its answer back to the main
 * loop.
 */
#include "app/shell/plugin_commands.hpp"

#include "app/commands/desktop_services.hpp"
#include "app/context/access_control.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/main_loop.hpp"
#ifdef VISTREL_TEST_HOOKS
#include "app/shell/dialog_stub.hpp"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vistrel::app {

namespace {

// The opener's open_url: only what its scope admits reaches the desktop's browser.
void open_url(const json::Value& args, PendingReply pending, const PluginHost& host) {
    // The checks run in order before anything is launched: `url` must be a string, `with` a
    // string, null or absent, and then check_open_url judges both together.
    const json::Value* url = args.find("url");
    if (url == nullptr || !url->is_string()) {
        pending.send(reply_error("invalid args `url` for command `open_url`: command open_url missing required key url"));
        return;
    }
    std::optional<std::string> with;
    if (const json::Value* program = args.find("with"); program != nullptr && !program->is_null()) {
        if (!program->is_string()) {
            pending.send(reply_error("invalid args `with` for command `open_url`: invalid type: expected a string"));
            return;
        }
        with = *program->get_string();
    }
    // `with` matters only to this check; the launch below is given the address alone.
    if (auto admitted = check_open_url(*url->get_string(), with); !admitted) {
        pending.send(reply_error(admitted.error()));
        return;
    }
    // Launching can take a moment (a browser starting); the answer waits for it, not the window.
    host.commands.post([address = *url->get_string(), pending] {
        // Runs on the command thread, after this call has returned, which is why the address was
        // copied out of `args`.
        auto opened = open_web_address(address);
        std::string answer = opened ? reply_ok("null") : reply_error(opened.error());
        // PendingReply::send does nothing off the main thread but log a failed check, so sending
        // from here would lose the answer.
        post_to_main([pending, answer = std::move(answer)] { pending.send(answer); });
    });
}

void open_dialog(bool save, const json::Value& args, PendingReply pending, const PluginHost& host) {
    const json::Value* options = args.find("options");
#ifdef VISTREL_TEST_HOOKS
    if (host.dialog_stub != nullptr) {
        pending.send(reply_ok(host.dialog_stub->answer(save, options)));
        return;
    }
#endif
    // The callback's copy of `pending` keeps the reply handle alive while the chooser is open.
    // Without it the page's promise would be rejected as soon as the last other copy went.
    show_file_dialog(host.window, save, options,
                     [pending](const std::string& answer) { pending.send(reply_ok(answer)); });
}

}  // namespace

void run_plugin_command(const BridgeCall& call, PendingReply pending, const PluginHost& host) {
    auto command = served_plugin_command(call.cmd);
    if (!command) {
        pending.send(reply_error(command.error()));
        return;
    }
    const json::Value* event = call.args.find("event");
    // A missing or non-string event becomes an empty name, which Listen refuses below.
    const std::string event_name = event != nullptr && event->is_string() ? *event->get_string() : std::string();
    auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        const json::Value* v = call.args.find(key);
        if (v == nullptr) return std::nullopt;
        // The bound is checked before the cast, as a larger value would turn negative:
        // 9223372036854775808 would become -9223372036854775808.
        if (v->get_u64() != nullptr && *v->get_u64() <= INT64_MAX) return static_cast<std::int64_t>(*v->get_u64());
        if (v->get_i64() != nullptr) return *v->get_i64();
        return std::nullopt;
    };
    switch (*command) {
    case PluginCommand::Listen: {
        auto handler = integer("handler");
        if (event_name.empty() || !handler) {
            pending.send(reply_error("invalid args for command listen: expected event and handler"));
            return;
        }
        // The answer is the listener's id as a bare JSON number.
        pending.send(reply_ok(std::to_string(host.listeners.listen(event_name, *handler))));
        return;
    }
    case PluginCommand::Unlisten: {
        // A missing or unusable `eventId` removes nothing, and the page still gets null rather
        // than an error.
        if (auto id = integer("eventId")) host.listeners.unlisten(event_name, *id);
        pending.send(reply_ok("null"));
        return;
    }
    case PluginCommand::DialogOpen:
    case PluginCommand::DialogSave:
        // Both dialog commands share one path; the comparison yields true for the save chooser and
        // false for the open one.
        open_dialog(*command == PluginCommand::DialogSave, call.args, pending, host);
        return;
    case PluginCommand::OpenUrl:
        open_url(call.args, pending, host);
        return;
    }
}

}  // namespace vistrel::app
