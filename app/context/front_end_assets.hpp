#pragma once

// The embedded web front end: each file of the page stored as one Brotli stream, keyed by its
// absolute path inside the front end ("/index.html"). The table is constant data generated at
// build time (embed_assets.py); nothing here owns memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vistrel::app {

struct EmbeddedAsset {
    std::string_view path;                   // "/index.html", "/assets/index-<hash>.js"
    std::span<const std::uint8_t> brotli;    // the stored stream, no framing
};

struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct FrontEndAssets {
    // Sorted by path.
    std::span<const EmbeddedAsset> assets;
    // Content-security-policy hash sources for every page ('sha256-…' of the script file).
    std::span<const std::string_view> global_hashes;
    // Hash sources of each page's inline scripts.
    std::span<const PageHashes> page_hashes;

    // The unpacked bytes of the entry whose key is exactly `path`; nothing for any other path or
    // for a stream that does not decompress. Decompressed afresh on every call, 4096 bytes of the
    // stored stream at a time, so concurrent calls share nothing.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // The global hashes followed by the inline-script hashes of that page.
    [[nodiscard]] std::vector<std::string_view> csp_hashes(std::string_view page) const;
};

// The table compiled into this program: the page from app/ui when it is built, else a small
// placeholder page of the shell's own.
[[nodiscard]] FrontEndAssets embedded_front_end();

// Unpacks one Brotli stream; nothing when it is damaged or truncated.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The media type of a front-end file by its extension ("text/html", "text/javascript", ...).
[[nodiscard]] std::string_view asset_mime_type(std::string_view path);

}  // namespace vistrel::app
