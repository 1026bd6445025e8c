// The pair force sweep: Coulomb repulsion between every pair of particles,
//   F_i = C * sum over j != i of (r_i - r_j) / |r_i - r_j|^3,
// each unordered pair visited once and applied to both (Newton's third law).
// There is no cutoff; a coincident pair (|r_i - r_j| = 0) contributes nothing.
#pragma once

// The thread team of PairForces; 0 builds the core for a platform without threads.
#ifndef IDEALGAS_THREADS
#define IDEALGAS_THREADS 1
#endif

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace idealgas {

struct Positions {
  std::span<const double> x, y, z;
};

struct Forces {
  std::span<double> x, y, z;  // overwritten, same length as the positions
};

// The straightforward scalar loop: the baseline that the fast sweep is
// measured against and checked against.
void coulomb_forces_reference(Positions r, double coupling, Forces f);

// The inner loops of the fast sweep. The AVX2 ones run 4-wide with FMA and
// exist only on x86-64 CPUs that have both, the AVX-512 ones 8-wide on those
// with AVX-512F; the portable one runs anywhere. wasm_simd128 runs 2-wide on
// WebAssembly's 128-bit SIMD, in a build for it.
enum class PairKernel {
  portable,
  avx2,        // every pair by an exact square root and division
  avx2_split,  // some rows from a refined reciprocal square root estimate instead
  wasm_simd128,
  avx512,        // 8-wide, every pair exact, on CPUs with AVX-512F
  avx512_split,  // 8-wide, some rows from the 14-bit estimate, refined
};

bool kernel_available(PairKernel kernel);

// Every kernel, in the order the program prefers among those that time alike:
// exact before split, wide before narrow.
inline constexpr PairKernel pair_kernels_in_preference[] = {
    PairKernel::avx512,       PairKernel::avx2,       PairKernel::wasm_simd128,
    PairKernel::avx512_split, PairKernel::avx2_split, PairKernel::portable};

// "avx512_split", as --kernel takes it; and back (none for an unknown name).
std::string_view pair_kernel_name(PairKernel kernel);
std::optional<PairKernel> pair_kernel_named(std::string_view name);

// The kernel the program runs unless told otherwise, and why: chosen once a
// process, the first time it is asked for. Where the CPU can run more than
// one vector kernel, each is timed on a small sweep (some 200 particles, well
// under a millisecond in all) and the fastest taken; a kernel earlier in
// pair_kernels_in_preference within 5% of it is taken instead, so that two
// kernels that run alike do not take turns from run to run. Whichever runs,
// the report is the same: the kernels differ in the forces' last bits, far
// below what a kick can change.
struct KernelChoice {
  PairKernel kernel;
  std::vector<PairKernel> timed;         // the candidates, in preference order; empty if not timed
  std::vector<double> seconds_per_pair;  // each candidate's fastest sweep, per pair
  bool asked_for = false;                // given to use_pair_kernel, not measured
  // One line: "the fastest of avx512, avx2, ... timed at start-up", with each
  // candidate's time a pair if `with_timings` (which differ from run to run).
  std::string why(bool with_timings) const;
};
const KernelChoice& measured_kernel_choice();
PairKernel fastest_kernel();  // measured_kernel_choice().kernel

// Makes `kernel` the process's choice instead of timing the candidates; to
// be called before any sweep asks for the choice. Throws
// std::invalid_argument if this CPU cannot run it, std::logic_error if the
// choice is already made.
void use_pair_kernel(PairKernel kernel);

// The candidates that measured_kernel_choice() times on this CPU, in
// preference order (none if it has fewer than two); timing them as it does,
// without making the result the process's choice; and whether the process's
// choice is made.
std::vector<PairKernel> timed_kernel_candidates();
KernelChoice time_kernel_candidates();
bool kernel_choice_made();

// Makes `choice`, measured at an earlier start-up on this CPU (and kept by
// the caller), the process's, as if measured now: false, and nothing done, if
// it does not fit this CPU (its candidates are not this CPU's, its kernel not
// among them or its timings not positive) or the choice is already made.
bool use_recorded_kernel_choice(const KernelChoice& choice);

// The sweep the program runs: same sum, vectorised where the CPU allows,
// rounding differently in the last bits (within 1e-13 of each particle's sum
// of pair-term magnitudes).
void coulomb_forces(Positions r, double coupling, Forces f);

// The same with a given kernel; throws std::invalid_argument if this CPU
// cannot run it.
void coulomb_forces_with(PairKernel kernel, Positions r, double coupling, Forces f);

// Which loop a gas runs every step.
enum class PairLoop {
  fast,       // coulomb_forces, on one thread or several
  reference,  // coulomb_forces_reference, always on one thread
};

// How a gas's sweep runs: choices that change how fast a run goes, never its
// report, and so are no parameters of the experiment.
struct PairSweepOptions {
  int threads = 1;                 // of the pair sweep (for large N)
  PairLoop loop = PairLoop::fast;  // reference: the baseline loop, for comparison
  // The fast loop's kernel; none: fastest_kernel().
  std::optional<PairKernel> kernel = std::nullopt;
  // 0: the sweep is tiled from 12,288 particles on, in tiles of at most 4,096
  // (pair_tiles.h); otherwise tiled at any N, in tiles of about this many.
  std::size_t tile_particles = 0;
};

namespace pair_kernels {
struct Tiling;
}

// The sweep of one gas, set up once for its particle count: with more than one
// thread it keeps its worker threads and their private force arrays for its
// whole life, so a step neither starts a thread nor allocates. The threads
// take rows of pairs as they come free, each summing into its own arrays, and
// then share the particles to add those arrays up: each its own slice first,
// then what is left of the others'. The forces match one thread's to
// rounding, and their last bits vary with the threads' timing.
class PairForces {
 public:
  // Throws std::invalid_argument if particles < 0, options.threads < 1 or
  // this CPU cannot run options.kernel.
  explicit PairForces(int particles, const PairSweepOptions& options = {});
  ~PairForces();
  PairForces(const PairForces&) = delete;
  PairForces& operator=(const PairForces&) = delete;

  // Throws std::invalid_argument unless every array of `r` and `f` has the
  // particle count given at construction.
  void compute(Positions r, double coupling, Forces f);

  // compute(), then work(begin, end) as for_each_slice, each slice as soon
  // as its forces are summed: one hand-over to the team instead of two. The
  // work must not read positions outside its slice (the sweep may still be
  // reading them) nor forces outside it, and may write only within it.
  template <typename Work>
  void compute_then(Positions r, double coupling, Forces f, Work&& work) {
    compute_and_run(r, coupling, f, slice_runner<Work>(), &work, nullptr, nullptr);
  }

  // compute_then(), and then in_order(begin, end) on the calling thread on
  // the same slices in particle order, each once its work is done, while the
  // team works on the slices after it: for sums that must add the particles
  // in order to have the same bits on any number of threads. in_order may
  // read what work wrote in its slice; compute_then_in_order returns when it
  // has run on every slice.
  template <typename Work, typename InOrder>
  void compute_then_in_order(Positions r, double coupling, Forces f, Work&& work,
                             InOrder&& in_order) {
    compute_and_run(r, coupling, f, slice_runner<Work>(), &work, slice_runner<InOrder>(),
                    &in_order);
  }

  int threads() const;
  // The kernel the fast loop runs (also with the reference loop, which runs none).
  PairKernel kernel() const { return kernel_; }

  // Runs work(begin, end) over slices of the particles that together cover
  // 0 ... n - 1 once: with a team, on all its members at once, in slices
  // that start on multiples of 8 particles (a cache line of doubles) and that
  // each member claims as it comes free, those of its own part of the
  // particles first; without, as one slice on the calling thread. Returns
  // when every slice is done. For the per-particle passes of a step, which
  // need no order between particles.
  template <typename Work>
  void for_each_slice(Work&& work) {
    run_slices(slice_runner<Work>(), &work);
  }

 private:
  using SliceWork = void (*)(void* work, std::size_t begin, std::size_t end);
  template <typename Work>
  static SliceWork slice_runner() {
    return [](void* w, std::size_t begin, std::size_t end) {
      (*static_cast<std::remove_reference_t<Work>*>(w))(begin, end);
    };
  }
  void run_slices(SliceWork run, void* work);
  void compute_and_run(Positions r, double coupling, Forces f, SliceWork run, void* work,
                       SliceWork in_order, void* in_order_work);
  void check_sizes(Positions r, Forces f) const;  // throws as compute() does

  class Team;
  int particles_;
  PairLoop choice_;
  PairKernel kernel_;
  std::unique_ptr<Team> team_;                    // only with more than one thread
  std::unique_ptr<pair_kernels::Tiling> tiling_;  // one thread's tiles, if tiled
};

}  // namespace idealgas
