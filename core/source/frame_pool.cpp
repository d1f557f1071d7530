#include "source/frame_pool.hpp"

#include <utility>

namespace vistrel::capture {

std::shared_ptr<FramePool> FramePool::create(std::size_t keep) {
    std::shared_ptr<FramePool> pool(new FramePool(keep));
    pool->spare_.reserve(keep);
    return pool;
}

std::unique_ptr<FramePool::Buffer> FramePool::take(std::size_t size) {
    std::vector<std::unique_ptr<Buffer>> wrong_size;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        while (!spare_.empty()) {
            std::unique_ptr<Buffer> buffer = std::move(spare_.back());
            spare_.pop_back();
            if (buffer->size() == size) return buffer;
            wrong_size.push_back(std::move(buffer));
        }
        ++allocations_;
    }
    return std::make_unique<Buffer>(size);
}

std::shared_ptr<const FramePool::Buffer> FramePool::share(std::unique_ptr<Buffer> buffer) {
    auto self = shared_from_this();
    Buffer* raw = buffer.release();
    // Should the control block fail to allocate, the constructor hands `raw` to the deleter, which
    // takes it back: nothing leaks.
    return std::shared_ptr<const Buffer>(raw, Return{std::move(self), raw});
}

void FramePool::give_back(Buffer* buffer) noexcept {
    std::unique_ptr<Buffer> owned(buffer);  // declared first: a buffer not kept is freed after unlocking
    std::lock_guard lock(mutex_);
    if (closed_ || spare_.size() >= keep_) return;
    spare_.push_back(std::move(owned));  // within the capacity reserved at creation: cannot throw
}

void FramePool::release_spares() {
    std::vector<std::unique_ptr<Buffer>> spare;
    {
        std::lock_guard lock(mutex_);
        for (auto& buffer : spare_) spare.push_back(std::move(buffer));
        spare_.clear();  // keeps its capacity, so give_back still cannot throw
    }
}

void FramePool::close() {
    std::vector<std::unique_ptr<Buffer>> spare;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        spare.swap(spare_);
    }
}

std::uint64_t FramePool::allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

}  // namespace vistrel::capture
