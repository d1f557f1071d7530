#include "app/state/program_folders.hpp"

#include "app/state/settings_file.hpp"
#include "db/events_table.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/small_file.hpp"
#include "platform/trim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>
#include <vector>

namespace vistrel::app {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> config_dir(const AppEnv& env) {
    auto dir = platform::config_dir(env.env);
    if (!dir) return std::unexpected(dir.error().message);
    return *dir;
}

std::expected<fs::path, std::string> data_dir(const AppEnv& env) {
    auto dir = platform::data_dir(env.env);
    if (!dir) return std::unexpected(dir.error().message);
    return *dir;
}

namespace {

// Whether an absolute path names something in the kernel's own file systems.
bool in_system_folders(const fs::path& path) {
    auto part = path.begin();
    if (part == path.end() || ++part == path.end()) return false;
    return *part == "proc" || *part == "sys" || *part == "dev";
}

// Follows an absolute path one component at a time as the system would, links included, and says
// whether any step lies in /proc, /sys or /dev: "/proc/self/cwd" resolves to wherever the program
// was started, so the resolved path alone would not show it. Components that do not exist yet are
// taken as written. Too many links count as passing through.
bool passes_through_system_folders(const fs::path& path) {
    constexpr int kMaxLinks = 40;
    std::vector<fs::path> pending;  // the components still to walk, the next one last
    const auto push_components = [&pending](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p.relative_path()) parts.push_back(part);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push_components(path);
    fs::path current = "/";
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        if (in_system_folders(next)) return true;
        struct stat st {};
        if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return true;
            std::error_code error;
            const fs::path target = fs::read_symlink(next, error);
            if (error) return true;
            if (target.is_absolute()) current = "/";
            push_components(target);
            continue;
        }
        current = std::move(next);
    }
    return false;
}

// The root file system's root under any name: "/" itself, a link to it, or a bind mount of it
// (same device and inode), which would show the whole disk.
bool is_root_folder(const fs::path& resolved) {
    if (resolved.relative_path().empty()) return true;
    struct stat root {};
    struct stat folder {};
    if (::stat("/", &root) != 0 || ::stat(resolved.c_str(), &folder) != 0) return false;
    return root.st_dev == folder.st_dev && root.st_ino == folder.st_ino;
}

}  // namespace

std::optional<std::string_view> storage_folder_problem(const fs::path& folder) {
    static constexpr std::string_view kRoot = "choose an absolute folder other than /";
    if (!folder.is_absolute()) return kRoot;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) return kRoot;
    if (is_root_folder(resolved.lexically_normal())) return kRoot;
    if (passes_through_system_folders(folder) || in_system_folders(resolved)) {
        return "choose a folder outside /proc, /sys and /dev";
    }
    return std::nullopt;
}

bool usable_storage_folder(const fs::path& folder) { return !storage_folder_problem(folder); }

std::expected<fs::path, std::string> captures_dir(const AppEnv& env, const Settings& settings) {
    if (settings.storage_dir) {
        std::string_view trimmed = platform::trim_unicode_space(*settings.storage_dir);
        if (!trimmed.empty() && usable_storage_folder(fs::path(trimmed))) return fs::path(trimmed);
    }
    auto data = data_dir(env);
    if (!data) return data;
    return *data / "captures";
}

std::expected<fs::path, std::string> database_path(const AppEnv& env) {
    auto data = data_dir(env);
    if (!data) return data;
    return *data / "vistrel.db";
}

std::expected<db::StoreConnection, std::string> open_database(const AppEnv& env) {
    auto path = database_path(env);
    if (!path) return std::unexpected(path.error());
    // The event list and deletes on a large store need the query indexes; the desktop program is
    // the store's writer, so it is the one that creates them.
    db::StoreOptions options;
    options.create_query_indexes = true;
    auto conn = db::open_event_store(*path, options);
    if (!conn) return std::unexpected(conn.error().text());
    return std::move(*conn);
}

std::optional<fs::path> onboarded_path(const AppEnv& env) {
    auto dir = config_dir(env);
    if (!dir) return std::nullopt;
    return *dir / "onboarded";
}

bool is_onboarded(const AppEnv& env) {
    auto path = onboarded_path(env);
    if (!path) return true;
    std::error_code ec;
    (void)fs::symlink_status(*path, ec);
    return !ec;
}

std::expected<void, std::string> set_onboarded_impl(const AppEnv& env, bool on) {
    auto path = onboarded_path(env);
    if (!path) return std::unexpected(std::string("no config directory"));
    if (!on) {
        std::error_code ec;
        fs::remove(*path, ec);
        return {};
    }
    return write_file_atomically(*path, "1");
}

namespace {

// The path with symbolic links resolved as far as it exists, or nothing.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(path, error);
    if (error || !out.is_absolute()) return std::nullopt;
    return out;
}

bool within(const fs::path& target, const std::expected<fs::path, std::string>& folder) {
    if (!folder) return false;
    const auto base = resolved(*folder);
    if (!base || base->relative_path().empty()) return false;
    auto t = target.begin();
    for (auto b = base->begin(); b != base->end(); ++b, ++t) {
        if (b->empty()) continue;  // a trailing separator
        if (t == target.end() || *t != *b) return false;
    }
    return true;
}

bool inside_resolved(const AppEnv& env, const Settings& settings, const fs::path& target) {
    return within(target, captures_dir(env, settings)) || within(target, data_dir(env));
}

// Whether a resolved path lies where the program writes the files a store deletion releases: the
// snapshots, clips and Sort thumbnails of the storage folder, or of the data folder's own storage
// folder for files written before the user chose another. Never the store's files or the models
// folder, whatever the storage folder is set to: a stored path naming them would otherwise delete
// the events or uninstall a pack.
bool releasable(const AppEnv& env, const Settings& settings, const fs::path& target) {
    const auto data = data_dir(env);
    if (!data) return false;
    if (within(target, *data / "models")) return false;
    if (const auto folder = resolved(*data)) {
        for (const char* store : {"vistrel.db", "vistrel.db-wal", "vistrel.db-shm", "vistrel.db-journal"}) {
            if (target == *folder / store) return false;
        }
    }
    std::vector<fs::path> storage_folders{*data / "captures"};
    if (auto storage = captures_dir(env, settings)) storage_folders.push_back(*storage);
    for (const fs::path& storage : storage_folders) {
        for (const char* written : {"snapshots", "clips", "sort"}) {
            if (within(target, storage / written)) return true;
        }
    }
    return false;
}

// Deletes one released file, or says why not.
std::expected<void, std::string> remove_released_file(const AppEnv& env, const Settings& settings,
                                                      const fs::path& path) {
    const fs::path name = path.filename();
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
        return std::unexpected(std::string("not a file path"));
    }
    // The folder is resolved, the name is not: a link named in the store is a link, never the file
    // it points to.
    const auto folder = resolved(path.parent_path());
    if (!folder || !releasable(env, settings, *folder / name)) {
        return std::unexpected(std::string("outside the snapshot, clip and thumbnail folders"));
    }
    platform::Fd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(platform::os_error(errno).message);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(platform::os_error(errno).message);
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(platform::kNotARegularFile));
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return std::unexpected(platform::os_error(errno).message);
    return {};
}

}  // namespace

bool inside_program_folders(const AppEnv& env, const Settings& settings, const fs::path& path) {
    if (!path.is_absolute()) return false;
    const auto target = resolved(path);
    return target && inside_resolved(env, settings, *target);
}

void remove_released_files(const AppEnv& env, const Settings& settings, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto removed = remove_released_file(env, settings, fs::path(path));
        // A file already gone is what deleting wanted.
        if (!removed && removed.error() != platform::os_error(ENOENT).message) {
            log::warn("store", "kept {}: {}", path, removed.error());
        }
    }
}

void apply_retention(const AppEnv& env) {
    const SettingsFileRead read = read_settings_file(env);
    if (!read.retention_known) return;
    const std::int64_t days = effective_retention_days(read.settings);
    auto conn = open_database(env);
    if (!conn) return;
    const std::int64_t cutoff = env.now() - days * 86'400;
    auto released = db::purge_events_before(*conn, cutoff);
    if (!released) return;
    remove_released_files(env, read.settings, *released);
}

}  // namespace vistrel::app
