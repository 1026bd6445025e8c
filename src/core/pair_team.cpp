// The thread team of PairForces: persistent threads that share the sweep's
// rows, then the particles for the step's per-particle passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#if IDEALGAS_THREADS
#include <thread>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif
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

// The members claim the rows in blocks as they come free, each from its own
// region of rows first (an equal share of the pairs), then from the others':
// a member's row i adds to the forces of i and of every particle after it, so
// a member that keeps to rows from its region's top on leaves its sums zero
// above them, and the adding up skips them there (with equal shares of the
// pairs, member t's sums start at row n (1 - sqrt(1 - t/T)): 30% fewer lines
// at T = 14, when every member keeps to its region). Which member sums which
// rows changes from step to step, when some come late, and with it the
// forces' last bits.
//
// The blocks hold about equal numbers of pairs (a few rows at the top, where a
// row has n - 1 pairs, many at the bottom), so that the last blocks of a
// sweep, which the members take as they come free, end within about half a
// block of each other. Smaller blocks end closer together but cost a claim
// each: a claim costs about as much as `pairs_a_claim_costs` pairs (a compare
// and swap on a line another core wrote, some 100 ns, against some 0.4 ns a
// pair), and with P pairs a block a member spends about
//   (pairs / (T P)) claims + P / 2 pairs of waiting at the end,
// least at P = sqrt(2 pairs_a_claim_costs pairs / T): some 8,500 pairs at
// N = 2,000 on 14 threads (about 3.5 us), some 34,000 at N = 8,000.
constexpr double pairs_a_claim_costs = 250;
// A block is whole groups of the kernels' rows, which they sum four at a time.
constexpr std::size_t rows_a_group = 4;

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
//
// A chunk has a cost of its own beside its particles' (the claim, marking it
// done, the passes' calls, and for each of some twenty arrays a stream of lines
// too short for the hardware's prefetcher): at N = 2,000 on 5 threads, chunks
// of 64 particles take the chunk phase from some 32 to 28 us a step against
// chunks of 32. So a slice is cut into chunks of about `particles_a_chunk`,
// but into at least `fewest_chunks_a_slice` of at least
// `fewest_particles_a_chunk` where it holds that many, so that the members
// still finish their last chunks close together (at N = 2,000 on 14 threads
// a slice holds some 140 particles: four chunks of 32 to 40).
constexpr std::size_t particles_a_chunk = 64;
constexpr std::size_t fewest_chunks_a_slice = 4;
constexpr std::size_t fewest_particles_a_chunk = 32;

std::size_t blocks_of(std::size_t count, std::size_t per_block) {
  return (count + per_block - 1) / per_block;
}

// The first row of each block of rows and, last, n (see pairs_a_claim_costs).
std::vector<std::uint32_t> equal_pair_blocks(std::size_t n, int members) {
  const double pairs = 0.5 * static_cast<double>(n) * (static_cast<double>(n) - 1);
  const double per_block = std::sqrt(2 * pairs_a_claim_costs * pairs / members);
  std::vector<std::uint32_t> starts{0};
  double in_block = 0;
  for (std::size_t row = 0; row < n; row += rows_a_group) {
    double in_group = 0;
    for (std::size_t i = row; i < std::min(row + rows_a_group, n); ++i)
      in_group += static_cast<double>(n - 1 - i);
    // The block ends before this group if that leaves it nearer its size.
    if (in_block > 0 && in_block + in_group / 2 > per_block) {
      starts.push_back(static_cast<std::uint32_t>(row));
      in_block = 0;
    }
    in_block += in_group;
  }
  starts.push_back(static_cast<std::uint32_t>(n));
  return starts;
}

// Equal slices of the particles, starting on whole cache lines of forces.
std::vector<std::size_t> equal_slices(std::size_t n, int members) {
  std::vector<std::size_t> starts(members + 1);
  for (int t = 0; t < members; ++t)
    starts[t] = n * t / members / doubles_per_line * doubles_per_line;
  starts[members] = n;
  return starts;
}

// How many chunks a slice of `length` particles is cut into (see
// particles_a_chunk): none for an empty slice, never more than its lines.
std::size_t chunks_of_slice(std::size_t length) {
  const std::size_t nearest = (length + particles_a_chunk / 2) / particles_a_chunk;
  const std::size_t for_balance =
      std::min(fewest_chunks_a_slice, length / fewest_particles_a_chunk);
  return std::min(blocks_of(length, doubles_per_line),
                  std::max({std::size_t{1}, nearest, for_balance}));
}

// The chunks in particle order, chunk c being [starts[c], starts[c + 1]):
// each slice in chunks of whole lines (but for the last particles), as
// nearly equal as whole lines allow.
std::vector<std::size_t> chunk_starts_in(const std::vector<std::size_t>& slices) {
  std::vector<std::size_t> starts;
  for (std::size_t t = 0; t + 1 < slices.size(); ++t) {
    const std::size_t length = slices[t + 1] - slices[t], chunks = chunks_of_slice(length);
    const std::size_t lines = blocks_of(length, doubles_per_line);
    for (std::size_t c = 0; c < chunks; ++c)
      starts.push_back(slices[t] + lines * c / chunks * doubles_per_line);
  }
  starts.push_back(slices.back());
  return starts;
}

// The index of each slice's first chunk, and last the number of chunks.
std::vector<std::uint32_t> first_chunks_of(const std::vector<std::size_t>& slices) {
  std::vector<std::uint32_t> first{0};
  for (std::size_t t = 0; t + 1 < slices.size(); ++t)
    first.push_back(first.back() +
                    static_cast<std::uint32_t>(chunks_of_slice(slices[t + 1] - slices[t])));
  return first;
}

// The CPU for each worker (members 1 ... T-1), or none. Where the calling
// thread may run on exactly as many CPUs as the team has members (given them,
// as taskset or a batch scheduler does, or all of a machine's), each worker
// keeps to one of them, and the caller is left the last one: a member that
// waits for work spins, and the kernel's scheduler, which sees its CPU busy,
// was seen to stack three or four members on one CPU while other CPUs ran
// one program each (14 members on 5 or 6 of 14 CPUs), where the members take
// turns, a step's share of the work each. Otherwise (a team on some of the
// CPUs it may use, beside other programs or teams) the scheduler places them.
std::vector<int> cpus_for_workers(int members) {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) != members)
    return {};
  const int callers = sched_getcpu();
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && cpu != callers) cpus.push_back(cpu);
  cpus.resize(static_cast<std::size_t>(members - 1));  // the caller's CPU may be outside
  return cpus;
#else
  (void)members;
  return {};
#endif
}

// Keeps `thread` to `cpu`, if it can (where it cannot, the scheduler places
// it).
void keep_to_cpu(std::jthread& thread, int cpu) {
#if defined(__linux__)
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  (void)pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
#else
  (void)thread, (void)cpu;
#endif
}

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
// the members' order, a cache line at a time, into `out`. The lines come from
// the cores whose members wrote them, fetched a few lines ahead; they are only
// read, so that each stays in its owner's cache too, where the owner's next
// sweep finds it (see sum_rows). The members' arrays are padded to whole
// lines.
void add_up(std::span<const ForceSums> members, Component component, double* __restrict out,
            std::size_t begin, std::size_t end, std::size_t padded_end) {
  constexpr std::size_t ahead = 3 * doubles_per_line;
  for (const ForceSums& member : members)
    for (std::size_t line = begin; line < std::min(begin + ahead, padded_end);
         line += doubles_per_line)
      __builtin_prefetch(member.*component + line);
  for (std::size_t line = begin; line < end; line += doubles_per_line) {
    if (line + ahead < padded_end)
      for (const ForceSums& member : members) __builtin_prefetch(member.*component + line + ahead);
    double sum[doubles_per_line] = {};
    for (const ForceSums& member : members) {
      const double* __restrict part = member.*component + line;
      for (std::size_t k = 0; k < doubles_per_line; ++k) sum[k] += part[k];
    }
    std::copy(sum, sum + std::min(doubles_per_line, end - line), out + line);
  }
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until done(word) and returns the word's value. The phases of a step
// follow each other within microseconds (a whole step at N = 2,000 on 14
// threads takes some 100 us), and waking a thread that sleeps takes tens of
// microseconds: a waiter spins for up to `spin_time` first, yielding every
// microsecond or so to a member that may share its core (the machine busy
// with other programs), and only then sleeps until the word changes. Whoever
// changes a word that someone may wait for wakes the sleepers.
template <typename T, typename Done>
T wait_for(const std::atomic<T>& word, Done done) {
  constexpr std::chrono::microseconds spin_time{200};
  constexpr unsigned spins_per_yield = 16;  // about a microsecond of pauses
  T value = word.load(std::memory_order_acquire);
  if (done(value)) return value;
  const auto give_up = std::chrono::steady_clock::now() + spin_time;
  for (unsigned spin = 1;; ++spin) {
    cpu_relax();
    value = word.load(std::memory_order_acquire);
    if (done(value)) return value;
    if (spin % spins_per_yield != 0) continue;
    if (std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    else
      word.wait(value, std::memory_order_acquire);
  }
}

// A count of work done, or a cursor of work to claim, within one posting of
// work to the team: the posting's number in the high half, the count in the
// low half. A member that falls behind (its core taken by another program)
// and still holds a number that is no longer posted claims nothing and counts
// nothing, so no one waits for it and nothing is done twice.
using Tagged = std::uint64_t;
constexpr Tagged tagged(std::uint32_t posting, std::uint32_t count) {
  return Tagged{posting} << 32 | count;
}
constexpr std::uint32_t tag_of(Tagged word) { return static_cast<std::uint32_t>(word >> 32); }
constexpr std::uint32_t count_of(Tagged word) { return static_cast<std::uint32_t>(word); }

struct alignas(cache_line) TaggedWord {
  std::atomic<Tagged> word{0};
};

// Where a member's sums may start to be non-zero, written and read by that
// member alone.
struct alignas(cache_line) NonzeroFrom {
  std::size_t particle = std::numeric_limits<std::size_t>::max();  // all zero
};

// Claims the next item from a cursor of `posting` that has not reached `end`:
// false once it has, or once the posting is over.
bool claim(std::atomic<Tagged>& cursor, std::uint32_t posting, std::uint32_t end,
           std::uint32_t& item) {
  Tagged at = cursor.load(std::memory_order_relaxed);
  for (;;) {
    if (tag_of(at) != posting || count_of(at) >= end) return false;
    if (cursor.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
      item = count_of(at);
      return true;
    }
  }
}

// Adds `done` to a count of `posting` and wakes its waiters once it reaches
// `all`. The release orders everything the member wrote for that work before
// whoever sees the count.
void count_done(std::atomic<Tagged>& count, std::uint32_t done, std::uint32_t all) {
  if (done == 0) return;
  const Tagged now = count.fetch_add(done, std::memory_order_acq_rel) + done;
  if (count_of(now) == all) count.notify_all();
}

// Waits until a count of `posting` reaches `all`: true, or false if the
// posting is over first (the member fell behind).
bool wait_for_count(const std::atomic<Tagged>& count, std::uint32_t posting, std::uint32_t all) {
  const Tagged seen = wait_for(count, [posting, all](Tagged value) {
    return tag_of(value) != posting || count_of(value) == all;
  });
  return tag_of(seen) == posting;
}

}  // namespace

// The calling thread is member 0 and the worker threads are members 1 ... T-1.
// The caller posts each step (or each per-particle pass): it writes what to
// compute and then the posting's number. A step is then two stages of work
// that the members claim as they come free:
//   rows:    blocks of rows of pairs, each member summing into its own arrays;
//   chunks:  once every block is summed, chunks of particles, in which the
//            members add up the arrays of the members that summed rows this
//            step (each from its lowest row on) into the forces, and run the
//            posted work (compute_then);
// and the caller returns once every chunk is done. No stage waits for every
// member to arrive: a member whose core another program holds (or that shares
// a core with another member) joins the step late or not at all, where a
// barrier would hold everyone up until it came, three times a step. The only
// waits are for work already claimed. A tiled sweep's members take tile pairs
// instead of rows, writing straight into the forces, then run the posted work
// on the chunks.
//
// Each member's arrays are all zeros when its sweep starts: before its first
// block of rows in a posting, the member zeroes its sums from the lowest row
// it summed last time on (they are zero above it). The members that added
// them up have only read those lines, so each is still in the member's own
// cache, and zeroing it only takes back the copies that they read: at N =
// 2,000 on 5 threads some 2 us a member a step. Where the adders zeroed the
// lines themselves instead, each line moved to the adder's cache and had to
// come back whole for the member's next sweep; adding up took twice as long
// (45 against 23 us of the members' time a step).
class PairForces::Team {
 public:
  Team(std::size_t particles, int members, PairKernel kernel, Tiling tiling)
      : kernel_(pair_kernels::rows_kernel(kernel)),
        tiling_(std::move(tiling)),
        tile_pairs_(in_round_order(tiling_)),
        tile_in_use_(std::make_unique<TileInUse[]>(tiling_.tiles)),
        pair_taken_in_(std::make_unique<std::atomic<std::uint32_t>[]>(tile_pairs_.size())),
        members_(members),
        particles_(particles),
        padded_(blocks_of(particles, doubles_per_line) * doubles_per_line),
        block_starts_(equal_pair_blocks(particles, members)),
        blocks_(static_cast<std::uint32_t>(block_starts_.size() - 1)),
        slices_(equal_slices(particles, members)),
        chunk_starts_(chunk_starts_in(slices_)),
        first_chunk_of_(first_chunks_of(slices_)),
        chunks_(first_chunk_of_.back()),
        chunk_done_in_(std::make_unique<std::atomic<std::uint32_t>[]>(chunks_)),
        cursors_(std::make_unique<TaggedWord[]>(members)),
        regions_(equal_pair_regions(particles, block_starts_, members)),
        region_cursors_(std::make_unique<TaggedWord[]>(members)),
        lowest_row_in_(std::make_unique<TaggedWord[]>(members)),
        nonzero_from_(std::make_unique<NonzeroFrom[]>(members)) {
    // Blocks are counted in 16 bits (tiled, far fewer are: pair_tiles.h).
    if (particles >= std::numeric_limits<std::uint32_t>::max() || (!tiled() && blocks_ > 0xffff))
      throw std::invalid_argument("too many particles for the pair sweep's thread team");
    // Tiled, the members write straight into the forces: no arrays of their own.
    if (!tiled()) partial_.reserve(members);
    for (int t = 0; t < members; ++t)
      if (!tiled()) sums_.push_back(partial_.emplace_back(particles).sums());
    contributors_.resize(members);
    chunk_sums_.resize(members);
    for (int t = 0; t < members; ++t) {
      contributors_[t].reserve(members);
      chunk_sums_[t].reserve(members);
    }
    try {
      const std::vector<int> cpus = cpus_for_workers(members);
      for (int t = 1; t < members; ++t) {
        workers_.emplace_back([this, t] { serve(t); });
        if (!cpus.empty()) keep_to_cpu(workers_.back(), cpus[static_cast<std::size_t>(t - 1)]);
      }
    } catch (...) {
      post_stop();  // the workers already started
      throw;
    }
  }

  ~Team() { post_stop(); }  // the workers' threads join

  // `then` (if not null) runs on each chunk after its forces, and
  // `in_order` (if not null) on this thread on each chunk after `then`, in
  // particle order.
  void compute(Positions r, double coupling, Forces f, SliceWork then = nullptr,
               void* then_work = nullptr, SliceWork in_order = nullptr,
               void* in_order_work = nullptr) {
    const std::uint32_t posting =
        post(Work::sweep, coordinates_of(r), coupling, sums_of(f), then, then_work);
    InOrder taken{in_order, in_order_work, posting};
    do_work(0, posting, read_posting(), in_order ? &taken : nullptr);
    if (in_order) take_in_order(taken, /*wait=*/true);
    wait_for_count(chunks_done_, posting, chunks_);
  }

  void run_slices(SliceWork run, void* work) {
    const std::uint32_t posting = post(Work::slices, {}, 0, {}, run, work);
    do_work(0, posting, read_posting());
    wait_for_count(chunks_done_, posting, chunks_);
  }

  int members() const { return members_; }

 private:
  enum class Work : int { sweep, slices, stop };

  // What the caller posts, as the members read it. It is rewritten for the
  // next posting while a member that fell behind may still read it: each
  // field is atomic, and a reader checks the posting's number around its
  // reads (a sequence lock), so that it never acts on a mixture of two.
  struct Posted {
    Work work;
    Coordinates r;
    double coupling;
    ForceSums f;
    SliceWork run;  // the sweep's work after each chunk (or none), or the slices' work
    void* run_work;
  };

  // Returns the new posting's number. Odd sequence numbers mark a posting
  // being written; posting k is sequence 2k.
  std::uint32_t post(Work work, Coordinates r, double coupling, ForceSums f, SliceWork run,
                     void* run_work) {
    const std::uint32_t posting = sequence_.load(std::memory_order_relaxed) / 2 + 1;
    sequence_.store(2 * posting - 1, std::memory_order_relaxed);
    // Released, so that a reader that sees any of them sees the odd number.
    constexpr auto release = std::memory_order_release;
    work_.store(work, release);
    rx_.store(r.x, release), ry_.store(r.y, release), rz_.store(r.z, release);
    rn_.store(r.n, release);
    coupling_.store(coupling, release);
    fx_.store(f.x, release), fy_.store(f.y, release), fz_.store(f.z, release);
    run_.store(run, release), run_work_.store(run_work, release);
    if (work == Work::sweep && tiled()) zero(f, particles_);
    // Every count and cursor of the last posting is final (its work is done,
    // or the team stops): start this posting's, which also wakes any member
    // that fell behind and still waits for the last one's.
    for (int t = 0; t < members_; ++t)
      region_cursors_[t].word.store(tagged(posting, region_left(regions_[t], regions_[t + 1])),
                                    std::memory_order_relaxed);
    pairs_done_.store(tagged(posting, 0), std::memory_order_relaxed);
    for (int t = 0; t < members_; ++t)
      cursors_[t].word.store(tagged(posting, first_chunk_of_[t]), std::memory_order_relaxed);
    rows_done_.store(tagged(posting, 0), std::memory_order_release);
    chunks_done_.store(tagged(posting, 0), std::memory_order_release);
    sequence_.store(2 * posting, std::memory_order_release);
    sequence_.notify_all();  // no system call unless someone sleeps
    rows_done_.notify_all();
    pairs_done_.notify_all();
    return posting;
  }

  // Acquired, so that the check of the posting's number after them is not
  // made before them.
  Posted read_posting() const {
    constexpr auto acquire = std::memory_order_acquire;
    return {work_.load(acquire),
            {rx_.load(acquire), ry_.load(acquire), rz_.load(acquire), rn_.load(acquire)},
            coupling_.load(acquire),
            {fx_.load(acquire), fy_.load(acquire), fz_.load(acquire)},
            run_.load(acquire),
            run_work_.load(acquire)};
  }

  void post_stop() { post(Work::stop, {}, 0, {}, nullptr, nullptr); }

  void serve(int member) {
    std::uint32_t done_with = 0;  // the last posting this member read
    for (;;) {
      const std::uint32_t sequence = wait_for(
          sequence_, [done_with](std::uint32_t s) { return s % 2 == 0 && s / 2 != done_with; });
      const Posted posted = read_posting();
      if (sequence_.load(std::memory_order_relaxed) != sequence) continue;  // rewritten meanwhile
      done_with = sequence / 2;
      if (posted.work == Work::stop) return;
      do_work(member, done_with, posted);
    }
  }

  // The caller's work to run in particle order on each chunk once the
  // chunk's work is done, and the next chunk it runs on.
  struct InOrder {
    SliceWork run;
    void* work;
    std::uint32_t posting;
    std::uint32_t next = 0;
  };

  // Runs the work in order on every chunk from the next on whose work is
  // done; with `wait`, on all that are left, waiting for each.
  void take_in_order(InOrder& in_order, bool wait) {
    for (; in_order.next < chunks_; ++in_order.next) {
      const std::atomic<std::uint32_t>& done = chunk_done_in_[in_order.next];
      if (done.load(std::memory_order_acquire) != in_order.posting) {
        if (!wait) return;
        // The chunks' count wakes a waiter that sleeps, once they are all done.
        wait_for(chunks_done_,
                 [&](Tagged) { return done.load(std::memory_order_acquire) == in_order.posting; });
      }
      in_order.run(in_order.work, chunk_starts_[in_order.next], chunk_starts_[in_order.next + 1]);
    }
  }

  // `in_order` only on the calling thread: between its own chunks it runs
  // the in-order work on those done so far.
  void do_work(int member, std::uint32_t posting, const Posted& posted,
               InOrder* in_order = nullptr) {
    if (posted.work == Work::slices)
      return run_chunks(member, posting, in_order, [&posted](std::size_t begin, std::size_t end) {
        posted.run(posted.run_work, begin, end);
      });
    if (tiled()) {
      sweep_tile_pairs(posting, posted);
      if (!wait_for_count(pairs_done_, posting, static_cast<std::uint32_t>(tile_pairs_.size())))
        return;
      return run_chunks(member, posting, in_order, [&posted](std::size_t begin, std::size_t end) {
        if (posted.run) posted.run(posted.run_work, begin, end);
      });
    }
    sum_rows(member, posting, posted);
    if (!wait_for_count(rows_done_, posting, blocks_)) return;
    const std::vector<Contributor>& contributors = contributors_in(member, posting);
    std::vector<ForceSums>& sums = chunk_sums_[member];
    run_chunks(member, posting, in_order, [&](std::size_t begin, std::size_t end) {
      sums.clear();
      for (const Contributor& c : contributors)
        if (c.lowest_row < end) sums.push_back(c.sums);
      add_up(sums, posted.f, begin, end);
      if (posted.run) posted.run(posted.run_work, begin, end);
    });
  }

  // The member's own region of rows first, from its top, then what is left
  // of the regions after it (whose rows are shorter and lower: the member's
  // sums stay within the rows from its lowest on), then of those before it,
  // each from its bottom: the shortest rows left, so that the members finish
  // together, and the highest, so that their sums reach least far.
  void sum_rows(int member, std::uint32_t posting, const Posted& posted) {
    std::uint32_t done = 0, lowest = blocks_;
    for (int k = 0; k < members_; ++k) {
      const int owner = (member + k) % members_;
      for (std::uint32_t block = 0;
           claim_block(region_cursors_[owner].word, posting, /*from_top=*/k == 0, block); ++done) {
        if (done == 0) zero_own_sums(member);
        if (block < lowest) {
          lowest = block;
          lowest_row_in_[member].word.store(tagged(posting, block_starts_[block]),
                                            std::memory_order_relaxed);
        }
        kernel_(posted.r, posted.coupling, block_starts_[block], block_starts_[block + 1], 0,
                sums_[member]);
      }
    }
    if (done > 0)
      nonzero_from_[member].particle = block_starts_[lowest] / doubles_per_line * doubles_per_line;
    count_done(rows_done_, done, blocks_);
  }

  // Zeroes what the member's last sweep left in its sums (whose adding up is
  // over: the posting that follows it is under way).
  void zero_own_sums(int member) {
    std::size_t& from = nonzero_from_[member].particle;
    if (from >= padded_) return;
    const ForceSums own = sums_[member];
    zero({own.x + from, own.y + from, own.z + from}, padded_ - from);
    from = padded_;
  }

  // What is left of a region, [top, bottom) in blocks, as one count.
  static std::uint32_t region_left(std::uint32_t top, std::uint32_t bottom) {
    return top << 16 | bottom;
  }

  // Claims the top or the bottom block of what is left of a region of
  // `posting`: false once nothing is, or once the posting is over.
  static bool claim_block(std::atomic<Tagged>& region, std::uint32_t posting, bool from_top,
                          std::uint32_t& block) {
    Tagged at = region.load(std::memory_order_relaxed);
    for (;;) {
      const std::uint32_t top = count_of(at) >> 16, bottom = count_of(at) & 0xffff;
      if (tag_of(at) != posting || top >= bottom) return false;
      const Tagged rest =
          tagged(posting, from_top ? region_left(top + 1, bottom) : region_left(top, bottom - 1));
      if (region.compare_exchange_weak(at, rest, std::memory_order_relaxed)) {
        block = from_top ? top : bottom - 1;
        return true;
      }
    }
  }

  // A member that summed rows this posting, and the lowest of them: a row's
  // pairs are with the particles after it, so the member's sums are zero
  // below that row. The others' sums are zero throughout.
  struct Contributor {
    std::size_t lowest_row;
    ForceSums sums;
  };

  const std::vector<Contributor>& contributors_in(int member, std::uint32_t posting) {
    std::vector<Contributor>& them = contributors_[member];
    them.clear();
    for (int t = 0; t < members_; ++t) {
      const Tagged lowest = lowest_row_in_[t].word.load(std::memory_order_relaxed);
      if (tag_of(lowest) == posting) them.push_back({count_of(lowest), sums_[t]});
    }
    return them;
  }

  // Member t's region of blocks of rows, [regions[t], regions[t + 1]): as
  // nearly as whole blocks allow, each with an equal share of the pairs.
  static std::vector<std::uint32_t> equal_pair_regions(std::size_t n,
                                                       const std::vector<std::uint32_t>& starts,
                                                       int members) {
    const auto pairs_before = [n](std::size_t row) {  // of the rows before `row`
      return static_cast<double>(row) * static_cast<double>(n) -
             static_cast<double>(row) * static_cast<double>(row + 1) / 2;
    };
    const auto blocks = static_cast<std::uint32_t>(starts.size() - 1);
    std::vector<std::uint32_t> regions(members + 1, blocks);
    std::uint32_t block = 0;
    for (int t = 0; t < members; ++t) {
      const double share = pairs_before(n) * t / members;
      while (block < blocks && pairs_before(starts[block]) < share) ++block;
      regions[t] = block;
    }
    return regions;
  }

  // The member's own slice, then what is left of the others', the next
  // member's first, each chunk marked done with the posting's number;
  // counted done when the member has no more to claim.
  template <typename Chunk>
  void run_chunks(int member, std::uint32_t posting, InOrder* in_order, Chunk&& chunk) {
    std::uint32_t done = 0;
    for (int k = 0; k < members_; ++k) {
      const int owner = (member + k) % members_;
      for (std::uint32_t index = 0;
           claim(cursors_[owner].word, posting, first_chunk_of_[owner + 1], index); ++done) {
        chunk(chunk_starts_[index], chunk_starts_[index + 1]);
        chunk_done_in_[index].store(posting, std::memory_order_release);
        if (in_order) take_in_order(*in_order, /*wait=*/false);
      }
    }
    count_done(chunks_done_, done, chunks_);
  }

  // Each member takes the first tile pair not yet taken whose two tiles no
  // other member holds, sums it straight into the forces, and lets its tiles
  // go: a member that another program's load holds up delays only the pairs
  // of its two tiles, where rounds with a barrier each would wait for it
  // every round.
  void sweep_tile_pairs(std::uint32_t posting, const Posted& posted) {
    std::size_t first_open = 0;  // every pair before it is taken, this posting
    for (;;) {
      bool all_taken_so_far = true, swept = false;
      for (std::size_t p = first_open; p < tile_pairs_.size() && !swept; ++p) {
        const std::uint32_t taken_in = pair_taken_in_[p].load(std::memory_order_relaxed);
        if (!earlier(taken_in, posting)) {
          if (all_taken_so_far) first_open = p + 1;
          continue;
        }
        all_taken_so_far = false;
        swept = take_and_sweep(p, taken_in, posting, posted);
      }
      if (all_taken_so_far) return;
      // Every open pair's tiles are held. Their holders may be waiting for a
      // core (the machine busy with other programs): give way to them.
      if (!swept) std::this_thread::yield();
    }
  }

  // Whether posting a came before posting b (the numbers wrap around).
  static bool earlier(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
  }

  bool take_and_sweep(std::size_t p, std::uint32_t taken_in, std::uint32_t posting,
                      const Posted& posted) {
    const pair_kernels::TilePair pair = tile_pairs_[p];
    if (!take_tile(pair.first)) return false;
    if (pair.second != pair.first && !take_tile(pair.second)) {
      let_tile_go(pair.first);
      return false;
    }
    const bool ours =
        pair_taken_in_[p].compare_exchange_strong(taken_in, posting, std::memory_order_relaxed);
    if (ours)
      pair_kernels::sweep_tile_pair(kernel_, posted.r, posted.coupling, tiling_, pair, posted.f);
    let_tile_go(pair.first);
    if (pair.second != pair.first) let_tile_go(pair.second);
    if (ours) count_done(pairs_done_, 1, static_cast<std::uint32_t>(tile_pairs_.size()));
    return ours;
  }

  // Holding a tile orders its forces: what one holder wrote, the next sees.
  bool take_tile(std::size_t t) {
    return !tile_in_use_[t].taken.load(std::memory_order_relaxed) &&
           !tile_in_use_[t].taken.exchange(true, std::memory_order_acquire);
  }
  void let_tile_go(std::size_t t) { tile_in_use_[t].taken.store(false, std::memory_order_release); }

  bool tiled() const { return tiling_.tile > 0; }

  void add_up(std::span<const ForceSums> contributors, ForceSums f, std::size_t begin,
              std::size_t end) const {
    idealgas::add_up(contributors, &ForceSums::x, f.x, begin, end, padded_);
    idealgas::add_up(contributors, &ForceSums::y, f.y, begin, end, padded_);
    idealgas::add_up(contributors, &ForceSums::z, f.z, begin, end, padded_);
  }

  const RowsKernel kernel_;
  const Tiling tiling_;  // or none: the members claim rows, each into its own arrays
  const std::vector<pair_kernels::TilePair> tile_pairs_;  // in round order
  const std::unique_ptr<TileInUse[]> tile_in_use_;
  const std::unique_ptr<std::atomic<std::uint32_t>[]> pair_taken_in_;  // the posting that took it
  const int members_;
  const std::size_t particles_;
  const std::size_t padded_;  // the members' arrays' length, whole cache lines
  const std::vector<std::uint32_t>
      block_starts_;  // block b: rows [block_starts_[b], block_starts_[b + 1])
  const std::uint32_t blocks_;
  const std::vector<std::size_t> slices_;            // member t's is [slices_[t], slices_[t + 1])
  const std::vector<std::size_t> chunk_starts_;      // in particle order, and n
  const std::vector<std::uint32_t> first_chunk_of_;  // each slice's, in that order, then chunks_
  const std::uint32_t chunks_;                       // in all the slices
  // The posting in which each chunk's work was last done.
  const std::unique_ptr<std::atomic<std::uint32_t>[]> chunk_done_in_;
  const std::unique_ptr<TaggedWord[]> cursors_;         // the next chunk of each slice
  const std::vector<std::uint32_t> regions_;            // of blocks, as member t's first
  const std::unique_ptr<TaggedWord[]> region_cursors_;  // what is left of each region
  const std::unique_ptr<TaggedWord[]> lowest_row_in_;   // each member's, tagged with the posting
  // Each member's own: its sums are zero before this particle (a whole line).
  const std::unique_ptr<NonzeroFrom[]> nonzero_from_;
  std::vector<ForceArrays> partial_;                    // each member's own force sums
  std::vector<ForceSums> sums_;                         // and where they are
  std::vector<std::vector<Contributor>> contributors_;  // each member's list, this posting
  std::vector<std::vector<ForceSums>> chunk_sums_;      // each member's, for the chunk at hand

  // The posting, written by the caller (see Posted).
  alignas(cache_line) std::atomic<std::uint32_t> sequence_{0};
  std::atomic<Work> work_{Work::sweep};
  std::atomic<const double*> rx_{nullptr}, ry_{nullptr}, rz_{nullptr};
  std::atomic<std::size_t> rn_{0};
  std::atomic<double> coupling_{0};
  std::atomic<double*> fx_{nullptr}, fy_{nullptr}, fz_{nullptr};
  std::atomic<SliceWork> run_{nullptr};
  std::atomic<void*> run_work_{nullptr};
  // Claimed and counted by the members, each on a cache line of its own.
  alignas(cache_line) std::atomic<Tagged> rows_done_{0};
  alignas(cache_line) std::atomic<Tagged> pairs_done_{0};
  alignas(cache_line) std::atomic<Tagged> chunks_done_{0};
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

void PairForces::compute_and_run(Positions r, double coupling, Forces f, SliceWork run, void* work,
                                 SliceWork in_order, void* in_order_work) {
#if IDEALGAS_THREADS
  if (team_) {
    check_sizes(r, f);
    return team_->compute(r, coupling, f, run, work, in_order, in_order_work);
  }
#endif
  compute(r, coupling, f);
  run(work, 0, static_cast<std::size_t>(particles_));
  if (in_order) in_order(in_order_work, 0, static_cast<std::size_t>(particles_));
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