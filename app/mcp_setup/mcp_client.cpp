/*
 * Reads, edits and reports on the configuration file of Claude Desktop. Adding and removing an
 * entry both parse the whole file into a JSON value, change the one member under `mcpServers` and
 * write the result back through `replace_file`. The status call goes through the same lookup and
 * reading steps but writes nothing, and turns failures into empty fields. No lock is held between
 * reading and replacing, so a change another program makes in that interval is overwritten.
 */
#include "app/mcp_setup/mcp_client.hpp"

#include "json/value.hpp"
#include "json/write.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>
#include <variant>

namespace vistrel::app {

namespace {

namespace fs = std::filesystem;

// Used both for text that does not parse and for valid JSON of another kind, such as an array.
constexpr std::string_view kNotAnObject = "claude_desktop_config.json is not a JSON object; not touching it";
constexpr std::string_view kNotInstalled =
    "Claude Desktop does not seem to be installed (no Claude folder in ~/.config). Install it from "
    "https://claude.ai/download, or use the config snippet with another MCP client.";

// The client's file is small; anything larger is not one we wrote or should rewrite.
constexpr std::uint64_t kMaxConfigBytes = 4 * 1024 * 1024;

// Kept apart from `Unusable` because adding an entry may start a new file when there is none, but
// must not overwrite one it could not understand.
struct Absent {};
struct Unusable {
    // Set when the file could not be read at all (a FIFO, a device, too large), empty when it read
    // but is not JSON.
    std::string reason;
};
using ClientConfig = std::variant<Absent, Unusable, json::Value>;

// A returned value is only known to be valid JSON, not an object, so callers that edit it check
// that first. A path that cannot be resolved counts as absent here; `mcp_add_entry` reports that
// error itself before it calls this.
ClientConfig read_client_config(const McpPlaces& places) {
    const auto path = mcp_client_config_path(places);
    if (!path) return Absent{};
    std::error_code ec;
    if (!fs::exists(*path, ec)) return ec ? ClientConfig(Unusable{}) : ClientConfig(Absent{});
    // Named from outside the program: a FIFO there must not hold the command thread, nor a device
    // fill memory.
    auto text = platform::read_small_file(*path, kMaxConfigBytes);
    if (!text) return Unusable{text.error().message};
    auto value = json::parse(*text);
    if (!value) return Unusable{};
    return std::move(*value);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Replaces the file `path` names (through a link, the file it points at) with `content`, keeping
// its mode; a new file gets 0600. Nothing is changed when any step before the rename fails.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content) {
    std::error_code ec;
    // Renaming onto a symbolic link would replace the link, so the real file is found first. The
    // weak form also accepts a file that does not exist yet.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(ec.message());
    mode_t mode = 0600;
    struct stat info {};
    // The mask drops the file-type bits: a regular file's 0100644 becomes 0644. When the file is
    // missing the mode stays 0600.
    if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;
    // Placed in the target's own folder because a rename cannot cross file systems. The string
    // must be writable, as mkostemp fills in the X characters.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    platform::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    // Takes the error code by value, so errno is read before the unlink can change it.
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(platform::os_error(code).message);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (auto written = platform::write_all(fd.get(), content); !written) return fail(written.error().code);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // Syncing the folder makes the rename itself durable. Failure is ignored, since the new
    // content is already in place.
    platform::Fd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return {};
}

// `object` must be a JSON object: the result of `get_object` is dereferenced unchecked.
json::Value without_member(const json::Value& object, std::string_view key) {
    json::Value rest = json::Value::object();
    for (const json::Member& member : *object.get_object()) {
        if (member.key != key) rest.set(member.key, member.value);
    }
    return rest;
}

std::string snippet_for(std::string_view entry, const std::string& exe) {
    json::Value command = json::Value::object();
    command.set("command", exe);
    json::Value servers = json::Value::object();
    servers.set(entry, std::move(command));
    json::Value root = json::Value::object();
    root.set("mcpServers", std::move(servers));
    return json::to_pretty_string(root);
}

// Whether the two paths name one existing file: links and other spellings of the path count.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

std::optional<fs::path> find_sidecar_exe(std::string_view base_name, const McpPlaces& places) {
    std::error_code ec;
    fs::path exe = places.self_exe;
    // The link has to be read first, or the search would run in /proc/self. A program at
    // /opt/vistrel/app leads to /opt/vistrel/ plus the base name.
    if (fs::is_symlink(exe, ec)) exe = fs::read_symlink(exe, ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    const fs::path sidecar = exe.parent_path() / base_name;
    // A link could point anywhere; only the file that was installed beside the program counts.
    if (!fs::is_regular_file(fs::symlink_status(sidecar, ec)) || ec) return std::nullopt;
    return sidecar;
}

std::expected<fs::path, std::string> mcp_client_config_path(const McpPlaces& places) {
    auto path = platform::ai_client_config_path(places.env);
    if (!path) return std::unexpected(path.error().message);
    return *path;
}

// Each check comes before the write, so a refusal leaves the client's file as it was.
std::expected<void, std::string> mcp_add_entry(std::string_view entry, std::string_view sidecar,
                                               const McpPlaces& places) {
    const auto exe = find_sidecar_exe(sidecar, places);
    if (!exe) return std::unexpected(fmt::format("{} was not found next to the app. Reinstalling fixes this.", sidecar));
    const auto path = mcp_client_config_path(places);
    if (!path) return std::unexpected(path.error());
    // The folder alone counts as an installation; the file inside it may still be missing.
    if (!is_folder(path->parent_path())) return std::unexpected(std::string(kNotInstalled));

    ClientConfig config = read_client_config(places);
    // Stays an empty object when there is no file, so the first registration creates one.
    json::Value document = json::Value::object();
    if (const auto* unusable = std::get_if<Unusable>(&config)) {
        if (!unusable->reason.empty()) {
            return std::unexpected(
                fmt::format("claude_desktop_config.json cannot be read ({}); not touching it", unusable->reason));
        }
        return std::unexpected(std::string(kNotAnObject));
    }
    if (auto* value = std::get_if<json::Value>(&config)) {
        if (!value->is_object()) return std::unexpected(std::string(kNotAnObject));
        document = std::move(*value);
    }
    // Works on a copy of the existing servers, so the others survive. With {"theme": 1,
    // "mcpServers": {"other": {}}} the result keeps both "theme" and "other" and gains the new
    // entry.
    json::Value servers = json::Value::object();
    if (const json::Value* existing = document.find("mcpServers")) {
        if (!existing->is_object()) {
            return std::unexpected("the mcpServers entry in claude_desktop_config.json is not an object");
        }
        servers = *existing;
    }
    // Built from nothing, so further members of an earlier entry under this name, such as
    // arguments, are not carried over.
    json::Value command = json::Value::object();
    command.set("command", exe->string());
    servers.set(entry, std::move(command));
    document.set("mcpServers", std::move(servers));
    return replace_file(*path, json::to_pretty_string(document));
}

std::expected<void, std::string> mcp_remove_entry(std::string_view entry, const McpPlaces& places) {
    const auto path = mcp_client_config_path(places);
    if (!path) return std::unexpected(path.error());
    ClientConfig config = read_client_config(places);
    auto* document = std::get_if<json::Value>(&config);
    // A missing, unreadable or non-object file holds no entry to remove, so this is success rather
    // than an error.
    if (document == nullptr || !document->is_object()) return {};
    const json::Value* servers = document->find("mcpServers");
    if (servers == nullptr || !servers->is_object() || servers->find(entry) == nullptr) return {};
    // The reduced object is complete before it replaces the one `servers` points into. Removing
    // the last entry leaves an empty `mcpServers` object behind.
    document->set("mcpServers", without_member(*servers, entry));
    return replace_file(*path, json::to_pretty_string(*document));
}

McpStatus mcp_status(std::string_view entry, std::string_view sidecar, const McpPlaces& places) {
    McpStatus status;
    // An exception keeps the fields filled so far and leaves the rest at their defaults.
    try {
        if (const auto exe = find_sidecar_exe(sidecar, places)) {
            status.exe = exe->string();
            status.snippet = snippet_for(entry, *status.exe);
        }
        if (const auto path = mcp_client_config_path(places)) status.claude_installed = is_folder(path->parent_path());
        const ClientConfig config = read_client_config(places);
        if (const auto* document = std::get_if<json::Value>(&config)) {
            const json::Value* servers = document->find("mcpServers");
            const json::Value* registered = servers != nullptr && servers->is_object() ? servers->find(entry) : nullptr;
            // Whatever value is stored under the name counts as configured. An entry that is the
            // number 5 gives true here, with no command and `claude_current` false.
            status.claude_configured = registered != nullptr;
            const json::Value* command = registered != nullptr && registered->is_object() ? registered->find("command") : nullptr;
            if (command != nullptr && command->is_string()) status.claude_command = *command->get_string();
            // Needs both paths: without a sidecar beside the program, no registered command counts
            // as current.
            status.claude_current = status.exe && status.claude_command && same_file(*status.claude_command, *status.exe);
        }
    } catch (...) {
        // mcp_info answers what it found.
    }
    return status;
}

std::string serialize_mcp_status(const McpStatus& status) {
    std::string out;
    json::ObjectWriter writer(out);
    // The keys are spelled out here, so renaming a field of the struct does not change the JSON.
    writer.write_field_opt_string("exe", status.exe);
    writer.write_field_bool("claudeInstalled", status.claude_installed);
    writer.write_field_bool("claudeConfigured", status.claude_configured);
    writer.write_field_opt_string("snippet", status.snippet);
    writer.write_field_opt_string("claudeCommand", status.claude_command);
    writer.write_field_bool("claudeCurrent", status.claude_current);
    writer.finish();
    return out;
}

}  // namespace vistrel::app
