/*
 * Serves the embedded front end from its constant table. A lookup finds the entry by binary search
 * and unpacks its Brotli stream into a new buffer, so a missing key and a damaged stream both come
 * back as nothing. The hash list and the media type are worked out separately and never touch the
 * stored streams.
 */
#include "app/context/front_end_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace vistrel::app {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
    constexpr std::size_t kChunk = 4096;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // An empty stream gives a take of 0; the decoder then asks for input, the loop ends and
        // the result is nothing.
        const std::size_t take = std::min(kChunk, stream.size() - offset);
        std::size_t available_in = take;
        const std::uint8_t* next_in = stream.data() + offset;
        // One block of input can expand to many buffers of output, so the output is drained before
        // more input is offered.
        do {
            std::uint8_t buffer[kChunk];
            std::size_t available_out = kChunk;
            std::uint8_t* next_out = buffer;
            result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
            out.insert(out.end(), buffer, buffer + (kChunk - available_out));
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Bytes the decoder left unread are not counted, which is how trailing data is noticed
        // below.
        offset += take - available_in;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= stream.size()) break;
    }
    BrotliDecoderDestroyInstance(state);
    // Bytes after the end of the stream count as damage, as does a stream that stops early.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || offset != stream.size()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> FrontEndAssets::get(std::string_view path) const {
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // The search yields the first key not less than `path`, which may be a different key.
    if (it == assets.end() || it->path != path) return std::nullopt;
    return brotli_decode(it->brotli);
}

std::vector<std::string_view> FrontEndAssets::csp_hashes(std::string_view page) const {
    std::vector<std::string_view> out(global_hashes.begin(), global_hashes.end());
    for (const auto& entry : page_hashes) {
        if (entry.page == page) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
    }
    return out;
}

std::string_view asset_mime_type(std::string_view path) {
    // The comparison is case-sensitive: "/A.HTML" falls through to the default type.
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace vistrel::app
