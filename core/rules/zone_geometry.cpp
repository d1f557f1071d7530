#include "rules/zone_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vistrel {

namespace {

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

Vec vec(NormPoint p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }
Vec operator-(Vec l, Vec r) { return {l.x - r.x, l.y - r.y}; }
Vec operator+(Vec l, Vec r) { return {l.x + r.x, l.y + r.y}; }
Vec operator*(double k, Vec v) { return {k * v.x, k * v.y}; }

// z of (u × v): positive when v turns clockwise from u on screen (y downward).
double cross(Vec u, Vec v) { return u.x * v.y - u.y * v.x; }

// Whether `p` and `q` lie strictly on different sides of the line through `from` and `to`.
bool strictly_apart(Vec from, Vec to, Vec p, Vec q) {
    const double sp = cross(to - from, p - from);
    const double sq = cross(to - from, q - from);
    return (sp > 0.0 && sq < 0.0) || (sp < 0.0 && sq > 0.0);
}

}  // namespace

bool point_in_polygon(NormPoint p, std::span<const NormPoint> polygon) {
    const std::size_t n = polygon.size();
    if (n < 3) return false;
    const double px = static_cast<double>(p.x);
    const double py = static_cast<double>(p.y);
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = static_cast<double>(polygon[i].x);
        const double yi = static_cast<double>(polygon[i].y);
        const double xj = static_cast<double>(polygon[j].x);
        const double yj = static_cast<double>(polygon[j].y);
        if ((py < yi) != (py < yj) && px < (py - yi) * (xj - xi) / (yj - yi + 1e-12) + xi) inside = !inside;
    }
    return inside;
}

LineCrossing line_crossing(LineCrossState& state, NormPoint p, NormPoint a, NormPoint b) {
    const Vec va = vec(a);
    const Vec vb = vec(b);
    const Vec vp = vec(p);
    const Vec ab = vb - va;
    const double len = std::hypot(ab.x, ab.y);
    // The negated test also turns away a line whose ends are not finite.
    if (!(len >= kMinLineLength)) return {};

    const double d = cross(ab, vp - va) / len;
    std::int8_t side = 0;
    if (d > kLineDeadBand) {
        side = 1;
    } else if (d < -kLineDeadBand) {
        side = -1;
    } else {
        // In the dead band, or not a number: the point says nothing about the side.
        return {};
    }

    const bool had_prev = state.has_prev;
    const Vec prev = vec(state.prev);
    const std::int8_t prev_side = state.side;
    state.has_prev = true;
    state.prev = p;
    state.side = side;

    if (!had_prev || prev_side == 0 || prev_side == side) return {false, side};
    const Vec a_ext = va - kLineEndSlack * ab;
    const Vec b_ext = vb + kLineEndSlack * ab;
    const bool crossed = strictly_apart(a_ext, b_ext, prev, vp) && strictly_apart(prev, vp, a_ext, b_ext);
    return {crossed, side};
}

}  // namespace vistrel
