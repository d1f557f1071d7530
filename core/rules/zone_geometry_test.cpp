/*
 * Tests point_in_polygon and line_crossing with tables of shapes and movements. A polygon row is a
 * single call, while a line row is a series of points fed in order to one LineCrossState, because
 * a crossing depends on the point remembered from earlier steps. A final test looks into that
 * state to see which points it keeps.
 */
#include "rules/zone_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vistrel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------
// point_in_polygon

struct PolygonCase {
    // Added to the failure message through SCOPED_TRACE, so a failing row can be found in the
    // table.
    const char* name;
    std::vector<NormPoint> polygon;
    NormPoint point;
    bool inside;
};

TEST(PointInPolygon, Table) {
    const std::vector<NormPoint> square{{0.2F, 0.2F}, {0.8F, 0.2F}, {0.8F, 0.8F}, {0.2F, 0.8F}};
    const std::vector<NormPoint> triangle{{0.5F, 0.1F}, {0.9F, 0.9F}, {0.1F, 0.9F}};
    // A U open at the top: the notch between the arms is outside.
    const std::vector<NormPoint> u_shape{{0.1F, 0.1F}, {0.3F, 0.1F}, {0.3F, 0.6F}, {0.7F, 0.6F},
                                         {0.7F, 0.1F}, {0.9F, 0.1F}, {0.9F, 0.9F}, {0.1F, 0.9F}};
    // A bow tie (self-intersecting): even-odd keeps both lobes inside.
    const std::vector<NormPoint> bow_tie{{0.1F, 0.1F}, {0.9F, 0.9F}, {0.9F, 0.1F}, {0.1F, 0.9F}};
    // Reversing the corners flips the winding, which the count of crossed edges does not depend
    // on.
    std::vector<NormPoint> square_reversed(square.rbegin(), square.rend());
    // Shapes with fewer than three corners are turned away before an edge is looked at, even when
    // the point lies on them. A point that is not a number makes each comparison false, so no edge
    // flips the result; the far point is above both ends of each edge, with the same effect.
    const PolygonCase cases[] = {
        {"square centre", square, {0.5F, 0.5F}, true},
        {"square, left of it", square, {0.1F, 0.5F}, false},
        {"square, right of it", square, {0.9F, 0.5F}, false},
        {"square, above it", square, {0.5F, 0.1F}, false},
        {"square, below it", square, {0.5F, 0.9F}, false},
        {"square, just inside a corner", square, {0.21F, 0.79F}, true},
        {"square, corners in reverse order", square_reversed, {0.5F, 0.5F}, true},
        {"triangle inside", triangle, {0.5F, 0.6F}, true},
        {"triangle, beside its slope", triangle, {0.2F, 0.3F}, false},
        {"U, in the left arm", u_shape, {0.2F, 0.3F}, true},
        {"U, in the notch", u_shape, {0.5F, 0.3F}, false},
        {"U, in the base", u_shape, {0.5F, 0.8F}, true},
        {"bow tie, left lobe", bow_tie, {0.2F, 0.5F}, true},
        {"bow tie, top gap", bow_tie, {0.5F, 0.2F}, false},
        {"empty polygon", {}, {0.5F, 0.5F}, false},
        {"one corner", {{0.5F, 0.5F}}, {0.5F, 0.5F}, false},
        {"two corners", {{0.0F, 0.0F}, {1.0F, 1.0F}}, {0.5F, 0.5F}, false},
        {"three corners on one line", {{0.1F, 0.1F}, {0.5F, 0.5F}, {0.9F, 0.9F}}, {0.5F, 0.5F}, false},
        {"point not a number", square, {kNaN, kNaN}, false},
        {"far away", square, {1e30F, -1e30F}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(point_in_polygon(c.point, c.polygon), c.inside);
    }
}

// ---------------------------------------------------------------------------------------------------
// line_crossing
//
// Sides: with y downward, +1 is the right-hand side of the arrow a -> b as seen on screen. For a line
// pointing down the screen that is the left half; for one pointing right, the lower half.

struct Step {
    // The reference point passed to line_crossing; crossed and side are what this one call must
    // return.
    NormPoint p;
    bool crossed;
    // 0 is expected when the call leaves the memory untouched: in the dead band, for a degenerate
    // line, or for a point that is not a number.
    std::int8_t side;
};

// One line and the path of one track past it. The first step of a row can't be a crossing, since
// nothing is remembered yet.
struct LineCase {
    const char* name;
    NormPoint a;
    NormPoint b;
    std::vector<Step> steps;
};

// For the line from (0.5, 0.2) to (0.5, 0.8), the point (0.4, 0.5) gives a cross product of 0.06,
// divided by the length 0.6 a distance of 0.1, so side +1. Moving to (0.6, 0.5) gives -0.1, side
// -1, and the path cuts the segment: a crossing.
TEST(LineCrossing, Table) {
    const NormPoint down_a{0.5F, 0.2F}, down_b{0.5F, 0.8F};     // vertical, arrow pointing down
    const NormPoint right_a{0.2F, 0.5F}, right_b{0.8F, 0.5F};   // horizontal, arrow pointing right
    const NormPoint diag_a{0.2F, 0.2F}, diag_b{0.8F, 0.8F};     // diagonal, arrow down-right
    // The slack is 3% of the length 0.6, or 0.018, so the vertical line reaches from y 0.182 to
    // 0.818: paths at 0.19 and 0.81 cross, one at 0.825 does not. The dead band is measured across
    // the line: x 0.493 is 0.007 away and ignored, 0.491 is 0.009 away and counts. Swapping a and
    // b changes the sign of the side but not whether a path crosses.
    const LineCase cases[] = {
        {"vertical, left to right: against the arrow", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1}, {{0.6F, 0.5F}, true, -1}}},
        {"vertical, right to left: with the arrow", down_a, down_b,
         {{{0.6F, 0.5F}, false, -1}, {{0.4F, 0.5F}, true, +1}}},
        {"vertical reversed, left to right: with the arrow", down_b, down_a,
         {{{0.4F, 0.5F}, false, -1}, {{0.6F, 0.5F}, true, +1}}},
        {"horizontal, downward: with the arrow", right_a, right_b,
         {{{0.5F, 0.4F}, false, -1}, {{0.5F, 0.6F}, true, +1}}},
        {"horizontal reversed, downward: against the arrow", right_b, right_a,
         {{{0.5F, 0.4F}, false, +1}, {{0.5F, 0.6F}, true, -1}}},
        {"diagonal, from above right to below left", diag_a, diag_b,
         {{{0.7F, 0.3F}, false, -1}, {{0.3F, 0.7F}, true, +1}}},
        {"diagonal, a movement at a slant", diag_a, diag_b,
         {{{0.3F, 0.7F}, false, +1}, {{0.6F, 0.45F}, true, -1}}},
        {"staying on one side never crosses", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1}, {{0.3F, 0.3F}, false, +1}, {{0.45F, 0.7F}, false, +1}}},
        {"back and forth crosses every time", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1},
          {{0.6F, 0.5F}, true, -1},
          {{0.4F, 0.5F}, true, +1},
          {{0.6F, 0.5F}, true, -1}}},
        {"dead band: within 0.008 says nothing", down_a, down_b,
         {{{0.5F, 0.5F}, false, 0}, {{0.507F, 0.5F}, false, 0}, {{0.493F, 0.5F}, false, 0}}},
        {"just outside the dead band on both sides", down_a, down_b,
         {{{0.491F, 0.5F}, false, +1}, {{0.509F, 0.5F}, true, -1}}},
        {"jitter inside the dead band around a crossing", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1},
          {{0.495F, 0.5F}, false, 0},
          {{0.505F, 0.5F}, false, 0},
          {{0.495F, 0.5F}, false, 0},
          {{0.6F, 0.5F}, true, -1}}},
        {"stopping in the dead band and going back is no crossing", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1}, {{0.505F, 0.5F}, false, 0}, {{0.4F, 0.5F}, false, +1}}},
        {"passing beside the end of the segment", down_a, down_b,
         {{{0.4F, 0.9F}, false, +1}, {{0.6F, 0.9F}, false, -1},
          // The side moved on, so coming back across the segment itself counts.
          {{0.4F, 0.5F}, true, +1}}},
        {"passing beside the start of the segment", down_a, down_b,
         {{{0.4F, 0.1F}, false, +1}, {{0.6F, 0.1F}, false, -1}}},
        {"within the 3% slack before the start", down_a, down_b,
         {{{0.4F, 0.19F}, false, +1}, {{0.6F, 0.19F}, true, -1}}},
        {"within the 3% slack past the end", down_a, down_b,
         {{{0.4F, 0.81F}, false, +1}, {{0.6F, 0.81F}, true, -1}}},
        {"just beyond the 3% slack past the end", down_a, down_b,
         {{{0.4F, 0.825F}, false, +1}, {{0.6F, 0.825F}, false, -1}}},
        {"a movement that crosses the line's extension only", right_a, right_b,
         {{{0.1F, 0.3F}, false, -1}, {{0.1F, 0.7F}, false, +1}}},
        {"a degenerate line never crosses", {0.5F, 0.5F}, {0.5F, 0.5F},
         {{{0.4F, 0.5F}, false, 0}, {{0.6F, 0.5F}, false, 0}}},
        {"a line shorter than 1e-6 never crosses", {0.5F, 0.5F}, {0.5F, 0.5000005F},
         {{{0.4F, 0.5F}, false, 0}, {{0.6F, 0.5F}, false, 0}}},
        {"a point that is not a number says nothing", down_a, down_b,
         {{{0.4F, 0.5F}, false, +1}, {{kNaN, 0.5F}, false, 0}, {{0.6F, 0.5F}, true, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row and kept through its steps. Shared between rows, it would
        // carry one track's last point over to the next; created per step, it would never report a
        // crossing.
        LineCrossState state;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Names the failing step as well, as the same row name covers several calls.
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            const LineCrossing got = line_crossing(state, s.p, c.a, c.b);
            EXPECT_EQ(got.crossed, s.crossed);
            EXPECT_EQ(got.side, s.side);
        }
    }
}

// The second point lies only 0.005 from the line and has a different y, so it would show in the
// state if it had been stored.
TEST(LineCrossing, RemembersOnlyPointsOutsideTheDeadBand) {
    const NormPoint a{0.5F, 0.2F}, b{0.5F, 0.8F};
    LineCrossState state;
    (void)line_crossing(state, {0.4F, 0.5F}, a, b);
    (void)line_crossing(state, {0.505F, 0.6F}, a, b);
    EXPECT_TRUE(state.has_prev);
    // Still the first point: a later crossing is measured from here and not from where the track
    // paused near the line.
    EXPECT_EQ(state.prev, (NormPoint{0.4F, 0.5F}));
    EXPECT_EQ(state.side, 1);

    // A track first seen on the line leaves no memory at all, so the next point outside the dead
    // band counts as its first and can't be a crossing.
    LineCrossState fresh;
    (void)line_crossing(fresh, {0.5F, 0.5F}, a, b);
    EXPECT_FALSE(fresh.has_prev);
    EXPECT_EQ(fresh.side, 0);
}

}  // namespace
}  // namespace vistrel
