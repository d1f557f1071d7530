/*
 * Reads the stored sources and hands the id of each one marked for autostart to the given start
 * function, so it needs to know nothing about how a pipeline is launched.
 */
#include "app/state/autostart.hpp"

#include "app/state/program_folders.hpp"
#include "db/sources_table.hpp"
#include "platform/log.hpp"

namespace vistrel::app {

// Has the shape of StartSource, so it can be passed to autostart_sources; each source tried then
// gets this text as its start problem.
std::expected<void, std::string> start_source_pipeline_unavailable(AppState&, const AppEnv&, std::int64_t) {
    return std::unexpected(std::string("source pipelines are not available in this build"));
}

void autostart_sources(AppState& state, const AppEnv& env, const StartSource& start) {
    if (!settings_in_effect(state.settings_copy()).autostart_sources) return;
    auto conn = open_database(env);
    if (!conn) {
        log::warn("app", "sources set to start with the program were not started: {}", conn.error());
        return;
    }
    auto sources = db::list_source_rows(*conn);
    if (!sources) {
        log::warn("app", "sources set to start with the program were not started: {}", sources.error().text());
        return;
    }
    for (const auto& source : *sources) {
        if (!source.config.autostart) continue;
        auto started = start(state, env, source.id);
        if (started) continue;
        log::warn("app", "source {} did not start with the program: {}", source.id, started.error());
        // Locked only now, after `start` has returned, because `start` itself registers the source
        // in `running`.
        state.running.lock()->start_problems[source.id] = started.error();
    }
}

}  // namespace vistrel::app
