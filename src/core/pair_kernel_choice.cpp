// Which kernels of the pair sweep this CPU can run, and which one the program
// runs: the fastest, timed once a process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "core/pair_kernels.h"

namespace idealgas {

namespace {

bool cpu_has_avx2_and_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// FMA is asked for besides AVX-512F, so a CPU that reports only the latter counts as unable to run
// these kernels.
bool cpu_has_avx512f() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// The timing's sweep: this many particles spread over the standard box by a
// fixed sequence (64-bit LCG), so that every run times the same work.
constexpr std::size_t timed_particles = 192;
constexpr int timed_rounds = 10;     // after one round to warm up; the fastest counts
constexpr double same_speed = 1.05;  // within 5%: "as fast"

// Only the force arrays are sized up front; the coordinates are appended below. Each sweep zeroes
// the forces first, so repeated sweeps do not build on each other.
struct TimingGas {
  std::vector<double> x, y, z, fx, fy, fz;
  TimingGas() : fx(timed_particles), fy(timed_particles), fz(timed_particles) {
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto unit = [&state] {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // The shift keeps the top 53 bits, as many as a double holds exactly, so the scaled result
      // lies in [0, 1) and is never rounded up to 1.
      return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (std::size_t i = 0; i < timed_particles; ++i) {
      x.push_back(10 * unit());
      y.push_back(10 * unit());
      z.push_back(100 * unit());
    }
  }
  double sweep_seconds(PairKernel kernel) {
    const auto start = std::chrono::steady_clock::now();
    coulomb_forces_with(kernel, {x, y, z}, 1, {fx, fy, fz});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Keeps the order of pair_kernels_in_preference, on which both the tie-break in measure_kernels
// and the comparison in use_recorded_kernel_choice depend.
std::vector<PairKernel> vector_kernels() {
  std::vector<PairKernel> kernels;
  for (PairKernel kernel : pair_kernels_in_preference)
    if (kernel != PairKernel::portable && kernel_available(kernel)) kernels.push_back(kernel);
  return kernels;
}

KernelChoice measure_kernels() {
  KernelChoice choice{PairKernel::portable, vector_kernels(), {}};
  // With one vector kernel there is nothing to compare, and with none portable stays. Clearing the
  // list tells why() that nothing was timed.
  if (choice.timed.size() < 2) {
    if (!choice.timed.empty()) choice.kernel = choice.timed.front();
    choice.timed.clear();
    return choice;
  }
  // The candidates in turn, each round starting one further on, so that a
  // burst of another program's load falls on each alike; the fastest sweep
  // of each, since load only ever adds time.
  TimingGas gas;
  std::vector<double> best(choice.timed.size(), 1e300);
  for (int round = 0; round <= timed_rounds; ++round)
    for (std::size_t k = 0; k < choice.timed.size(); ++k) {
      // With three candidates, round 1 runs them as 1, 2, 0 and round 2 as 2, 0, 1.
      const std::size_t c = (k + static_cast<std::size_t>(round)) % choice.timed.size();
      const double seconds = gas.sweep_seconds(choice.timed[c]);
      if (round > 0) best[c] = std::min(best[c], seconds);
    }
  // 0.5 * 192 * 191 = 18,336 unordered pairs in a sweep.
  const double pairs = 0.5 * timed_particles * (timed_particles - 1);
  for (double seconds : best) choice.seconds_per_pair.push_back(seconds / pairs);
  const double fastest = *std::min_element(best.begin(), best.end());
  // Takes the first in preference order, not the quickest: with best times of 1.04 and 1.00, the
  // first passes since 1.04 <= 1.05. The fastest itself always passes, so the loop always finds a
  // kernel.
  for (std::size_t c = 0; c < best.size(); ++c)
    if (best[c] <= same_speed * fastest) {
      choice.kernel = choice.timed[c];
      break;
    }
  return choice;
}

}  // namespace

// The CPU is queried once, on the first call, and the answers are kept for the process.
bool kernel_available(PairKernel kernel) {
  static const bool avx2 = cpu_has_avx2_and_fma();
  static const bool avx512 = cpu_has_avx512f();
#ifdef __wasm_simd128__
  if (kernel == PairKernel::wasm_simd128) return true;
#endif
  return kernel == PairKernel::portable ||
         ((kernel == PairKernel::avx2 || kernel == PairKernel::avx2_split) && avx2) ||
         ((kernel == PairKernel::avx512 || kernel == PairKernel::avx512_split) && avx512);
}

std::string_view pair_kernel_name(PairKernel kernel) {
  switch (kernel) {
    case PairKernel::portable:
      return "portable";
    case PairKernel::avx2:
      return "avx2";
    case PairKernel::avx2_split:
      return "avx2_split";
    case PairKernel::wasm_simd128:
      return "wasm_simd128";
    case PairKernel::avx512:
      return "avx512";
    case PairKernel::avx512_split:
      return "avx512_split";
  }
  return "portable";
}

std::optional<PairKernel> pair_kernel_named(std::string_view name) {
  for (PairKernel kernel : pair_kernels_in_preference)
    if (pair_kernel_name(kernel) == name) return kernel;
  return std::nullopt;
}

// asked_for must be tested first, because a kernel set by use_pair_kernel also has an empty timed
// list.
std::string KernelChoice::why(bool with_timings) const {
  if (asked_for) return "asked for";
  if (timed.empty())
    return kernel == PairKernel::portable ? "this CPU runs no vector kernel"
                                          : "the only vector kernel this CPU runs";
  std::string text = "the fastest of";
  for (std::size_t c = 0; c < timed.size(); ++c) {
    char ns[32] = "";
    // Seconds become nanoseconds, so 2e-9 prints as " 2.00 ns"; without timings the buffer stays
    // an empty string.
    if (with_timings) std::snprintf(ns, sizeof ns, " %.2f ns", 1e9 * seconds_per_pair[c]);
    text += (c == 0 ? " " : ", ") + std::string(pair_kernel_name(timed[c])) + ns;
  }
  return text + (with_timings ? " a pair" : "") + ", timed on a " +
         std::to_string(timed_particles) +
         "-particle sweep (of those within 5% of the fastest, the first)";
}

namespace {

std::optional<PairKernel> asked_for_kernel;
std::optional<KernelChoice> recorded_choice;
std::atomic<bool> kernel_chosen{false};

// The flag goes up before any measuring, so a use_pair_kernel or use_recorded_kernel_choice call
// made while the candidates are being timed is already refused. A kernel asked for wins over a
// recorded choice, and either one skips the timing.
KernelChoice make_choice() {
  kernel_chosen = true;
  if (asked_for_kernel) return {*asked_for_kernel, {}, {}, true};
  if (recorded_choice) return *recorded_choice;
  return measure_kernels();
}

}  // namespace

// The static runs make_choice once, even if several threads ask together; the others wait for it.
// The timing sweeps must name their kernel through coulomb_forces_with: going through
// coulomb_forces would ask for this choice again during its own initialisation.
const KernelChoice& measured_kernel_choice() {
  static const KernelChoice choice = make_choice();
  return choice;
}

// Only stores the request, which make_choice reads later; until then a second call replaces the
// first.
void use_pair_kernel(PairKernel kernel) {
  if (!kernel_available(kernel))
    throw std::invalid_argument("this CPU cannot run the pair sweep kernel " +
                                std::string(pair_kernel_name(kernel)));
  if (kernel_chosen) throw std::logic_error("the pair sweep kernel is already chosen");
  asked_for_kernel = kernel;
}

KernelChoice time_kernel_candidates() { return measure_kernels(); }

bool kernel_choice_made() { return kernel_chosen; }

std::vector<PairKernel> timed_kernel_candidates() {
  std::vector<PairKernel> kernels = vector_kernels();
  if (kernels.size() < 2) kernels.clear();
  return kernels;
}

// The candidates must match in number and order, so a CPU with fewer than two vector kernels
// accepts no record. The range test on the timings also rejects NaN, which fails both comparisons.
// The kernel need only be among the candidates; it is not checked against the timings. An earlier
// use_pair_kernel request also makes this return false.
bool use_recorded_kernel_choice(const KernelChoice& choice) {
  const bool fits =
      !choice.asked_for && choice.timed == timed_kernel_candidates() && !choice.timed.empty() &&
      choice.seconds_per_pair.size() == choice.timed.size() &&
      std::all_of(choice.seconds_per_pair.begin(), choice.seconds_per_pair.end(),
                  [](double s) { return s > 0 && s < 1; }) &&
      std::find(choice.timed.begin(), choice.timed.end(), choice.kernel) != choice.timed.end();
  if (!fits || kernel_chosen || asked_for_kernel) return false;
  recorded_choice = choice;
  return true;
}

PairKernel fastest_kernel() { return measured_kernel_choice().kernel; }

namespace pair_kernels {

// The guards keep each build from naming kernels of another platform. Availability is checked
// first, so only the portable kernel reaches the last return.
RowsKernel rows_kernel(PairKernel kernel) {
  if (!kernel_available(kernel)) throw std::invalid_argument("pair sweep kernel not available");
#if defined(__x86_64__)
  if (kernel == PairKernel::avx2) return avx2_rows;
  if (kernel == PairKernel::avx2_split) return avx2_split_rows;
  if (kernel == PairKernel::avx512) return avx512_rows;
  if (kernel == PairKernel::avx512_split) return avx512_split_rows;
#endif
#ifdef __wasm_simd128__
  if (kernel == PairKernel::wasm_simd128) return simd128_rows;
#endif
  return portable_rows;
}

}  // namespace pair_kernels

}  // namespace idealgas
