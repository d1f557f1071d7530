#include "clips/clip_encoder.hpp"

#include "clips/mp4_boxes.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/small_file.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vistrel {

namespace {

constexpr std::string_view kModule = "clips";
constexpr std::uintmax_t kMinClipBytes = 1000;

// Blocks SIGPIPE on this thread while frames are written, so a tool that dies early gives EPIPE even in
// a process that has not ignored the signal; a SIGPIPE raised meanwhile is taken back before the mask is
// restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        already_pending_ = pending();
    }
    ~SigpipeBlock() {
        if (!already_pending_ && pending()) {
            const timespec no_wait{};
            (void)::sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    static bool pending() {
        sigset_t set;
        sigemptyset(&set);
        return ::sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t pipe_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

// The encoder names of an `-encoders` listing: the second word of each line whose first word is a
// six-character capability field ("V....D").
std::vector<std::string_view> listed_names(std::string_view listing) {
    std::vector<std::string_view> names;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        const auto first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const auto gap = line.find(' ');
        if (gap != 6) continue;
        line.remove_prefix(gap);
        const auto name_start = line.find_first_not_of(' ');
        if (name_start == std::string_view::npos) continue;
        line.remove_prefix(name_start);
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

std::optional<std::string> ask_encoder_listing(const std::filesystem::path& tool) {
    platform::SpawnOptions options;
    options.program = tool.string();
    options.args = {"-hide_banner", "-encoders"};
    options.stdout_mode = platform::Stdio::Pipe;
    auto process = platform::Process::spawn(options);
    if (!process) return std::nullopt;
    auto listing = platform::read_to_end(process->stdout_pipe().get());
    auto status = process->wait();
    if (!listing || !status || !status->success()) return std::nullopt;
    return std::move(*listing);
}

// The tool creates the file by name with the umask's mode; clips are the user's alone. The mode is
// set through a descriptor of the file itself, so a link put at the name is never followed to
// someone else's file.
std::expected<void, std::string> make_private(const std::filesystem::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno == ELOOP ? std::string(platform::kNotARegularFile) : platform::os_error(errno).message);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(platform::os_error(errno).message);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return std::unexpected(std::string(platform::kNotARegularFile));
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(platform::os_error(errno).message);
    return {};
}

// A file the tool left that plays: big enough and with its index.
bool whole_clip_file(const std::filesystem::path& output) {
    std::error_code error;
    const auto size = std::filesystem::file_size(output, error);
    return !error && size >= kMinClipBytes && check_mp4_complete(output).has_value();
}

}  // namespace

void ClipEncoderStop::end(int signal) {
    std::lock_guard lock(mutex_);
    // A SIGKILL is never taken back by a later SIGTERM.
    if (signal_ != SIGKILL) signal_ = signal;
    if (process_ != nullptr) (void)process_->kill(signal);
}

bool ClipEncoderStop::ended() const {
    std::lock_guard lock(mutex_);
    return signal_ != 0;
}

ClipEncoderStop::Running::Running(ClipEncoderStop* stop, platform::Process& process) : stop_(stop) {
    if (stop_ == nullptr) return;
    std::lock_guard lock(stop_->mutex_);
    stop_->process_ = &process;
    if (stop_->signal_ != 0) (void)process.kill(stop_->signal_);
}

ClipEncoderStop::Running::~Running() {
    if (stop_ == nullptr) return;
    std::lock_guard lock(stop_->mutex_);
    stop_->process_ = nullptr;
}

double clip_frame_rate(std::span<const ClipFrame> frames) {
    if (frames.size() < 2) return 1.0;
    const double span = std::max(0.0, std::chrono::duration<double>(frames.back().time - frames.front().time).count());
    const double fps = static_cast<double>(frames.size() - 1) / std::max(span, 0.1);
    return std::clamp(fps, 1.0, 30.0);
}

std::string clip_rate_text(double fps) { return fmt::format("{:.2f}", fps); }

std::vector<std::string> clip_encoder_args(std::string_view rate, std::string_view codec,
                                           const std::filesystem::path& output) {
    // The input codec is named: guessing it fails for pictures shorter than the tool's first look.
    return {"-hide_banner", "-loglevel",         "error", "-y",       "-f",  "image2pipe",
            "-framerate",   std::string(rate),   "-c:v",  "mjpeg",    "-i",  "-",
            "-c:v",         std::string(codec),  "-pix_fmt", "yuv420p", "-movflags", "+faststart",
            output.string()};
}

std::string clip_exit_text(const platform::ExitStatus& status) {
    if (status.signal) return fmt::format("ffmpeg exited with signal: {}", *status.signal);
    return fmt::format("ffmpeg exited with exit code: {}", status.code.value_or(-1));
}

std::vector<std::string_view> clip_codecs_from_listing(std::optional<std::string_view> listing) {
    const std::vector<std::string_view> all(kClipCodecs.begin(), kClipCodecs.end());
    if (!listing) return all;
    const auto names = listed_names(*listing);
    std::vector<std::string_view> usable;
    for (const auto codec : kClipCodecs) {
        if (std::find(names.begin(), names.end(), codec) != names.end()) usable.push_back(codec);
    }
    return usable.empty() ? all : usable;
}

std::vector<std::string_view> clip_codecs_for(const std::filesystem::path& tool) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::vector<std::string_view>> known;
    {
        std::lock_guard lock(mutex);
        if (auto found = known.find(tool); found != known.end()) return found->second;
    }
    // Asked outside the lock: another clip may ask the same at the same time, and both answers agree.
    const auto listing = ask_encoder_listing(tool);
    auto codecs = clip_codecs_from_listing(listing);
    if (listing && codecs.size() < kClipCodecs.size()) {
        std::string lacking;
        for (const auto codec : kClipCodecs) {
            if (std::find(codecs.begin(), codecs.end(), codec) != codecs.end()) continue;
            if (!lacking.empty()) lacking += ", ";
            lacking += codec;
        }
        log::info(kModule, "{} does not offer {}; clips skip it", tool.string(), lacking);
    }
    std::lock_guard lock(mutex);
    return known.try_emplace(tool, std::move(codecs)).first->second;
}

std::expected<void, std::string> encode_clip_with(const std::filesystem::path& tool, std::span<const ClipFrame> frames,
                                                  const std::filesystem::path& output, std::string_view codec,
                                                  ClipEncoderStop* stop) {
    platform::SpawnOptions options;
    options.program = tool.string();
    options.args = clip_encoder_args(clip_rate_text(clip_frame_rate(frames)), codec, output);
    options.stdin_mode = platform::Stdio::Pipe;
    auto process = platform::Process::spawn(options);
    if (!process) return std::unexpected("starting ffmpeg for the clip: " + process.error().message);
    const ClipEncoderStop::Running running(stop, *process);
    {
        const SigpipeBlock no_sigpipe;
        const int input = process->stdin_pipe().get();
        for (const auto& frame : frames) {
            if (!frame.jpeg) continue;
            const std::string_view bytes(reinterpret_cast<const char*>(frame.jpeg->data()), frame.jpeg->size());
            // A tool that stopped reading has failed; its exit status says how.
            if (!platform::write_all(input, bytes)) break;
        }
        process->close_stdin();
    }
    auto status = process->wait();
    if (!status) return std::unexpected(status.error().message);
    if (!status->success()) return std::unexpected(clip_exit_text(*status));
    std::error_code error;
    const auto size = std::filesystem::file_size(output, error);
    if (error || size < kMinClipBytes) return std::unexpected(std::string("empty output"));
    // The tool exits 0 even when it could not write the file's index (a full disk).
    if (auto whole = check_mp4_complete(output); !whole) return std::unexpected("incomplete output: " + whole.error());
    return {};
}

std::expected<void, std::string> encode_clip(const std::filesystem::path& tool, std::span<const ClipFrame> frames,
                                             const std::filesystem::path& output, ClipEncoderStop* stop) {
    if (frames.size() < kMinClipFrames) return std::unexpected(std::string("not enough frames for a clip"));
    std::error_code error;
    // Absolute, so the tool never reads the file name as an option.
    const auto target = std::filesystem::absolute(output, error);
    if (error) return std::unexpected(error.message());
    if (auto made = platform::ensure_private_dir(target.parent_path()); !made) {
        return std::unexpected(made.error().message);
    }
    for (const auto codec : clip_codecs_for(tool)) {
        if (stop != nullptr && stop->ended()) break;
        // The tool writes through whatever is at the name: a link or another name of someone's file
        // there would have that file overwritten, so the name is cleared first.
        std::filesystem::remove(target, error);
        auto attempt = encode_clip_with(tool, frames, target, codec, stop);
        // Ended from outside: what the tool closed on its way out still plays.
        if (!attempt && stop != nullptr && stop->ended() && whole_clip_file(target)) attempt = {};
        if (attempt) attempt = make_private(target);
        if (attempt) return {};
        log::warn(kModule, "{} failed: {}", codec, attempt.error());
    }
    std::filesystem::remove(target, error);
    if (stop != nullptr && stop->ended()) return std::unexpected(std::string(kClipGivenUp));
    return std::unexpected(std::string("ffmpeg could not encode the clip"));
}

}  // namespace vistrel
