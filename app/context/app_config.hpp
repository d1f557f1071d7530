#pragma once

// The desktop program's constant configuration: identity, the one main window and the page's
// content security policy. Every value is built in; nothing here changes after start-up.

#include <string_view>

namespace vistrel::app {

inline constexpr std::string_view kProductName = "Velmora Vistrel";
inline constexpr std::string_view kAppVersion = "0.3.0";
inline constexpr std::string_view kAppIdentifier = "com.velmora.vistrel";
inline constexpr std::string_view kPackageName = "vistrel-desktop-app";
inline constexpr std::string_view kPackageDescription =
    "Velmora Vistrel: watches a camera, screen or video for the things you choose and acts when they "
    "show up, all on your PC.";

// The page's own origin and the media origin of the `vistrel` scheme (WebKitGTK cannot serve the
// plain-HTTP "vistrel.localhost" form, so the page reads the media origin from the bridge).
inline constexpr std::string_view kPageScheme = "vistrel-ui";
inline constexpr std::string_view kPageOrigin = "vistrel-ui://app";
inline constexpr std::string_view kPageUrl = "vistrel-ui://app/index.html";
inline constexpr std::string_view kMediaScheme = "vistrel";
inline constexpr std::string_view kMediaOrigin = "vistrel://localhost";

// The vendor's web site, the one place the page may open in the browser (the opener's open_url):
// the HTTPS address of its host, with no path and no trailing slash.
#ifdef VISTREL_VENDOR_SITE
inline constexpr std::string_view kVendorSite = VISTREL_VENDOR_SITE;
#else
inline constexpr std::string_view kVendorSite = "https://velmora.invalid";
#endif

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title = kProductName;
    int width = 1240;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool zoom_hotkeys = false;
};

inline constexpr WindowConfig kMainWindow{};

// The page's policy, sent as a response header with every page file. It is the product's policy
// with " blob:" added to media-src: WebKitGTK will not play <video> from a custom scheme, so the
// page fetches a clip and plays it as a blob.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost "
    "vistrel: http://vistrel.localhost data: blob:; media-src 'self' vistrel: http://vistrel.localhost blob:; "
    "connect-src 'self' ipc: http://ipc.localhost vistrel: http://vistrel.localhost";

}  // namespace vistrel::app
