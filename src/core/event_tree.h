// The hard spheres' event queue: one key per sphere, its earliest pending
// event, in a tournament tree (a complete binary tree whose every node holds
// the earlier of its two children's keys, with the sphere it belongs to).
//
// A sphere's key changes in place, so the queue never holds an entry that no
// longer means anything, and its size is fixed: 2 P nodes of 16 bytes for N
// spheres, P the power of two at or above N (32 to 64 bytes a sphere). Setting
// a key walks from its leaf to the root, one sibling read a level, and stops
// where a node's winner is unchanged. Equal keys go to the lower index, so the
// order of simultaneous events depends on nothing but the spheres' numbers.
//
// Keys are times, never negative: their bits, read as unsigned integers, sort
// as the times do (+0 lowest, infinity highest), so each level's comparison
// and choice is integer work without branches (which of two events is the
// earlier is a coin toss that no predictor guesses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/huge_pages.h"

namespace idealgas {

class EventTree {
 public:
  static constexpr double never = std::numeric_limits<double>::infinity();

  explicit EventTree(int n = 0) { reset(n); }

  // n keys, every one `never`.
  void reset(int n) {
    leaves_ = 1;
    while (leaves_ < static_cast<std::size_t>(n)) leaves_ *= 2;
    nodes_.assign(2 * leaves_, Node{bits(never), 0});
    for (std::size_t i = 0; i < leaves_; ++i) nodes_[leaves_ + i].index = static_cast<int>(i);
    for (std::size_t p = leaves_ - 1; p >= 1; --p) nodes_[p] = nodes_[2 * p];
  }

  // Sets key i without updating the tree: for filling every key at once, then rebuild().
  void place(int i, double time) { nodes_[leaves_ + static_cast<std::size_t>(i)].key = bits(time); }
  // (Masks rather than a choice of node, which becomes a branch.)
  void rebuild() {
    for (std::size_t p = leaves_ - 1; p >= 1; --p) {
      const Node &left = nodes_[2 * p], &right = nodes_[2 * p + 1];
      const std::uint64_t take = 0 - static_cast<std::uint64_t>(right.key < left.key);
      nodes_[p] = {(right.key & take) | (left.key & ~take),
                   static_cast<int>((static_cast<std::uint32_t>(right.index) & take) |
                                    (static_cast<std::uint32_t>(left.index) & ~take))};
    }
  }

  // In a small tree every level is written (a walk of fixed length, whose
  // loop the processor predicts); in a large one the walk stops where a
  // node's winner is unchanged, sparing the reads of the levels above. The
  // tree holds the same either way.
  void set(int i, double time) {
    std::size_t p = leaves_ + static_cast<std::size_t>(i);
    Node winner{bits(time), i};
    nodes_[p] = winner;
    const bool whole_walk = leaves_ <= whole_walk_up_to;
    for (; p > 1; p /= 2) {
      const Node& sibling = nodes_[p ^ 1];
      // A left sibling wins a tie (its indices are lower); a right one does not.
      const bool sibling_wins =
          (sibling.key < winner.key) | ((sibling.key == winner.key) & ((p & 1) != 0));
      // Masks rather than ?: which the compiler may turn back into branches.
      const std::uint64_t take = 0 - static_cast<std::uint64_t>(sibling_wins);
      winner.key = (sibling.key & take) | (winner.key & ~take);
      winner.index = static_cast<int>((static_cast<std::uint32_t>(sibling.index) & take) |
                                      (static_cast<std::uint32_t>(winner.index) & ~take));
      Node& parent = nodes_[p / 2];
      if (!whole_walk && parent.key == winner.key && parent.index == winner.index) return;
      parent = winner;
    }
  }

  int earliest() const { return nodes_[1].index; }
  // Asks memory for the lowest levels of key i's way to the root (each
  // node's line holds its sibling too): those the processor's caches are
  // least likely to hold in a large tree. The levels above are shared by
  // many ways and stay at hand.
  void prefetch_way(int i) const {
    constexpr int levels = 10;
    std::size_t p = leaves_ + static_cast<std::size_t>(i);
    for (int level = 0; level < levels && p > 1; ++level, p /= 2)
      __builtin_prefetch(&nodes_[p]);
  }
  // The key that comes next after the earliest, as far as the tree now
  // knows (the earliest of the siblings on its way to the root): what the
  // engine will likely ask for after this event, whose lines it can ask
  // memory for ahead.
  int runner_up() const {
    std::uint64_t key = bits(never);
    int index = 0;
    for (std::size_t p = leaves_ + static_cast<std::size_t>(earliest()); p > 1; p /= 2) {
      const Node& sibling = nodes_[p ^ 1];
      const std::uint64_t take = 0 - static_cast<std::uint64_t>(sibling.key < key);
      key = (sibling.key & take) | (key & ~take);
      index = static_cast<int>((static_cast<std::uint32_t>(sibling.index) & take) |
                               (static_cast<std::uint32_t>(index) & ~take));
    }
    return index;
  }
  double earliest_time() const { return time_of(nodes_[1].key); }
  double time(int i) const { return time_of(nodes_[leaves_ + static_cast<std::size_t>(i)].key); }

  std::size_t bytes() const { return nodes_.capacity() * sizeof(Node); }

 private:
  struct Node {
    std::uint64_t key;  // the time's bits
    int index;
  };
  // (memcpy rather than std::bit_cast, which the web build's library lacks)
  static std::uint64_t bits(double time) {
    std::uint64_t key;
    std::memcpy(&key, &time, sizeof key);
    return key;
  }
  static double time_of(std::uint64_t key) {
    double time;
    std::memcpy(&time, &key, sizeof time);
    return time;
  }

  // Leaves up to which set() walks to the root every time: the default run
  // with collisions has 128; at 1,024 (N = 1,000 at packing 0.3,
  // bench/hard_spheres_bench) the early stop measured faster.
  static constexpr std::size_t whole_walk_up_to = 256;
  std::size_t leaves_ = 1;
  HugePageVector<Node> nodes_;
};

}  // namespace idealgas
