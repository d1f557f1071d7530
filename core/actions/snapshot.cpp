/*
 * Draws an event's tracks and box onto a picture converted from its frame and stores that as a
 * JPEG named after the event's time, rule, label and id. Saving follows a fixed order: annotate,
 * work out the path, create the folder, encode, then swap the finished file into place. A step
 * that fails ends the save with its error text, so the target name is touched only once encoding
 * has succeeded.
 */
#include "actions/snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/utf8.hpp"

namespace vistrel {

namespace {

constexpr std::size_t kNamePartBytes = 40;
constexpr std::uint8_t kSnapshotQuality = 85;

// True where a cut before `pos` splits no UTF-8 character: at the end of the text, or at a byte
// that is not a continuation byte (10xxxxxx). In "ü" (C3 BC), position 1 gives false.
bool starts_character(std::string_view text, std::size_t pos) {
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0U) != 0x80U;
}

std::string name_part(std::string_view text) {
    std::string part;
    file_name_part(text, part);
    // The part holds only ASCII by now, so cutting at a byte count cannot split a character.
    if (part.size() > kNamePartBytes) part.resize(kNamePartBytes);
    if (part.empty()) part = "x";
    return part;
}

// round(v · size) half away from zero in f32, clamped into the range of pixel indices first so the
// conversion is always defined.
std::int64_t edge(float v, std::uint32_t size) {
    const float scaled = std::round(v * static_cast<float>(size));
    // Positions outside the image stay outside: at size 640, v = 2.0 gives 1280 and is held at
    // 641, v = -0.5 gives -320 and is held at -1.
    return static_cast<std::int64_t>(std::clamp(scaled, -1.0F, static_cast<float>(size) + 1.0F));
}

}  // namespace

void file_name_part(std::string_view text, std::string& out) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80U) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            out += keep ? c : '_';
            ++pos;
        } else {
            out += '_';
            pos += platform::decode_utf8(text, pos).size;
        }
    }
}

void draw_box(RgbImage& image, const Box& box, Rgb colour, std::uint32_t thickness) {
    if (thickness == 0 || image.width == 0 || image.height == 0) return;
    // NaN would pass through round and clamp unchanged, and converting it to an integer is
    // undefined, so such a box is dropped first.
    if (!std::all_of(box.begin(), box.end(), [](float v) { return std::isfinite(v); })) return;
    const std::int64_t w = image.width;
    const std::int64_t h = image.height;
    const std::int64_t left = std::max<std::int64_t>(edge(box[0], image.width), 0);
    const std::int64_t top = std::max<std::int64_t>(edge(box[1], image.height), 0);
    // Right and bottom are inclusive pixel indices: at width 640, 1.0 gives 640 and becomes 639. A
    // box wholly to the right ends up with left above right and draws nothing.
    const std::int64_t right = std::min(edge(box[2], image.width), w - 1);
    const std::int64_t bottom = std::min(edge(box[3], image.height), h - 1);
    if (left >= right || top >= bottom) return;
    const std::int64_t t = thickness;
    auto paint_row = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        auto* row = image.pixels.data() + static_cast<std::size_t>(y * w) * 3;
        for (std::int64_t x = x0; x <= x1; ++x) {
            std::copy(colour.begin(), colour.end(), row + static_cast<std::size_t>(x) * 3);
        }
    };
    for (std::int64_t y = top; y <= bottom; ++y) {
        // With top 10, bottom 20 and thickness 2, rows 10, 11, 19 and 20 are painted across, rows
        // 12 to 18 only at their sides.
        if (y - top < t || bottom - y < t) {
            paint_row(y, left, right);
        } else {
            // Each side strip stops at the opposite edge, so a box narrower than the thickness is
            // filled and nothing outside it is painted.
            paint_row(y, left, std::min(left + t - 1, right));
            paint_row(y, std::max(right - t + 1, left), right);
        }
    }
}

std::filesystem::path snapshot_path(const std::filesystem::path& storage_dir, const EventInfo& event) {
    const std::string_view time = event.time;
    std::string date = "undated";
    if (time.size() >= 10 && starts_character(time, 10)) date = std::string(time.substr(0, 10));
    std::string clock = "000000";
    // For "2024-05-01T12:34:56", bytes 11 to 18 give "123456". The date is decided separately, so
    // a time too short for a clock can still have one.
    if (time.size() >= 19 && starts_character(time, 11) && starts_character(time, 19)) {
        clock.clear();
        for (const char c : time.substr(11, 8)) {
            if (c != ':') clock += c;
        }
    }
    const std::string file =
        clock + "_" + name_part(event.rule) + "_" + name_part(event.label) + "_" + std::to_string(event.event_id) + ".jpg";
    return storage_dir / "snapshots" / date / file;
}

std::expected<RgbImage, std::string> annotate_frame(const EventInfo& event) {
    if (!event.frame) return std::unexpected("no frame");
    auto image = frame_to_image(*event.frame);
    if (!image) return std::unexpected(image.error());
    for (const Track& track : event.tracks) {
        const bool is_event_track = event.track_id && track.id == *event.track_id;
        draw_box(*image, track.box, is_event_track ? kEventColour : kTrackColour, is_event_track ? 4U : 2U);
    }
    if (!event.track_id && event.bbox) draw_box(*image, *event.bbox, kEventColour, 4);
    return image;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // A new file under a name nobody can guess: whatever is planted beside the target (a link, a
    // hard link to someone's file) is never opened. mkostemp creates it 0600: evidence and the chime
    // are the user's alone, whatever the storage folder's own mode.
    std::string temp = path.native() + ".tmp-XXXXXX";
    // mkostemp replaces the X's in `temp` itself, so the rename and the unlink below use the real
    // name.
    platform::Fd fd(::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(platform::os_error(errno).message);
    auto written = platform::write_all(fd.get(), bytes);
    fd.reset();
    // The rename waits for a complete write, and its error is captured before unlink can change
    // errno.
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(platform::os_error(errno));
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(written.error().message);
    }
    return {};
}

std::expected<std::filesystem::path, std::string> save_snapshot(const std::filesystem::path& storage_dir,
                                                                const EventInfo& event) {
    auto image = annotate_frame(event);
    if (!image) return std::unexpected(image.error());
    const auto path = snapshot_path(storage_dir, event);
    if (auto made = platform::ensure_private_dir(path.parent_path()); !made) {
        return std::unexpected(made.error().message);
    }

    SourceFrame annotated;
    annotated.width = image->width;
    annotated.height = image->height;
    annotated.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(image->pixels));
    auto jpeg = encode_jpeg(annotated, kSnapshotQuality);
    if (!jpeg) return std::unexpected(jpeg.error());
    auto written = replace_file(path, {reinterpret_cast<const char*>(jpeg->data()), jpeg->size()});
    if (!written) return std::unexpected(written.error());
    return path;
}

}  // namespace vistrel
