// The event queue alone: today's tournament tree (core/event_tree.h) against
// a calendar queue (buckets of equal width in time, each a list), on the
// hard spheres' pattern of use: each sphere holds one key, the earliest is
// taken, and it and one partner get new keys later in the flight (a
// collision), or keys past the flight's end (`never`). The keys are drawn
// once and replayed the same way for both queues; both must give the same
// order (the earliest key, ties to the lower index), which each benchmark
// checks before it times. Memory per sphere is reported beside the rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/event_tree.h"

namespace idealgas {
namespace {

constexpr double never = EventTree::never;

// Buckets of width `width` over [0, end); a key at or past the end, or
// `never`, is in no bucket (the engine never asks for one). Each bucket is a
// list linked both ways through the spheres; the earliest is found by
// scanning from the bucket of the last one taken (keys never go back in
// time) and then its list for the smallest key, ties to the lower index.
class CalendarQueue {
 public:
  CalendarQueue(int n, double end, int buckets)
      : key_(n, never),
        previous_(n, -1),
        next_(n, -1),
        bucket_of_(n, -1),
        head_(buckets, -1),
        width_(end / buckets) {}

  void set(int i, double time) {
    unlink(i);
    key_[i] = time;
    const double b = std::floor(time / width_);
    if (!(b < static_cast<double>(head_.size()))) return;
    const int bucket = std::max(static_cast<int>(b), current_);
    bucket_of_[i] = bucket;
    previous_[i] = -1;
    next_[i] = head_[bucket];
    if (next_[i] >= 0) previous_[next_[i]] = i;
    head_[bucket] = i;
  }

  // The sphere of the earliest key, or -1 if none is left in the flight.
  int earliest() {
    for (; current_ < static_cast<int>(head_.size()); ++current_) {
      int best = head_[current_];
      if (best < 0) continue;
      for (int j = next_[best]; j >= 0; j = next_[j])
        if (key_[j] < key_[best] || (key_[j] == key_[best] && j < best)) best = j;
      return best;
    }
    return -1;
  }
  double time(int i) const { return key_[i]; }

  std::size_t bytes() const {
    return key_.size() * (sizeof(double) + 3 * sizeof(int)) + head_.size() * sizeof(int);
  }

 private:
  void unlink(int i) {
    const int bucket = bucket_of_[i];
    if (bucket < 0) return;
    if (previous_[i] >= 0)
      next_[previous_[i]] = next_[i];
    else
      head_[bucket] = next_[i];
    if (next_[i] >= 0) previous_[next_[i]] = previous_[i];
    bucket_of_[i] = -1;
  }

  std::vector<double> key_;
  std::vector<int> previous_, next_, bucket_of_, head_;
  double width_;
  int current_ = 0;
};

// The draws of one flight: for each event the partner and the two delays
// (exponential, as the times between a sphere's collisions are).
struct Script {
  explicit Script(int n, int events) : partner(events), delay(2 * events) {
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> sphere(0, n - 1);
    // Some ten events a sphere in a flight of one time unit.
    std::exponential_distribution<double> wait(10.0);
    for (int& p : partner) p = sphere(gen);
    for (double& d : delay) d = wait(gen);
    start.resize(n);
    for (double& s : start) s = wait(gen);
  }
  std::vector<int> partner;
  std::vector<double> delay, start;
};

constexpr double flight_end = 1;

// Each event: the earliest sphere and its partner get their next keys.
template <class Queue, class Earliest>
std::vector<int> replay(Queue& q, const Script& s, Earliest earliest, int events) {
  std::vector<int> order;
  order.reserve(events);
  for (int e = 0; e < events; ++e) {
    const int i = earliest(q);
    if (i < 0) break;
    const double now = q.time(i);
    if (!(now < flight_end)) break;
    order.push_back(i);
    const auto later = [&](double d) { return now + d < flight_end ? now + d : never; };
    q.set(i, later(s.delay[2 * e]));
    const int j = s.partner[e];
    if (j != i && q.time(j) != never) q.set(j, later(s.delay[2 * e + 1]));
  }
  return order;
}

EventTree filled_tree(const Script& s) {
  EventTree tree(static_cast<int>(s.start.size()));
  for (std::size_t i = 0; i < s.start.size(); ++i) tree.place(static_cast<int>(i), s.start[i]);
  tree.rebuild();
  return tree;
}

CalendarQueue filled_calendar(const Script& s, int buckets) {
  CalendarQueue calendar(static_cast<int>(s.start.size()), flight_end, buckets);
  for (std::size_t i = 0; i < s.start.size(); ++i) calendar.set(static_cast<int>(i), s.start[i]);
  return calendar;
}

const auto tree_earliest = [](EventTree& t) {
  return t.earliest_time() == never ? -1 : t.earliest();
};
const auto calendar_earliest = [](CalendarQueue& c) { return c.earliest(); };

// range(0): N; range(1): 0 the tree, else the calendar with this many buckets a sphere.
void BM_EventQueue(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int per_sphere = static_cast<int>(state.range(1));
  const int events = 5 * n;
  const Script script(n, events);
  {
    EventTree tree = filled_tree(script);
    CalendarQueue calendar = filled_calendar(script, std::max(1, per_sphere) * n);
    if (replay(tree, script, tree_earliest, events) !=
        replay(calendar, script, calendar_earliest, events)) {
      state.SkipWithError("the calendar's order is not the tree's");
      return;
    }
  }
  std::int64_t done = 0;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EventTree tree = filled_tree(script);
    CalendarQueue calendar = filled_calendar(script, std::max(1, per_sphere) * n);
    state.ResumeTiming();
    if (per_sphere == 0) {
      done += static_cast<std::int64_t>(replay(tree, script, tree_earliest, events).size());
      bytes = static_cast<double>(tree.bytes());
    } else {
      done += static_cast<std::int64_t>(replay(calendar, script, calendar_earliest, events).size());
      bytes = static_cast<double>(calendar.bytes());
    }
  }
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["bytes_per_sphere"] = bytes / n;
}

BENCHMARK(BM_EventQueue)
    ->ArgNames({"N", "calendar_buckets_per_sphere"})
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1, 4}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealgas

BENCHMARK_MAIN();
