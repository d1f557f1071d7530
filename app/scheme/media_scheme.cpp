#include "app/scheme/media_scheme.hpp"

#include "app/state/folders.hpp"
#include "platform/fd.hpp"
#include "platform/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace vistrel::app {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> text_body(std::string_view text) { return {text.begin(), text.end()}; }

SchemeResponse plain(int status, std::string_view text) { return scheme_response(status, "text/plain", text_body(text)); }

SchemeResponse not_found() { return plain(404, "not found"); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lower-cased extension, or nothing (no dot, a leading dot only, a trailing dot, not UTF-8).
std::optional<std::string> extension_of(std::string_view path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!platform::is_valid_utf8(ext)) return std::nullopt;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

// Opens without following the risk of a FIFO or device: O_NONBLOCK keeps open() from waiting for a
// writer, and fstat on the opened descriptor (not the name) decides whether it is a regular file.
std::optional<std::vector<std::uint8_t>> read_regular_file(const fs::path& path) {
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One read of the size fstat gave; whatever a writer appended since follows.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
    auto got = platform::read_full(fd.get(), std::as_writable_bytes(std::span(out)));
    if (!got) return std::nullopt;
    out.resize(*got);
    if (*got == out.capacity()) {
        auto rest = platform::read_to_end(fd.get());
        if (!rest) return std::nullopt;
        out.insert(out.end(), rest->begin(), rest->end());
    }
    return out;
}

SchemeResponse serve_frame(std::string_view rest, AppState& state) {
    const std::string_view id_text = rest.substr(0, rest.find('/'));
    auto jpeg = state.previews->get(parse_source_id(id_text));
    if (!jpeg) return plain(404, "no frame");
    return scheme_response(200, "image/jpeg", *jpeg);
}

SchemeResponse serve_file(std::string_view query, AppState& state, const AppEnv& env) {
    std::string_view value;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (piece.starts_with("p=")) {
            value = piece.substr(2);
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    const std::string decoded = percent_decode(value);
    if (decoded.empty()) return not_found();

    const Settings settings = state.settings_copy();
    std::vector<fs::path> roots;
    if (auto storage = captures_dir(env, settings)) roots.push_back(*storage);
    if (auto data = data_dir(env)) roots.push_back(*data);

    std::error_code ec;
    const fs::path file = fs::canonical(fs::path(decoded), ec);
    if (ec) return not_found();
    for (const auto& root : roots) {
        const fs::path canonical_root = fs::canonical(root, ec);
        if (ec) continue;
        if (!path_within(file, canonical_root)) continue;
        const std::string_view mime = mime_for_path(file.native());
        if (mime == "application/octet-stream") return not_found();
        auto bytes = read_regular_file(file);
        if (!bytes) return not_found();
        return scheme_response(200, mime, std::move(*bytes));
    }
    return plain(403, "outside the storage folder");
}

}  // namespace

SchemeResponse scheme_response(int status, std::string_view content_type, std::vector<std::uint8_t> body) {
    SchemeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", std::string(content_type)},
                        {"Cache-Control", "no-store"},
                        {"Access-Control-Allow-Origin", "*"}};
    response.body = std::move(body);
    return response;
}

std::string_view mime_for_path(std::string_view path) {
    const auto ext = extension_of(path);
    if (!ext) return "application/octet-stream";
    if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
    if (*ext == "png") return "image/png";
    if (*ext == "mp4") return "video/mp4";
    if (*ext == "wav") return "audio/wav";
    return "application/octet-stream";
}

std::int64_t parse_source_id(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) return 0;
    return value;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return platform::to_valid_utf8(out);
}

bool path_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator of the root shows up as an empty last component.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

SchemeResponse serve(std::string_view uri, AppState& state, const AppEnv& env) {
    // Strip "scheme://authority"; the path runs to "?" or "#", the query from "?" to "#".
    std::string_view rest = uri;
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
        rest.remove_prefix(sep + 3);
        const auto slash = rest.find_first_of("/?#");
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    if (path.starts_with("/frame/")) return serve_frame(path.substr(7), state);
    if (path == "/file") return serve_file(query, state, env);
    return not_found();
}

}  // namespace vistrel::app
