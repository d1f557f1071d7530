// The media scheme's file stream over a real file: the part asked for, in the reader's chunk size.

#include "app/shell/slice_stream.hpp"

#include "app/shell/delivery_model.hpp"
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

// Three answers read at once by a reader that queues every chunk for a slower consumer, as WebKit
// does for the web process: within a window, what is queued never exceeds the window and one chunk
// per stream, whatever the consumer's pace, and every byte still arrives, in order.
TEST(SliceStream, AWindowBoundsWhatWaitsForTheConsumer) {
#if defined(__SANITIZE_THREAD__)
    // The reads run on GLib's worker threads, which hand each chunk back through GLib's own futex
    // locks: ThreadSanitizer, which GLib is not built for, cannot see that hand-over.
    GTEST_SKIP() << "GLib worker threads are not instrumented";
#endif
    vistrel::testing::ScratchDir dir;
    std::string content;
    for (int i = 0; i < (3 << 20); ++i) content += static_cast<char>('a' + (i * 7) % 26);
    const auto path = vistrel::testing::write_file(dir / "clip.mp4", content);
    constexpr std::size_t kWindow = 256 << 10;
    struct Case {
        std::size_t drain_per_tick;
        std::uint64_t offset, length;
    } cases[] = {
        {8192, 0, 1 << 20},          // a consumer much slower than the disk
        {1 << 20, 0, content.size()},  // one that keeps up
        {64 << 10, 5, 100'000},      // a range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drain_per_tick);
        testing::DeliveryModel model(c.drain_per_tick);
        auto window = std::make_shared<DeliveryWindow>(kWindow, model.fence());
        std::vector<GInputStream*> streams;
        for (int i = 0; i < 3; ++i) {
            streams.push_back(slice_input_stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC), c.offset, c.length, window));
        }
        const auto delivered = model.run(streams);
        for (const auto& d : delivered) EXPECT_EQ(d, content.substr(c.offset, c.length));
        EXPECT_LE(model.peak_queued(), kWindow + 3 * 8192);
        EXPECT_LT(window->unconfirmed(), kWindow / 4 + 3 * 8192);
        for (GInputStream* s : streams) g_object_unref(s);
    }
}

}  // namespace
}  // namespace vistrel::app
