/*
 * Tries out one action on demand with a made-up event instead of a rule match. Fixed sample values
 * fill the event, the given source adds its latest frame and name where they can be found, and the
 * runner's queue takes the job. A null answer therefore doesn't mean that the action has run.
 */
#include "app/commands/commands.hpp"

#include "actions/action.hpp"
#include "actions/action_runner.hpp"
#include "app/commands/action_context.hpp"
#include "app/state/program_folders.hpp"
#include "db/sources_table.hpp"
#include "json/read.hpp"
#include "platform/wall_clock.hpp"

namespace vistrel::app {

CommandAnswer cmd_test_action(const json::Value& args, CommandEnv& ctx) {
    auto source_id = json::read_optional_arg(args, "test_action", "sourceId", json::read_i64);
    if (!source_id) return std::unexpected(source_id.error());
    auto action = action_arg(args, "test_action");
    if (!action) return std::unexpected(action.error());

    EventInfo event;
    event.event_id = 0;
    event.time = read_wall_clock().time;
    event.source = "Test";
    event.source_id = source_id->value_or(0);
    event.rule = "Test";
    event.rule_id = 0;
    event.kind = "appears";
    event.label = "person";
    event.score = 0.93F;
    event.count = 1;
    event.track_id = 1;
    event.bbox = Box{0.4F, 0.3F, 0.6F, 0.9F};
    if (*source_id) {
        {
            // The inner scope releases the lock on the running sources before the database is
            // opened. A source that isn't running leaves the event without a frame.
            auto running = ctx.state.running.lock();
            if (auto it = running->sources.find(**source_id); it != running->sources.end() && it->second) {
                event.frame = it->second->latest_frame();
            }
        }
        if (auto conn = open_database(ctx.env)) {
            // Failing to open the database or find the row is no error here: the event keeps
            // "Test" as its source name.
            if (auto row = db::get_source_row(*conn, **source_id); row && *row) event.source = (*row)->name;
        }
    }
    auto runner = build_action_context(ctx.state, ctx.env);
    if (!runner) return std::unexpected(runner.error());
    // A full queue drops the job with the runner's own warning; the page then hears nothing.
    (void)enqueue_actions(**runner, {std::move(*action)}, std::move(event));
    return null_answer();
}

}  // namespace vistrel::app
