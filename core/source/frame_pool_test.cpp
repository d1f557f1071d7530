#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "source/frame_pool.hpp"

namespace vistrel::capture {
namespace {

TEST(FramePool, ABufferComesBackWhenItsLastHolderDropsIt) {
    auto pool = FramePool::create(2);
    auto buffer = pool->take(12);
    EXPECT_EQ(buffer->size(), 12u);
    EXPECT_EQ(*buffer, std::vector<std::uint8_t>(12, 0));  // a new buffer starts zeroed
    (*buffer)[0] = 7;
    const auto* address = buffer->data();
    auto shared = pool->share(std::move(buffer));
    auto copy = shared;
    shared.reset();
    // Still held by `copy`: the pool must not hand it out.
    auto other = pool->take(12);
    EXPECT_NE(other->data(), address);
    copy.reset();
    auto again = pool->take(12);
    EXPECT_EQ(again->data(), address);
    EXPECT_EQ((*again)[0], 7);  // reused as it was, not cleared
    EXPECT_EQ(pool->allocations(), 2u);
}

TEST(FramePool, KeepsAtMostItsLimitAndNeverABufferOfAnotherSize) {
    auto pool = FramePool::create(2);
    std::vector<std::shared_ptr<const FramePool::Buffer>> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool->share(pool->take(8)));
    EXPECT_EQ(pool->allocations(), 4u);
    held.clear();  // two are kept, two freed
    auto a = pool->take(8);
    auto b = pool->take(8);
    auto c = pool->take(8);
    EXPECT_EQ(pool->allocations(), 5u);

    // After a size change the spare buffers of the old size are not handed out.
    auto shared = pool->share(std::move(a));
    shared.reset();
    auto bigger = pool->take(16);
    EXPECT_EQ(bigger->size(), 16u);
    EXPECT_EQ(pool->allocations(), 6u);
}

TEST(FramePool, ReleasedSparesAreAllocatedAnew) {
    auto pool = FramePool::create(2);
    auto frame = pool->share(pool->take(4));
    frame.reset();
    pool->release_spares();
    auto fresh = pool->take(4);
    EXPECT_EQ(pool->allocations(), 2u);
    // Still a working pool: a buffer given back is kept again.
    auto shared = pool->share(std::move(fresh));
    shared.reset();
    (void)pool->take(4);
    EXPECT_EQ(pool->allocations(), 2u);
}

TEST(FramePool, FramesOutliveTheClosedPool) {
    auto pool = FramePool::create(2);
    auto frame = pool->share(pool->take(4));
    pool->close();
    pool.reset();
    EXPECT_EQ(frame->size(), 4u);
    frame.reset();  // freed, not returned (the sanitizers see a leak or a use after free otherwise)
}

TEST(FramePool, ConsumerOnAnotherThreadDropsWhileTheProducerRefills) {
    // Under ThreadSanitizer: the consumer's reads of a buffer happen before the producer's next
    // writes into it.
    auto pool = FramePool::create(3);
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const FramePool::Buffer> slot;
    bool finished = false;
    std::atomic<std::uint64_t> sum{0};
    std::thread consumer([&] {
        for (;;) {
            std::shared_ptr<const FramePool::Buffer> frame;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return slot || finished; });
                if (!slot) return;
                frame = std::move(slot);
            }
            std::uint64_t s = 0;
            for (const auto byte : *frame) s += byte;
            sum += s;
        }
    });
    for (int i = 1; i <= 500; ++i) {
        auto buffer = pool->take(1024);
        std::fill(buffer->begin(), buffer->end(), static_cast<std::uint8_t>(i % 2));
        auto frame = pool->share(std::move(buffer));
        {
            std::lock_guard lock(mutex);
            slot = std::move(frame);
        }
        changed.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_one();
    consumer.join();
    EXPECT_LE(pool->allocations(), 5u);
    EXPECT_LE(sum.load(), 250u * 1024u);
}

}  // namespace
}  // namespace vistrel::capture
