// The X adapters on a private Xvfb display: monitors, and windows with and without a window manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.hpp"
#include "devices/x_test_display.hpp"

namespace vistrel::devices {
namespace {

using testing::XTestDisplay;
using testing::XTestWindow;

// One display for the suite; the window-manager cases get one of their own.
class DesktopListing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<XTestDisplay>(1280, 720); }
    static void TearDownTestSuite() { display_.reset(); }
    static std::unique_ptr<XTestDisplay> display_;
};
std::unique_ptr<XTestDisplay> DesktopListing::display_;

std::vector<std::string> titles(const std::string& display) {
    auto windows = read_windows(display);
    EXPECT_TRUE(windows.has_value()) << windows.error();
    std::vector<std::string> out;
    if (windows) {
        for (const auto& w : *windows) out.push_back(w.title);
    }
    return tidy_window_titles(out);
}

TEST_F(DesktopListing, TheScreenIsOneMonitor) {
    auto monitors = read_monitors(display_->name());
    ASSERT_TRUE(monitors.has_value()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const MonitorDevice& m = monitors->front();
    EXPECT_EQ(m.index, 0u);
    EXPECT_EQ(m.name, "screen");  // Xvfb's one output
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.width, 1280u);
    EXPECT_EQ(m.height, 720u);
    // Xvfb names no primary output, and the list says so rather than inventing one.
    EXPECT_FALSE(m.primary);
}

TEST_F(DesktopListing, WithoutAWindowManagerTheMappedTitledChildrenOfTheRootCount) {
    XTestWindow beta(*display_, {.title = "Beta"});
    XTestWindow alpha(*display_, {.title = "alpha"});
    XTestWindow zeta(*display_, {.title = "Zeta"});
    XTestWindow twin(*display_, {.title = "Beta"});
    XTestWindow umlaut(*display_, {.title = "\xC3\x9C" "ber"});
    XTestWindow legacy(*display_, {.title = "caf\xE9", .title_kind = XTestWindow::Title::WmNameLatin1});
    XTestWindow both(*display_, {.title = "both", .title_kind = XTestWindow::Title::Both});
    XTestWindow hidden(*display_, {.title = "hidden", .map = false});
    XTestWindow untitled(*display_, {.title = "", .title_kind = XTestWindow::Title::Neither});

    EXPECT_EQ(titles(display_->name()),
              (std::vector<std::string>{"Beta", "Zeta", "alpha", "both", "caf\xC3\xA9", "\xC3\x9C" "ber"}));

    // The lookup capture uses: the first window with exactly that title.
    auto found = find_window(display_->name(), "Beta");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, beta.id());
    EXPECT_EQ(find_window(display_->name(), "hidden").value(), std::nullopt);
    EXPECT_EQ(find_window(display_->name(), "beta").value(), std::nullopt);

    // Unmapped windows leave the list.
    alpha.minimise();
    EXPECT_EQ(find_window(display_->name(), "alpha").value(), std::nullopt);
    alpha.restore();
    EXPECT_EQ(find_window(display_->name(), "alpha").value(), alpha.id());
}

TEST_F(DesktopListing, AWindowThatIsGoneIsSimplyNotListed) {
    {
        XTestWindow gone(*display_, {.title = "short-lived"});
        EXPECT_EQ(find_window(display_->name(), "short-lived").value(), gone.id());
    }
    // Its connection closed, the server destroyed it.
    EXPECT_EQ(find_window(display_->name(), "short-lived").value(), std::nullopt);
}

TEST_F(DesktopListing, ThePublicListsReadDisplayFromTheEnvironment) {
    XTestWindow window(*display_, {.title = "from the environment"});
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    const auto monitors = list_monitors();
    const auto windows = list_windows();
    ::unsetenv("DISPLAY");
    const auto no_monitors = list_monitors();
    const auto no_windows = list_windows();
    if (saved != nullptr) ::setenv("DISPLAY", previous.c_str(), 1);

    EXPECT_EQ(monitors.size(), 1u);
    EXPECT_EQ(windows, std::vector<std::string>{"from the environment"});
    EXPECT_TRUE(no_monitors.empty());
    EXPECT_TRUE(no_windows.empty());
}

TEST(DesktopListingErrors, ADisplayThatCannotBeOpenedIsAnError) {
    // A local socket that no server listens on.
    std::string name = ":65001";
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X65001"));
    auto monitors = read_monitors(name);
    ASSERT_FALSE(monitors.has_value());
    EXPECT_EQ(monitors.error(), "cannot connect to the X display :65001");
    auto windows = find_window(name, "x");
    ASSERT_FALSE(windows.has_value());
    EXPECT_EQ(windows.error(), "cannot connect to the X display :65001");
}

TEST(DesktopListingWithWindowManager, TheClientListCountsAndMinimisedWindowsStay) {
    XTestDisplay display(1024, 768);
    display.start_window_manager();
    XTestWindow editor(display, {.title = "Editor"});
    XTestWindow legacy(display, {.title = "Legacy \xE9", .title_kind = XTestWindow::Title::WmNameLatin1});
    XTestWindow twin(display, {.title = "Editor"});
    XTestWindow untitled(display, {.title = "", .title_kind = XTestWindow::Title::Neither});

    // The manager's frames are children of the root; only its client list names our windows.
    EXPECT_EQ(titles(display.name()), (std::vector<std::string>{"Editor", "Legacy \xC3\xA9"}));
    EXPECT_EQ(find_window(display.name(), "Editor").value(), editor.id());

    // A minimised window is still a window the user can pick (and restore).
    editor.minimise();
    EXPECT_EQ(find_window(display.name(), "Editor").value(), editor.id());
    EXPECT_EQ(titles(display.name()), (std::vector<std::string>{"Editor", "Legacy \xC3\xA9"}));

    auto monitors = read_monitors(display.name());
    ASSERT_TRUE(monitors.has_value());
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().width, 1024u);
    EXPECT_EQ(monitors->front().height, 768u);
}

}  // namespace
}  // namespace vistrel::devices
