// The six walls of the box and the specular reflection at them.
#pragma once

#include <array>

#include "core/ideal_gaz.h"

namespace idealgas {

enum class Axis { x, y, z };
enum class Side { low, high };  // the wall at 0, or the wall at the extent

struct Wall {
  Axis axis;
  Side side;
  double IdealGaz::*tally;  // where this wall's impulse is summed
};

// The walls in the program's order. The pairing of tallies to walls is not the
// natural low/high one (px1 is the high x wall, py1 the low y wall), which is
// why it is written down once, here.
inline constexpr std::array<Wall, 6> walls{{
    {Axis::y, Side::low, &IdealGaz::py1},
    {Axis::y, Side::high, &IdealGaz::py2},
    {Axis::x, Side::high, &IdealGaz::px1},
    {Axis::x, Side::low, &IdealGaz::px2},
    {Axis::z, Side::high, &IdealGaz::pz1},
    {Axis::z, Side::low, &IdealGaz::pz2},
}};

// The outcome of reflecting one coordinate between the contact planes lo and hi.
struct Reflection {
  double position;
  double velocity;
  double low_hits;   // reflections at the low contact plane (a count, as a double
  double high_hits;  // so that any finite overshoot has one)
};

// Specular reflection of one coordinate. A particle at or beyond a contact plane
// (inclusive) and moving toward its wall is mirrored about the plane and its
// velocity reversed; an overshoot past both planes folds back and forth, in
// closed form, so the cost does not depend on how far it went. A particle moving
// away from the wall, at rest, or with a non-finite coordinate is left alone.
Reflection reflect_specular(double position, double velocity, double lo, double hi);

// The wall pass's common cases on one axis of n particles: those at or past a
// contact plane and approaching it, by less than the free width, are mirrored
// and reversed, and the impulse each particle gives the low and the high wall
// (2 m times its new component, or an exact zero) is stored. Returns whether any
// particle overshot by the free width or more (or went non-finite); those are
// left untouched for reflect_specular. The kernel chooses the portable loop or
// 4-wide AVX2 (which must be available); both store the same bits.
bool bounce_axis(PairKernel kernel, double* position, double* velocity, double* low_impulse,
                 double* high_impulse, int n, double lo, double hi);

// The whole wall pass on one axis: bounce_axis, then reflect_specular for the
// rare particles it left, which also store their impulses (hits x 2 m |v|).
void reflect_axis(PairKernel kernel, double* position, double* velocity, double* low_impulse,
                  double* high_impulse, int n, double lo, double hi);

// The row of `walls` for one wall, or -1.
constexpr int wall_index(Axis axis, Side side) {
  for (int w = 0; w < static_cast<int>(walls.size()); ++w)
    if (walls[w].axis == axis && walls[w].side == side) return w;
  return -1;
}

}  // namespace idealgas
