#include "image/frame_image.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace vistrel {

namespace {

// libjpeg reports errors through error_exit, which must not return; the default one exits the
// process. Ours keeps the message and jumps back to encode_rows, which turns it into an error value.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings and trace lines would go to standard error, which the agent server keeps for its own lines.
void on_output_message(j_common_ptr /*cinfo*/) {}

// Compressed bytes go straight into a growing vector; nothing touches a file.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

void grow(j_compress_ptr cinfo, std::size_t new_size, std::size_t used) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    try {
        dest->out->resize(new_size);
    } catch (const std::bad_alloc&) {
        // No C++ object of ours is live between here and the jump target.
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
}

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    grow(cinfo, dest->out->capacity() > 0 ? dest->out->capacity() : 65536, 0);
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // libjpeg asks for more room only when the whole buffer is full.
    const std::size_t used = dest->out->size();
    grow(cinfo, used * 2, used);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Runs the encoder; false with `message` filled when libjpeg failed. Only trivially destructible
// objects live in this frame, so the jump out of libjpeg skips no destructor.
bool encode_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int quality,
                 std::vector<std::uint8_t>* out, char (&message)[JMSG_LENGTH_MAX]) {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    VectorDestination dest{};

    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error_exit;
    err.pub.output_message = on_output_message;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        for (std::size_t i = 0; i < JMSG_LENGTH_MAX; ++i) message[i] = err.message[i];
        return false;
    }
    jpeg_create_compress(&cinfo);

    dest.pub.init_destination = init_destination;
    dest.pub.empty_output_buffer = empty_output_buffer;
    dest.pub.term_destination = term_destination;
    dest.out = out;
    cinfo.dest = &dest.pub;

    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPLE*>(pixels + static_cast<std::size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const SourceFrame& frame, std::uint8_t quality) {
    if (!holds_rgb24(frame)) return std::unexpected(std::string("frame buffer is smaller than the frame"));
    const std::size_t have = frame.pixels ? frame.pixels->size() : 0;

    std::vector<std::uint8_t> out;
    out.reserve(65536);
    char message[JMSG_LENGTH_MAX] = {};
    // An empty frame has no buffer to point into; libjpeg refuses it before reading a row.
    static const std::uint8_t none = 0;
    const std::uint8_t* pixels = have > 0 ? frame.pixels->data() : &none;
    if (!encode_rows(pixels, frame.width, frame.height, quality, &out, message)) {
        return std::unexpected(std::string(message));
    }
    return out;
}

std::expected<RgbImage, std::string> frame_to_image(const SourceFrame& frame) {
    if (!holds_rgb24(frame)) return std::unexpected(std::string("frame buffer matches its dimensions"));
    const std::size_t needed = *rgb24_bytes(frame.width, frame.height);
    RgbImage image{frame.width, frame.height, {}};
    if (needed > 0) {
        const auto begin = frame.pixels->begin();
        image.pixels.assign(begin, begin + static_cast<std::ptrdiff_t>(needed));
    }
    return image;
}

}  // namespace vistrel
