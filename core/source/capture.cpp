#include "source/capture.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "json/tagged_union.hpp"
#include "platform/address_mask.hpp"
#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "source/capture_args.hpp"
#include "source/capture_rules.hpp"
#include "source/frame_pool.hpp"

namespace vistrel {

namespace capture {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kLog = "capture";
// Spare frame buffers kept: the slot's frame, one or two the consumer still holds, the one being read.
constexpr std::size_t kPoolBuffers = 4;
// How often blocked reads look at the stop flag (and, for the frame reader, at the stall monitor).
constexpr milliseconds kReadPoll{100};
// Polling periods of the capture thread.
constexpr milliseconds kSizePoll{20};
constexpr milliseconds kHandOverPoll{100};
// Once its tool is gone, the standard-error reader takes what is still in the pipe, up to this much,
// and ends even if something else (a grandchild of a wrapper script) keeps the pipe open.
constexpr std::size_t kDrainLimit = 64 * 1024;

std::string stream_address(const SourceKind& kind) {
    const auto* stream = std::get_if<SourceKind::Stream>(&kind.value);
    return stream == nullptr ? std::string() : stream->url;
}

std::uint64_t elapsed_ms(Clock::time_point since) {
    const auto d = Clock::now() - since;
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
}

}  // namespace

// The stop flag, with a wake-up for the capture thread's waits.
struct StopSignal {
    std::atomic<bool> flag{false};
    std::mutex mutex;
    std::condition_variable wake;

    void request() {
        {
            std::lock_guard lock(mutex);
            flag = true;
        }
        wake.notify_all();
    }
    [[nodiscard]] bool requested() const { return flag.load(); }
    // Sleeps for `d` unless stop is requested first; answers whether it was.
    bool wait_for(Clock::duration d) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, d, [&] { return flag.load(); });
    }
};

// The newest frame (or, in hand-over mode, the next frame), shared by capture and consumer.
struct FrameSlot {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::optional<SourceFrame> frame;
    // Set once at creation: a file without real-time pacing, whose frames are never dropped.
    bool hand_over = false;
};

// Everything the handle and the capture thread share.
struct Shared {
    FrameSlot slot;
    StopSignal stop;

    std::mutex status_mutex;
    SourceStatus status{SourceStatus::Connecting{}};  // guarded by status_mutex

    // The running tool, killed from other threads (stall monitor, stop_capture) under this lock.
    std::mutex child_mutex;
    std::optional<platform::Process> child;  // guarded by child_mutex

    CaptureTiming timing;

    void set_status(SourceStatus next) {
        std::lock_guard lock(status_mutex);
        status = std::move(next);
    }
    [[nodiscard]] SourceStatus get_status() {
        std::lock_guard lock(status_mutex);
        return status;
    }
    // Kills the tool if one is there, without waiting for it; errors ignored.
    void signal_child() {
        std::lock_guard lock(child_mutex);
        if (child) (void)child->kill();
    }
    // Takes the tool out of the cell, kills it and waits for it.
    void kill_child() {
        std::optional<platform::Process> process;
        {
            std::lock_guard lock(child_mutex);
            process.swap(child);
        }
        if (!process) return;
        (void)process->kill();
        process->close_stdin();
        (void)process->wait();
    }
};

namespace {

// State of one attempt, shared with its standard-error reader and stall monitor.
struct Attempt {
    // What the reader learnt; guarded by stderr_mutex.
    std::mutex stderr_mutex;
    StderrDigest digest;
    std::optional<FrameSize> size;

    // Set by the capture thread once the tool is gone: the reader takes what is left and ends.
    std::atomic<bool> abandon{false};

    // The running phase.
    Clock::time_point running_start{};
    std::atomic<std::uint64_t> last_frame_ms{0};  // since running_start; written by the capture thread only
    std::atomic<bool> done{false};
    std::atomic<bool> stalled{false};  // the stall monitor killed the tool
    std::mutex monitor_mutex;
    std::condition_variable monitor_wake;

    void finish_running() {
        {
            std::lock_guard lock(monitor_mutex);
            done = true;
        }
        monitor_wake.notify_all();
    }
};

// Ends what is left of an attempt, in the one safe order: the stall monitor, the tool, then the
// standard-error reader (which takes what is still in the pipe and ends even while something else
// holds it open). Runs on every way out of the attempt, an exception included; `now()` runs it early
// where the attempt needs the reader's last lines. Each step is idempotent.
class AttemptEnd {
public:
    AttemptEnd(Shared& shared, Attempt& attempt) : shared_(shared), state_(attempt) {}
    AttemptEnd(const AttemptEnd&) = delete;
    AttemptEnd& operator=(const AttemptEnd&) = delete;
    ~AttemptEnd() { now(); }

    void end_monitor() {
        state_.finish_running();
        if (monitor.joinable()) monitor.join();
    }
    void now() {
        end_monitor();
        shared_.kill_child();
        state_.abandon = true;
        if (reader.joinable()) reader.join();
    }

    std::thread reader;
    std::thread monitor;

private:
    Shared& shared_;
    Attempt& state_;
};

// How an attempt ended.
struct Outcome {
    enum class Kind {
        Stopped,     // stop was requested
        CleanEnd,   // the tool's output ended and it exited with 0
        FinalError, // checks before the start: the text goes to Failed as it is
        Message,     // the tool (or our lookup) failed: the text decides Failed or Reconnecting
    };
    Kind kind = Kind::Stopped;
    std::string text;
    // The text is a line of the tool's standard error: shown in the status, never logged.
    bool from_tool = false;
};

// A frame is megabytes; with the default 64 KiB pipe the tool and the capture thread take turns
// a hundred times per 1080p frame. A larger pipe (up to what an unprivileged process may ask for)
// lets both run in bigger steps. Failure only leaves the default.
void widen_pipe(int fd) {
    constexpr int kPipeBytes = 1 << 20;
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Whether poll says the descriptor can be read now (or has ended); false after `timeout`.
bool readable(int fd, milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    // An error of poll itself: let the read find out what is wrong.
    return rc != 0;
}

void read_stderr_lines(platform::Fd fd, Attempt& attempt) {
    LineSplitter splitter;
    const auto on_line = [&](std::string line) {
        std::lock_guard lock(attempt.stderr_mutex);
        if (auto size = attempt.digest.add_line(std::move(line))) attempt.size = size;
    };
    std::array<std::byte, 8192> buffer{};
    std::size_t drained = 0;
    for (;;) {
        const bool abandoning = attempt.abandon.load();
        if (!readable(fd.get(), abandoning ? milliseconds{0} : kReadPoll)) {
            if (abandoning) break;
            continue;
        }
        auto n = platform::read_some(fd.get(), buffer);
        if (!n) {
            // A failed read is skipped; with the tool gone there is nothing more to wait for.
            if (abandoning) break;
            continue;
        }
        if (*n == 0) break;
        splitter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n), on_line);
        if (abandoning && (drained += *n) >= kDrainLimit) break;
    }
    splitter.finish(on_line);
}

void stall_monitor(Shared& shared, Attempt& attempt) {
    const auto limit = static_cast<std::uint64_t>(shared.timing.stall_limit.count());
    std::unique_lock lock(attempt.monitor_mutex);
    for (;;) {
        if (shared.stop.requested() || attempt.done) return;
        attempt.monitor_wake.wait_for(lock, shared.timing.stall_check,
                                      [&] { return attempt.done.load() || shared.stop.requested(); });
        if (attempt.done || shared.stop.requested()) return;
        const std::uint64_t now_ms = elapsed_ms(attempt.running_start);
        const std::uint64_t last = attempt.last_frame_ms.load();
        if (now_ms > last && now_ms - last > limit) {
            attempt.stalled = true;
            shared.signal_child();
            return;
        }
    }
}

// How the frame read ended.
enum class ReadEnd { Full, End, Stopped, Stalled };

// Fills `buffer` from the tool's standard output. Waits in short polls so that a stop request, or
// the stall monitor's kill while something else still holds the pipe open, ends the wait.
ReadEnd read_frame(int fd, std::span<std::uint8_t> buffer, Shared& shared, const Attempt& attempt) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (shared.stop.requested()) return ReadEnd::Stopped;
        if (!readable(fd, kReadPoll)) {
            if (attempt.stalled) return ReadEnd::Stalled;
            continue;
        }
        auto n = platform::read_some(fd, std::as_writable_bytes(buffer.subspan(filled)));
        if (!n || *n == 0) return ReadEnd::End;
        filled += *n;
    }
    return ReadEnd::Full;
}

class CaptureLoop {
public:
    CaptureLoop(Shared& shared, CaptureRequest request)
        : shared_(shared),
          request_(std::move(request)),
          window_source_(is_window_source(request_.kind)),
          file_source_(std::holds_alternative<SourceKind::File>(request_.kind.value)),
          own_address_(stream_address(request_.kind)),
          pool_(FramePool::create(kPoolBuffers)) {}

    ~CaptureLoop() {
        // Normally the tool is gone by now; after an exception it may still run.
        shared_.kill_child();
        pool_->close();
    }
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    void run() {
        while (!shared_.stop.requested()) {
            shared_.set_status(SourceStatus::Connecting{});
            const Clock::time_point attempt_start = Clock::now();
            const Outcome outcome = attempt();
            // Nothing of an attempt outlives it but the frames the consumer still holds.
            pool_->release_spares();
            if (shared_.stop.requested() || outcome.kind == Outcome::Kind::Stopped) break;
            if (!decide(outcome, attempt_start)) break;
        }
        {
            // A capture that was still under way ends as Stopped; a final status stays.
            std::lock_guard lock(shared_.status_mutex);
            const bool under_way = std::visit(json::Overloaded{
                                                  [](const SourceStatus::Connecting&) { return true; },
                                                  [](const SourceStatus::Running&) { return true; },
                                                  [](const SourceStatus::Ended&) { return false; },
                                                  [](const SourceStatus::Reconnecting&) { return true; },
                                                  [](const SourceStatus::Failed&) { return false; },
                                                  [](const SourceStatus::Stopped&) { return false; },
                                              },
                                              shared_.status.value);
            if (under_way) shared_.status = SourceStatus::Stopped{};
        }
        notify_slot();
    }

private:
    // Answers whether another attempt follows.
    bool decide(const Outcome& outcome, Clock::time_point attempt_start) {
        switch (outcome.kind) {
            case Outcome::Kind::Stopped: return false;
            case Outcome::Kind::CleanEnd:
                if (std::holds_alternative<SourceKind::File>(request_.kind.value)) {
                    drain_slot();
                    if (shared_.stop.requested()) return false;
                    log::info(kLog, "the file played to its end");
                    shared_.set_status(SourceStatus::Ended{});
                    return false;
                }
                return wait_before_retry(Outcome{Outcome::Kind::Message, "the stream ended"});
            case Outcome::Kind::FinalError: fail(outcome); return false;
            case Outcome::Kind::Message:
                if (is_final_message(outcome.text, window_source_, file_source_)) {
                    fail(outcome);
                    return false;
                }
                if (Clock::now() - attempt_start > shared_.timing.delay_reset_after) delay_ = 2;
                return wait_before_retry(outcome);
        }
        return false;
    }

    // The outcome's text as the status shows it.
    [[nodiscard]] std::string shown(const Outcome& outcome) const {
        return platform::mask_address_secrets(outcome.text, own_address_);
    }
    // The outcome as the log names it: the tool's own lines are for the status only.
    [[nodiscard]] std::string logged(const Outcome& outcome) const {
        return outcome.from_tool ? std::string("the video tool failed (its message is in the source's status)")
                                 : shown(outcome);
    }

    void fail(const Outcome& outcome) {
        log::error(kLog, "capture failed: {}", logged(outcome));
        shared_.set_status(SourceStatus::Failed{shown(outcome)});
    }

    // Reports Reconnecting and waits the delay; answers false when stop came first.
    bool wait_before_retry(const Outcome& outcome) {
        log::warn(kLog, "{}; next attempt in {} s", logged(outcome), delay_);
        shared_.set_status(SourceStatus::Reconnecting{shown(outcome), delay_});
        // delay_ is at most 30, so the product cannot overflow.
        if (shared_.stop.wait_for(shared_.timing.retry_second * static_cast<std::int64_t>(delay_))) return false;
        delay_ = next_retry_delay(delay_);
        return true;
    }

    // In hand-over mode the file's last frame may still wait in the slot when the tool ends: Ended
    // is reported only once the consumer has taken it, so a consumer that stops reading at Ended
    // has seen every frame.
    void drain_slot() {
        FrameSlot& slot = shared_.slot;
        if (!slot.hand_over) return;
        std::unique_lock lock(slot.mutex);
        while (slot.frame && !shared_.stop.requested()) slot.changed.wait_for(lock, kHandOverPoll);
    }

    void notify_slot() {
        { std::lock_guard lock(shared_.slot.mutex); }
        shared_.slot.changed.notify_all();
    }

    // ---- The child cell.

    // Non-blocking: whether the tool has ended (then it leaves the cell, its exit remembered for the
    // rest of the attempt) and whether with success. An error of the check counts as still running.
    std::optional<bool> child_exited() {
        std::lock_guard lock(shared_.child_mutex);
        if (!shared_.child) return exit_ok_.value_or(false);
        auto status = shared_.child->try_wait();
        if (!status || !*status) return std::nullopt;
        shared_.child.reset();
        exit_ok_ = (*status)->success();
        return exit_ok_;
    }

    // ---- One attempt.

    Outcome attempt() {
        exit_ok_.reset();
        const std::filesystem::path& tool = request_.ffmpeg;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(tool, ec)) {
            return {Outcome::Kind::FinalError, "ffmpeg is not installed at " + tool.string()};
        }
        if (const auto* file = std::get_if<SourceKind::File>(&request_.kind.value)) {
            if (!std::filesystem::is_regular_file(file->path, ec)) {
                return {Outcome::Kind::FinalError, "no such file: " + file->path};
            }
        }
        auto target = resolve_capture_target(request_);
        if (!target) return {Outcome::Kind::Message, target.error()};

        platform::SpawnOptions options;
        // A bare name would be looked up on PATH: run exactly the file checked above.
        options.program = tool.has_parent_path() ? tool.string() : "./" + tool.string();
        options.args = build_capture_args(request_, *target);
        options.stdout_mode = platform::Stdio::Pipe;
        options.stderr_mode = platform::Stdio::Pipe;
        auto spawned = platform::Process::spawn(options);
        if (!spawned) {
            log::error(kLog, "starting {}: {}", tool.string(), spawned.error().message);
            return {Outcome::Kind::FinalError, "starting " + tool.string()};
        }
        log::debug(kLog, "started {} for a {} source", tool.string(), request_.kind.tag());
        platform::Fd out = std::move(spawned->stdout_pipe());
        widen_pipe(out.get());
        platform::Fd err = std::move(spawned->stderr_pipe());
        {
            std::lock_guard lock(shared_.child_mutex);
            shared_.child = std::move(*spawned);
        }
        auto state = std::make_shared<Attempt>();
        // From here on every way out kills the tool and ends both helper threads.
        AttemptEnd end{shared_, *state};
        // stop_capture may have come before the tool was in the cell, and found nothing to kill.
        if (shared_.stop.requested()) return {Outcome::Kind::Stopped, {}};

        try {
            end.reader = std::thread([fd = std::move(err), state]() mutable {
                platform::run_guarded([&] { read_stderr_lines(std::move(fd), *state); });
            });
        } catch (const std::system_error& e) {
            return {Outcome::Kind::Message, std::string("cannot start the standard-error reader: ") + e.what()};
        }

        auto size = wait_frame_size(*state, end);
        if (!size) return std::move(size.error());

        const auto bytes = frame_bytes(*size);
        if (!bytes) {
            return {Outcome::Kind::Message, "frame size " + std::to_string(size->width) + "x" +
                                                std::to_string(size->height) + " is too large"};
        }

        shared_.set_status(SourceStatus::Running{size->width, size->height});
        log::debug(kLog, "running at {}x{}", size->width, size->height);
        state->running_start = Clock::now();
        try {
            end.monitor = std::thread([&shared = shared_, state] {
                platform::run_guarded([&] { stall_monitor(shared, *state); });
            });
        } catch (const std::system_error& e) {
            return {Outcome::Kind::Message, std::string("cannot start the stall monitor: ") + e.what()};
        }

        ReadEnd ended = ReadEnd::End;
        try {
            ended = read_frames(out.get(), *size, *bytes, *state);
        } catch (const std::bad_alloc&) {
            return {Outcome::Kind::Message, "not enough memory for frames of " + std::to_string(size->width) + "x" +
                                                std::to_string(size->height)};
        }
        end.end_monitor();
        if (ended == ReadEnd::Stopped || shared_.stop.requested()) return {Outcome::Kind::Stopped, {}};

        // End of output: give the tool a moment to exit by itself.
        const bool stalled = state->stalled;
        const bool exit_ok = wait_exit();
        // The reader's last lines are needed for the message.
        end.now();
        if (shared_.stop.requested()) return {Outcome::Kind::Stopped, {}};
        if (stalled && Clock::now() - state->running_start > shared_.timing.stall_limit) {
            return {Outcome::Kind::Message, "no frames for 15 seconds"};
        }
        if (exit_ok) return {Outcome::Kind::CleanEnd, {}};
        return tool_message(*state);
    }

    // Waits until the standard-error reader has learnt the frame size; otherwise the attempt's outcome.
    std::expected<FrameSize, Outcome> wait_frame_size(Attempt& state, AttemptEnd& end) {
        const Clock::time_point deadline = Clock::now() + shared_.timing.size_deadline;
        for (;;) {
            {
                std::lock_guard lock(state.stderr_mutex);
                if (state.size) return *state.size;
            }
            if (shared_.stop.requested()) return std::unexpected(Outcome{Outcome::Kind::Stopped, {}});
            if (child_exited()) {
                end.now();
                // A quick tool may end before its reader got to the size line; its frames still
                // wait in the pipe.
                std::lock_guard lock(state.stderr_mutex);
                if (state.size) return *state.size;
                return std::unexpected(tool_message_locked(state));
            }
            if (Clock::now() >= deadline) {
                return std::unexpected(Outcome{Outcome::Kind::Message, "no video arrived within 30 seconds"});
            }
            (void)shared_.stop.wait_for(kSizePoll);
        }
    }

    // After the end of output: whether the tool exits by itself, with success, within the grace time.
    // A tool still running then (or at stop) is killed and counts as failed.
    bool wait_exit() {
        const Clock::time_point exit_deadline = Clock::now() + shared_.timing.exit_grace;
        for (;;) {
            if (auto exited = child_exited()) return *exited;
            if (shared_.stop.requested() || Clock::now() >= exit_deadline) {
                shared_.kill_child();
                return false;
            }
            (void)shared_.stop.wait_for(kSizePoll);
        }
    }

    ReadEnd read_frames(int fd, FrameSize size, std::size_t bytes, Attempt& state) {
        while (!shared_.stop.requested()) {
            std::unique_ptr<FramePool::Buffer> buffer = pool_->take(bytes);
            const ReadEnd end = read_frame(fd, *buffer, shared_, state);
            if (end != ReadEnd::Full) return end;
            state.last_frame_ms = elapsed_ms(state.running_start);
            SourceFrame frame;
            frame.pixels = pool_->share(std::move(buffer));
            frame.seq = ++frames_;
            frame.captured_at = Clock::now();
            frame.width = size.width;
            frame.height = size.height;
            publish(std::move(frame));
        }
        return ReadEnd::Stopped;
    }

    void publish(SourceFrame frame) {
        FrameSlot& slot = shared_.slot;
        {
            std::unique_lock lock(slot.mutex);
            if (slot.hand_over) {
                // Wait until the consumer has taken the previous frame; at stop, just replace it.
                while (slot.frame && !shared_.stop.requested()) slot.changed.wait_for(lock, kHandOverPoll);
            }
            slot.frame = std::move(frame);
        }
        slot.changed.notify_all();
    }

    // The tool's own word on why it ended.
    static Outcome tool_message(Attempt& state) {
        std::lock_guard lock(state.stderr_mutex);
        return tool_message_locked(state);
    }
    static Outcome tool_message_locked(const Attempt& state) {
        return {Outcome::Kind::Message, pick_error_line(state.digest.lines()), true};
    }

    Shared& shared_;
    const CaptureRequest request_;
    const bool window_source_;
    const bool file_source_;
    // The stream's address, whose secrets a tool may echo without its scheme; empty for other kinds.
    const std::string own_address_;
    std::shared_ptr<FramePool> pool_;
    std::uint64_t delay_ = 2;   // seconds before the next attempt
    std::uint64_t frames_ = 0;  // the last seq handed out
    // How the current attempt's tool exited, once it was seen to exit.
    std::optional<bool> exit_ok_;
};

}  // namespace

}  // namespace capture

std::string CaptureError::text() const { return cause.empty() ? message : message + ": " + cause; }

SourceHandle::SourceHandle(std::shared_ptr<capture::Shared> shared, platform::NamedThread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

SourceHandle::SourceHandle(SourceHandle&& other) noexcept = default;

SourceHandle& SourceHandle::operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
        stop_capture(*this);
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

SourceHandle::~SourceHandle() { stop_capture(*this); }

std::expected<SourceHandle, CaptureError> spawn_source(CaptureRequest request, CaptureTiming timing) {
    auto shared = std::make_shared<capture::Shared>();
    const auto* file = std::get_if<SourceKind::File>(&request.kind.value);
    shared->slot.hand_over = file != nullptr && !file->realtime;
    shared->timing = timing;

    platform::NamedThread::Options options;
    options.name = "vistrel-source";
    options.on_failure = [weak = std::weak_ptr<capture::Shared>(shared)](std::string_view what) {
        if (auto s = weak.lock()) s->set_status(SourceStatus::Failed{"capture failed: " + std::string(what)});
    };
    auto thread = platform::NamedThread::start(std::move(options), [shared, request = std::move(request)]() mutable {
        capture::CaptureLoop loop(*shared, std::move(request));
        loop.run();
    });
    if (!thread) return std::unexpected(CaptureError{"spawn source thread", thread.error().message});
    return SourceHandle(std::move(shared), std::move(*thread));
}

std::optional<SourceFrame> wait_frame(const SourceHandle& handle, std::uint64_t after_seq,
                                      std::chrono::milliseconds timeout) {
    if (!handle.shared_) return std::nullopt;
    capture::FrameSlot& slot = handle.shared_->slot;
    // A day is "for ever" here, and keeps the deadline arithmetic far from overflow.
    timeout = std::clamp(timeout, std::chrono::milliseconds{0}, std::chrono::milliseconds{std::chrono::hours{24}});
    std::unique_lock lock(slot.mutex);
    if (!slot.changed.wait_for(lock, timeout, [&] { return slot.frame && slot.frame->seq > after_seq; })) {
        return std::nullopt;
    }
    if (!slot.hand_over) return *slot.frame;
    SourceFrame taken = std::move(*slot.frame);
    slot.frame.reset();
    lock.unlock();
    slot.changed.notify_all();
    return taken;
}

SourceStatus source_status(const SourceHandle& handle) {
    if (!handle.shared_) return SourceStatus::Stopped{};
    return handle.shared_->get_status();
}

void stop_capture(SourceHandle& handle) {
    if (!handle.shared_) return;
    capture::Shared& shared = *handle.shared_;
    shared.stop.request();
    {
        // Under the slot's lock, so a waiter between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(shared.slot.mutex);
    }
    shared.slot.changed.notify_all();
    shared.signal_child();
    handle.thread_.join();
    shared.set_status(SourceStatus::Stopped{});
}

}  // namespace vistrel
