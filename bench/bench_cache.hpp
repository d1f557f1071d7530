#pragma once

// Where benchmarks keep what they build once and reuse between runs (a 1,000,000-event store, a
// large image): VISTREL_BENCH_CACHE when set, else the build tree's bench-cache folder, which the
// program's target names as VISTREL_BENCH_CACHE_DEFAULT.

#include <cstdlib>
#include <filesystem>

namespace vistrel::bench {

inline std::filesystem::path cache_dir() {
    if (const char* env = std::getenv("VISTREL_BENCH_CACHE"); env != nullptr && *env != '\0') return env;
    return VISTREL_BENCH_CACHE_DEFAULT;
}

}  // namespace vistrel::bench
