// Hard spheres: the exact, event-driven free flight of one step.
//
// Between the contacts the spheres fly in straight lines. Every contact within
// the step, sphere with sphere or sphere with wall, is found at its exact time
// (the root of a quadratic, or of a linear equation for a wall) and the
// contacts are processed in time order:
//   - two spheres of equal mass exchange their velocity components along the
//     line of centres (elastic, momentum and energy conserved);
//   - a sphere whose centre reaches a contact plane (R from a wall) has that
//     velocity component reversed, and the wall receives 2 m |v_a|.
// The walls are events in the same order as the pairs: a centre that went past
// its contact plane would be in the wrong place for the pairs that follow (it
// could meet, or miss, partners it cannot reach), so a wall pass between flights
// could not be exact.
//
// A large gas needs a cell grid over the free region to keep the work per
// event bounded: cells are at least one diameter wide, so spheres in contact
// are always in the same or adjacent cells, and a sphere that enters a cell (a
// crossing event) is checked against the spheres of the layer of cells it now
// neighbours. A small dilute gas is faster without one: each sphere's span
// along the longest axis over the step (the stretch its course covers) is
// known at the step's start, and a sphere that changes course is checked
// only against the spheres whose spans come near its own, four at a time from
// arrays; there are no crossings nor list walks.
//
// Each sphere has one pending event, its earliest: its next wall contact or
// cell crossing, and the earliest contact found with a partner; the spheres'
// events are ordered in a tournament tree (event_tree.h). A contact predicted
// with a partner whose course has changed since (a count per sphere says so)
// no longer holds: when it comes up, the sphere is checked again against all
// its neighbours, at that time, which finds every contact it may still have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/event_tree.h"
#include "core/huge_pages.h"

namespace idealgas {

struct bit;

// Where each wall's impulse goes: index 2 * axis + side (0 the wall at 0, 1 the
// wall at the extent), axes x, y, z. Each hit adds 2 m times the new velocity
// component (positive at a low wall, negative at a high one), as the wall pass
// does, so the magnitude is 2 m |v_a| per hit.
struct WallImpulses6 {
  std::array<double, 6> total{};    // every hit
  std::array<double, 6> central{};  // hits on the wall's inner patch (see set_inner_margin)
};

struct FlightCounts {
  std::int64_t pair_collisions = 0;
  std::int64_t wall_hits = 0;
  std::int64_t cell_crossings = 0;
  std::int64_t inner_collisions = 0;  // pair contacts at a point of the inner region
};

// How a sphere that changes course finds the partners it may meet.
// What the walls that are not mirrors do to a sphere that meets them (a heat
// bath, say). The engine asks it at each wall contact, at the contact's own
// time, and then predicts the sphere's new course afresh.
class SphereWallRule {
 public:
  virtual ~SphereWallRule() = default;
  // Whether wall 2 * axis + side only reverses the normal component (the
  // engine then does that itself, as without a rule).
  virtual bool is_mirror(int wall) const = 0;
  // Sphere `sphere` (the caller's index) of `mass` meets the wall at `r`
  // with `v`, v[axis] toward the wall; on return `v` is the velocity it
  // leaves with, v[axis] away from the wall (or zero). Returns true where it
  // leaves the box there instead (through a hole): the engine then parks it
  // at rest, parking_distance beyond the wall, where it meets nothing again.
  virtual bool leave(int sphere, int axis, int side, double mass, const std::array<double, 3>& r,
                     std::array<double, 3>& v) = 0;
  static constexpr double parking_distance = 1e6;  // length units outside the wall
};

// The engine's inner loops: the widest the CPU has, or a set named (each gives
// the same bits; a test pins each in turn). AVX-512 and AVX2 on x86-64 only.
enum class EngineLoops { best, avx512, avx2, portable };

enum class PartnerSearch {
  automatic,  // spans where few pairs' spans meet (see spans_pay), else the grid
  cell_grid,
  spans,  // the pairs whose spans along the longest axis come near (see start_spans)
};

class HardSphereFlight {
 public:
  // Spans need a bit per pair; beyond this many spheres, always the grid.
  static constexpr int spans_up_to = 1024;
  // `automatic` takes spans when a sphere's span is expected to come near at
  // most this many others' in a flight. (bench/hard_spheres_bench: at the
  // default run's density and speed, some 12 partners, spans are 1.6x faster
  // than the grid at N = 100 and 1.4x at 400; in a cube at packing 0.1, every
  // pair, the two cost the same at N = 50 and the grid is 1.8x faster at 100.)
  static constexpr double most_span_partners = 32;
  // Every wall hit is an event: the program refuses a gas whose fastest
  // sphere would cross the box more often than this in one step (at 1e4 a
  // step of 100 spheres takes some 0.7 s here; a speed of 1e100 would never
  // end).
  static constexpr double most_crossings_per_step = 1e4;

  // A box [0, extent_a] on each axis and spheres of `radius` of mass `mass`;
  // `particles` spheres. With a grid, the cell size follows from the number
  // density, so that a cell holds about one sphere, but is never below a
  // diameter. `automatic` chooses at the first flight, from its velocities
  // and duration, and keeps that choice.
  HardSphereFlight(int particles, std::array<double, 3> extent, double radius, double mass,
                   PartnerSearch search = PartnerSearch::automatic);

  // Each sphere's own mass, by the caller's index (two kinds of sphere, say):
  // collisions then exchange momentum along the line of centres by the
  // unequal-mass rule (elastic_collision.h) and a wall receives 2 m_i |v_a|.
  // Without it every sphere has the mass given at construction.
  void set_masses(std::vector<double> masses);

  // The high contact plane of `axis` moves (a piston): it is at `at_start`
  // when the next flight starts and moves at `velocity` through it. A sphere
  // meets it when it approaches it in the plane's frame (v_a > velocity),
  // mirrored in that frame, v_a' = 2 velocity - v_a, unless the wall rule
  // says otherwise. Needs the cell grid (the spans take the planes as fixed),
  // and the grid built over the farthest the plane goes.
  void move_high_plane(int axis, double at_start, double velocity);

  // Whether this CPU runs the loop set; `best` always.
  static bool loops_available(EngineLoops set);
  // The loop set the flights use from now on: `best` (the default) takes the
  // widest the CPU has. Throws std::invalid_argument for a set it lacks.
  void use_loops(EngineLoops set);
  // The set in use, never `best`.
  EngineLoops loops() const { return loop_set_; }

  // The search in use; `automatic` until the first flight has chosen.
  PartnerSearch partner_search() const { return search_; }

  // The inner region: the points at least `margin` inside every contact
  // plane, where the gas is bulk, undisturbed by the walls. A wall hit whose
  // centre lies at least `margin` inside the contact planes of the other two
  // axes also goes into the central tally (the wall's pressure away from its
  // edges, where a sphere feels two walls); a pair contact whose point of
  // contact lies in the inner region is counted as an inner collision.
  void set_inner_margin(double margin) { inner_margin_ = margin; }
  double inner_margin() const { return inner_margin_; }

  // The collision virial against where it acts (the pressure the collisions
  // carry, region by region): each pair contact adds r_ij . dp_i (the line of
  // centres, i from j, dotted with i's change of momentum; sigma m |dv_n| for
  // equal masses, positive) to bin floor(d / width) of the distance d of the
  // contact's midpoint from its nearest contact plane, for the first `bins`
  // bins. The sums run over every flight from this call on; without it, none
  // are kept.
  // Beside it, 3 (r_ij)_a (dp_i)_a along the axis a of that nearest plane:
  // the normal component, whose pressure (with the kinetic part's) is the
  // same at every distance from a flat wall (mechanical equilibrium), layers
  // and all.
  void tally_virial_by_distance(double width, int bins) {
    virial_bin_ = width;
    virial_by_distance_.assign(static_cast<std::size_t>(bins), 0.0);
    normal_virial_by_distance_.assign(static_cast<std::size_t>(bins), 0.0);
  }
  const std::vector<double>& virial_by_distance() const { return virial_by_distance_; }
  const std::vector<double>& normal_virial_by_distance() const {
    return normal_virial_by_distance_;
  }

  // Moves every sphere for `duration` time units, with every contact in time
  // order, and adds the walls' impulses to `impulses` (at a wall that is not
  // a mirror, m times the change of the normal component). Expects every
  // centre within the contact planes and no two spheres overlapping (both to
  // rounding); leaves them so. Without `walls`, every wall is a mirror.
  FlightCounts fly(bit& r, bit& v, double duration, WallImpulses6& impulses,
                   SphereWallRule* walls = nullptr);

  std::array<int, 3> cells_per_axis() const { return cells_; }

  // The sphere whose pairs a search predicts, at the present. Public only for
  // the loops that read it.
  struct PairSource {
    std::array<double, 3> r, v;
    double diameter2, now;
  };
  // Everything an event reads of one sphere, in one cache line: the position
  // at the sphere's own time (a sphere is brought to the present only when an
  // event changes its course), the velocity, the count of its course
  // changes, which makes older predictions involving it stale, and the next
  // sphere of its cell's list (so that walking a list reads only the lines a
  // prediction reads anyway). One sphere more than the gas, past the last,
  // holds NaN and never meets anything (it pads a batch of four or eight). Public only
  // for the loops that read it.
  struct alignas(64) Sphere {
    std::array<double, 3> r, v;
    double time;
    std::uint32_t count;
    int next;
  };
  // Without a grid, at the start of a flight: the spheres' courses as arrays
  // in the order of their spans' starts, then three sentinels of NaN.
  struct SortedCourses {
    explicit SortedCourses(int n);
    std::vector<double> x, y, z, vx, vy, vz;
  };
  // The partners found to meet within the flight.
  struct Meetings {
    explicit Meetings(int n) : index(n), when(n) {}
    std::vector<int> index;
    std::vector<double> when;
  };
  struct Loops;  // one set of the inner loops (hard_spheres.cpp)

 private:
  // A sphere's pending events: its own (a wall or a crossing, `never` where
  // there is none within the flight), and the earliest few contacts found
  // with partners, in time order, each valid while the partner's count is the
  // one recorded. A contact that no longer holds is dropped when it comes up,
  // and the next one stands; only a sphere that has run out of contacts after
  // some were left out for want of room is checked against its neighbours
  // again. Beside them, the sphere's cell and the link back in its list (an
  // event that reads the rest reads them too): one cache line a sphere.
  struct Contact {
    double time;
    int partner;
    std::uint32_t partner_count;
  };
  static constexpr int contacts_kept = 2;
  struct alignas(64) Pending {
    std::array<Contact, contacts_kept> contacts;
    double own_time;
    std::int8_t own_kind;
    std::int8_t contact_count;
    bool contacts_left_out;   // some contact found was not kept
    std::array<int, 3> cell;  // the cell's coordinates (with a grid)
    int previous;             // the sphere before it in its cell's list (-1: it is first)
    double pair_time() const { return contact_count > 0 ? contacts[0].time : EventTree::never; }
  };
  // Own events of one sphere: kind = 2 * axis + (moving up ? 1 : 0), plus 6 for
  // a cell crossing rather than a wall.
  static constexpr int crossing_kinds = 6;

  int cell_at(const std::array<double, 3>& x) const;
  void load_in_cell_order(const bit& r, const bit& v);
  void build_cells();
  int flat(const std::array<int, 3>& c) const {
    return (c[2] * cells_[1] + c[1]) * cells_[0] + c[0];
  }
  void insert(int i);
  void remove(int i);
  void predict_own(int i);
  void predict_wall(int i);
  // Their bodies, and the same compiled for AVX2 (see IDEALGAS_FOUR_LANES).
  void predict_own_lanes(int i);
  void predict_wall_lanes(int i);
  void predict_own_four_lanes(int i);
  void predict_wall_four_lanes(int i);
  void predict_with_cells(int i, std::array<int, 3> from, std::array<int, 3> to, int above);
  void predict_all_neighbours(int i);
  void predict_listed(int i, int m);
  void consider_pair(int i, int j, double when);
  void schedule(int i) {
    const Pending& p = pending_[i];
    queue_.set(i, std::min(p.pair_time(), p.own_time));
  }
  void drop_contact(int i);
  void ask_for_search(const Pending& p);
  void run_events(WallImpulses6& impulses);
  void start_without_grid();
  bool spans_pay(const bit& v, double duration) const;
  void choose_search(const bit& v, double duration);
  std::array<double, 2> course_span(int i) const;
  void start_spans();
  void widen_span(int i);
  void link(int i, int j);
  void predict_with_near(int i);
  void move_to_now(int i);
  void candidate_room(int m);
  void collide(int i, int j);
  void tally_virial(const Sphere& p, const Sphere& q, const std::array<double, 3>& before,
                    double mass);
  void hit_wall(int i, int axis, int side, WallImpulses6& impulses);
  double leave_wall(int i, int axis, int side);
  double plane(int axis, int side) const {
    return side == 0 ? lo_[axis] : axis == moving_axis_ ? hi_[axis] + plane_velocity_ * now_
                                                        : hi_[axis];
  }
  void moving_plane_contact(double x, double u, double& time, int& side) const;
  void cross(int i, int axis, int direction);
  // 1 where x lies in the inner region along the axis, else 0: an int, so
  // that callers combine the axes with & and no branch.
  int is_inner(double x, int axis) const {
    return static_cast<int>(x >= lo_[axis] + inner_margin_) &
           static_cast<int>(x <= hi_[axis] - inner_margin_);
  }

  int n_;
  std::array<double, 3> lo_, hi_;  // contact planes of the centres on each axis
  double diameter_, diameter2_, two_m_;
  std::vector<double> masses_;  // by the caller's index; empty: every sphere's is two_m_ / 2
  std::array<int, 3> cells_;  // cells per axis
  std::array<double, 3> cell_size_;
  double inner_margin_ = 0;
  double virial_bin_ = 0;  // 0: no virial tally
  std::vector<double> virial_by_distance_, normal_virial_by_distance_;

  HugePageVector<Sphere> spheres_;
  HugePageVector<int> head_;  // each cell's first sphere; the rest follow Sphere::next
  std::vector<int> order_;                   // the caller's index of each sphere
  std::vector<int> loaded_cell_;             // the cell of each, by the caller's index

  PartnerSearch search_;
  EngineLoops loop_set_ = EngineLoops::portable;
  const Loops* loops_ = nullptr;
  bool spans_ = false;
  Meetings meetings_;  // scratch of the searches and of the start without a grid
  // Scratch of the searches: the partners listed, then room for the
  // sentinels of a batch of eight and for a write sixteen wide past the last.
  static constexpr int near_slack = 16;
  std::vector<int> candidates_;

  // Without a grid: each sphere's span of the sweep axis over the flight
  // (see start_spans), and a bit matrix of the pairs whose spans come within
  // a diameter, n rows of `words_` 64-bit words.
  int sweep_axis_ = 2;
  int words_ = 0;
  double span_reach_ = 0;
  std::vector<double> span_lo_, span_hi_;
  std::vector<int> by_span_;     // the spheres in the order of their spans' starts
  std::vector<double> sorted_lo_;  // those starts, in that order
  std::vector<std::uint64_t> near_;
  SortedCourses sorted_courses_{0};
  HugePageVector<Pending> pending_;
  EventTree queue_;
  // A queue larger than this is mostly out of the caches: the way of the
  // event likely next is asked for ahead.
  static constexpr std::size_t large_queue_bytes = std::size_t{1} << 20;
  bool large_queue_;
  bool large_grid_ = false;  // its heads likewise (see ask_for_search)
  double now_ = 0, end_ = 0;
  FlightCounts counts_;
  SphereWallRule* wall_rule_ = nullptr;  // the present flight's, if any
  int moving_axis_ = -1;                 // whose high plane moves (none: -1)
  double plane_velocity_ = 0;            // its velocity; hi_ is where it was at the flight's start
};

}  // namespace idealgas
