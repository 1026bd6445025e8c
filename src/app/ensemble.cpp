#include "app/ensemble.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>

#include "core/format_g.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/output_helpers.h"
#include "core/report.h"

namespace idealgas {

RunRecord run_quietly(const RunRequest& request) {
  GasParameters gas_parameters = request.gas;
  gas_parameters.pair_threads = 1;
  IdealGaz gas(request.seed, gas_parameters);
  const long steps = static_cast<long>(request.run.blocks) * request.run.steps_per_block;
  const double expected_ratio = expected_pressure_ratio(gas, steps);
  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  if (!gas.has_collisions()) return {request, gas.cycle(discard, request.run).run, expected_ratio};
  HardSphereWatch watch(gas, request.run);
  const RunResult result = gas.cycle(discard, request.run, &watch);
  const HardSphereResults hs = watch.results();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BulkFigures bulk = hs.has_inner_region
                               ? BulkFigures{hs.inner_density.mean, hs.central_z.mean}
                               : BulkFigures{nan, nan};
  return {request, result.run, expected_ratio, bulk};
}

std::vector<RunRecord> run_all(const std::vector<RunRequest>& requests, int threads,
                               const std::function<void(std::size_t)>& progress) {
  std::vector<RunRecord> records(requests.size());
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex mutex;  // guards finished, failure and the progress callback
  std::exception_ptr failure;

  auto worker = [&] {
    for (std::size_t i = next++; i < requests.size(); i = next++) {
      try {
        records[i] = run_quietly(requests[i]);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = requests.size();  // stop handing out work
        return;
      }
      const std::lock_guard lock(mutex);
      ++finished;
      if (progress) progress(finished);
    }
  };
  const int workers =
      std::clamp<int>(threads, 1, static_cast<int>(std::max<std::size_t>(requests.size(), 1)));
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
  }  // joined here
  if (failure) std::rethrow_exception(failure);
  return records;
}

EnsembleStats ensemble_stats(const std::vector<RunRecord>& records) {
  std::vector<double> walls, gas_laws, ratios, measured_over_expected;
  double expected_sum = 0;
  for (const RunRecord& r : records) {
    walls.push_back(r.finals.wall);
    gas_laws.push_back(r.finals.gas_law);
    ratios.push_back(r.finals.wall / r.finals.gas_law);
    measured_over_expected.push_back(ratios.back() / r.expected_ratio);
    expected_sum += r.expected_ratio;
  }
  return {.runs = static_cast<int>(records.size()),
          .wall = mean_and_error(walls),
          .gas_law = mean_and_error(gas_laws),
          .ratio = mean_and_error(ratios),
          .expected_ratio = expected_sum / static_cast<double>(records.size()),
          .measured_over_expected = mean_and_error(measured_over_expected)};
}

std::string ensemble_text(const std::vector<RunRecord>& records) {
  std::string text;
  for (const RunRecord& r : records) text += final_line(r.finals.wall, r.finals.gas_law) + "\n";
  const EnsembleStats s = ensemble_stats(records);
  const auto g = [](double value) { return format_g(value, 2); };
  const auto [lowest, highest] = std::minmax_element(
      records.begin(), records.end(),
      [](const RunRecord& a, const RunRecord& b) { return a.request.seed < b.request.seed; });
  text += "ensemble of " + std::to_string(s.runs) + (s.runs == 1 ? " run" : " runs") + ", seeds " +
          std::to_string(lowest->request.seed) + " to " + std::to_string(highest->request.seed) +
          " (mean +- standard error over the runs)\n";
  text += "  P1 (experiment)     " + g(s.wall.mean) + " +- " + three_digits(s.wall.error) + "\n";
  text +=
      "  P2 (formula)        " + g(s.gas_law.mean) + " +- " + three_digits(s.gas_law.error) + "\n";
  text += "  P1/P2               " + g(s.ratio.mean) + " +- " + three_digits(s.ratio.error) + "\n";
  text +=
      "  expected P1/P2      " + g(s.expected_ratio) + "  (kinetic theory, mean over the runs)\n";
  const double deviation = s.measured_over_expected.mean - 1;
  text += std::string("  measured/expected   1 ") + (deviation < 0 ? "- " : "+ ") +
          three_digits(std::abs(deviation)) + " +- " +
          three_digits(s.measured_over_expected.error) + "\n";
  return text;
}

}  // namespace idealgas
