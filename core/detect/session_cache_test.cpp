#include "detect/session_cache.hpp"

#include "detect/detector.hpp"
#include "detect/test_frames.hpp"
#include "embed/embedder.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::make_frame;
using testing::Rect;

// ONNX Runtime is not built for ThreadSanitizer: its own pool threads hand buffers to and from the
// calling thread through synchronisation the sanitizer cannot see. Under it, sessions run on their
// callers' threads alone, which still has several threads running one session at once.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRuntimePool = false;
#else
constexpr bool kRuntimePool = true;
#endif

std::uint32_t pool(std::uint32_t threads) { return kRuntimePool ? threads : 1; }

Detector load(SessionCache& cache, Model model = Model::Standard, std::uint32_t size = 0, std::uint32_t threads = 2) {
    threads = pool(threads);
    auto detector = create_detector(fixture_dir(), model, Processor::Cpu, size, threads, &cache);
    if (!detector) throw std::runtime_error(detector.error().text());
    return std::move(*detector);
}

TEST(SessionCache, UsersOfOneModelFileShareOneSession) {
    SessionCache cache;
    Detector first = load(cache, Model::Standard, 320, 8);
    // Another input size and thread count: still the same file, so the same session.
    Detector second = load(cache, Model::Standard, 640, 4);
    EXPECT_EQ(cache.loads(), 1U);
    EXPECT_EQ(first.session.session.get(), second.session.session.get());
    EXPECT_EQ(second.session.processor, "cpu");
    EXPECT_EQ(second.size, 640U);
    EXPECT_NE(first.input.data(), second.input.data());

    Detector other_model = load(cache, Model::Extended);
    auto embedder = load_embedder(fixture_dir(), Processor::Cpu, pool(2), &cache);
    ASSERT_TRUE(embedder) << embedder.error().text();
    auto second_embedder = load_embedder(fixture_dir(), Processor::Cpu, pool(2), &cache);
    ASSERT_TRUE(second_embedder) << second_embedder.error().text();
    EXPECT_EQ(cache.loads(), 3U);
    EXPECT_NE(other_model.session.session.get(), first.session.session.get());
    EXPECT_EQ(embedder->session.session.get(), second_embedder->session.session.get());

    // Without a cache every detector loads its own.
    auto alone = create_detector(fixture_dir(), Model::Standard, Processor::Cpu, 0, pool(2));
    ASSERT_TRUE(alone) << alone.error().text();
    EXPECT_NE(alone->session.session.get(), first.session.session.get());
    EXPECT_EQ(cache.loads(), 3U);
}

TEST(SessionCache, ASessionLivesOnlyWhileSomeoneHoldsIt) {
    SessionCache cache;
    {
        Detector first = load(cache);
        Detector second = load(cache);
    }
    EXPECT_EQ(cache.loads(), 1U);
    Detector again = load(cache);
    EXPECT_EQ(cache.loads(), 2U);
    EXPECT_EQ(again.session.session.use_count(), 1);
}

TEST(SessionCache, AFailedLoadIsNotKept) {
    SessionCache cache;
    const auto broken = fixture_dir() / "broken" / "not_a_model";
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto detector = create_detector(broken, Model::Standard, Processor::Cpu, 0, 1, &cache);
        ASSERT_FALSE(detector);
        EXPECT_EQ(detector.error().message, "loading " + (broken / "detector_coco_s.onnx").string());
    }
    auto missing = create_detector(fixture_dir() / "no such folder", Model::Standard, Processor::Cpu, 0, 1, &cache);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("model not installed: ", 0), 0U);
    EXPECT_EQ(cache.loads(), 0U);
    // The working folder's file is a different key and loads.
    Detector working = load(cache);
    EXPECT_EQ(cache.loads(), 1U);
}

// Sources start together (the app's autostart): they wait for one load instead of each building
// its own.
TEST(SessionCache, SimultaneousStartsLoadOnce) {
    SessionCache cache;
    constexpr int kStarts = 6;
    std::vector<std::optional<Detector>> detectors(kStarts);
    std::barrier go(kStarts);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            detectors[static_cast<std::size_t>(i)] = load(cache, Model::Standard, 320);
        });
    }
    threads.clear();
    EXPECT_EQ(cache.loads(), 1U);
    for (const auto& detector : detectors) {
        ASSERT_TRUE(detector.has_value());
        EXPECT_EQ(detector->session.session.get(), detectors[0]->session.session.get());
    }
}

// Each source runs its own frames through the shared session at the same time as the others: every
// answer must be its own frame's.
TEST(SessionCache, ConcurrentRunsOfASharedSessionAnswerTheirOwnFrames) {
    SessionCache cache;
    constexpr int kSources = 4;
    constexpr int kRuns = 25;
    std::vector<Detector> detectors;
    std::vector<SourceFrame> frames;
    for (int i = 0; i < kSources; ++i) {
        detectors.push_back(load(cache, Model::Standard, 320));
        // A red box a different quarter of the width to the right for each source.
        frames.push_back(make_frame(640, 480, {Rect{static_cast<std::uint32_t>(i) * 128, 120, 128, 240, testing::kRed}}));
    }
    ASSERT_EQ(cache.loads(), 1U);
    std::atomic<int> wrong{0};
    std::barrier go(kSources);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kSources; ++i) {
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                const float x1 = static_cast<float>(i) * 0.2F;
                for (int run = 0; run < kRuns; ++run) {
                    auto found = run_detector(detectors[static_cast<std::size_t>(i)], frames[static_cast<std::size_t>(i)], 0.1F);
                    if (!found || found->size() != 1 || std::abs((*found)[0].bbox[0] - x1) > 0.01F ||
                        std::abs((*found)[0].bbox[2] - (x1 + 0.2F)) > 0.01F) {
                        wrong.fetch_add(1);
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vistrel
