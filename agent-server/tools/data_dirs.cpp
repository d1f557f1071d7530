#include "tools/data_dirs.hpp"

#include "platform/folders.hpp"

#include <sys/stat.h>

namespace vistrel::mcp {

std::optional<std::filesystem::path> local_data_dir(const platform::EnvLookup& env) {
    auto dir = platform::data_dir(env);
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

std::filesystem::path resolve_models_dir(const platform::EnvLookup& env) {
    if (auto overridden = env("VISTREL_MODELS_DIR")) return std::filesystem::path(std::move(*overridden));
    if (auto dir = local_data_dir(env)) return *dir / "models";
    return "models";
}

std::expected<db::StoreConnection, std::string> open_event_db(const platform::EnvLookup& env) {
    const auto dir = local_data_dir(env);
    if (!dir) return std::unexpected("cannot resolve the app data directory");
    const std::filesystem::path path = *dir / "vistrel.db";
    // Only a regular file (links followed) is taken for the database: SQLite would create a missing
    // one, and opening a FIFO or a device of that name could block the server for good.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(
            "Velmora Vistrel has not recorded anything yet. Open the app, add a source and a rule, and retry once it "
            "has events.");
    }
    auto conn = db::open_event_store(path);
    if (!conn) return std::unexpected("could not open the events database: " + conn.error().text());
    return std::move(*conn);
}

}  // namespace vistrel::mcp
