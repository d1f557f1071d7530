/*
 * Resolves the program's paths from the AppEnv passed in, and opens and ages the store on top of
 * them. The onboarded marker hangs off config_dir; the database and the default captures folder
 * hang off data_dir. A folder that cannot be resolved travels up as an error text, which
 * is_onboarded turns into true and apply_retention into a silent end. No state is kept between
 * calls.
 */
#include "app/state/folders.hpp"

#include "app/state/settings_file.hpp"
#include "db/events_table.hpp"
#include "platform/folders.hpp"
#include "platform/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace vistrel::app {

namespace fs = std::filesystem;

// The result is a view into `text` and lives no longer than that buffer. For two spaces, "/a b"
// and one space, begin stops at 2 and end at 6, giving substr(2, 4).
std::string_view trim_unicode_space(std::string_view text) {
    // Leading: step forward character by character.
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto c = platform::decode_utf8(text, begin);
        if (!c.valid || !platform::is_unicode_white_space(c.code_point)) break;
        begin += c.size;
    }
    // Trailing: remember where the last non-space character ended.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        auto c = platform::decode_utf8(text, pos);
        pos += c.size;
        // An invalid sequence counts as text and moves `end` too. A space moves only `pos`, so
        // inner spaces are kept once a later character follows.
        if (!c.valid || !platform::is_unicode_white_space(c.code_point)) end = pos;
    }
    return text.substr(begin, end - begin);
}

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

std::expected<fs::path, std::string> captures_dir(const AppEnv& env, const Settings& settings) {
    if (settings.storage_dir) {
        std::string_view trimmed = trim_unicode_space(*settings.storage_dir);
        // The check uses the normalized form, so "/mnt/.." is refused like "/", while the path
        // returned stays as written.
        if (!trimmed.empty() && trimmed.front() == '/' && fs::path(trimmed).lexically_normal() != "/") {
            return fs::path(trimmed);
        }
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
    // The status call does not follow links, so even a dangling link counts as the marker; any
    // error counts as not onboarded.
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

void apply_retention(const AppEnv& env) {
    const Settings settings = load_settings(env);
    const std::int64_t days = effective_retention_days(settings);
    auto conn = open_database(env);
    if (!conn) return;
    // With now at 1,700,000,000 and 30 days, the cutoff is 1,700,000,000 - 2,592,000 =
    // 1,697,408,000.
    const std::int64_t cutoff = env.now() - days * 86'400;
    auto released = db::purge_events_before(*conn, cutoff);
    if (!released) return;
    // Reached only after the purge succeeded, so a failed purge deletes no files. One file that
    // cannot be removed does not stop the rest.
    for (const auto& file : *released) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

}  // namespace vistrel::app
