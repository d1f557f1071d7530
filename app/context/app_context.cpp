/*
 * Builds the application context from the front-end assets, the built-in product constants and a
 * window icon drawn at compile time. create_app_context runs the given builder on a thread of its
 * own with an 8 MiB stack, waits for it and hands the result back. If the thread cannot start or
 * the builder throws, the process ends with exit code 101, so callers never see a failed build.
 * The version parser throws on bad text, which makes a malformed version constant a failure of the
 * build step.
 */
#include "app/context/app_context.hpp"

#include "platform/thread_guard.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace vistrel::app {

namespace {

constexpr int kIconSize = 32;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// A dark rounded tile with four light corner marks framing a white standing figure inside a green
// rectangle, and a small orange square at the upper right; a one-pixel transparent border.
constexpr Rgba icon_pixel(int x, int y) {
    constexpr Rgba clear{0, 0, 0, 0};
    constexpr Rgba tile{0x1c, 0x22, 0x2a, 0xff};
    constexpr Rgba mark{0xc8, 0xce, 0xd4, 0xff};
    constexpr Rgba green{0x3c, 0xc0, 0x6a, 0xff};
    constexpr Rgba white{0xff, 0xff, 0xff, 0xff};
    constexpr Rgba orange{0xff, 0x8c, 0x1a, 0xff};
    // Shapes are tested in order and the first match wins, so the border and the corners come
    // before anything drawn on the tile.
    if (x == 0 || y == 0 || x == kIconSize - 1 || y == kIconSize - 1) return clear;
    // Rounded corners of radius 4 inside the border.
    auto outside_corner = [](int dx, int dy) { return dx * dx + dy * dy > 16; };
    // The corner circle is centred on (5, 5). Pixel (1, 4) gives 16 + 1 = 17 > 16 and is cleared,
    // while (2, 3) gives 9 + 4 = 13 and stays. The other corners mirror this around 26, which is
    // 31 - 5.
    if (x < 5 && y < 5 && outside_corner(5 - x, 5 - y)) return clear;
    if (x > 26 && y < 5 && outside_corner(x - 26, 5 - y)) return clear;
    if (x < 5 && y > 26 && outside_corner(5 - x, y - 26)) return clear;
    if (x > 26 && y > 26 && outside_corner(x - 26, y - 26)) return clear;
    // Orange square, upper right.
    if (x >= 22 && x <= 25 && y >= 6 && y <= 9) return orange;
    // Corner marks (L shapes) at 5..9.
    const bool near_left = x >= 5 && x <= 9, near_right = x >= 22 && x <= 26;
    const bool near_top = y >= 5 && y <= 9, near_bottom = y >= 22 && y <= 26;
    const bool edge_x = x == 5 || x == 26, edge_y = y == 5 || y == 26;
    // A mark is the outer row and column of a 5 by 5 corner block: (5, 9) belongs to it, (6, 6)
    // does not. The upper right block is left out because the orange square sits there.
    if ((near_left || near_right) && (near_top || near_bottom) && (edge_x || edge_y) && !(near_right && near_top))
        return mark;
    // Green rectangle outline with a white figure inside.
    const bool in_rect = x >= 11 && x <= 20 && y >= 9 && y <= 24;
    if (in_rect && (x == 11 || x == 20 || y == 9 || y == 24)) return green;
    if (in_rect) {
        const int dx = x - 15, dy = y - 12;
        // Squared distance up to 2 covers the 3 by 3 block around (15, 12).
        const bool head = dx * dx + dy * dy <= 2 || (x == 16 && dy * dy <= 1);
        const bool body = (x == 15 || x == 16) && y >= 14 && y <= 22;
        const bool arms = y == 15 && x >= 13 && x <= 18;
        if (head || body || arms) return white;
    }
    return tile;
}

constexpr auto kIconRgba = [] {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> out{};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const Rgba p = icon_pixel(x, y);
            // Rows run from the top, four bytes a pixel: (1, 0) starts at byte 4 and (0, 1) at
            // byte 128.
            const auto at = static_cast<std::size_t>((y * kIconSize + x) * 4);
            out[at] = p.r;
            out[at + 1] = p.g;
            out[at + 2] = p.b;
            out[at + 3] = p.a;
        }
    }
    return out;
}();

}  // namespace

// Accepts exactly three plain numbers joined by dots and throws std::invalid_argument for anything
// else, so no partly filled version is returned.
SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // The bounds test comes first, so "1.4" is refused without reading past its end.
            if (pos >= text.size() || text[pos] != '.') throw std::invalid_argument("version: expected '.'");
            ++pos;
        }
        const char* begin = text.data() + pos;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(begin, end, *parts[i]);
        // from_chars takes no white space and no sign here, and reports a number beyond 64 bits
        // through ec, so all of these are refused.
        if (ec != std::errc{} || ptr == begin) throw std::invalid_argument("version: expected a number");
        // A lone "0" is one character and passes; "03" is two and does not.
        if (*begin == '0' && ptr - begin > 1) throw std::invalid_argument("version: leading zero");
        pos = static_cast<std::size_t>(ptr - text.data());
    }
    // For "0.3.0-beta" the loop stops at position 5 of 10, so the suffix is refused.
    if (pos != text.size()) throw std::invalid_argument("version: trailing text");
    return v;
}

WindowIcon default_window_icon() { return WindowIcon{kIconSize, kIconSize, kIconRgba}; }

AppContext build_app_context(FrontEndAssets assets) {
    AppContext context;
    context.assets = assets;
    context.package = PackageInfo{std::string(kProductName), parse_semver(kAppVersion), "", kPackageDescription,
                                  kPackageName};
    context.default_window_icon = default_window_icon();
    return context;
}

AppContext app_context_entry(FrontEndAssets assets) { return build_app_context(assets); }

AppContext create_app_context(FrontEndAssets assets, const ContextBuilder& builder) {
    // The thread writes these two locals by reference. They are read only after join, so they need
    // no lock and must not go out of scope before it.
    std::optional<AppContext> result;
    bool failed = false;
    auto thread = platform::NamedThread::start(
        platform::NamedThread::Options{"create-app-context", 8 * 1024 * 1024, {}},
        // Caught here rather than by the thread guard, whose log line would be a second line.
        [&] {
            try {
                result = builder(assets);
            } catch (...) {
                // The exception itself is dropped; the caller's thread just learns that the
                // builder failed and prints one fixed line.
                failed = true;
            }
        });
    if (!thread) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().message.c_str());
        std::fflush(stderr);
        // _Exit skips exit handlers and static destructors and need not flush streams, hence the
        // explicit flush before it.
        std::_Exit(101);
    }
    thread->join();
    if (failed || !result) {
        std::fputs("the generated application context failed during its creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*result);
}

}  // namespace vistrel::app
