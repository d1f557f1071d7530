#include "app/commands/commands.hpp"
#include "app/commands/model_packs.hpp"
#include "app/models/download_task.hpp"
#include "app/models/pack_removal.hpp"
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

CommandAnswer cmd_remove_pack(const json::Value& args, CommandEnv& ctx) {
    auto pack = pack_arg(args, "remove_pack");
    if (!pack) return std::unexpected(pack.error());
    if (auto removed = remove_pack_files(*pack, [&] { return models_dir(ctx.env); }); !removed) {
        return std::unexpected(removed.error());
    }
    return null_answer();
}

}  // namespace vistrel::app
