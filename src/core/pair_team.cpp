// The thread team of PairForces: persistent threads that share the sweep's
// rows, then the particles for the step's per-particle passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#if IDEALGAS_THREADS
#include <thread>
#endif
#include <utility>
#include <vector>

#include "core/pair_force.h"
#include "core/pair_kernels.h"
#include "core/pair_tiles.h"

namespace idealgas {

using pair_kernels::Coordinates;
using pair_kernels::coordinates_of;
using pair_kernels::ForceSums;
using pair_kernels::RowsKernel;
using pair_kernels::sums_of;
using pair_kernels::Tiling;

namespace {

void zero(ForceSums f, std::size_t n) {
  std::fill(f.x, f.x + n, 0.0);
  std::fill(f.y, f.y + n, 0.0);
  std::fill(f.z, f.z + n, 0.0);
}

}  // namespace

#if IDEALGAS_THREADS

namespace {

// The members claim the rows in blocks of `rows_per_claim` as they come free,
// from the top: the long rows first, so that the short ones at the end even
// out the finishing times, also when another program slows some cores down.
// Which member sums which rows changes from step to step, and with it the
// forces' last bits.
constexpr std::size_t rows_per_claim = 16;

constexpr std::size_t cache_line = 64;  // bytes
constexpr std::size_t doubles_per_line = cache_line / sizeof(double);

// After the sweep each member takes its own slice of the particles (the same
// from step to step, so that its forces, positions and velocities stay in its
// cache) in chunks, and then claims chunks left in the others' slices: adding
// up the members' force arrays and a step's per-particle passes over a chunk
// take a few microseconds, and a member whose core is slow that step (another
// program's, or a virtual CPU's sibling, busy) is helped instead of holding
// everyone up at the next barrier. Slices and chunks are whole cache lines of
// the members' force arrays, so that no two members write to one line of them.
constexpr std::size_t particles_per_claim = 32;
static_assert(particles_per_claim % doubles_per_line == 0);

std::size_t blocks_of(std::size_t count, std::size_t per_block) {
  return (count + per_block - 1) / per_block;
}

// Equal slices of the particles, starting on whole cache lines of forces.
std::vector<std::size_t> equal_slices(std::size_t n, int members) {
  std::vector<std::size_t> starts(members + 1);
  for (int t = 0; t < members; ++t)
    starts[t] = n * t / members / doubles_per_line * doubles_per_line;
  starts[members] = n;
  return starts;
}

// The next chunk of one member's slice to claim, on a cache line of its own.
struct alignas(cache_line) SliceCursor {
  std::atomic<std::size_t> next{0};  // the chunk's first particle
};

// A tile in use by a member of a tiled sweep, on a cache line of its own.
struct alignas(cache_line) TileInUse {
  std::atomic<bool> taken{false};
};

// Every tile pair, round after round: neighbours in this order share no tile.
std::vector<pair_kernels::TilePair> in_round_order(const Tiling& tiling) {
  std::vector<pair_kernels::TilePair> pairs;
  for (const auto& round : tiling.rounds) pairs.insert(pairs.end(), round.begin(), round.end());
  return pairs;
}

struct AlignedDelete {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{cache_line}); }
};

// One member's force sums: three components, each starting on a cache line
// and padded with zeros to a whole line.
class ForceArrays {
 public:
  explicit ForceArrays(std::size_t n)
      : stride_(blocks_of(n, doubles_per_line) * doubles_per_line),
        data_(new (std::align_val_t{cache_line}) double[3 * stride_]()) {}
  ForceSums sums() const { return {data_.get(), data_.get() + stride_, data_.get() + 2 * stride_}; }

 private:
  std::size_t stride_;
  std::unique_ptr<double[], AlignedDelete> data_;
};

using Component = decltype(&ForceSums::x);

// Adds up one component of the members' sums over particles [begin, end) in
// the members' order, a cache line at a time, into `out`, and zeroes the
// members' sums there. The lines come from the cores whose members wrote
// them: with `prefetch_for_writing` they are fetched a few lines ahead, each
// once and ready to be written (PREFETCHW), where a read and then a write
// would each wait for the line's owner, one line after another. The members'
// arrays are padded to whole lines, so a line is read and zeroed whole even
// where `out` ends before it.
template <bool prefetch_for_writing>
inline void add_up_and_zero(const std::vector<ForceSums>& members, Component component,
                            double* __restrict out, std::size_t begin, std::size_t end,
                            std::size_t padded_end) {
  constexpr std::size_t ahead = 3 * doubles_per_line;
  if constexpr (prefetch_for_writing)
    for (const ForceSums& member : members)
      for (std::size_t line = begin; line < std::min(begin + ahead, padded_end);
           line += doubles_per_line)
        __builtin_prefetch(member.*component + line, 1);
  for (std::size_t line = begin; line < end; line += doubles_per_line) {
    if constexpr (prefetch_for_writing)
      if (line + ahead < padded_end)
        for (const ForceSums& member : members)
          __builtin_prefetch(member.*component + line + ahead, 1);
    double sum[doubles_per_line] = {};
    for (const ForceSums& member : members) {
      double* __restrict part = member.*component + line;
      for (std::size_t k = 0; k < doubles_per_line; ++k) sum[k] += part[k], part[k] = 0;
    }
    std::copy(sum, sum + std::min(doubles_per_line, end - line), out + line);
  }
}

using AddUp = void (*)(const std::vector<ForceSums>&, Component, double*, std::size_t, std::size_t,
                       std::size_t);

#if defined(__x86_64__)
[[gnu::target("prfchw")]] void add_up_prefetching(const std::vector<ForceSums>& members,
                                                  Component component, double* out,
                                                  std::size_t begin, std::size_t end,
                                                  std::size_t padded_end) {
  add_up_and_zero<true>(members, component, out, begin, end, padded_end);
}
#endif

void add_up_plain(const std::vector<ForceSums>& members, Component component, double* out,
                  std::size_t begin, std::size_t end, std::size_t padded_end) {
  add_up_and_zero<false>(members, component, out, begin, end, padded_end);
}

AddUp add_up_for_this_cpu() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("prfchw")) return add_up_prefetching;
#endif
  return add_up_plain;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A barrier for phases that follow each other within microseconds. A member
// that must wait spins for up to `spin_time` before it sleeps: waking a
// sleeping thread takes tens of microseconds, longer than a whole phase at
// N = 2,000 on many threads, and std::barrier sleeps after a few spins.
class SpinBarrier {
 public:
  explicit SpinBarrier(int members) : members_(members) {}

  // For members that will never arrive; to be called before the caller's own
  // arrival in the current phase.
  void withdraw(int absent) { members_.fetch_sub(absent, std::memory_order_relaxed); }

  // Everything a member wrote before arriving is visible to every member
  // after it returns.
  void arrive_and_wait() {
    const unsigned phase = phase_.load(std::memory_order_relaxed);
    const int arrived = arrived_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (arrived == members_.load(std::memory_order_relaxed)) {
      arrived_.store(0, std::memory_order_relaxed);
      phase_.store(phase + 1, std::memory_order_release);
      phase_.notify_all();  // no system call unless someone sleeps
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + spin_time;
    for (unsigned spin = 1; phase_.load(std::memory_order_acquire) == phase; ++spin) {
      cpu_relax();
      if (spin % spins_per_yield != 0) continue;
      // Yielding lets a member run whose core another program has taken.
      if (std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      else
        phase_.wait(phase, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::chrono::microseconds spin_time{200};
  static constexpr unsigned spins_per_yield = 16;  // about a microsecond of pauses

  // Arrivals and the waiters' polling on separate cache lines.
  std::atomic<int> members_;
  alignas(cache_line) std::atomic<int> arrived_{0};
  alignas(cache_line) std::atomic<unsigned> phase_{0};
};

}  // namespace

// The calling thread is member 0 and the worker threads are members 1 ... T-1.
// A step is three phases, each ended by every member at one barrier:
//   start:   the caller has posted the step (positions, coupling, forces);
//   rows:    the members have summed the pairs of the rows they claimed into
//            their own arrays;
//   chunks:  the members have added up all members' arrays over the chunks of
//            particles they claimed into the forces (and run the posted work
//            on each chunk, with compute_then), which the caller may then use.
// Work posted by for_each_slice is two phases: start, and every chunk done.
//
// Each member's arrays are all zeros when its sweep starts: the member that
// adds up a chunk zeroes every member's sums there once it has read them.
// That member holds those cache lines by then, where an owner that zeroed
// its whole arrays before its sweep would wait for every line to come back
// from the core that read it (at N = 2,000 on 14 threads, some 25 us a step).
class PairForces::Team {
 public:
  Team(std::size_t particles, int members, PairKernel kernel, Tiling tiling)
      : kernel_(pair_kernels::rows_kernel(kernel)),
        tiling_(std::move(tiling)),
        tile_pairs_(in_round_order(tiling_)),
        tile_in_use_(std::make_unique<TileInUse[]>(tiling_.tiles)),
        pair_done_(std::make_unique<std::atomic<bool>[]>(tile_pairs_.size())),
        members_(members),
        add_up_(add_up_for_this_cpu()),
        particles_(particles),
        padded_(blocks_of(particles, doubles_per_line) * doubles_per_line),
        blocks_(blocks_of(particles, rows_per_claim)),
        slices_(equal_slices(particles, members)),
        cursors_(std::make_unique<SliceCursor[]>(members)),
        phase_(members) {
    // Tiled, the members write straight into the forces: no arrays of their own.
    if (!tiled()) partial_.reserve(members);
    for (int t = 0; t < members; ++t) {
      if (!tiled()) sums_.push_back(partial_.emplace_back(particles).sums());
      rewind_cursor(t);
    }
    try {
      for (int t = 1; t < members; ++t) workers_.emplace_back([this, t] { serve(t); });
    } catch (...) {
      // The workers already started wait at the start barrier for members
      // that will never come: release them to stop.
      stopping_ = true;
      phase_.withdraw(members - 1 - static_cast<int>(workers_.size()));
      phase_.arrive_and_wait();
      throw;
    }
  }

  ~Team() {
    stopping_ = true;
    phase_.arrive_and_wait();
  }

  // `then` (if not null) runs on each chunk after its forces.
  void compute(Positions r, double coupling, Forces f, SliceWork then = nullptr,
               void* then_work = nullptr) {
    r_ = coordinates_of(r), coupling_ = coupling, f_ = sums_of(f);
    next_block_.store(0, std::memory_order_relaxed);
    if (tiled()) {
      zero(f_, particles_);
      for (std::size_t p = 0; p < tile_pairs_.size(); ++p)
        pair_done_[p].store(false, std::memory_order_relaxed);
      first_open_pair_.store(0, std::memory_order_relaxed);
    }
    slice_run_ = nullptr;
    then_run_ = then, then_work_ = then_work;
    phase_.arrive_and_wait();
    step(0);
  }

  // Two phases: start (the work is posted) and done.
  void run_slices(SliceWork run, void* work) {
    slice_run_ = run, slice_work_ = work;
    phase_.arrive_and_wait();
    run_chunks(0);
  }

  int members() const { return members_; }

 private:
  void serve(int member) {
    for (;;) {
      phase_.arrive_and_wait();
      if (stopping_) return;
      if (slice_run_)
        run_chunks(member);
      else
        step(member);
    }
  }

  void run_chunks(int member) {
    for_each_chunk(member, [this](std::size_t begin, std::size_t end) {
      slice_run_(slice_work_, begin, end);
    });
    finish(member);
  }

  void step(int member) {
    if (tiled()) return tiled_step(member);
    sum_rows(sums_[member]);
    phase_.arrive_and_wait();
    for_each_chunk(member, [this](std::size_t begin, std::size_t end) {
      add_up(begin, end);
      if (then_run_) then_run_(then_work_, begin, end);
    });
    finish(member);
  }

  // Each member takes the first tile pair not yet done whose two tiles no
  // other member holds, sums it straight into the forces, and lets its tiles
  // go: a member that another program's load holds up delays only the pairs
  // of its two tiles, where rounds with a barrier each would wait for it
  // every round. Then the step's per-particle work, as untiled.
  void tiled_step(int member) {
    while (take_and_sweep_a_tile_pair()) {
    }
    phase_.arrive_and_wait();  // every pair summed
    if (then_run_)
      for_each_chunk(member, [this](std::size_t begin, std::size_t end) {
        then_run_(then_work_, begin, end);
      });
    finish(member);
  }

  // False once every tile pair is taken (by this member or others).
  bool take_and_sweep_a_tile_pair() {
    std::size_t p = first_open_pair_.load(std::memory_order_relaxed);
    bool all_taken_so_far = true;
    for (; p < tile_pairs_.size(); ++p) {
      if (pair_done_[p].load(std::memory_order_relaxed)) {
        if (all_taken_so_far) advance_first_open_pair(p + 1);
        continue;
      }
      all_taken_so_far = false;
      const pair_kernels::TilePair pair = tile_pairs_[p];
      if (!take_tile(pair.first)) continue;
      if (pair.second != pair.first && !take_tile(pair.second)) {
        let_tile_go(pair.first);
        continue;
      }
      const bool ours = !pair_done_[p].exchange(true, std::memory_order_relaxed);
      if (ours) pair_kernels::sweep_tile_pair(kernel_, r_, coupling_, tiling_, pair, f_);
      let_tile_go(pair.first);
      if (pair.second != pair.first) let_tile_go(pair.second);
      if (ours) return true;
    }
    if (all_taken_so_far) return false;
    // Every open pair's tiles are held. Their holders may be waiting for a
    // core (the machine busy with other programs): give way to them.
    std::this_thread::yield();
    return true;
  }

  // Holding a tile orders its forces: what one holder wrote, the next sees.
  bool take_tile(std::size_t t) {
    return !tile_in_use_[t].taken.load(std::memory_order_relaxed) &&
           !tile_in_use_[t].taken.exchange(true, std::memory_order_acquire);
  }
  void let_tile_go(std::size_t t) { tile_in_use_[t].taken.store(false, std::memory_order_release); }

  void advance_first_open_pair(std::size_t to) {
    std::size_t at = first_open_pair_.load(std::memory_order_relaxed);
    while (at < to && !first_open_pair_.compare_exchange_weak(at, to, std::memory_order_relaxed)) {
    }
  }

  bool tiled() const { return tiling_.tile > 0; }

  void sum_rows(ForceSums own) {
    for (std::size_t block = claim_block(); block < blocks_; block = claim_block()) {
      const std::size_t first = block * rows_per_claim;
      kernel_(r_, coupling_, first, std::min(first + rows_per_claim, r_.n), 0, own);
    }
  }

  std::size_t claim_block() { return next_block_.fetch_add(1, std::memory_order_relaxed); }

  // The member's own slice, then what is left of the others', the next
  // member's first.
  template <typename Chunk>
  void for_each_chunk(int member, Chunk&& chunk) {
    const int members = this->members();
    for (int k = 0; k < members; ++k) {
      const int owner = (member + k) % members;
      std::atomic<std::size_t>& next = cursors_[owner].next;
      const std::size_t end = slices_[owner + 1];
      if (k > 0 && next.load(std::memory_order_relaxed) >= end) continue;  // no write: no bounce
      for (std::size_t begin = next.fetch_add(particles_per_claim, std::memory_order_relaxed);
           begin < end; begin = next.fetch_add(particles_per_claim, std::memory_order_relaxed))
        chunk(begin, std::min(begin + particles_per_claim, end));
    }
  }

  // The last barrier of a posting. No one claims chunks again before every
  // member has passed the next posting's start barrier, so each member then
  // winds its own slice's cursor back.
  void finish(int member) {
    phase_.arrive_and_wait();
    rewind_cursor(member);
  }

  void rewind_cursor(int member) {
    cursors_[member].next.store(slices_[member], std::memory_order_relaxed);
  }

  void add_up(std::size_t begin, std::size_t end) {
    add_up_(sums_, &ForceSums::x, f_.x, begin, end, padded_);
    add_up_(sums_, &ForceSums::y, f_.y, begin, end, padded_);
    add_up_(sums_, &ForceSums::z, f_.z, begin, end, padded_);
  }

  const RowsKernel kernel_;
  const Tiling tiling_;  // or none: the members claim rows, each into its own arrays
  const std::vector<pair_kernels::TilePair> tile_pairs_;  // in round order
  const std::unique_ptr<TileInUse[]> tile_in_use_;
  const std::unique_ptr<std::atomic<bool>[]> pair_done_;  // taken, this step
  alignas(cache_line) std::atomic<std::size_t> first_open_pair_{
      0};  // every pair before it is taken
  const int members_;
  const AddUp add_up_;
  const std::size_t particles_;
  const std::size_t padded_;               // the members' arrays' length, whole cache lines
  const std::size_t blocks_;               // of rows_per_claim rows, the last one maybe shorter
  const std::vector<std::size_t> slices_;  // member t's is [slices_[t], slices_[t + 1])
  const std::unique_ptr<SliceCursor[]> cursors_;
  std::vector<ForceArrays> partial_;  // each member's own force sums
  std::vector<ForceSums> sums_;       // and where they are
  SpinBarrier phase_;
  alignas(cache_line) std::atomic<std::size_t> next_block_{0};  // the next block to claim
  alignas(cache_line) Coordinates r_{};  // the step being computed, posted by the caller
  double coupling_ = 0;
  ForceSums f_{};
  SliceWork slice_run_ = nullptr;  // or the posted work is the sweep
  void* slice_work_ = nullptr;
  SliceWork then_run_ = nullptr;  // after the sweep, on each chunk
  void* then_work_ = nullptr;
  bool stopping_ = false;              // read by the workers after the start barrier
  std::vector<std::jthread> workers_;  // last: they use everything above
};

#else  // IDEALGAS_THREADS

// Built without threads (a browser without shared memory, say): a gas asked for
// several threads sums its pairs on the one it has.
class PairForces::Team {
 public:
  Team(std::size_t particles, int, PairKernel kernel, Tiling)
      : particles_(particles), kernel_(kernel) {}
  int members() const { return 1; }
  void compute(Positions r, double coupling, Forces f) {
    coulomb_forces_with(kernel_, r, coupling, f);
  }
  void run_slices(SliceWork run, void* work) { run(work, 0, particles_); }

 private:
  std::size_t particles_;
  PairKernel kernel_;
};

#endif  // IDEALGAS_THREADS

PairForces::PairForces(int particles, const PairSweepOptions& options)
    : particles_(particles),
      choice_(options.loop),
      kernel_(options.kernel                   ? *options.kernel
              : options.loop == PairLoop::fast ? fastest_kernel()
                                               : PairKernel::portable) {
  if (particles < 0) throw std::invalid_argument("particle count must not be negative");
  if (options.threads < 1) throw std::invalid_argument("the pair sweep needs at least one thread");
  if (!kernel_available(kernel_))
    throw std::invalid_argument("this CPU cannot run the pair sweep kernel " +
                                std::string(pair_kernel_name(kernel_)));
  if (choice_ != PairLoop::fast) return;
  const std::size_t n = static_cast<std::size_t>(particles);
  const int threads = IDEALGAS_THREADS ? options.threads : 1;
  Tiling tiling = pair_kernels::tiling_for(n, threads, options.tile_particles);
  if (threads > 1)
    team_ = std::make_unique<Team>(n, threads, kernel_, std::move(tiling));
  else if (tiling.tile > 0)
    tiling_ = std::make_unique<Tiling>(std::move(tiling));
}

PairForces::~PairForces() = default;

int PairForces::threads() const { return team_ ? team_->members() : 1; }

void PairForces::run_slices(SliceWork run, void* work) {
  if (team_) return team_->run_slices(run, work);
  run(work, 0, static_cast<std::size_t>(particles_));
}

void PairForces::compute_and_run(Positions r, double coupling, Forces f, SliceWork run,
                                 void* work) {
#if IDEALGAS_THREADS
  if (team_) {
    check_sizes(r, f);
    return team_->compute(r, coupling, f, run, work);
  }
#endif
  compute(r, coupling, f);
  run(work, 0, static_cast<std::size_t>(particles_));
}

void PairForces::check_sizes(Positions r, Forces f) const {
  const std::size_t n = static_cast<std::size_t>(particles_);
  for (std::size_t size : {r.x.size(), r.y.size(), r.z.size(), f.x.size(), f.y.size(), f.z.size()})
    if (size != n) throw std::invalid_argument("pair sweep arrays differ from the particle count");
}

void PairForces::compute(Positions r, double coupling, Forces f) {
  check_sizes(r, f);
  if (team_) return team_->compute(r, coupling, f);
  if (choice_ == PairLoop::reference) return coulomb_forces_reference(r, coupling, f);
  if (!tiling_) return coulomb_forces_with(kernel_, r, coupling, f);
  const RowsKernel kernel = pair_kernels::rows_kernel(kernel_);
  const ForceSums sums = sums_of(f);
  zero(sums, f.x.size());
  for (const auto& round : tiling_->rounds)
    for (pair_kernels::TilePair pair : round)
      pair_kernels::sweep_tile_pair(kernel, coordinates_of(r), coupling, *tiling_, pair, sums);
}

}  // namespace idealgas