// Screen and window capture of a private Xvfb display through the real video tool.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "devices/x_test_display.hpp"
#include "platform/process.hpp"
#include "source/capture.hpp"
#include "source/capture_test_util.hpp"
#include "support/scratch_dir.hpp"

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::is;
using testing::kBound;
using testing::real_ffmpeg;
using testing::wait_status;
using testing::XTestDisplay;
using testing::XTestWindow;
using Clock = std::chrono::steady_clock;

CaptureTiming fast_timing() {
    CaptureTiming t;
    t.retry_second = 20ms;
    t.stall_check = 50ms;
    return t;
}

SourceHandle spawn(SourceKind kind, const fs::path& tool = real_ffmpeg(), CaptureTiming timing = fast_timing()) {
    auto handle = spawn_source({std::move(kind), tool, 10.0F, 0}, timing);
    if (!handle) throw std::runtime_error(handle.error().text());
    return std::move(*handle);
}

bool is_final(const SourceStatus& s) { return is<SourceStatus::Failed>(s) || is<SourceStatus::Stopped>(s); }

// The first frame newer than `after` whose pixel at (x, y) has the colour `rgb`.
std::optional<SourceFrame> frame_with(const SourceHandle& handle, std::uint64_t after, std::uint32_t x, std::uint32_t y,
                                      std::uint32_t rgb) {
    const auto deadline = Clock::now() + testing::scaled(kBound);
    while (Clock::now() < deadline) {
        auto frame = wait_frame(handle, after, 200ms);
        if (!frame) continue;
        after = frame->seq;
        if (x >= frame->width || y >= frame->height) continue;
        const std::size_t i = (std::size_t{y} * frame->width + x) * 3;
        const auto& p = *frame->pixels;
        if (p[i] == (rgb >> 16 & 0xFF) && p[i + 1] == (rgb >> 8 & 0xFF) && p[i + 2] == (rgb & 0xFF)) return frame;
    }
    ADD_FAILURE() << "no frame showed colour " << std::hex << rgb << " at " << std::dec << x << "," << y;
    return std::nullopt;
}

// Every pixel of the frame has the colour.
bool solid(const SourceFrame& frame, std::uint32_t rgb) {
    const auto& p = *frame.pixels;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
        if (p[i] != (rgb >> 16 & 0xFF) || p[i + 1] != (rgb >> 8 & 0xFF) || p[i + 2] != (rgb & 0xFF)) return false;
    }
    return true;
}

// One display for the suite, named by DISPLAY as the capture thread expects. It is set before any
// capture thread exists and only read afterwards.
class DesktopCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = std::make_unique<XTestDisplay>(320, 240);
        ::setenv("DISPLAY", display_->name().c_str(), 1);
    }
    static void TearDownTestSuite() { display_.reset(); }
    static std::unique_ptr<XTestDisplay> display_;
};
std::unique_ptr<XTestDisplay> DesktopCapture::display_;

TEST_F(DesktopCapture, TheWholeScreen) {
    XTestWindow red(*display_, {.title = "red", .x = 0, .y = 0, .width = 100, .height = 80, .rgb = 0xFF0000});
    for (const auto& kind : {SourceKind{SourceKind::Screen{}}, SourceKind{SourceKind::Screen{0, ""}},
                             SourceKind{SourceKind::Screen{7, std::nullopt}}}) {
        SCOPED_TRACE(source_kind_json(kind));
        SourceHandle handle = spawn(kind);
        auto frame = frame_with(handle, 0, 10, 10, 0xFF0000);
        ASSERT_TRUE(frame.has_value());
        // x11grab's input is rawvideo at the screen size too; the frame size is the output's.
        EXPECT_EQ(frame->width, 320u);
        EXPECT_EQ(frame->height, 240u);
        EXPECT_EQ(source_status(handle), (SourceStatus{SourceStatus::Running{320, 240}}));
        const auto& p = *frame->pixels;
        const std::size_t outside = (std::size_t{200} * 320 + 300) * 3;
        EXPECT_EQ(p[outside], 0);  // the black root behind the window
    }
}

TEST_F(DesktopCapture, OneWindowByItsTitle) {
    XTestWindow decoy(*display_, {.title = "Decoy", .x = 0, .y = 0, .width = 320, .height = 240, .rgb = 0x0000FF});
    XTestWindow target(*display_, {.title = "Capture Me", .x = 40, .y = 30, .width = 96, .height = 64, .rgb = 0x00FF00});
    SourceHandle handle = spawn(SourceKind::Screen{0, "Capture Me"});
    auto frame = frame_with(handle, 0, 0, 0, 0x00FF00);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 96u);
    EXPECT_EQ(frame->height, 64u);
    EXPECT_TRUE(solid(*frame, 0x00FF00));
}

TEST_F(DesktopCapture, NoWindowWithThatTitleIsFinal) {
    SourceHandle handle = spawn(SourceKind::Screen{std::nullopt, "Nobody Has This Title"});
    EXPECT_EQ(wait_status(handle, is_final), (SourceStatus{SourceStatus::Failed{"can't find window 'Nobody Has This Title'"}}));
}

TEST_F(DesktopCapture, TheWindowIsLookedUpAgainAtEveryAttempt) {
    auto first = std::make_unique<XTestWindow>(
        *display_, XTestWindow::Options{.title = "Viewer", .width = 64, .height = 48, .rgb = 0xFF0000});
    SourceHandle handle = spawn(SourceKind::Screen{std::nullopt, "Viewer"});
    auto red = frame_with(handle, 0, 5, 5, 0xFF0000);
    ASSERT_TRUE(red.has_value());
    // The window goes away and another one with the same title comes: the next attempt finds it.
    XTestWindow second(*display_, {.title = "Viewer", .x = 100, .y = 100, .width = 80, .height = 40, .rgb = 0x0000FF});
    first.reset();
    auto blue = frame_with(handle, red->seq, 5, 5, 0x0000FF);
    ASSERT_TRUE(blue.has_value());
    EXPECT_EQ(blue->width, 80u);
    EXPECT_EQ(blue->height, 40u);
}

TEST_F(DesktopCapture, PermissionDeniedIsRetriedForAWindowOnly) {
    // A tool that fails the way x11grab does on a minimised window, here with an error exit code.
    testing::ScratchDir dir;
    const fs::path tool = testing::write_file(dir / "ffmpeg", "#!/bin/sh\necho ':0: Permission denied' >&2\nexit 1\n");
    ::chmod(tool.c_str(), 0755);
    XTestWindow window(*display_, {.title = "Minimised"});

    // The first retry waits 2 s (longer on a slow machine), long enough to be seen by the poll.
    CaptureTiming held = fast_timing();
    held.retry_second = testing::scaled(1s);
    SourceHandle for_window = spawn(SourceKind::Screen{std::nullopt, "Minimised"}, tool, held);
    EXPECT_EQ(wait_status(for_window, is<SourceStatus::Reconnecting>),
              (SourceStatus{SourceStatus::Reconnecting{":0: Permission denied", 2}}));

    SourceHandle for_screen = spawn(SourceKind::Screen{}, tool);
    EXPECT_EQ(wait_status(for_screen, is_final), (SourceStatus{SourceStatus::Failed{":0: Permission denied"}}));
}

TEST(DesktopCaptureWithWindowManager, AMinimisedWindowIsWaitedForNotGivenUp) {
    XTestDisplay display(320, 240);
    display.start_window_manager();
    ::setenv("DISPLAY", display.name().c_str(), 1);
    XTestWindow window(display, {.title = "Player", .width = 64, .height = 48, .rgb = 0xFF00FF});
    SourceHandle handle = spawn(SourceKind::Screen{std::nullopt, "Player"});
    auto before = frame_with(handle, 0, 5, 5, 0xFF00FF);
    ASSERT_TRUE(before.has_value());

    // Minimised, x11grab cannot read the window ("Permission denied"): capture waits and retries.
    window.minimise();
    const SourceStatus waiting = wait_status(handle, is<SourceStatus::Reconnecting>);
    EXPECT_TRUE(is<SourceStatus::Reconnecting>(waiting)) << source_status_debug_text(waiting);
    RecordProperty("while_minimised", source_status_debug_text(waiting));
    std::this_thread::sleep_for(300ms);  // a few more attempts on the minimised window
    const SourceStatus still = source_status(handle);
    EXPECT_FALSE(is_final(still)) << source_status_debug_text(still);

    // Restored, frames come again.
    window.restore();
    auto after = frame_with(handle, before->seq, 5, 5, 0xFF00FF);
    ASSERT_TRUE(after.has_value());
    EXPECT_GT(after->seq, before->seq);
    stop_capture(handle);
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vistrel
