#include "app/state/settings_file.hpp"

#include "app/state/folders.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vistrel::app {

namespace fs = std::filesystem;

std::optional<fs::path> settings_path(const AppEnv& env) {
    auto dir = config_dir(env);
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Settings load_settings(const AppEnv& env) {
    auto path = settings_path(env);
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    auto settings = deserialize_settings(std::string_view(text));
    if (!settings) return {};
    return *settings;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content) {
    if (auto made = platform::ensure_private_dir(path.parent_path()); !made) {
        return std::unexpected(made.error().message);
    }
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    platform::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(platform::os_error(code).message);
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
    if (auto written = platform::write_all(fd.get(), content); !written) {
        ::unlink(temp.c_str());
        return std::unexpected(written.error().message);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself reaches the disk only with the folder.
    platform::Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

std::expected<void, std::string> save_settings(const AppEnv& env, const Settings& settings) {
    auto path = settings_path(env);
    if (!path) return std::unexpected(std::string("cannot resolve the app config directory"));
    return write_file_atomically(*path, serialize_settings_pretty(settings));
}

}  // namespace vistrel::app
