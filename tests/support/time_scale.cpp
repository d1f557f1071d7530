/*
 * Turns core count and load into one factor from 1 to 10.
 */
#include "support/time_scale.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vistrel::testing {

double time_scale() {
    // hardware_concurrency may answer 0, which must not become a divisor.
    const double cores = std::max(1U, std::thread::hardware_concurrency());
    double load = 0.0;
    if (::getloadavg(&load, 1) != 1) load = 0.0;
    // Two cores at load 6 give 2 * 3 = 6.
    const double scale = std::max(1.0, 4.0 / cores) * std::max(1.0, load / cores);
    return std::min(scale, 10.0);
}

}  // namespace vistrel::testing
