#include "telemetry/crash_hook.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/signals.hpp"
#include "platform/thread_name.hpp"
#include "telemetry/crash_report.hpp"

namespace vistrel::telemetry {

namespace {

// Everything below is what the design calls process-wide: one crash hook per process, and the
// values it reads from whichever thread crashes.

constexpr std::size_t kPathCap = 4096;
constexpr int kMaxFrames = 64;

std::atomic<bool> g_policy_opted_out{false};
std::atomic<bool> g_crash_enabled{false};

// The recorded folder and the report's path in it, written once (under the mutex) before
// g_dir_recorded is set, and only read after that.
std::mutex g_dir_mutex;
char g_crash_dir[kPathCap];
char g_crash_file[kPathCap];
std::atomic<bool> g_dir_recorded{false};

// Held while one thread writes a report, so a second crashing thread neither interleaves with it
// nor ends the process before the first report is complete.
std::atomic<bool> g_writer_busy{false};

std::once_flag g_install_once;
std::terminate_handler g_previous_terminate = nullptr;

// Prepared at installation for the signal handler, which may not allocate or take locks.
char g_main_comm[17];
char g_exe_name[256];
struct Segment {
    std::uintptr_t start;
    std::uintptr_t end;
    std::uintptr_t base;
    std::size_t name_at;
};
constexpr std::size_t kMaxSegments = 1024;
constexpr std::size_t kNamePool = 32768;
std::array<Segment, kMaxSegments> g_segments;
std::size_t g_segment_count = 0;
std::array<char, kNamePool> g_names;
std::size_t g_names_used = 0;
// The signal handler's report, built in place (one writer at a time, see g_writer_busy).
char g_signal_backtrace[kCrashBacktraceMax + 1];
char g_signal_json[2 * (kCrashMessageMax + kCrashBacktraceMax) + 1024];

// ---- async-signal-safe helpers ----

// Appends to a fixed buffer; once full, further text is dropped and `full` is set.
class FixedOut {
public:
    FixedOut(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

    void put(char c) {
        if (len_ < capacity_) {
            data_[len_++] = c;
        } else {
            full_ = true;
        }
    }
    void put(std::string_view text) {
        for (char c : text) put(c);
    }
    void put_hex(std::uintptr_t value) {
        put("0x");
        char digits[2 * sizeof value];
        std::size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xFU];
            value >>= 4U;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    }
    void put_dec(std::size_t value, std::size_t width) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::size_t pad = n; pad < width; ++pad) put(' ');
        while (n > 0) put(digits[--n]);
    }
    // A JSON string as the record writer writes ASCII text; a byte outside ASCII becomes "?" (the
    // handler's texts are ASCII apart from, at most, a thread name).
    void put_json_string(std::string_view text) {
        put('"');
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"': put("\\\""); break;
                case '\\': put("\\\\"); break;
                case '\b': put("\\b"); break;
                case '\t': put("\\t"); break;
                case '\n': put("\\n"); break;
                case '\f': put("\\f"); break;
                case '\r': put("\\r"); break;
                default:
                    if (c < 0x20U) {
                        put("\\u00");
                        put("0123456789abcdef"[c >> 4U]);
                        put("0123456789abcdef"[c & 0xFU]);
                    } else if (c >= 0x80U) {
                        put('?');
                    } else {
                        put(ch);
                    }
            }
        }
        put('"');
    }

    [[nodiscard]] std::size_t size() const { return len_; }
    [[nodiscard]] bool full() const { return full_; }
    [[nodiscard]] std::string_view view() const { return {data_, len_}; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t len_ = 0;
    bool full_ = false;
};

std::string_view base_name(const char* path) {
    std::string_view p(path);
    const std::size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool is_runtime_module(std::string_view name) {
    for (std::string_view prefix : {"libc.so", "libstdc++", "libgcc_s", "libasan", "libtsan", "libubsan", "liblsan",
                                    "ld-linux", "linux-vdso"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

// The module of an address from the table made at installation (modules loaded later are not in it).
bool table_module(std::uintptr_t address, std::string_view& name, std::uintptr_t& offset) {
    for (std::size_t i = 0; i < g_segment_count; ++i) {
        const Segment& s = g_segments[i];
        if (address >= s.start && address < s.end) {
            name = std::string_view(&g_names[s.name_at]);
            offset = address - s.base;
            return true;
        }
    }
    return false;
}

void sleep_briefly() {
    timespec ts{0, 10'000'000};
    ::nanosleep(&ts, nullptr);
}

// Bounded: a writer that itself crashed must not keep the others from ending the process.
bool acquire_writer() {
    for (int attempt = 0; attempt < 300; ++attempt) {
        bool expected = false;
        if (g_writer_busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) return true;
        sleep_briefly();
    }
    return false;
}

void release_writer() { g_writer_busy.store(false, std::memory_order_release); }

bool report_pending() {
    struct stat st {};
    return ::lstat(g_crash_file, &st) == 0;
}

// Creates the recorded folder with its missing parents, then the report file, exclusively: an
// existing report is never replaced. Async-signal-safe.
void write_exclusive(const char* data, std::size_t size) {
    char dir[kPathCap];
    std::size_t len = 0;
    while (len + 1 < kPathCap && g_crash_dir[len] != '\0') {
        dir[len] = g_crash_dir[len];
        ++len;
    }
    dir[len] = '\0';
    for (std::size_t i = 1; i <= len; ++i) {
        if (i == len || dir[i] == '/') {
            const char saved = dir[i];
            dir[i] = '\0';
            (void)::mkdir(dir, 0700);
            dir[i] = saved;
        }
    }
    const int fd = ::open(g_crash_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    (void)::close(fd);
}

// The index of the frame where the program went wrong: past the hook's own frames, past the C/C++
// runtime (signal trampoline, abort, terminate, the throw), the first frame of anything else.
template <typename IsRuntime>
std::size_t pick_location(void* const* frames, std::size_t count, IsRuntime is_runtime) {
    std::size_t i = 0;
    while (i < count && !is_runtime(frames[i])) ++i;
    while (i < count && is_runtime(frames[i])) ++i;
    return i;
}

// ---- the signal path ----

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

std::uintptr_t context_pc(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void put_address(FixedOut& out, std::uintptr_t address) {
    std::string_view module;
    std::uintptr_t offset = 0;
    if (table_module(address, module, offset)) {
        out.put(module);
        out.put('+');
        out.put_hex(offset);
    } else {
        out.put_hex(address);
    }
}

void write_signal_report(int sig, const siginfo_t* info, void* context) {
    if (!acquire_writer()) return;
    if (report_pending()) {
        release_writer();
        return;
    }

    void* frames[kMaxFrames];
    const int got = ::backtrace(frames, kMaxFrames);
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;

    FixedOut trace(g_signal_backtrace, kCrashBacktraceMax);
    for (std::size_t i = 0; i < count; ++i) {
        char line[384];
        FixedOut one(line, sizeof line);
        if (i > 0) one.put('\n');
        one.put_dec(i, 3);
        one.put(": ");
        put_address(one, reinterpret_cast<std::uintptr_t>(frames[i]));
        if (one.full() || trace.size() + one.size() > kCrashBacktraceMax) break;
        trace.put(one.view());
    }

    char location_text[384];
    FixedOut location(location_text, sizeof location_text);
    const std::size_t at = pick_location(frames, count, [](void* frame) {
        std::string_view module;
        std::uintptr_t offset = 0;
        return table_module(reinterpret_cast<std::uintptr_t>(frame), module, offset) && is_runtime_module(module);
    });
    put_address(location, at < count ? reinterpret_cast<std::uintptr_t>(frames[at]) : context_pc(context));

    char message_text[128];
    FixedOut message(message_text, sizeof message_text);
    message.put("fatal signal ");
    message.put(signal_name(sig));
    if (sig != SIGABRT && info != nullptr) {
        message.put(" at address ");
        message.put_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }

    char thread_text[24];
    FixedOut thread(thread_text, sizeof thread_text);
    if (::gettid() == ::getpid()) {
        thread.put("main");
    } else {
        char name[17] = {};
        (void)::prctl(PR_GET_NAME, name, 0, 0, 0);
        // A thread nobody named carries the name it inherited from the main thread.
        if (name[0] == '\0' || std::strcmp(name, g_main_comm) == 0) {
            thread.put("unnamed");
        } else {
            thread.put(std::string_view(name));
        }
    }

    const std::size_t size = detail::write_report_fixed(g_signal_json, sizeof g_signal_json, message.view(),
                                                        location.view(), thread.view(), trace.view());
    if (size > 0) write_exclusive(g_signal_json, size);
    release_writer();
}

// The handlers in place before ours, one per signal of kFatalSignals, kept at installation.
constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (g_crash_enabled.load(std::memory_order_acquire) && g_dir_recorded.load(std::memory_order_acquire)) {
        write_signal_report(sig, info, context);
    }
    // The signal goes on to whatever handled it before us (a library's handler, a sanitizer's, or the
    // default that ends the process), as if we had never been there.
    struct sigaction next {};
    next.sa_handler = SIG_DFL;
    sigemptyset(&next.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == sig) next = g_previous_actions[i];
    }
    (void)::sigaction(sig, &next, nullptr);
    errno = saved_errno;
    // A fault happens again when the handler returns, now meeting the previous action with its own
    // context; a signal that was sent (kill, raise, abort) has to be sent again. It is not blocked
    // here (SA_NODEFER), so it arrives at once.
    const bool sent = info == nullptr || info->si_code <= 0 || sig == SIGABRT;
    if (sent) (void)::raise(sig);
}

// ---- the normal-context path (terminate handler, thread guards) ----

std::string hex(std::uintptr_t value) {
    char buffer[24];
    FixedOut out(buffer, sizeof buffer);
    out.put_hex(value);
    return std::string(out.view());
}

struct FrameInfo {
    std::string module;
    std::uintptr_t offset = 0;
    std::string symbol;
};

std::optional<FrameInfo> frame_info(void* address) {
    Dl_info info{};
    void* extra = nullptr;
    if (::dladdr1(address, &info, &extra, RTLD_DL_SYMENT) == 0) return std::nullopt;
    const auto* sym = static_cast<const ElfW(Sym)*>(extra);
    FrameInfo frame;
    frame.module = info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? std::string(base_name(info.dli_fname))
                                                                          : std::string(g_exe_name);
    frame.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // The nearest exported symbol is named only when the address lies inside it; otherwise the
    // name would belong to some other function.
    if (sym != nullptr && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
        const auto here = reinterpret_cast<std::uintptr_t>(address);
        if (here >= start && here < start + sym->st_size) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            frame.symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
            std::free(demangled);
        }
    }
    return frame;
}

std::string describe(void* address, bool with_symbol) {
    auto frame = frame_info(address);
    if (!frame) return hex(reinterpret_cast<std::uintptr_t>(address));
    std::string text = frame->module + "+" + hex(frame->offset);
    if (with_symbol && !frame->symbol.empty()) text += " " + frame->symbol;
    return text;
}

struct Stack {
    void* frames[kMaxFrames];
    std::size_t count = 0;
};

Stack capture_stack() {
    Stack stack;
    const int got = ::backtrace(stack.frames, kMaxFrames);
    stack.count = got > 0 ? static_cast<std::size_t>(got) : 0;
    return stack;
}

std::string backtrace_text(const Stack& stack) {
    std::string text;
    for (std::size_t i = 0; i < stack.count; ++i) {
        char number[8];
        FixedOut n(number, sizeof number);
        n.put_dec(i, 3);
        if (i > 0) text += '\n';
        text.append(n.view());
        text += ": ";
        text += describe(stack.frames[i], true);
    }
    return text;
}

// Writes one report from normal context. `location` empty: found from the stack.
void record_report(std::string message, std::string location) {
    if (!g_crash_enabled.load(std::memory_order_acquire) || !g_dir_recorded.load(std::memory_order_acquire)) return;
    if (report_pending()) return;

    const Stack stack = capture_stack();
    if (location.empty()) {
        const std::size_t at = pick_location(stack.frames, stack.count, [](void* frame) {
            auto info = frame_info(frame);
            return info && is_runtime_module(info->module);
        });
        location = at < stack.count ? describe(stack.frames[at], false) : "unknown";
    }
    CrashReport report{std::move(message), std::move(location), platform::current_thread_label(),
                       backtrace_text(stack)};
    const std::string json = write_crash_report(clean_report(std::move(report)));
    if (!acquire_writer()) return;
    if (!report_pending()) write_exclusive(json.data(), json.size());
    release_writer();
}

std::string current_exception_text() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s != nullptr ? s : "non-string panic payload";
    } catch (...) {
        return "non-string panic payload";
    }
}

void on_terminate() {
    try {
        record_report(current_exception_text(), {});
    } catch (...) {
        // The report is best effort; the previous handler must still run.
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

int collect_module(dl_phdr_info* info, std::size_t, void*) {
    const char* name = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : g_exe_name;
    const std::string_view base = base_name(name);
    if (g_names_used + base.size() + 1 > kNamePool) return 1;
    const std::size_t name_at = g_names_used;
    std::copy(base.begin(), base.end(), g_names.begin() + static_cast<std::ptrdiff_t>(name_at));
    g_names[name_at + base.size()] = '\0';
    g_names_used += base.size() + 1;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        if (g_segment_count == kMaxSegments) return 1;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        g_segments[g_segment_count++] = Segment{start, start + ph.p_memsz, info->dlpi_addr, name_at};
    }
    return 0;
}

void prepare_signal_tables() {
    char exe[kPathCap] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string_view name = n > 0 ? base_name(exe) : std::string_view("program");
    const std::size_t len = std::min(name.size(), sizeof g_exe_name - 1);
    std::copy_n(name.begin(), len, g_exe_name);
    g_exe_name[len] = '\0';

    // Unnamed threads inherit the main thread's kernel name; remember it to tell them apart.
    char comm[17] = {};
    if (::gettid() == ::getpid()) {
        (void)::prctl(PR_GET_NAME, comm, 0, 0, 0);
    } else {
        const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = ::read(fd, comm, 16);
            (void)::close(fd);
            for (ssize_t i = 0; i < got; ++i) {
                if (comm[i] == '\n') comm[i] = '\0';
            }
        }
    }
    std::copy_n(comm, sizeof comm, g_main_comm);

    (void)::dl_iterate_phdr(collect_module, nullptr);

    // The first backtrace() loads the unwinder (and allocates); do it now, not inside a handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
}

}  // namespace

void set_policy_opted_out() { g_policy_opted_out.store(true, std::memory_order_release); }
bool policy_opted_out() { return g_policy_opted_out.load(std::memory_order_acquire); }

void set_crash_reporting_enabled(bool on) { g_crash_enabled.store(on, std::memory_order_release); }
bool crash_reporting_enabled() { return g_crash_enabled.load(std::memory_order_acquire); }

void record_crash_data_dir(const std::filesystem::path& dir) {
    const std::string& text = dir.native();
    // Empty means "no folder" (never the working folder); a path the buffers cannot hold, or one with
    // a NUL inside, cannot be written to safely from a signal handler.
    if (text.empty() || text.size() + 1 + std::strlen(kCrashFile) + 1 > kPathCap ||
        text.find('\0') != std::string::npos) {
        return;
    }
    std::lock_guard lock(g_dir_mutex);
    if (g_dir_recorded.load(std::memory_order_acquire)) return;
    std::memcpy(g_crash_dir, text.c_str(), text.size() + 1);
    const std::string file = (dir / kCrashFile).native();
    std::memcpy(g_crash_file, file.c_str(), file.size() + 1);
    g_dir_recorded.store(true, std::memory_order_release);
}

std::optional<std::filesystem::path> crash_data_dir() {
    if (!g_dir_recorded.load(std::memory_order_acquire)) return std::nullopt;
    return std::filesystem::path(g_crash_dir);
}

void install_crash_hook() {
    std::call_once(g_install_once, [] {
        prepare_signal_tables();
        g_previous_terminate = std::get_terminate();
        std::set_terminate(on_terminate);
        // Threads started through platform::NamedThread make their own; the installing thread (the
        // main thread, usually) keeps this one for the rest of its life.
        platform::AlternateSignalStack installing_thread_stack;
        installing_thread_stack.keep();
        for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
            sigemptyset(&action.sa_mask);
            (void)::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
        }
    });
}

void record_thread_failure(std::string_view what) {
    try {
        // The body's frames are gone by now; where the guard was called from is what is left.
        const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        record_report(std::string(what), describe(reinterpret_cast<void*>(caller), false));
    } catch (...) {
        // Reporting a failure must not become one.
    }
}

namespace detail {

void reset_process_state_for_testing() {
    std::lock_guard lock(g_dir_mutex);
    g_policy_opted_out.store(false);
    g_crash_enabled.store(false);
    g_dir_recorded.store(false);
    g_crash_dir[0] = '\0';
    g_crash_file[0] = '\0';
}

std::size_t write_report_fixed(char* out, std::size_t capacity, std::string_view message, std::string_view location,
                               std::string_view thread, std::string_view backtrace) {
    FixedOut json(out, capacity);
    json.put("{\"message\":");
    json.put_json_string(message);
    json.put(",\"location\":");
    json.put_json_string(location);
    json.put(",\"thread\":");
    json.put_json_string(thread);
    json.put(",\"backtrace\":");
    json.put_json_string(backtrace);
    json.put('}');
    return json.full() ? 0 : json.size();
}

}  // namespace detail

}  // namespace vistrel::telemetry
