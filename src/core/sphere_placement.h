// Starting positions for hard spheres: no two overlapping, every centre at
// least R from each wall.
#pragma once

#include <array>
#include <random>
#include <stdexcept>

namespace idealgas {

struct bit;

// The spheres do not fit: the message says how many would.
class PlacementError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The most spheres of `radius` that the placement can put into the box: the
// sites of a face-centred cubic lattice (the densest packing of spheres) with
// its nearest neighbours one diameter apart, laid over the region the centres
// can reach, [R, L - R] on each axis. Saturates at `cap` (to bound the count
// for tiny radii).
long most_spheres_placed(std::array<double, 3> extent, double radius, long cap);

// Random sequential addition: each centre drawn uniformly over the region the
// centres can reach until it overlaps none placed before (a uniform, if not
// quite equilibrium, start). Dense packings, where such draws jam (near a
// packing fraction of 0.38), fall back to randomly chosen sites of the
// lattice above (a gas of 10,000 or more packed beyond 0.39, past
// random addition's saturation, takes the lattice at once). Throws PlacementError when even the lattice has too few
// sites. Positions come from `gen` (53-bit uniform draws, the same on every
// platform); r must already hold one slot per sphere.
void place_without_overlap(std::mt19937& gen, bit& r, std::array<double, 3> extent, double radius);

}  // namespace idealgas
