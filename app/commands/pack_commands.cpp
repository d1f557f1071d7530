#include "app/commands/commands.hpp"
#include "app/commands/model_packs.hpp"
#include "app/models/download_task.hpp"
#include "app/models/pack_removal.hpp"
#include "app/state/program_folders.hpp"
#include "db/sources_table.hpp"
#include "source/source_config.hpp"

#include <fmt/format.h>

namespace vistrel::app {

CommandAnswer cmd_download_pack(const json::Value& args, CommandEnv& ctx) {
    auto pack = pack_arg(args, "download_pack");
    if (!pack) return std::unexpected(pack.error());
    DownloadJob job;
    job.files = pack_files(*pack);
    job.events = ctx.shell;
    // The folder is resolved on the download thread; its failure arrives as "model:error".
    job.models_dir = [env = ctx.env] { return models_dir(env); };
    job.base = model_base_url(ctx.env.env);
    if (auto started = start_pack_download(ctx.state, *pack, std::move(job)); !started) {
        return std::unexpected(started.error());
    }
    ctx.usage(fmt::format("model_download_{}", pack_name(*pack)));
    return null_answer();
}

CommandAnswer cmd_cancel_download(const json::Value& /*args*/, CommandEnv& ctx) {
    cancel_pack_download(ctx.state);
    return null_answer();
}

namespace {

// Whether a source started with this configuration needs the pack's files.
bool needs_pack(const SourceConfig& config, Pack pack) {
    if (pack == Pack::Sort) return config.sort && config.sort->enabled;
    const DetectorModelInfo* info = find_model_info(config.model);
    return info != nullptr && info->pack == pack;
}

// The names of the running sources that use the pack, as stored.
std::expected<std::vector<std::string>, std::string> running_users(CommandEnv& ctx, const RunningMap& running,
                                                                   Pack pack) {
    std::vector<std::string> names;
    std::optional<db::StoreConnection> conn;
    for (const auto& [id, source] : running) {
        if (!source || source->ended()) continue;
        if (!conn) {
            auto opened = open_database(ctx.env);
            if (!opened) return std::unexpected(opened.error());
            conn.emplace(std::move(*opened));
        }
        auto row = db::get_source_row(*conn, id);
        if (!row) return std::unexpected(row.error().text());
        if (*row && needs_pack((*row)->config, pack)) names.push_back((*row)->name);
    }
    return names;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += fmt::format("\"{}\"", names[i]);
    }
    return out;
}

}  // namespace

CommandAnswer cmd_remove_pack(const json::Value& args, CommandEnv& ctx) {
    auto pack = pack_arg(args, "remove_pack");
    if (!pack) return std::unexpected(pack.error());
    // Held through the removal: a start checks the packs under the same lock, so no source can
    // start with the pack between this check and the deletion.
    const auto running = ctx.state.running.lock();
    if (*pack != Pack::Standard) {
        auto users = running_users(ctx, running->sources, *pack);
        if (!users) return std::unexpected(users.error());
        if (!users->empty()) {
            return std::unexpected(fmt::format("the {} pack is in use by {}; stop {} first", pack_name(*pack),
                                               quoted_list(*users),
                                               users->size() == 1 ? "that source" : "those sources"));
        }
    }
    if (auto removed = remove_pack_files(*pack, [&] { return models_dir(ctx.env); }); !removed) {
        return std::unexpected(removed.error());
    }
    return null_answer();
}

}  // namespace vistrel::app
