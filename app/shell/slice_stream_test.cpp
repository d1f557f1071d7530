// The media scheme's file stream over a real file: the part asked for, in the reader's chunk size.

#include "app/shell/slice_stream.hpp"

#include "app/shell/delivery_model.hpp"
#include "support/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A page that never answers a fence (a hung web process) must not stall the streams for ever: each
// fence counts as passed once its patience is over, so every byte still arrives, in order, while
// what is handed over between two such fences stays within the window.
TEST(SliceStream, AFenceNeverAnsweredStallsNoStream) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "GLib worker threads are not instrumented";
#endif
    vistrel::testing::ScratchDir dir;
    std::string content;
    for (int i = 0; i < (1 << 20); ++i) content += static_cast<char>('a' + (i * 5) % 26);
    const auto path = vistrel::testing::write_file(dir / "clip.mp4", content);
    constexpr std::size_t kWindow = 64 << 10;
    std::vector<std::function<void()>> unanswered;
    auto window = std::make_shared<DeliveryWindow>(
        kWindow, [&](std::function<void()> passed) { unanswered.push_back(std::move(passed)); },
        std::chrono::milliseconds(5));
    GInputStream* stream = slice_input_stream(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, content.size(), window);
    struct Reader {
        std::array<char, 8192> buffer{};
        std::string got;
        bool done = false;
        std::size_t peak_unconfirmed = 0;
        DeliveryWindow* window = nullptr;

        void next(GInputStream* from) {
            g_input_stream_read_async(from, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr, &Reader::on_read,
                                      this);
        }
        static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
            auto& r = *static_cast<Reader*>(data);
            const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            r.peak_unconfirmed = std::max(r.peak_unconfirmed, r.window->unconfirmed());
            if (n <= 0) {
                r.done = true;
                return;
            }
            r.got.append(r.buffer.data(), static_cast<std::size_t>(n));
            r.next(G_INPUT_STREAM(source));
        }
    } reader;
    reader.window = window.get();
    reader.next(stream);
    // Only a stall ends at this limit: the stream itself needs a few hundred fences at most.
    // A stalled stream leaves the loop nothing to do: the waker lets it see the time.
    const guint waker = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 give_up = g_get_monotonic_time() + 120 * G_TIME_SPAN_SECOND;
    while (!reader.done && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(waker);
    EXPECT_TRUE(reader.done) << "stalled after " << reader.got.size() << " bytes";
    EXPECT_EQ(reader.got.size(), content.size());
    EXPECT_TRUE(reader.got == content) << "bytes out of order";
    EXPECT_LE(reader.peak_unconfirmed, kWindow + 8192);
    EXPECT_FALSE(unanswered.empty());
    // Late answers of fences already out of patience confirm nothing twice.
    const std::size_t before = window->unconfirmed();
    for (auto& passed : unanswered) passed();
    EXPECT_LE(window->unconfirmed(), before);
    g_object_unref(stream);
}

}  // namespace
}  // namespace vistrel::app
