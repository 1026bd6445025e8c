// The tiled sweep, for many particles: the particles in tiles small enough
// that two of them (positions and forces) stay in a core's L2 cache, and the
// pairs as pairs of tiles, listed in rounds in which no two tile pairs share
// a tile. A thread team's members take tile pairs whose tiles no other
// member holds and write their forces straight into the gas's arrays: no
// private force arrays, nothing to add up. Not part of the core's interface.
#pragma once

#include <cstddef>
#include <vector>

#include "core/pair_kernels.h"

namespace idealgas::pair_kernels {

// Two tiles' pairs (first < second), or one tile's own (first == second).
struct TilePair {
  std::size_t first, second;
};

struct Tiling {
  std::size_t tile = 0;   // particles a tile, a multiple of 8; 0: the sweep is not tiled
  std::size_t tiles = 0;  // even, a multiple of 4 a member in a team; the last ones may be empty
  std::vector<std::vector<TilePair>> rounds;  // every tile pair once; tiles/2 pairs a round
};

// Tiles of at most this many particles: two of them take 384 KB, within the
// 512 KB L2 of a Zen 3 core with room for the rest.
inline constexpr std::size_t most_particles_a_tile = 4096;
// Tiled from this many particles on: below, one particle array's positions and
// forces (48 bytes a particle) fit in half a 1 MB L2.
inline constexpr std::size_t tiled_from = 12288;

// The tiling of a sweep of n particles on `members` threads: with
// `particles_a_tile` 0, tiled from `tiled_from` particles on; otherwise tiled
// with tiles of about that many.
Tiling tiling_for(std::size_t n, int members, std::size_t particles_a_tile = 0);

// Adds one tile pair's terms to f.
void sweep_tile_pair(RowsKernel kernel, Coordinates r, double coupling, const Tiling& tiling,
                     TilePair pair, ForceSums f);

}  // namespace idealgas::pair_kernels
