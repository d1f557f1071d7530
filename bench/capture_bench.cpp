// The capture thread's cost per frame: CPU time, bytes read from the pipe and read calls, and the
// memory allocated per frame once the buffer pool is warm.
//
// A stand-in tool (dd from /dev/zero, one write per frame as the real tool does) streams raw RGB24
// frames as fast as they are taken; the source is a file without pacing, so every frame is handed
// over and the benchmark loop is the consumer. The figures come from the kernel's per-thread
// accounting (/proc/self/task/<tid>/schedstat and io) of the thread named "vistrel-source" that
// reads the frames.

#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "allocation_counter.hpp"
#include "source/capture.hpp"

namespace {

namespace fs = std::filesystem;

struct TaskFigures {
    std::uint64_t cpu_ns = 0;      // time on a CPU
    std::uint64_t read_bytes = 0;  // bytes read through read(2) and the like
    std::uint64_t read_calls = 0;
};

// Per thread named "vistrel-source" (the capture thread and its helpers share the kernel name).
std::map<std::string, TaskFigures> source_tasks() {
    std::map<std::string, TaskFigures> tasks;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "vistrel-source") continue;
        TaskFigures f;
        std::ifstream(task.path() / "schedstat") >> f.cpu_ns;
        std::ifstream io(task.path() / "io");
        for (std::string key; io >> key;) {
            std::uint64_t value = 0;
            io >> value;
            if (key == "rchar:") f.read_bytes = value;
            if (key == "syscr:") f.read_calls = value;
        }
        tasks[task.path().filename().string()] = f;
    }
    return tasks;
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "vistrel-capture-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void BM_CaptureThread(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const std::uint64_t frame_bytes = std::uint64_t{width} * height * 3;

    ScratchFolder dir;
    const fs::path tool = dir.path() / "ffmpeg";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\n"
               << "echo \"Output #0, rawvideo, to 'pipe:':\" >&2\n"
               << "echo '  Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24, " << width << 'x' << height
               << ", q=2-31, 10 fps' >&2\n"
               << "exec dd if=/dev/zero bs=" << frame_bytes << " status=none\n";
    }
    ::chmod(tool.c_str(), 0755);
    const fs::path input = dir.path() / "input.mkv";
    std::ofstream(input) << "x";

    auto handle = vistrel::spawn_source({vistrel::SourceKind::File{input.string(), false}, tool, 10.0F, 0});
    if (!handle) {
        state.SkipWithError(handle.error().text().c_str());
        return;
    }
    // Warm up: the pool fills, the tool and pipe are going.
    std::uint64_t last = 0;
    for (int i = 0; i < 8; ++i) {
        auto frame = vistrel::wait_frame(*handle, last, std::chrono::seconds(30));
        if (!frame) {
            state.SkipWithError("no frames");
            return;
        }
        last = frame->seq;
    }

    const auto tasks_before = source_tasks();
    // Every allocation of the process counts, the capture thread's frame buffers among them.
    const std::uint64_t allocated_before = vistrel::bench::allocated_bytes();
    const std::uint64_t allocations_before = vistrel::bench::allocation_count();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto frame = vistrel::wait_frame(*handle, last, std::chrono::seconds(30));
        if (!frame) {
            state.SkipWithError("frames stopped");
            break;
        }
        last = frame->seq;
        benchmark::DoNotOptimize(frame->pixels->data());
        ++frames;
    }
    const auto tasks_after = source_tasks();
    const std::uint64_t allocated = vistrel::bench::allocated_bytes() - allocated_before;
    const std::uint64_t allocations = vistrel::bench::allocation_count() - allocations_before;
    vistrel::stop_capture(*handle);
    if (frames == 0) return;

    // The capture thread is the task that read the frames; the others are its helpers.
    TaskFigures capture;
    TaskFigures helpers;
    for (const auto& [tid, after] : tasks_after) {
        const auto found = tasks_before.find(tid);
        const TaskFigures before = found == tasks_before.end() ? TaskFigures{} : found->second;
        const TaskFigures delta{after.cpu_ns - before.cpu_ns, after.read_bytes - before.read_bytes,
                                after.read_calls - before.read_calls};
        if (delta.read_bytes > capture.read_bytes) {
            helpers.cpu_ns += capture.cpu_ns;
            capture = delta;
        } else {
            helpers.cpu_ns += delta.cpu_ns;
        }
    }
    const auto per_frame = [&](std::uint64_t total) { return static_cast<double>(total) / static_cast<double>(frames); };
    state.counters["capture_cpu_us_per_frame"] = per_frame(capture.cpu_ns) / 1000.0;
    state.counters["helpers_cpu_us_per_frame"] = per_frame(helpers.cpu_ns) / 1000.0;
    state.counters["bytes_read_per_frame"] = per_frame(capture.read_bytes);
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
    state.counters["read_calls_per_frame"] = per_frame(capture.read_calls);
    state.counters["alloc_bytes_per_frame"] = per_frame(allocated);
    state.counters["allocs_per_frame"] = per_frame(allocations);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureThread)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
