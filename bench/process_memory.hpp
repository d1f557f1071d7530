#pragma once

// This process's memory as the kernel counts it, for the benchmarks' memory figures.

#include <cstdlib>
#include <fstream>
#include <string>

namespace vistrel::bench {

// A "/proc/self/status" figure in KiB ("VmRSS:" now, "VmHWM:" the peak); 0 when it is not there.
inline long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace vistrel::bench
