/*
 * Carries out the page's commands on sources: listing devices, adding, editing, removing,
 * starting, stopping and taking a snapshot by hand. Arguments are read and checked before anything
 * is stored or stopped. The row in the store is what a start reads, so an edit writes the row
 * first and then restarts the source if it is registered. Starting and stopping are left to the
 * source control functions, which keep the `running` registry; the commands here add the usage
 * count, the phase report and the clearing of previews and old start problems.
 */
#include "app/commands/commands.hpp"

#include "app/commands/source_control.hpp"
#include "app/state/program_folders.hpp"
#include "app/state/settings_file.hpp"
#include "db/sources_table.hpp"
#include "devices/devices.hpp"
#include "image/frame_image.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/process.hpp"
#include "platform/trim.hpp"
#include "platform/wall_clock.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace vistrel::app {

namespace {

constexpr std::uint8_t kManualSnapshotQuality = 90;

std::expected<std::int64_t, std::string> id_arg(const json::Value& args, std::string_view command,
                                                std::string_view key = "id") {
    return json::read_arg(args, command, key, json::read_i64);
}

// The lock lasts for this one statement. Callers use it after the start or stop has given up its
// own lock on `running`.
void forget_start_problem(AppState& state, std::int64_t id) {
    state.running.lock()->start_problems.erase(id);
}

}  // namespace

CommandAnswer cmd_list_devices(const json::Value& /*args*/, CommandEnv& ctx) {
    DeviceList list;
    list.ffmpeg = platform::ffmpeg_program(ctx.env.env).has_value();
    // Cameras are asked for only when an ffmpeg program was found; without one that list stays
    // empty, while monitors and windows are still listed.
    if (list.ffmpeg) list.cameras = list_cameras();
    list.monitors = list_monitors();
    list.windows = list_windows();
    std::string out;
    serialize_device_list(list, out);
    return out;
}

CommandAnswer cmd_add_source(const json::Value& args, CommandEnv& ctx) {
    auto name = json::read_arg(args, "add_source", "name", json::read_string);
    if (!name) return std::unexpected(name.error());
    auto kind = source_kind_arg(args, "add_source");
    if (!kind) return std::unexpected(kind.error());
    auto config = source_config_arg(args, "add_source");
    if (!config) return std::unexpected(config.error());
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    // A view that owns no text: `name` has to stay alive and unchanged until the insert is done.
    const std::string_view trimmed = platform::trim_unicode_space(*name);
    if (trimmed.empty()) return std::unexpected(std::string("give the source a name"));
    // A value here is the reason for refusing the kind. Tested before the insert, so a refused
    // source leaves no row.
    if (auto problem = source_kind_problem(*kind)) return std::unexpected(std::move(*problem));
    auto id = db::insert_source(*conn, trimmed, *kind, *config);
    if (!id) return std::unexpected(id.error().text());
    ctx.usage(std::string("source_added_") + std::string(kind->tag()));
    return fmt::format("{}", *id);
}

CommandAnswer cmd_update_source(const json::Value& args, CommandEnv& ctx) {
    auto id = id_arg(args, "update_source");
    if (!id) return std::unexpected(id.error());
    auto name = json::read_arg(args, "update_source", "name", json::read_string);
    if (!name) return std::unexpected(name.error());
    auto kind = source_kind_arg(args, "update_source");
    if (!kind) return std::unexpected(kind.error());
    auto config = source_config_arg(args, "update_source");
    if (!config) return std::unexpected(config.error());
    if (auto problem = source_kind_problem(*kind)) return std::unexpected(std::move(*problem));
    {
        // The new row must be stored before the restart below, because start_source_pipeline reads
        // the source from the store and takes nothing from this command but the id.
        auto conn = open_database(ctx.env);
        if (!conn) return std::unexpected(conn.error());
        if (auto updated = db::update_source_row(*conn, *id, platform::trim_unicode_space(*name), *kind, *config); !updated) {
            return std::unexpected(updated.error().text());
        }
    }
    // Asks whether there is an entry, not whether it still works: a pipeline that ended by itself
    // and was not pruned yet is restarted too. The lock is gone again before the stop needs it.
    const bool registered =
        ctx.state.running.with([&id](const RunningSources& running) { return running.sources.contains(*id); });
    if (registered) {
        // The old run finishes its clips on a stop thread: the command thread only waits until it
        // has let go of its source.
        (void)stop_source_in_background(ctx.state, *id);
        // A failed start, say for a missing pack, is answered as an error although the edit is
        // stored; the source then stays stopped with its new settings.
        if (auto started = start_source_pipeline(ctx, *id); !started) return std::unexpected(started.error());
    }
    return null_answer();
}

CommandAnswer cmd_remove_source(const json::Value& args, CommandEnv& ctx) {
    auto id = id_arg(args, "remove_source");
    if (!id) return std::unexpected(id.error());
    // Its clips are finished on a stop thread (the events stay), not on the command thread.
    (void)stop_source_in_background(ctx.state, *id);
    // The stop has already happened, so an error from here on leaves a source that is no longer
    // running.
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    if (auto removed = db::remove_source_rows(*conn, *id); !removed) return std::unexpected(removed.error().text());
    // The remembered problem and phase go after the rows: if the removal fails, the source is
    // still listed and keeps them.
    forget_start_problem(ctx.state, *id);
    ctx.state.sink->forget(*id);
    return null_answer();
}

CommandAnswer cmd_start_source(const json::Value& args, CommandEnv& ctx) {
    auto id = id_arg(args, "start_source");
    if (!id) return std::unexpected(id.error());
    if (auto started = start_source_pipeline(ctx, *id); !started) return std::unexpected(started.error());
    // Reached for a source that was already running as well, since that start counts as success. A
    // failed start keeps the earlier problem.
    forget_start_problem(ctx.state, *id);
    return null_answer();
}

CommandAnswer cmd_stop_source(const json::Value& args, CommandEnv& ctx) {
    auto id = id_arg(args, "stop_source");
    if (!id) return std::unexpected(id.error());
    auto ran = stop_source_in_background(ctx.state, *id);
    // Nothing was registered, so a second stop in a row sends no usage and no phase and still
    // succeeds.
    if (!ran) return null_answer();
    // Reported in minutes: a run of 90 seconds gives 1.5.
    ctx.usage("source_stopped", std::chrono::duration<double>(*ran).count() / 60.0);
    // Dropped at once so the page stops seeing the picture. The stop thread removes it again
    // later, for a frame stored in between.
    ctx.state.previews->remove(*id);
    ctx.state.sink->on_phase(*id, SourcePhase(SourcePhase::Stopped{"user"}));
    return null_answer();
}

CommandAnswer cmd_snapshot_now(const json::Value& args, CommandEnv& ctx) {
    auto id = id_arg(args, "snapshot_now");
    if (!id) return std::unexpected(id.error());
    // The frame is taken out under the lock and encoded and written after it, so a slow disk does
    // not hold up other users of `running`.
    std::optional<SourceFrame> frame;
    {
        auto running = ctx.state.running.lock();
        if (auto it = running->sources.find(*id); it != running->sources.end() && it->second) {
            frame = it->second->latest_frame();
        }
    }
    // Also the answer for a running source that has not delivered a frame yet.
    if (!frame) return std::unexpected(std::string("that source is not running"));
    auto storage = captures_dir(ctx.env, ctx.state.settings_copy());
    if (!storage) return std::unexpected(storage.error());
    // Created by the write below, 0700 like every folder of the program.
    const std::filesystem::path folder = *storage / "snapshots" / "manual";
    // The id at the end keeps the files of two sources apart when both are captured within the
    // same second.
    const std::filesystem::path file =
        folder / fmt::format("{}_{}.jpg", format_local(read_wall_clock(), "%Y-%m-%d_%H%M%S"), *id);
    auto jpeg = encode_jpeg(*frame, kManualSnapshotQuality);
    if (!jpeg) return std::unexpected(jpeg.error());
    // Looks at the encoded bytes without copying them, so `jpeg` must outlive the write.
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    if (auto written = write_file_atomically(file, bytes); !written) return std::unexpected(written.error());
    std::string out;
    json::write_string(out, file.string());
    return out;
}

}  // namespace vistrel::app
