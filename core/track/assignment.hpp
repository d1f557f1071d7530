#pragma once

// The tracker's optimal assignment solver, in a file of its own so it can be tested alone.

#include <cstddef>
#include <span>
#include <vector>

namespace vistrel {

// One assigned pair of a cost matrix: row and column, counted from 0.
struct Assignment {
    std::size_t row = 0;
    std::size_t col = 0;
    friend bool operator==(const Assignment&, const Assignment&) = default;
};

// Buffers of the solver, kept by its caller so repeated solves do not allocate.
struct AssignScratch {
    std::vector<float> u, v, minv;
    std::vector<std::size_t> p, way;
    std::vector<char> used;
};

// What a cell that is not finite costs inside the solver: more than any pair the tracker can offer.
inline constexpr float kNoMatchCost = 1000000.0F;

// Minimum-cost assignment of a rows × cols matrix (row-major in `cost`, which holds rows × cols
// values): the Hungarian method with potentials and shortest augmenting paths, in 32-bit floats, on
// the matrix squared up with padding cells. Writes the pairs of real rows and columns to `out` in
// column order: min(rows, cols) pairs, fewer only when some cells are not finite.
//
// Padding cells cost 0. Every complete assignment uses the same number of padding cells, so any
// constant gives the same optimum; a large one (such as 1e6) would push the potentials to where a
// 32-bit float resolves only 1/16 and the reduced costs of real cells get rounded away, which makes
// the result measurably non-optimal for rectangular matrices.
//
// A cell that is not finite (NaN or ±infinity) is no match: it costs kNoMatchCost and a pair on it is
// never reported. Left as it is, a NaN row would make every reduced cost undefined and the search
// would never find a column to augment to.
void assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols, AssignScratch& scratch,
                     std::vector<Assignment>& out);

// The same with buffers of its own.
std::vector<Assignment> assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols);

}  // namespace vistrel
