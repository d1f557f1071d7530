/*
 * Replaces the global operator new and delete with malloc and free versions that add each request
 * to two process-wide atomic totals. The totals only grow, so a caller measures a loop by
 * subtracting readings taken before and after it.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_allocated_bytes{0};

}  // namespace

// The replacements pair malloc with free; GCC sees only the default new beside free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vistrel::bench {

std::uint64_t allocation_count() { return g_allocations.load(); }
std::uint64_t allocated_bytes() { return g_allocated_bytes.load(); }

}  // namespace vistrel::bench
