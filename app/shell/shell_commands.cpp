#include "app/shell/shell_commands.hpp"

#include "json/write.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace vistrel::app {

namespace {

#ifdef VISTREL_TEST_HOOKS
// emit {event, count, payload?}: `count` events from a thread of their own, through the same
// queue the pipeline sink uses; each payload is {"n": i} unless one is given.
CommandResult emit_from_thread(const json::Value& args, CommandContext& ctx) {
    const json::Value* event = args.find("event");
    if (event == nullptr || !event->is_string()) return std::unexpected(std::string("emit needs an event name"));
    std::uint64_t count = 1;
    if (const json::Value* c = args.find("count"); c != nullptr && c->get_u64() != nullptr) count = *c->get_u64();
    std::optional<std::string> payload;
    if (const json::Value* p = args.find("payload"); p != nullptr) payload = json::to_string(*p);
    std::thread([shell = ctx.shell, name = *event->get_string(), count, payload] {
        for (std::uint64_t i = 0; i < count; ++i) {
            shell->emit(name, payload ? *payload : fmt::format(R"({{"n":{}}})", i));
        }
    }).detach();
    return null_answer();
}

// simulate_sources {sources, fps, seconds}: stands in for running pipelines, reporting through the
// real sink from one thread per source: `fps` previews a second (a 2 KiB JPEG-sized body each), a
// phase every second and an event every other second.
CommandResult simulate_sources(const json::Value& args, CommandContext& ctx) {
    auto number = [&](std::string_view key, std::uint64_t fallback) {
        const json::Value* v = args.find(key);
        return v != nullptr && v->get_u64() != nullptr ? *v->get_u64() : fallback;
    };
    const std::uint64_t sources = number("sources", 4), fps = number("fps", 30), seconds = number("seconds", 60);
    for (std::uint64_t source = 1; source <= sources; ++source) {
        std::thread([sink = ctx.state.sink, source, fps, seconds] {
            const auto id = static_cast<std::int64_t>(source);
            const auto period = std::chrono::microseconds(1'000'000 / std::max<std::uint64_t>(fps, 1));
            auto next = std::chrono::steady_clock::now();
            for (std::uint64_t frame = 0; frame < fps * seconds; ++frame) {
                PreviewFrame preview;
                preview.source_id = id;
                preview.seq = frame;
                preview.width = 640;
                preview.height = 360;
                preview.jpeg = std::make_shared<const std::vector<std::uint8_t>>(2048, static_cast<std::uint8_t>(frame));
                sink->on_preview(std::move(preview));
                if (frame % fps == 0) sink->on_phase(id, SourcePhase(SourcePhase::LoadingModels{}));
                if (frame % (2 * fps) == 0) sink->on_event_new(id, static_cast<std::int64_t>(frame));
                next += period;
                std::this_thread::sleep_until(next);
            }
        }).detach();
    }
    return null_answer();
}

// A registered source that runs nothing: what the close handling and quit see of a running source.
class IdleRunningSource final : public RunningSource {
public:
    bool ended() const override { return false; }
    void stop() override {}
    std::chrono::steady_clock::time_point started_at() const override { return started_; }

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

CommandResult register_idle_source(const json::Value& args, CommandContext& ctx) {
    const json::Value* id = args.find("sourceId");
    if (id == nullptr || id->get_u64() == nullptr) return std::unexpected(std::string("idle_source needs a sourceId"));
    ctx.state.running.lock()->sources[static_cast<std::int64_t>(*id->get_u64())] = std::make_unique<IdleRunningSource>();
    return null_answer();
}
#endif

}  // namespace

bool shell_dispatch([[maybe_unused]] std::string_view name, [[maybe_unused]] const json::Value& args,
                    [[maybe_unused]] CommandContext& ctx, [[maybe_unused]] const Responder& respond) {
#ifdef VISTREL_TEST_HOOKS
    CommandResult answer;
    if (name == "echo") {
        answer = json::to_string(args);
    } else if (name == "fail") {
        const json::Value* message = args.find("message");
        answer = std::unexpected(message != nullptr && message->is_string() ? *message->get_string()
                                                                            : std::string("failed"));
    } else if (name == "emit") {
        answer = emit_from_thread(args, ctx);
    } else if (name == "simulate_sources") {
        answer = simulate_sources(args, ctx);
    } else if (name == "idle_source") {
        answer = register_idle_source(args, ctx);
    } else if (name == "sleep") {
        // sleep {ms}: holds the command thread, as a long command does, then answers null.
        const json::Value* ms = args.find("ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms != nullptr && ms->get_u64() != nullptr ? *ms->get_u64() : 0));
        answer = null_answer();
    } else {
        return false;
    }
    respond(std::move(answer));
    return true;
#else
    return false;
#endif
}

}  // namespace vistrel::app
