/*
 * Checks what reaches a log output and which lines are held back. Most tests install a sink that
 * copies lines into the fixture and compare them as values; the others point the process's own
 * standard streams at files and search the text. The output is shared by the whole process, so
 * each test chooses its own and the fixture returns to standard error afterwards.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace vistrel::log {
namespace {

// Owns its strings because the views given to a sink need not outlive the call. The defaulted
// comparison lets a whole vector be checked at once.
struct Line {
    Level level;
    std::string module;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};

// Collects the lines of one test and puts standard error back afterwards.
class LogTest : public ::testing::Test {
protected:
    void capture(bool with_debug) {
        // The sink holds a pointer to this fixture, so it must be replaced before the fixture is
        // destroyed; TearDown does that.
        to_sink([this](Level level, std::string_view module, std::string_view text) {
            lines.push_back({level, std::string(module), std::string(text)});
        }, with_debug);
    }
    void TearDown() override { to_stderr(); }

    std::vector<Line> lines;
};

TEST_F(LogTest, EachLineCarriesItsModuleAndLevel) {
    capture(false);
    info("capture", "started {}", 3);
    warn("detect", "graphics card session failed, using the CPU: {}", "no provider");
    error("pipeline", "plain text");
    EXPECT_EQ(lines, (std::vector<Line>{{Level::Info, "capture", "started 3"},
                                        {Level::Warn, "detect", "graphics card session failed, using the CPU: no provider"},
                                        {Level::Error, "pipeline", "plain text"}}));
}

TEST_F(LogTest, DebugLinesOnlyWhenAskedFor) {
    capture(false);
    EXPECT_FALSE(enabled(Level::Debug));
    debug("clips", "clip push: frames={}", 10);
    EXPECT_TRUE(lines.empty());

    // Replaces the first sink and its level; the vector is still empty, so the one line expected
    // below comes from this second half.
    capture(true);
    EXPECT_TRUE(enabled(Level::Debug));
    debug("clips", "clip push: frames={}", 10);
    EXPECT_EQ(lines, (std::vector<Line>{{Level::Debug, "clips", "clip push: frames=10"}}));
}

TEST_F(LogTest, SilenceWritesNothing) {
    capture(true);
    silence();
    // Error is the highest level, so a false answer here means the lower ones are off as well.
    EXPECT_FALSE(enabled(Level::Error));
    error("db", "lost");
    EXPECT_TRUE(lines.empty());
}

// Points fd 1 and fd 2 at files for one scope, so a test can see which stream a line went to.
class StdStreamsToFiles {
public:
    // Flushes first, so text already buffered goes to the original streams and not into the files.
    // The duplicated descriptors remember where 1 and 2 pointed.
    explicit StdStreamsToFiles(const testing::ScratchDir& scratch)
        : out_path_(scratch / "stdout"), err_path_(scratch / "stderr") {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        std::FILE* out = std::fopen(out_path_.c_str(), "w");
        std::FILE* err = std::fopen(err_path_.c_str(), "w");
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        // Descriptors 1 and 2 are duplicates by now, so closing the FILE objects leaves the
        // redirection in place.
        std::fclose(out);
        std::fclose(err);
    }
    ~StdStreamsToFiles() { restore(); }
    StdStreamsToFiles(const StdStreamsToFiles&) = delete;
    StdStreamsToFiles& operator=(const StdStreamsToFiles&) = delete;

    // Flushes while the files are still the target, then points 1 and 2 back. Tests call it before
    // reading the files, and the destructor calls it again; the -1 left by the first call makes
    // the second do nothing.
    void restore() {
        if (saved_out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }
    [[nodiscard]] std::string out() const { return testing::read_file(out_path_); }
    [[nodiscard]] std::string err() const { return testing::read_file(err_path_); }

private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST_F(LogTest, DefaultOutputIsStandardErrorNeverStandardOutput) {
    testing::ScratchDir scratch;
    ::unsetenv("VISTREL_DEBUG");
    StdStreamsToFiles streams(scratch);
    // Must follow the unsetenv, because the variable is read when the output is chosen.
    to_stderr();
    info("mcp", "tool call {}", "list_events");
    debug("mcp", "hidden");
    // Restored before the checks, so a failure message goes to the real output.
    streams.restore();

    EXPECT_EQ(streams.out(), "");
    const std::string err = streams.err();
    // Searches for a fragment because the line begins with the time, which changes from run to
    // run.
    EXPECT_NE(err.find("[info] mcp: tool call list_events\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
}

TEST_F(LogTest, VistrelDebugSetToAnythingAddsDebugLines) {
    // The empty value is the edge case: the variable is set although it holds nothing, and that is
    // enough.
    for (const char* value : {"1", ""}) {
        SCOPED_TRACE(value);
        testing::ScratchDir scratch;
        ::setenv("VISTREL_DEBUG", value, 1);
        StdStreamsToFiles streams(scratch);
        to_stderr();
        debug("pipeline", "loop: state=Connecting");
        streams.restore();
        ::unsetenv("VISTREL_DEBUG");
        EXPECT_NE(streams.err().find("[debug] pipeline: loop: state=Connecting\n"), std::string::npos)
            << streams.err();
    }
}

}  // namespace
}  // namespace vistrel::log
