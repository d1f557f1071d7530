/*
 * Answers a URI with a preview JPEG from memory or with a slice of a media file on disk. serve
 * splits the URI into path and query and passes it to serve_frame or serve_file; the latter
 * decodes the p parameter, gathers the allowed roots and has open_checked examine the file.
 * file_response then turns the Range header into a status, headers and an open descriptor. The
 * file's bytes are not read while answering: body_text fetches them on demand. Refusals are
 * plain-text responses.
 */
#include "app/scheme/media_scheme.hpp"

#include "app/state/program_folders.hpp"
#include "platform/fd.hpp"
#include "platform/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

namespace vistrel::app {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> text_body(std::string_view text) { return {text.begin(), text.end()}; }

SchemeResponse plain(int status, std::string_view text) { return scheme_response(status, "text/plain", text_body(text)); }

SchemeResponse not_found() { return plain(404, "not found"); }

// Gives -1 for anything but a hex digit, which percent_decode uses to tell an escape from a
// literal percent sign.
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
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // stay intact.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

// A missing or ignored range gives 200 with the whole file, a usable one 206 with the slice, and
// one outside the file 416.
SchemeResponse file_response(std::string_view mime, std::shared_ptr<const platform::Fd> fd, std::uint64_t size,
                             std::string_view range_header) {
    const auto range = parse_range(range_header, size);
    if (range && range->unsatisfiable) {
        SchemeResponse response = plain(416, "range not satisfiable");
        response.headers.emplace_back("Accept-Ranges", "bytes");
        // The star form carries no range, only the real size, from which the client can form a
        // valid request.
        response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return response;
    }
    SchemeResponse response = scheme_response(range ? 206 : 200, mime, {});
    response.headers.emplace_back("Accept-Ranges", "bytes");
    // The page is another origin: without this its player cannot read which part it got.
    response.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Range");
    // Starts out as the whole file; a range then narrows offset and length but leaves the total
    // size. The shared descriptor stays open as long as the slice does.
    FileSlice slice{std::move(fd), 0, size, size};
    if (range) {
        slice.offset = range->first;
        slice.length = range->length;
        // The end in Content-Range is inclusive, hence the minus one: first 200 and length 100 of
        // 1000 bytes give "bytes 200-299/1000".
        response.headers.emplace_back(
            "Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->first + range->length - 1, size));
    }
    response.file = std::move(slice);
    return response;
}

// Where an O_PATH descriptor points, as the kernel resolved it when it was opened.
std::optional<fs::path> real_path_of(int fd) {
    std::error_code ec;
    fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    // For objects without a path the kernel gives text such as "pipe:[123]", which is not absolute
    // and is dropped here.
    if (ec || !real.is_absolute()) return std::nullopt;
    return real;
}

// The file a request names is opened first and checked afterwards, so nothing swapped in between
// the check and the open can be served. O_PATH names the file without opening it for reading (a
// FIFO or device has no open side effects), O_NOFOLLOW refuses a link as the last component, and
// the descriptor's real path decides whether it lies inside a root. The readable descriptor is
// opened again from that descriptor, never from the name, and must be the same regular file.
SchemeResponse open_checked(const std::string& requested, const std::vector<fs::path>& roots, std::string_view range) {
    platform::Fd named(::open(requested.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!named) return not_found();
    const auto real = real_path_of(named.get());
    if (!real) return not_found();
    std::error_code ec;
    const bool inside = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
        // The root is resolved as well, since the kernel's path has no symbolic links left and
        // would not match a root that is reached through one. A root that cannot be resolved, for
        // example because it does not exist, counts as no match.
        const fs::path canonical_root = fs::canonical(root, ec);
        return !ec && path_within(*real, canonical_root);
    });
    if (!inside) return plain(403, "outside the storage folder");
    struct stat named_stat {};
    // Directories, FIFOs and devices are dropped here, before anything is opened for reading.
    if (::fstat(named.get(), &named_stat) != 0 || !S_ISREG(named_stat.st_mode)) return not_found();
    // The type comes from the real path, not the requested name. The fallback type marks an
    // unknown extension, so only the kinds that mime_for_path lists are served.
    const std::string_view mime = mime_for_path(real->native());
    if (mime == "application/octet-stream") return not_found();
    // An O_PATH descriptor cannot be read from, so a second one is opened through /proc.
    // O_NOFOLLOW must stay out of these flags, because the /proc entry is itself a link that has
    // to be followed.
    auto fd = std::make_shared<platform::Fd>(::open(fmt::format("/proc/self/fd/{}", named.get()).c_str(),
                                                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!*fd) return not_found();
    struct stat st {};
    // Device and inode together identify a file, so equality shows that both descriptors refer to
    // the same one. The size below is taken from the readable descriptor.
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named_stat.st_dev ||
        st.st_ino != named_stat.st_ino) {
        return not_found();
    }
    return file_response(mime, std::move(fd), static_cast<std::uint64_t>(st.st_size), range);
}

SchemeResponse serve_frame(std::string_view rest, AppState& state) {
    // The id ends at the first slash, and what follows is ignored: "12/3" gives 12. Without a
    // slash the whole rest is the id.
    const std::string_view id_text = rest.substr(0, rest.find('/'));
    auto jpeg = state.previews->get(parse_source_id(id_text));
    if (!jpeg) return plain(404, "no frame");
    return scheme_response(200, "image/jpeg", *jpeg);
}

SchemeResponse serve_file(std::string_view query, AppState& state, const AppEnv& env, std::string_view range) {
    std::string_view value;
    // Goes through the pieces between "&" signs and takes the first that starts with "p=". If
    // there is none, value stays empty and the request ends as 404.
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
    // Decoding comes after the split, so an "&" in a file name, sent as %26, does not end the
    // value.
    const std::string decoded = percent_decode(value);
    if (decoded.empty()) return not_found();

    const Settings settings = state.settings_copy();
    // A folder that cannot be determined is left out; with no roots at all, a file that exists is
    // answered with 403.
    std::vector<fs::path> roots;
    if (auto storage = captures_dir(env, settings)) roots.push_back(*storage);
    if (auto data = data_dir(env)) roots.push_back(*data);

    return open_checked(decoded, roots, range);
}

}  // namespace

// Gives each response its three basic headers; callers append theirs afterwards. "no-store"
// matters because the same URI may return different content later.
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

// Returns 0 for anything that is not entirely a decimal number in the 64-bit range, such as "12a"
// or an empty text, so a caller cannot tell these from a literal "0".
std::int64_t parse_source_id(std::string_view text) {
    // from_chars does not accept a leading plus, so it is removed here; the second check keeps
    // "+-5" from being read as -5.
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
        // An incomplete or non-hex escape is kept literally: "100%" and "%zz" come out unchanged,
        // while "%41" becomes "A". A plus sign stays a plus.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // Validated only at the end, because one character may be spread over several escapes, as in
    // "%C3%A9".
    return platform::to_valid_utf8(out);
}

// Compares whole components, so "/data/pics2" is not within "/data/pics", which a plain prefix
// test would accept. The root itself counts as within. Nothing is resolved here: both paths must
// already be free of links and "..".
bool path_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator of the root shows up as an empty last component.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string SchemeResponse::body_text() const {
    if (!file) return {body.begin(), body.end()};
    std::string text(static_cast<std::size_t>(file->length), '\0');
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated from where it stopped. On an error or an
    // early end of file the text is cut to the bytes that were read.
    while (got < text.size()) {
        const ssize_t n = ::pread(file->fd->get(), text.data() + got, text.size() - got,
                                  static_cast<off_t>(file->offset + got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// Nothing means that the header is absent or not understood and the whole file should be sent;
// unsatisfiable means that it was understood but selects no bytes. The two must stay apart, as
// file_response answers them with 200 and 416.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        if (text.empty()) return std::nullopt;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be digits that fit 64 bits; signs, inner spaces and overflow make
        // the header ignored.
        if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
        return value;
    };
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
    if (!header.starts_with("bytes=")) return std::nullopt;
    const std::string_view spec = header.substr(6);
    // Several ranges would need a multipart answer; the whole file serves them as well.
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view first_text = spec.substr(0, dash);
    const std::string_view last_text = spec.substr(dash + 1);
    if (first_text.empty()) {
        // "-n": the last n bytes.
        const auto suffix = number(last_text);
        if (!suffix) return std::nullopt;
        if (*suffix == 0 || size == 0) return ByteRange{0, 0, true};
        // For 1000 bytes, "-300" gives offset 700 and length 300; "-5000" is capped to the whole
        // file, which also keeps the subtraction from wrapping.
        const std::uint64_t length = std::min(*suffix, size);
        return ByteRange{size - length, length, false};
    }
    const auto first = number(first_text);
    if (!first) return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto asked = number(last_text);
        if (!asked || *asked < *first) return std::nullopt;
        // An end past the file is capped: "bytes=900-2000" of 1000 bytes gives last 999 and length
        // 100. An open end, "bytes=900-", keeps the last byte and gives the same slice.
        last = std::min(*asked, last);
    }
    // Must precede the length calculation, which would wrap for a start past the end. An empty
    // file always ends here, since any start is at least 0.
    if (*first >= size) return ByteRange{0, 0, true};
    return ByteRange{*first, last - *first + 1, false};
}

SchemeResponse serve(std::string_view uri, AppState& state, const AppEnv& env, std::string_view range) {
    // Strip "scheme://authority"; the path runs to "?" or "#", the query from "?" to "#".
    std::string_view rest = uri;
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
        rest.remove_prefix(sep + 3);
        const auto slash = rest.find_first_of("/?#");
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    // The fragment is cut before the query is looked for, so a "?" after the "#" does not start
    // one.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    if (path.starts_with("/frame/")) return serve_frame(path.substr(7), state);
    if (path == "/file") return serve_file(query, state, env, range);
    return not_found();
}

}  // namespace vistrel::app
