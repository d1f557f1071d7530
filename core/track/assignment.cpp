/*
 * Finds the cheapest pairing of rows with columns by inserting one row at a time. Each insertion
 * grows a shortest-path search over reduced costs until it reaches a free column, then shifts
 * earlier rows along that path. The pairing and potentials carry over between insertions, while
 * the search buffers are reset for each.
 */
#include "track/assignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistrel {

void assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols, AssignScratch& s,
                     std::vector<Assignment>& out) {
    out.clear();
    if (rows == 0 || cols == 0 || cost.size() < rows * cols) return;

    const std::size_t n = rows > cols ? rows : cols;
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Rows and columns count from 1; index 0 is the search's virtual start.
    auto at = [&](std::size_t i, std::size_t j) -> double {
        if (i > rows || j > cols) return 0.0;
        const float c = cost[(i - 1) * cols + (j - 1)];
        return std::isfinite(c) ? static_cast<double>(c) : static_cast<double>(kNoMatchCost);
    };

    // `u` and `v` are the row and column potentials, `p[j]` is the row holding column j (0 when
    // free), and `way[j]` is the column visited before j. Reassigning them drops what an earlier
    // solve left in the scratch.
    s.u.assign(n + 1, 0.0);
    s.v.assign(n + 1, 0.0);
    s.p.assign(n + 1, 0);
    s.way.assign(n + 1, 0);
    s.minv.resize(n + 1);
    s.used.resize(n + 1);

    for (std::size_t i = 1; i <= n; ++i) {
        s.p[0] = i;
        std::size_t j0 = 0;
        bool reached = true;
        std::fill(s.minv.begin(), s.minv.end(), inf);
        std::fill(s.used.begin(), s.used.end(), char{0});
        do {
            s.used[j0] = 1;
            const std::size_t i0 = s.p[j0];
            double delta = inf;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (s.used[j] != 0) continue;
                const double cur = at(i0, j) - s.u[i0] - s.v[j];
                if (cur < s.minv[j]) {
                    s.minv[j] = cur;
                    s.way[j] = j0;
                }
                if (s.minv[j] < delta) {
                    delta = s.minv[j];
                    j1 = j;
                }
            }
            // Only extreme finite costs can overflow the potentials so that no column is reachable;
            // leave this row unassigned rather than search forever.
            if (j1 == 0) {
                reached = false;
                break;
            }
            // Shifting both potentials by delta keeps the pairs already made at reduced cost zero
            // and brings column j1 to zero as well.
            for (std::size_t j = 0; j <= n; ++j) {
                if (s.used[j] != 0) {
                    s.u[s.p[j]] += delta;
                    s.v[j] -= delta;
                } else {
                    s.minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (s.p[j0] != 0);
        // `p` changes only during augmentation for real columns, so earlier pairs survive a row
        // that is given up.
        if (!reached) continue;
        // Augment along the predecessor columns back to the start.
        while (j0 != 0) {
            const std::size_t j1 = s.way[j0];
            // Each column takes its predecessor's row, ending with the new row from column 0. For
            // rows {0.1, 0.2} and {0.15, 0.95}, row 2 takes column 1 and row 1 moves to column 2.
            s.p[j0] = s.p[j1];
            j0 = j1;
        }
    }

    for (std::size_t j = 1; j <= cols; ++j) {
        const std::size_t i = s.p[j];
        if (i == 0 || i > rows) continue;
        if (!std::isfinite(cost[(i - 1) * cols + (j - 1)])) continue;
        out.push_back({i - 1, j - 1});
    }
}

std::vector<Assignment> assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols) {
    AssignScratch scratch;
    std::vector<Assignment> out;
    assign_min_cost(cost, rows, cols, scratch, out);
    return out;
}

}  // namespace vistrel
