#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vistrel::platform {

namespace {

namespace fs = std::filesystem;

// An XDG base variable counts only when it holds an absolute path; otherwise $HOME joined with the
// fallback, when $HOME is an absolute path.
std::expected<fs::path, Error> xdg_base(const EnvLookup& env, std::string_view variable, const char* home_fallback,
                                        const char* failure) {
    if (auto value = env(variable); value && !value->empty() && value->front() == '/') return fs::path(*value);
    // A relative $HOME would move with the working folder, and the two programs would disagree.
    if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') return fs::path(*home) / home_fallback;
    return std::unexpected(Error{failure});
}

}  // namespace

std::expected<fs::path, Error> config_home(const EnvLookup& env) {
    return xdg_base(env, "XDG_CONFIG_HOME", ".config", "cannot resolve the config folder");
}

std::expected<fs::path, Error> data_home(const EnvLookup& env) {
    return xdg_base(env, "XDG_DATA_HOME", ".local/share", "cannot resolve the data folder");
}

// GCC 12's std::expected has no transform() yet.
static std::expected<fs::path, Error> below(std::expected<fs::path, Error> base, const fs::path& rest) {
    if (!base) return base;
    return *base / rest;
}

std::expected<fs::path, Error> config_dir(const EnvLookup& env) { return below(config_home(env), kAppId); }

std::expected<fs::path, Error> data_dir(const EnvLookup& env) { return below(data_home(env), kAppId); }

std::expected<fs::path, Error> ai_client_config_path(const EnvLookup& env) {
    return below(config_home(env), fs::path("Claude") / "claude_desktop_config.json");
}

std::expected<void, Error> ensure_private_dir(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(Error{"the folder path contains a NUL character", EINVAL});
    }
    // Walk up to the first folder that exists, then create the missing ones top-down.
    std::vector<fs::path> missing;
    fs::path current = path;
    if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();  // "a/b/"
    while (!current.empty()) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return std::unexpected(os_error(errno));
        missing.push_back(current);
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) {
            // The umask may have taken bits away; the folder is ours, so it gets exactly 0700.
            if (::chmod(it->c_str(), 0700) != 0) return std::unexpected(os_error(errno));
            continue;
        }
        const int err = errno;
        struct stat st {};
        // Someone else created it meanwhile: fine, as long as it is a folder.
        if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::unexpected(os_error(err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

}  // namespace vistrel::platform
