/*
 * Checks how sessions are built, how a processor choice resolves and how a missing or unreadable
 * model is reported, mostly by loading a real model from the fixture folder. The graphics card
 * tests expect the build to fail, so they hold only with a runtime that refuses the DML provider.
 * Expected runtime errors come from a second, direct build_session call, which keeps the runtime's
 * wording out of the tests. Two scope guards change process-wide state, an environment variable
 * and the log sink, and put it back when a test leaves early through a failed ASSERT.
 */
#include "detect/inference_session.hpp"

#include "platform/log.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string before the variable changes, because setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the guard; string literals do.
    const char* name_;
    // Empty means the variable was not set, so the destructor removes it; a variable set to "" is
    // restored as "".
    std::optional<std::string> old_;
};

struct LogLine {
    log::Level level;
    std::string module;
    std::string text;
};

// Collects every log line written while it lives, then gives standard error back.
class CapturedLog {
public:
    CapturedLog() {
        // The sink holds `this`, so the object must stay where it is; the deleted copy operations
        // also rule out moves.
        log::to_sink([this](log::Level level, std::string_view module, std::string_view text) {
            lines.push_back({level, std::string(module), std::string(text)});
        },
                     false);
    }
    // Runs before `lines` is destroyed, so the sink is replaced while the vector it writes to
    // still exists.
    ~CapturedLog() { log::to_stderr(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogLine> lines;
};

std::filesystem::path detector_model() { return fixture_dir() / "detector_coco_s.onnx"; }

TEST(OptimizationLevel, OnlyASingleDigitZeroToTwoSelectsALowerLevel) {
    struct Case {
        std::optional<std::string_view> value;
        int level;
    };
    // "9" has the right length but matches no case; "12", "" and " 1" already fail the length
    // check. Both ways end at 3.
    const Case cases[] = {
        {"0", 0}, {"1", 1}, {"2", 2},   {"3", 3},  {"9", 3},    {"x", 3},
        {"12", 3}, {"", 3}, {" 1", 3}, {"1 ", 3}, {"99", 3}, {std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + std::string(*c.value) + "\"" : std::string("unset"));
        EXPECT_EQ(optimization_level(c.value), c.level);
    }
    EXPECT_EQ(kOrtEnableLayout, 3);
}

TEST(BuildSession, EveryOptimisationLevelLoadsTheModel) {
    // Level 3 is newer than the headers; the runtime must accept it like the others.
    for (const char* value : {"0", "1", "2", "3", "x"}) {
        SCOPED_TRACE(value);
        // build_session reads the variable on every call, so each pass gets its own level; the
        // guard restores it at the end of the pass.
        ScopedEnv env("VISTREL_ORT_OPT", value);
        auto session = build_session(detector_model(), 1, false);
        ASSERT_TRUE(session) << session.error().text();
        EXPECT_EQ(session->GetInputCount(), 1U);
    }
    ScopedEnv unset("VISTREL_ORT_OPT", std::nullopt);
    // Zero threads is raised to one, so this build must succeed too.
    EXPECT_TRUE(build_session(detector_model(), 0, false));
}

TEST(BuildSession, GraphicsCardIsRefusedWithTheRuntimesMessage) {
    auto session = build_session(detector_model(), 1, true);
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().message.find("DML"), std::string::npos) << session.error().message;
    EXPECT_TRUE(session.error().cause.empty());
}

TEST(CreateSession, GpuFailsWithoutFallback) {
    CapturedLog log;
    auto session = create_session(detector_model(), Processor::Gpu, 1);
    ASSERT_FALSE(session);
    const auto direct = build_session(detector_model(), 1, true);
    ASSERT_FALSE(direct);
    EXPECT_EQ(session.error().text(), direct.error().text());
    EXPECT_TRUE(log.lines.empty());
}

TEST(CreateSession, AutoFallsBackToTheCpuWithOneWarning) {
    CapturedLog log;
    auto session = create_session(detector_model(), Processor::Auto, 2);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->processor, "cpu");
    // The thread count differs from the call above without changing the text: the provider is
    // refused before the model file is opened.
    const auto gpu_error = build_session(detector_model(), 1, true).error().text();
    std::vector<LogLine> warnings;
    for (const auto& line : log.lines) {
        // Runtime diagnostics may arrive here as debug lines, so only warnings and errors are
        // counted.
        if (line.level == log::Level::Warn || line.level == log::Level::Error) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].module, "detect");
    EXPECT_EQ(warnings[0].text, "graphics card session failed, using the CPU: " + gpu_error);
}

TEST(CreateSession, AutoReportsTheCpuErrorWhenBothFail) {
    CapturedLog log;
    // The two attempts fail for different reasons, the provider for the graphics card and the file
    // itself for the CPU, so the text shows which error came back.
    const auto path = fixture_dir() / "broken" / "not_a_model" / "detector_coco_s.onnx";
    auto session = create_session(path, Processor::Auto, 1);
    ASSERT_FALSE(session);
    const auto cpu_error = build_session(path, 1, false);
    ASSERT_FALSE(cpu_error);
    EXPECT_EQ(session.error().text(), cpu_error.error().text());
}

TEST(CreateSession, CpuRunsOnTheProcessorSilently) {
    CapturedLog log;
    auto session = create_session(detector_model(), Processor::Cpu, 1);
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->processor, "cpu");
    EXPECT_TRUE(log.lines.empty());
}

// CPU time summed over all threads of the process, so the runtime's own workers count. 2 s and
// 500,000,000 ns give 2000 + 500 = 2500 ms.
double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST(BuildSession, ThreadsLeaveTheCoresIdleBetweenRuns) {
    // Runtime threads that spin after a run burn several cores' worth of time while the test sleeps;
    // blocked ones burn none. A loaded machine can only lower what spinning threads get, never raise
    // what idle ones use, so the bound holds however busy the machine is.
    auto session = create_session(detector_model(), Processor::Cpu, 4);
    ASSERT_TRUE(session) << session.error().text();
    constexpr std::uint32_t side = 320;
    std::vector<float> input(std::size_t{3} * side * side, 0.5F);
    const std::array<const char*, 2> outputs{"logits", "pred_boxes"};
    for (int run = 0; run < 3; ++run) {
        (void)run_planar_image(*session, input, side, "pixel_values", outputs);
        // Read after the run has returned, so the cost of inference itself stays out of the
        // difference.
        const double before = process_cpu_ms();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // One thread spinning through the 150 ms sleep would use up to 150 ms; the bound allows a
        // sixth of that.
        EXPECT_LT(process_cpu_ms() - before, 25.0) << "run " << run;
    }
}

TEST(LoadModelSession, MissingFileOrFolderIsNotInstalled) {
    testing::ScratchDir dir;
    const auto path = dir / "detector_coco_s.onnx";
    auto missing = load_model_session(dir.path(), "detector_coco_s.onnx", Processor::Cpu, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "model not installed: " + path.string());

    // A folder now has the model's exact path, so a check for mere existence would let it through.
    std::filesystem::create_directory(path);
    auto folder = load_model_session(dir.path(), "detector_coco_s.onnx", Processor::Cpu, 1);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "model not installed: " + path.string());
}

TEST(LoadModelSession, LinksAreFollowed) {
    testing::ScratchDir dir;
    std::filesystem::create_symlink(detector_model(), dir / "detector_coco_s.onnx");
    auto session = load_model_session(dir.path(), "detector_coco_s.onnx", Processor::Cpu, 1);
    ASSERT_TRUE(session) << session.error().text();

    // The target does not exist, so following the link finds no regular file; the error names the
    // link, not its target.
    std::filesystem::create_symlink(dir / "nowhere.onnx", dir / "dinov2_small.onnx");
    auto dangling = load_model_session(dir.path(), "dinov2_small.onnx", Processor::Cpu, 1);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().message, "model not installed: " + (dir / "dinov2_small.onnx").string());
}

TEST(LoadModelSession, SessionFailureWrapsTheRuntimeError) {
    // The file here passes the regular file check, so the failure comes from building the session
    // and carries the "loading" context.
    const auto dir = fixture_dir() / "broken" / "not_a_model";
    auto session = load_model_session(dir, "detector_coco_s.onnx", Processor::Cpu, 1);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "loading " + (dir / "detector_coco_s.onnx").string());
    EXPECT_FALSE(session.error().cause.empty());
    EXPECT_EQ(session.error().text(), session.error().message + ": " + session.error().cause);
}

TEST(LoadModelSession, GpuFailureIsTheCause) {
    auto session = load_model_session(fixture_dir(), "detector_coco_s.onnx", Processor::Gpu, 1);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "loading " + detector_model().string());
    // The inner error is flattened with text() into `cause`, so it must equal the whole text of a
    // direct build.
    EXPECT_EQ(session.error().cause, build_session(detector_model(), 1, true).error().text());
}

}  // namespace
}  // namespace vistrel
