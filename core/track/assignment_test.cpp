#include "track/assignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace vistrel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lowest total over every assignment of min(rows, cols) pairs, cells that are not finite excluded
// (such a cell may still be "used" by the enumeration; it then contributes nothing and the pair is
// not counted, which is what the solver's no-match promises). Returns the best (pairs, cost) found
// lexicographically: as many finite pairs as possible, then the lowest sum.
struct Best {
    std::size_t pairs = 0;
    double sum = 0.0;
};

Best brute_force(const std::vector<float>& cost, std::size_t rows, std::size_t cols) {
    Best best{0, std::numeric_limits<double>::infinity()};
    auto consider = [&](std::size_t pairs, double sum) {
        if (pairs > best.pairs || (pairs == best.pairs && sum < best.sum)) best = {pairs, sum};
    };
    if (rows <= cols) {
        std::vector<std::size_t> perm(cols);
        std::iota(perm.begin(), perm.end(), 0);
        do {
            std::size_t pairs = 0;
            double sum = 0.0;
            for (std::size_t i = 0; i < rows; ++i) {
                const float c = cost[i * cols + perm[i]];
                if (std::isfinite(c)) {
                    ++pairs;
                    sum += static_cast<double>(c);
                }
            }
            consider(pairs, sum);
        } while (std::next_permutation(perm.begin(), perm.end()));
    } else {
        std::vector<std::size_t> perm(rows);
        std::iota(perm.begin(), perm.end(), 0);
        do {
            std::size_t pairs = 0;
            double sum = 0.0;
            for (std::size_t j = 0; j < cols; ++j) {
                const float c = cost[perm[j] * cols + j];
                if (std::isfinite(c)) {
                    ++pairs;
                    sum += static_cast<double>(c);
                }
            }
            consider(pairs, sum);
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
    return best;
}

// Checks the structural promises: distinct rows and columns in range, column order, only finite
// cells. Returns the total of the reported cells.
double check_pairs(const std::vector<Assignment>& pairs, const std::vector<float>& cost, std::size_t rows,
                   std::size_t cols) {
    std::vector<char> row_seen(rows, 0);
    double sum = 0.0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Assignment& a = pairs[k];
        EXPECT_LT(a.row, rows);
        EXPECT_LT(a.col, cols);
        if (a.row >= rows || a.col >= cols) return sum;
        EXPECT_EQ(row_seen[a.row], 0) << "row " << a.row << " assigned twice";
        row_seen[a.row] = 1;
        if (k > 0) {
            EXPECT_LT(pairs[k - 1].col, a.col) << "pairs must come in strictly increasing column order";
        }
        const float c = cost[a.row * cols + a.col];
        EXPECT_TRUE(std::isfinite(c)) << "pair on a cell that is not finite";
        sum += static_cast<double>(c);
    }
    return sum;
}

struct FixedCase {
    std::string name;
    std::size_t rows;
    std::size_t cols;
    std::vector<float> cost;
    std::vector<Assignment> expected;
};

TEST(AssignMinCost, FixedMatrices) {
    const std::vector<FixedCase> cases = {
        {"empty rows", 0, 3, {}, {}},
        {"empty cols", 2, 0, {}, {}},
        {"single cell", 1, 1, {0.7F}, {{0, 0}}},
        {"diagonal is cheapest", 2, 2, {0.1F, 0.9F, 0.9F, 0.1F}, {{0, 0}, {1, 1}}},
        {"anti-diagonal is cheapest", 2, 2, {0.9F, 0.1F, 0.1F, 0.9F}, {{1, 0}, {0, 1}}},
        // Greedy would give row 0 its best column (cost 0.1) and row 1 the 0.95 left over: 1.05.
        {"optimum beats greedy", 2, 2, {0.1F, 0.2F, 0.15F, 0.95F}, {{1, 0}, {0, 1}}},
        {"more columns than rows", 1, 3, {0.5F, 0.2F, 0.4F}, {{0, 1}}},
        {"more rows than columns", 3, 1, {0.5F, 0.2F, 0.4F}, {{1, 0}}},
        // Both rows like column 0 best; the lower total wins (0.2 + 0.5 < 0.1 + 0.9).
        {"competition for one column", 2, 2, {0.1F, 0.5F, 0.2F, 0.9F}, {{1, 0}, {0, 1}}},
        {"equal costs: lowest column", 1, 3, {0.5F, 0.5F, 0.5F}, {{0, 0}}},
        {"a penalised cell loses to any pair without one", 2, 2, {0.2F, 100000.3F, 0.1F, 0.9F},
         {{0, 0}, {1, 1}}},
        {"one penalty is unavoidable: lowest total", 2, 2, {0.2F, 100000.3F, 0.1F, 100000.9F},
         {{1, 0}, {0, 1}}},
        // Two tracks want the last detection (0.542 and 0.536) beside penalised cells. With 32-bit
        // potentials near 100000 the 0.0066 between them was below a float's resolution there and
        // the worse track got the detection.
        {"a near-tie beside penalties goes to the lower cost", 3, 6,
         {100001.0F, 100001.0F, 100001.0F, 100001.0F, 100001.0F, 0.542265296F,
          100001.0F, 100001.0F, 100001.0F, 100001.0F, 100001.0F, 0.535694242F,
          100001.0F, 100001.0F, 100001.0F, 100001.0F, 0.246116519F, 100001.0F},
         {{0, 0}, {2, 4}, {1, 5}}},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assign_min_cost(c.cost, c.rows, c.cols), c.expected);
    }
}

TEST(AssignMinCost, RandomMatricesMatchBruteForce) {
    // Costs like the tracker's: 1 - IoU in 0..1, a share of them over the stage's limit carrying
    // the +100000 penalty. Sizes up to 6 × 6, square and rectangular both ways.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    std::uniform_int_distribution<std::size_t> side(1, 6);
    AssignScratch scratch;  // one set of buffers for every solve, as the tracker reuses them
    std::vector<Assignment> pairs;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const std::size_t rows = side(rng);
        const std::size_t cols = side(rng);
        const float limit = iteration % 3 == 0 ? 2.0F : (iteration % 3 == 1 ? 0.8F : 0.5F);
        std::vector<float> cost(rows * cols);
        for (float& c : cost) {
            c = unit(rng);
            if (c > limit) c += 100000.0F;
        }
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ": " + std::to_string(rows) + "x" +
                     std::to_string(cols) + ", limit " + std::to_string(limit));
        assign_min_cost(cost, rows, cols, scratch, pairs);
        ASSERT_EQ(pairs.size(), std::min(rows, cols));
        const double sum = check_pairs(pairs, cost, rows, cols);
        const Best best = brute_force(cost, rows, cols);
        // Exact up to the rounding of the sums, penalties or not: the potentials are 64-bit, so a
        // difference of a few thousandths next to 100000 still counts.
        EXPECT_NEAR(sum, best.sum, 1e-6);
    }
}

TEST(AssignMinCost, NonFiniteCellsAreNoMatch) {
    struct Case {
        std::string name;
        std::size_t rows, cols;
        std::vector<float> cost;
        std::vector<Assignment> expected;
    };
    const std::vector<Case> cases = {
        {"all NaN", 2, 2, {kNaN, kNaN, kNaN, kNaN}, {}},
        {"all +inf", 1, 2, {kInf, kInf}, {}},
        {"-inf is no bargain", 2, 2, {-kInf, 0.5F, 0.5F, 0.9F}, {{1, 0}, {0, 1}}},
        {"NaN row leaves the other row its best column", 2, 2, {kNaN, kNaN, 0.9F, 0.2F}, {{1, 1}}},
        {"NaN cell avoided when a finite one exists", 2, 2, {kNaN, 0.4F, 0.3F, 0.8F}, {{1, 0}, {0, 1}}},
        {"NaN in a rectangular matrix", 1, 3, {kNaN, 0.6F, 0.4F}, {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assign_min_cost(c.cost, c.rows, c.cols), c.expected);
    }
}

TEST(AssignMinCost, RandomMatricesWithNonFiniteCellsStayOptimal) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    std::uniform_int_distribution<std::size_t> side(1, 5);
    const float specials[] = {kNaN, kInf, -kInf};
    for (int iteration = 0; iteration < 1000; ++iteration) {
        const std::size_t rows = side(rng);
        const std::size_t cols = side(rng);
        std::vector<float> cost(rows * cols);
        for (float& c : cost) {
            c = unit(rng);
            if (c < 0.2F) c = specials[static_cast<std::size_t>(c * 15.0F) % 3];
        }
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        const auto pairs = assign_min_cost(cost, rows, cols);
        const double sum = check_pairs(pairs, cost, rows, cols);
        const Best best = brute_force(cost, rows, cols);
        // As many finite pairs as possible is exact; the sum is exact to a float's resolution at
        // kNoMatchCost (1/16) in the rows forced onto a cell that is not finite.
        EXPECT_EQ(pairs.size(), best.pairs);
        EXPECT_NEAR(sum, best.sum, 0.1);
    }
}

TEST(AssignMinCost, ExtremeFiniteCostsEnd) {
    // Potentials built from costs near the float range overflow to infinity; the search must still
    // end and report a consistent (if partial) assignment.
    const float big = std::numeric_limits<float>::max();
    const std::vector<float> cost = {big, -big, big, -big, big, -big, big, -big, big};
    const auto pairs = assign_min_cost(cost, 3, 3);
    check_pairs(pairs, cost, 3, 3);
    EXPECT_LE(pairs.size(), 3U);
}

TEST(AssignMinCost, ShortCostSpanGivesNothing) {
    const std::vector<float> cost = {0.1F, 0.2F, 0.3F};
    EXPECT_TRUE(assign_min_cost(cost, 2, 2).empty());
}

}  // namespace
}  // namespace vistrel
