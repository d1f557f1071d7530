/*
 * Reads settings.json into a SettingsFileRead and writes it back without losing what could not be
 * read. The loaders return only the settings of such a read. A save first reads the file again,
 * refuses if it is present but unreadable, and otherwise passes the text of keys that did not read
 * to the serializer. The result goes through write_file_atomically, which swaps in a finished
 * temporary file.
 */
#include "app/state/settings_file.hpp"

#include "app/state/program_folders.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace vistrel::app {

namespace fs = std::filesystem;

std::optional<fs::path> settings_path(const AppEnv& env) {
    auto dir = config_dir(env);
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

namespace {
// Far beyond the settings' worth of text the program writes.
constexpr std::uint64_t kSettingsFileLimit = 1U << 20U;
}  // namespace

SettingsFileRead read_settings_file(const AppEnv& env) {
    SettingsFileRead out;
    auto path = settings_path(env);
    if (!path) return out;
    // Drops anything gathered so far and fills in the cautious result. The problem text is built
    // before `reason` is moved into its own field.
    const auto unreadable = [&](std::string reason) {
        out.state = SettingsFileRead::State::Unreadable;
        out.settings = Settings{};
        out.settings.analytics = false;
        out.settings.check_updates = false;
        out.retention_known = false;
        out.problems = {
            fmt::format("{} cannot be read ({}): every setting takes its default, analytics and "
                        "the update check off, no old events are deleted",
                        path->string(), reason)};
        out.unreadable_reason = std::move(reason);
        return out;
    };
    auto text = platform::read_small_file(*path, kSettingsFileLimit);
    if (!text) {
        // Only ENOENT counts as a first start and keeps the defaults; a refused permission, for
        // example, makes the file unreadable.
        if (text.error().code == ENOENT) return out;
        return unreadable(text.error().message);
    }
    auto read = deserialize_settings_by_key(*text);
    if (!read) return unreadable(read.error());
    out.state = SettingsFileRead::State::Read;
    out.settings = std::move(read->settings);
    for (const UnreadSetting& unread : read->problems) {
        const SettingsField field = unread.key;
        out.problems.push_back(
            fmt::format("{}: the value of \"{}\" cannot be read ({}): it is kept in the "
                        "file as it stands until it is set again",
                        path->string(), field, unread.error));
        // These keys do not fall back to their default like the others: both switches are forced
        // off, and a bad period is only flagged, so that the retention pass can hold back.
        if (field == settings_field(&Settings::analytics)) out.settings.analytics = false;
        if (field == settings_field(&Settings::check_updates)) out.settings.check_updates = false;
        if (field == settings_field(&Settings::retention_days)) out.retention_known = false;
    }
    out.unread = std::move(read->problems);
    return out;
}

Settings load_settings(const AppEnv& env) { return read_settings_file(env).settings; }

Settings load_settings_logged(const AppEnv& env) {
    SettingsFileRead read = read_settings_file(env);
    for (const std::string& problem : read.problems) log::warn("settings", "{}", problem);
    return std::move(read.settings);
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content) {
    if (auto made = platform::ensure_private_dir(path.parent_path()); !made) {
        return std::unexpected(made.error().message);
    }
    // For "settings.json" this is ".settings.json.XXXXXX" in the same folder, since a rename
    // cannot cross file systems. mkostemp fills in the X's, so `temp` then holds the real name.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    platform::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    // The error code comes in as an argument, read before unlink can overwrite errno.
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(platform::os_error(code).message);
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
    if (auto written = platform::write_all(fd.get(), content); !written) {
        ::unlink(temp.c_str());
        return std::unexpected(written.error().message);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself reaches the disk only with the folder.
    platform::Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is ignored because the new content is already in place under its name.
    if (dir) (void)::fsync(dir.get());
    return {};
}

std::expected<void, std::string> save_settings(const AppEnv& env, const Settings& settings) {
    auto path = settings_path(env);
    if (!path) return std::unexpected(std::string("cannot resolve the app config directory"));
    const SettingsFileRead before = read_settings_file(env);
    // Only a file that is there is refused: a config folder that cannot exist (a file in its
    // place) fails the write below with the system's text.
    std::error_code ec;
    // Looks at the entry itself, so a link that leads nowhere still counts as a file that is
    // there.
    if (before.state == SettingsFileRead::State::Unreadable && fs::exists(fs::symlink_status(*path, ec))) {
        return std::unexpected(fmt::format("cannot save the settings: {} cannot be read ({}); fix or remove that file",
                                           path->string(), before.unreadable_reason));
    }
    // A key still holding what the read gave for it was not set by the user: its text stays.
    std::vector<UnreadSetting> kept;
    // If "analytics" did not read, `before` holds false for it. Saving false keeps the old text in
    // the file, while saving true differs from the read and replaces it.
    for (const UnreadSetting& unread : before.unread) {
        if (same_setting(settings, before.settings, unread.key)) kept.push_back(unread);
    }
    return write_file_atomically(*path, serialize_settings_pretty(settings, kept));
}

}  // namespace vistrel::app
