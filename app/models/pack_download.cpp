#include "app/models/pack_download.hpp"

#include "app/models/http_get.hpp"
#include "packs/model_pack.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>

#ifndef VISTREL_MODEL_BASE
#error "VISTREL_MODEL_BASE must name the built-in model host address"
#endif

namespace vistrel::app {

namespace {

constexpr std::string_view kModule = "models";
using Clock = std::chrono::steady_clock;

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    const std::string text(host);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool acceptable_model_base(std::string_view base) {
    if (base.starts_with("https://")) return base.size() > 8;
    return base.starts_with("http://") && is_loopback_host(url_host(base));
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The first byte position of "Content-Range: bytes X-Y/Z", or nothing when the header does not say.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
    const auto begin = value.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    value.remove_prefix(begin);
    if (!iequals_prefix(value, "bytes ")) return std::nullopt;
    value.remove_prefix(6);
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (ec != std::errc{} || end == value.data() + value.size() || *end != '-') return std::nullopt;
    return start;
}

// The status of "HTTP/1.1 206 Partial Content"; 0 when the line does not say.
long status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    std::from_chars(status_line.data() + space + 1, status_line.data() + status_line.size(), status);
    return status;
}

std::string wrong_size(const PackFile& file, std::uint64_t in_file) {
    return fmt::format("{} arrived with the wrong size ({} of {} bytes); please try again", file.file_name, in_file,
                       file.size);
}

std::string not_a_regular_file(const std::filesystem::path& partial) {
    return fmt::format("{} is not a regular file; remove it and try again", partial.string());
}

// Opens the partial file without following a link at its name; anything but a regular file there
// (a link planted to make us write elsewhere, a FIFO, a folder) is refused with a plain text.
std::expected<platform::Fd, std::string> open_partial(const std::filesystem::path& partial, int flags) {
    // O_NONBLOCK: a FIFO there must fail now instead of waiting for a reader.
    platform::Fd fd(::open(partial.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP || error == ENXIO || error == EISDIR) return std::unexpected(not_a_regular_file(partial));
        return std::unexpected(platform::os_error(error).message);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error(errno).message);
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file(partial));
    return fd;
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
    auto opened = open_partial(path, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    platform::Fd fd = std::move(*opened);
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    struct MdDelete {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, MdDelete> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected("cannot hash");
    std::vector<std::byte> buffer(1 << 20);
    for (;;) {
        auto n = platform::read_some(fd.get(), buffer);
        if (!n) return std::unexpected(n.error().message);
        if (*n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Failures that mean no answer could come from the host at all (no name, no route, no connection).
bool host_unreachable(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    default:
        return false;
    }
}

// What a person can act on first, the HTTP client's own words last.
std::string unreachable_host_text(std::string_view url, std::string_view client_text) {
    return fmt::format(
        "download failed: the model host {} could not be reached. Check the network connection and try again. ({})",
        url_host(url), client_text);
}

// How often a transfer that receives nothing looks at the cancel flag.
constexpr int kCancelPollMs = 50;

// curl_easy_perform that also ends, with CURLE_ABORTED_BY_CALLBACK, soon after `cancel` is set, even
// while the server sends nothing.
CURLcode perform_cancellable(CURL* easy, const std::atomic<bool>& cancel) {
    struct MultiDelete {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiDelete> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
        }
        if (running == 0) return CURLE_RECV_ERROR;
        if (cancel.load(std::memory_order_relaxed)) return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) return CURLE_RECV_ERROR;
    }
}

// One GET of one file into its partial file.
class FileTransfer {
public:
    FileTransfer(const PackFile& file, std::string url, std::filesystem::path partial, std::uint64_t existing,
                 std::uint64_t received_before, std::uint64_t total, const std::atomic<bool>& cancel,
                 const DownloadProgressFn& on_progress, const DownloadLimits& limits)
        : file_(file), url_(std::move(url)), partial_(std::move(partial)), existing_(existing),
          received_before_(received_before), total_(total), cancel_(cancel), on_progress_(on_progress),
          limits_(limits) {}

    enum class Outcome { Complete, Restart, Failed };

    // complete: the body ended and the partial file is closed (in_file() bytes long).
    // restart: the server resumed at another offset; the partial file is untouched.
    // failed: failure() says why.
    Outcome run() {
        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        CurlEasy easy = make_get(url_, error_buffer.data());
        if (!easy) return fail("download failed: cannot create an HTTP client");
        easy_ = easy.get();
        const std::string range = fmt::format("{}-", existing_);
        if (existing_ > 0 && existing_ < file_.size) curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
        else existing_ = 0;
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limits_.connect_timeout.count());
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, limits_.low_speed_time.count());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &FileTransfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &FileTransfer::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        const CURLcode code = perform_cancellable(easy_, cancel_);

        if (failure_) return Outcome::Failed;
        if (restart_) return Outcome::Restart;
        if (code == CURLE_ABORTED_BY_CALLBACK) return fail("download cancelled");
        if (code != CURLE_OK) {
            const std::string what = curl_failure(code, error_buffer.data());
            if (!body_started_ && host_unreachable(code)) return fail(unreachable_host_text(url_, what));
            return fail(fmt::format("{}: {}", body_started_ ? "download interrupted" : "download failed", what));
        }
        // An empty body (or an error status without one) still has to be looked at.
        if (!body_started_ && !begin_body()) return restart_ ? Outcome::Restart : Outcome::Failed;
        if (::fdatasync(out_.get()) != 0) return fail(platform::os_error(errno).message);
        out_.reset();
        return Outcome::Complete;
    }

    [[nodiscard]] std::uint64_t in_file() const { return in_file_; }
    [[nodiscard]] const std::string& failure() const { return *failure_; }
    // The partial file holds bytes nobody may resume from (more than the file's size).
    [[nodiscard]] bool partial_spoiled() const { return spoiled_; }

private:
    Outcome fail(std::string text) {
        failure_ = std::move(text);
        return Outcome::Failed;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<FileTransfer*>(self_ptr);
        const std::string_view line(data, size * count);
        // Each response of a redirect chain starts with its status line.
        if (line.starts_with("HTTP/")) {
            self->range_start_.reset();
            self->status_ = status_of(line);
        }
        else if (iequals_prefix(line, "content-range:")) self->range_start_ = content_range_start(line.substr(14));
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<FileTransfer*>(self_ptr);
        return self->take_chunk(std::string_view(data, size * count)) ? size * count : 0;
    }

    // Decides from the answer's status how the body goes into the partial file.
    bool begin_body() {
        body_started_ = true;
        const long status = status_;
        if (status >= 400 && status <= 599) {
            fail(fmt::format("download failed: HTTP status {} for {}", status, url_));
            return false;
        }
        bool append = false;
        if (status == 206) {
            const std::uint64_t wanted = existing_;
            if (range_start_ != wanted) {
                // Bytes from another offset would corrupt the file: ask again for all of it.
                if (existing_ > 0) {
                    restart_ = true;
                    return false;
                }
                fail(fmt::format("download failed: the server sent a part of {} that was not asked for",
                                 file_.file_name));
                return false;
            }
            append = existing_ > 0;
        }
        if (!append && ::unlink(partial_.c_str()) != 0 && errno != ENOENT) {
            // A name at the partial file may be another name of someone's file (a hard link):
            // truncating it would overwrite that file, so the file written is always a new one.
            fail(errno == EISDIR ? not_a_regular_file(partial_) : platform::os_error(errno).message);
            return false;
        }
        auto opened = open_partial(partial_, O_WRONLY | (append ? O_APPEND : O_CREAT | O_EXCL));
        if (!opened) {
            fail(opened.error());
            return false;
        }
        if (append) {
            // Only the file an earlier attempt wrote grows: one name, the length asked from.
            struct stat info {};
            if (::fstat(opened->get(), &info) != 0 || info.st_nlink != 1 ||
                static_cast<std::uint64_t>(info.st_size) != existing_) {
                ::unlink(partial_.c_str());
                restart_ = true;
                return false;
            }
        }
        out_ = std::move(*opened);
        in_file_ = append ? existing_ : 0;
        last_progress_ = Clock::now();
        return true;
    }

    bool take_chunk(std::string_view chunk) {
        if (!body_started_ && !begin_body()) return false;
        if (cancel_.load(std::memory_order_relaxed)) {
            fail("download cancelled");
            return false;
        }
        if (chunk.size() > file_.size - in_file_) {
            // More than the file can hold: stop before the disk fills.
            spoiled_ = true;
            fail(wrong_size(file_, in_file_ + chunk.size()));
            return false;
        }
        if (auto written = platform::write_all(out_.get(), chunk); !written) {
            fail(written.error().message);
            return false;
        }
        in_file_ += chunk.size();
        const auto now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress_) >= limits_.progress_interval) {
            last_progress_ = now;
            if (on_progress_) on_progress_(received_before_ + in_file_, total_);
        }
        return true;
    }

    const PackFile& file_;
    std::string url_;
    std::filesystem::path partial_;
    std::uint64_t existing_;
    std::uint64_t received_before_;
    std::uint64_t total_;
    const std::atomic<bool>& cancel_;
    const DownloadProgressFn& on_progress_;
    const DownloadLimits& limits_;

    CURL* easy_ = nullptr;
    long status_ = 0;
    std::optional<std::uint64_t> range_start_;
    bool body_started_ = false;
    bool restart_ = false;
    bool spoiled_ = false;
    platform::Fd out_;
    std::uint64_t in_file_ = 0;
    Clock::time_point last_progress_{};
    std::optional<std::string> failure_;
};

// The length of an earlier attempt's partial file (0 when there is none); anything but a regular
// file at its name is refused, never followed. A file with further names (a hard link to someone's
// file) is no earlier attempt: its name is removed and the file fetched whole.
std::expected<std::uint64_t, std::string> partial_length(const std::filesystem::path& partial) {
    struct stat info {};
    if (::lstat(partial.c_str(), &info) != 0) return 0;
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file(partial));
    if (info.st_nlink != 1) {
        ::unlink(partial.c_str());
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool target_present(const std::filesystem::path& target) {
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Fetches one file into place.
std::expected<void, std::string> fetch_file(const PackFile& file, std::string_view base,
                                            const std::filesystem::path& folder, std::uint64_t received,
                                            std::uint64_t total, const std::atomic<bool>& cancel,
                                            const DownloadProgressFn& on_progress, const DownloadLimits& limits) {
    const auto target = folder / file.file_name;
    const auto partial = partial_path(target);
    const std::string url = fmt::format("{}/{}/{}", base, file.remote_folder, file.file_name);
    const auto before = partial_length(partial);
    if (!before) return std::unexpected(before.error());
    std::uint64_t existing = *before;
    for (;;) {
        FileTransfer transfer(file, url, partial, existing, received, total, cancel, on_progress, limits);
        const auto outcome = transfer.run();
        if (outcome == FileTransfer::Outcome::Restart) {
            existing = 0;
            continue;
        }
        if (outcome == FileTransfer::Outcome::Failed) {
            if (transfer.partial_spoiled()) {
                std::error_code ignored;
                std::filesystem::remove(partial, ignored);
            }
            return std::unexpected(transfer.failure());
        }
        std::error_code ec;
        if (transfer.in_file() != file.size) {
            std::filesystem::remove(partial, ec);
            return std::unexpected(wrong_size(file, transfer.in_file()));
        }
        if (file.sha256) {
            auto digest = file_sha256(partial);
            if (!digest) return std::unexpected(digest.error());
            if (*digest != *file.sha256) {
                std::filesystem::remove(partial, ec);
                return std::unexpected(
                    fmt::format("{} arrived damaged (its checksum does not match); please try again", file.file_name));
            }
        }
        std::filesystem::rename(partial, target, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }
}

}  // namespace

std::vector<PackFile> pack_files(Pack pack) {
    std::vector<PackFile> files;
    for (const ManifestEntry& entry : model_manifest()) {
        if (entry.pack != pack) continue;
        files.push_back({std::string(entry.remote_folder), std::string(entry.file_name), entry.size, std::nullopt});
    }
    return files;
}

std::string model_base_url(const platform::EnvLookup& env) {
    if (auto value = env("VISTREL_MODEL_BASE")) {
        if (acceptable_model_base(*value)) return *value;
        log::warn(kModule, "VISTREL_MODEL_BASE is neither https nor http to this machine; using {}",
                            VISTREL_MODEL_BASE);
    }
    return VISTREL_MODEL_BASE;
}

std::filesystem::path partial_path(const std::filesystem::path& target) {
    auto partial = target;
    partial.replace_extension("part");
    return partial;
}

std::expected<void, std::string> run_pack_download(const std::vector<PackFile>& files, std::string_view base,
                                                   const std::filesystem::path& folder, const std::atomic<bool>& cancel,
                                                   const DownloadProgressFn& on_progress,
                                                   const DownloadLimits& limits) {
    if (auto made = platform::ensure_private_dir(folder); !made) return std::unexpected(made.error().message);
    std::uint64_t total = 0;
    for (const PackFile& file : files) total += file.size;
    std::uint64_t received = 0;
    for (const PackFile& file : files) {
        if (!target_present(folder / file.file_name)) {
            if (auto fetched = fetch_file(file, base, folder, received, total, cancel, on_progress, limits);
                !fetched) {
                return fetched;
            }
        }
        received += file.size;
    }
    if (on_progress) on_progress(total, total);
    return {};
}

}  // namespace vistrel::app
