#pragma once

// Pixel buffers of the capture thread, recycled: a frame's buffer comes back here when the last copy
// of the frame is dropped, and the next frame is read straight into it. So each frame costs one copy
// (from the pipe into its buffer) and, once the pool is warm, no allocation of frame size.
//
// The hand-back runs under the pool's lock on whichever thread drops the last copy, so the consumer's
// last reads of a buffer happen before the capture thread writes into it again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vistrel::capture {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    using Buffer = std::vector<std::uint8_t>;

    // A pool that keeps at most `keep` spare buffers.
    [[nodiscard]] static std::shared_ptr<FramePool> create(std::size_t keep);

    // A buffer of exactly `size` bytes: a spare one of that size (its old contents still in it), else
    // a new zeroed one. Throws std::bad_alloc when memory runs out.
    [[nodiscard]] std::unique_ptr<Buffer> take(std::size_t size);

    // Shares a filled buffer read-only; it returns to the pool when the last holder drops it.
    [[nodiscard]] std::shared_ptr<const Buffer> share(std::unique_ptr<Buffer> buffer);

    // Frees the spare buffers (between two attempts of the tool, which may be far apart).
    void release_spares();

    // Frees the spare buffers; buffers handed back later are freed too. For the end of capture,
    // while frames may still be held elsewhere.
    void close();

    // How many buffers take() had to allocate so far.
    [[nodiscard]] std::uint64_t allocations() const;

private:
    explicit FramePool(std::size_t keep) : keep_(keep) {}
    void give_back(Buffer* buffer) noexcept;

    struct Return {
        std::shared_ptr<FramePool> pool;
        Buffer* buffer;
        void operator()(const Buffer*) const noexcept { pool->give_back(buffer); }
    };

    const std::size_t keep_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::unique_ptr<Buffer>> spare_;
    bool closed_ = false;
    std::uint64_t allocations_ = 0;
};

}  // namespace vistrel::capture
