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
#pragma once

#include <bit>
#include <cstddef>
#include <limits>
#include <vector>

namespace idealgas {

class EventTree {
 public:
  static constexpr double never = std::numeric_limits<double>::infinity();

  explicit EventTree(int n = 0) { reset(n); }

  // n keys, every one `never`.
  void reset(int n) {
    leaves_ = std::bit_ceil(static_cast<std::size_t>(n > 0 ? n : 1));
    nodes_.assign(2 * leaves_, Node{never, 0});
    for (std::size_t i = 0; i < leaves_; ++i) nodes_[leaves_ + i].index = static_cast<int>(i);
    for (std::size_t p = leaves_ - 1; p >= 1; --p) nodes_[p] = nodes_[2 * p];
  }

  // Sets key i without updating the tree: for filling every key at once, then rebuild().
  void place(int i, double time) { nodes_[leaves_ + i].time = time; }
  void rebuild() {
    for (std::size_t p = leaves_ - 1; p >= 1; --p) nodes_[p] = earlier(nodes_[2 * p], nodes_[2 * p + 1]);
  }

  void set(int i, double time) {
    std::size_t p = leaves_ + static_cast<std::size_t>(i);
    nodes_[p].time = time;
    Node winner = nodes_[p];
    for (; p > 1; p /= 2) {
      winner = earlier_of_pair(winner, nodes_[p ^ 1], p & 1);
      Node& parent = nodes_[p / 2];
      if (parent.index == winner.index && parent.time == winner.time) return;
      parent = winner;
    }
  }

  int earliest() const { return nodes_[1].index; }
  double earliest_time() const { return nodes_[1].time; }
  double time(int i) const { return nodes_[leaves_ + static_cast<std::size_t>(i)].time; }

  std::size_t bytes() const { return nodes_.capacity() * sizeof(Node); }

 private:
  struct Node {
    double time;
    int index;
  };
  static Node earlier(const Node& left, const Node& right) {
    return right.time < left.time ? right : left;
  }
  // `node` with its sibling; `node_is_right` says which side it is on.
  static Node earlier_of_pair(const Node& node, const Node& sibling, std::size_t node_is_right) {
    return node_is_right ? earlier(sibling, node) : earlier(node, sibling);
  }

  std::size_t leaves_ = 1;
  std::vector<Node> nodes_;
};

}  // namespace idealgas
