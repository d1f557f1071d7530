// The media scheme's file stream over a real file: the part asked for, in the reader's chunk size.

#include "app/shell/slice_stream.hpp"

#include "support/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

namespace vistrel::app {
namespace {

std::string read_all(GInputStream* stream, std::size_t chunk, std::size_t* reads) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
        EXPECT_EQ(error, nullptr);
        if (error != nullptr) g_error_free(error);
        if (n <= 0) return out;
        ++*reads;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

TEST(SliceStream, ReadsThePartInChunksThenEnds) {
    vistrel::testing::ScratchDir dir;
    std::string content;
    for (int i = 0; i < 100'000; ++i) content += static_cast<char>('a' + i % 26);
    const auto path = vistrel::testing::write_file(dir / "clip.mp4", content);
    struct Case {
        std::uint64_t offset, length;
        std::size_t chunk;
        std::string expected;
    } cases[] = {
        {0, content.size(), 8192, content},
        {26, 10, 8192, "abcdefghij"},
        {99'990, 1000, 4, content.substr(99'990)},  // beyond the end: the file's end
        {5, 0, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        GInputStream* stream = slice_input_stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC), c.offset, c.length);
        std::size_t reads = 0;
        EXPECT_EQ(read_all(stream, c.chunk, &reads), c.expected);
        EXPECT_LE(reads, c.expected.size() / c.chunk + 1);
        EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
        g_object_unref(stream);
    }
}

}  // namespace
}  // namespace vistrel::app
