/*
 * Renders an event as one JSON object and provides the base64 encoder used to embed a snapshot in
 * it. A single ObjectWriter appends to one string, so the order of the calls is the order of the
 * keys. Both paths are turned into text by display, while read_whole loads the snapshot's bytes
 * only when embedding is asked for.
 */
#include "actions/event_payload.hpp"

#include <fstream>
#include <iterator>

#include "json/write.hpp"

namespace vistrel {

namespace {

// An empty file gives an empty string, not nullopt, so its snapshotBase64 key is still written,
// with an empty value.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::string> display(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    return path->string();
}

}  // namespace

void base64_encode(std::span<const unsigned char> bytes, std::string& out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for each started group of three bytes: 7 bytes need (7 + 2) / 3 * 4 = 12.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned{bytes[i]} << 16U) | (unsigned{bytes[i + 1]} << 8U) | unsigned{bytes[i + 2]};
        out += kAlphabet[(v >> 18U) & 63U];
        out += kAlphabet[(v >> 12U) & 63U];
        out += kAlphabet[(v >> 6U) & 63U];
        out += kAlphabet[v & 63U];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // Missing bytes count as zero bits. A lone "f" (0x66) gives the six-bit values 25 and 32, so
    // "Zg", and two '=' fill the group.
    unsigned v = unsigned{bytes[i]} << 16U;
    if (rest == 2) v |= unsigned{bytes[i + 1]} << 8U;
    out += kAlphabet[(v >> 18U) & 63U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += rest == 2 ? kAlphabet[(v >> 6U) & 63U] : '=';
    out += '=';
}

std::string build_event_payload(const EventInfo& event, const std::optional<std::filesystem::path>& snapshot,
                                bool with_base64, const std::optional<std::filesystem::path>& clip) {
    std::string out;
    out.reserve(512);
    json::ObjectWriter w(out);
    w.write_field_i64("eventId", event.event_id);
    w.write_field_str("time", event.time);
    w.write_field_str("source", event.source);
    w.write_field_i64("sourceId", event.source_id);
    w.write_field_str("rule", event.rule);
    w.write_field_i64("ruleId", event.rule_id);
    w.write_field_str("kind", event.kind);
    w.write_field_str("label", event.label);
    w.write_field_f32("score", event.score);
    w.write_field_u32("count", event.count);
    w.write_field_opt_u32("trackId", event.track_id);
    w.write_field_opt_box("bbox", event.bbox);
    w.write_field_opt_str("direction", event.direction);
    w.write_field_opt_str("snapshot", display(snapshot));
    if (with_base64 && snapshot) {
        if (auto bytes = read_whole(*snapshot)) {
            std::string encoded;
            base64_encode({reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()}, encoded);
            w.write_field_str("snapshotBase64", encoded);
        }
    }
    w.write_field_opt_str("clip", display(clip));
    w.finish();
    return out;
}

}  // namespace vistrel
