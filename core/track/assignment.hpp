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
    std::vector<double> u, v, minv;
    std::vector<std::size_t> p, way;
    std::vector<char> used;
};

// What a cell that is not finite costs inside the solver: more than any pair the tracker can offer.
inline constexpr float kNoMatchCost = 1000000.0F;

// Minimum-cost assignment of a rows × cols matrix (row-major in `cost`, which holds rows × cols
// values): the Hungarian method with potentials and shortest augmenting paths, on the matrix squared
// up with padding cells. Writes the pairs of real rows and columns to `out` in column order:
// min(rows, cols) pairs, fewer only when some cells are not finite.
//
// Decisions, both found by checking random tracker-like matrices against brute force:
// - Potentials are 64-bit. The tracker adds 100000 to over-limit cells; a 32-bit potential near
//   that resolves only 1/128, so two tracks wanting one detection with costs a few thousandths apart
//   were a coin toss (1 to 3 in 20,000 matrices gave the detection to the worse track). Costs stay
//   32-bit; only the solver's sums widen.
// - Padding cells cost 0. Every complete assignment uses the same number of padding cells, so any
//   constant gives the same optimum; a large one (such as 1e6) only pushes the potentials further
//   from the real costs.
//
// A cell that is not finite (NaN or ±infinity) is no match: it costs kNoMatchCost and a pair on it is
// never reported. Left as it is, a NaN row would make every reduced cost undefined and the search
// would never find a column to augment to.
void assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols, AssignScratch& scratch,
                     std::vector<Assignment>& out);

// The same with buffers of its own.
std::vector<Assignment> assign_min_cost(std::span<const float> cost, std::size_t rows, std::size_t cols);

}  // namespace vistrel
