#include "core/pair_tiles.h"

#include <algorithm>

namespace idealgas::pair_kernels {

namespace {

std::size_t blocks_of(std::size_t count, std::size_t per_block) {
  return (count + per_block - 1) / per_block;
}

// Every pair of `tiles` (even) tiles, round by round (a round-robin
// tournament: tile tiles - 1 stays put while the others turn), then a round
// of every tile's own pairs.
std::vector<std::vector<TilePair>> tile_rounds(std::size_t tiles) {
  std::vector<std::vector<TilePair>> rounds;
  const std::size_t turning = tiles - 1;
  const auto pair = [](std::size_t a, std::size_t b) {
    return TilePair{std::min(a, b), std::max(a, b)};
  };
  for (std::size_t round = 0; round < turning; ++round) {
    std::vector<TilePair>& pairs = rounds.emplace_back();
    pairs.push_back(pair(turning, round));
    for (std::size_t k = 1; k < tiles / 2; ++k)
      pairs.push_back(pair((round + k) % turning, (round + turning - k) % turning));
  }
  std::vector<TilePair>& own = rounds.emplace_back();
  for (std::size_t t = 0; t < tiles; ++t) own.push_back({t, t});
  return rounds;
}

}  // namespace

Tiling tiling_for(std::size_t n, int members, std::size_t particles_a_tile) {
  if (particles_a_tile == 0) {
    if (n < tiled_from) return {};
    particles_a_tile = most_particles_a_tile;
  }
  // At least twice as many tile pairs a round as members: a team's members
  // find a pair with both tiles free at once, as long as some are left.
  const std::size_t per_round = members > 1 ? 4 * static_cast<std::size_t>(members) : 2;
  Tiling tiling;
  tiling.tiles = blocks_of(blocks_of(n, particles_a_tile), per_round) * per_round;
  tiling.tile = blocks_of(blocks_of(n, tiling.tiles), 8) * 8;
  tiling.rounds = tile_rounds(tiling.tiles);
  return tiling;
}

void sweep_tile_pair(RowsKernel kernel, Coordinates r, double coupling, const Tiling& tiling,
                     TilePair pair, ForceSums f) {
  const std::size_t n = r.n;
  const auto start = [&](std::size_t t) { return std::min(t * tiling.tile, n); };
  const std::size_t row_begin = start(pair.first), row_end = start(pair.first + 1);
  if (pair.first == pair.second) {
    r.n = row_end;
    return kernel(r, coupling, row_begin, row_end, 0, f);
  }
  const std::size_t column_begin = start(pair.second);
  r.n = start(pair.second + 1);
  if (row_begin < row_end && column_begin < r.n)
    kernel(r, coupling, row_begin, row_end, column_begin, f);
}

}  // namespace idealgas::pair_kernels
