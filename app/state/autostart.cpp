#include "app/state/autostart.hpp"

#include "app/state/folders.hpp"
#include "db/sources_table.hpp"

namespace vistrel::app {

std::expected<void, std::string> start_source_pipeline_unavailable(AppState&, const AppEnv&, std::int64_t) {
    return std::unexpected(std::string("source pipelines are not available in this build"));
}

void autostart_sources(AppState& state, const AppEnv& env, const StartSource& start) {
    if (state.settings_copy().autostart_sources == false) return;
    auto conn = open_database(env);
    if (!conn) return;
    auto sources = db::list_source_rows(*conn);
    if (!sources) return;
    for (const auto& source : *sources) {
        if (source.config.autostart) (void)start(state, env, source.id);
    }
}

}  // namespace vistrel::app
