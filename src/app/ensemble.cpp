/*
 * Plays a list of seeded runs, several at a time, and reduces their records to pooled figures,
 * verdicts and report text. run_all hands each request to run_quietly, which plays one gas with
 * its watches attached and returns a self-contained RunRecord. The statistics and text functions
 * work from those records alone, so they need no gas. ensemble_text reports the runs of one point
 * and picks the judgement that suits the gas, while physics_sweep_text compares the physics checks
 * across points. The pooling functions read settings such as the radius from the first record, so
 * the records passed together must belong to one setup.
 */
#include "app/ensemble.h"
#include "core/physics_theory.h"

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
#include "core/hard_sphere_theory.h"
#include "core/experiment_watches.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/observers.h"
#include "core/output_helpers.h"
#include "core/report.h"
#include "core/summary.h"

namespace idealgas {

namespace {

// The cast comes first so that the product is formed in long, not in a narrower type that a long
// run could overflow.
long steps_of(const RunParameters& run) {
  return static_cast<long>(run.blocks) * run.steps_per_block;
}

}  // namespace

// Copies the figures a record keeps, in stages: without an inner region density and Z are NaN, and
// the differences from the equation of state are filled in only for a judged verdict. The virial
// figures need both verdicts, because walls minus virial compares the two. Fields of a stage not
// reached keep BulkFigures' defaults.
BulkFigures bulk_figures(const HardSphereResults& hs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!hs.has_inner_region) return {nan, nan};
  BulkFigures bulk{hs.inner_density.mean, hs.central_z.mean};
  if (hs.verdict.judged)
    bulk.z_minus_eos = hs.verdict.difference.mean,
    bulk.z_minus_eos_error = hs.verdict.difference.error, bulk.blocks = hs.verdict.blocks;
  const ZVerdictFigures& v = hs.virial_verdict;
  if (hs.verdict.judged && v.judged) {
    bulk.virial_z = v.z.mean, bulk.virial_minus_eos = v.difference.mean,
    bulk.virial_minus_eos_error = v.difference.error, bulk.virial_blocks = v.blocks;
    bulk.walls_minus_virial = hs.walls_minus_bulk.mean,
    bulk.walls_minus_virial_error = hs.walls_minus_bulk.error;
  }
  return bulk;
}

// Plays one run with its text output discarded. The expectation and the starting velocities are
// taken before gas.cycle, the watches collect during it, and the checks are read from them
// afterwards. Everything the run uses is local to the call, which is what lets run_all call this
// from several threads.
RunRecord run_quietly(const RunRequest& request) {
  IdealGaz gas(request.seed, request.gas);
  const KineticExpectation expectation = kinetic_expectation(gas, steps_of(request.run));
  const bit initial_velocities = gas.v;
  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  ObserverList observers;
  std::unique_ptr<PhysicsWatch> physics_watch;
  if (gas.has_physics()) {
    physics_watch = make_physics_watch(gas, request.run);
    observers.add(as_observer(*physics_watch));
  }
  ExperimentWatches experiments;
  experiments.attach(gas, request.run, observers);
  // The checks as the single run's report has them (experiment.cpp).
  const auto physics_checks = [&](const HardSphereResults* spheres = nullptr) {
    // Call this only after gas.cycle, when the watches have seen the whole run. A gas without
    // physics has no watch and so records no checks.
    if (!physics_watch) return std::vector<Check>{};
    PhysicsReport report = physics_report(gas, measurements(*physics_watch));
    // The number of checks before the experiments add theirs; it tells recorded_checks where the
    // experiments' own begin.
    const std::size_t experiment_from = report.checks.size();
    experiments.report(gas, steps_of(request.run), report, spheres);
    return recorded_checks(report, experiment_from);
  };
  // Without collisions there is no hard-sphere watch, so the record has no bulk figures and keeps
  // the expectation computed at the start.
  if (!gas.has_collisions()) {
    const RunResult result = gas.cycle(discard, request.run, &observers);
    return {request,     result.run, expectation.ratio, expectation,
            relative_speed_change(initial_velocities, gas.v), std::nullopt, Provenance{},
            physics_checks()};
  }
  HardSphereWatch watch(gas, request.run);
  observers.add(watch);
  const RunResult result = gas.cycle(discard, request.run, &observers);
  const HardSphereResults hs = watch.results();
  const BulkFigures bulk = bulk_figures(hs);
  // The expectation at the bulk density the run measured in its middle, as
  // the single run's summary has it; the first-order estimate without a middle.
  const KineticExpectation at_bulk = at_measured_bulk(expectation, hs);
  return {request,
          result.run,
          at_bulk.ratio,
          at_bulk,
          relative_speed_change(initial_velocities, gas.v),
          bulk,
          Provenance{},
          physics_checks(&hs)};
}

// Builds the gas from the request's seed but plays no step. For hard spheres the figure can differ
// from the one in the finished record, which run_quietly recomputes at the measured bulk density.
KineticExpectation expectation_for(const RunRequest& request) {
  const IdealGaz gas(request.seed, request.gas);
  return kinetic_expectation(gas, steps_of(request.run));
}

// The requests of one point differ in their seed alone; zero runs give an empty list.
std::vector<RunRequest> point_requests(const GasParameters& gas, const RunParameters& run,
                                       std::uint32_t first_seed, long point, long runs_per_point) {
  std::vector<RunRequest> requests;
  for (long r = 0; r < runs_per_point; ++r)
    requests.push_back({sweep_seed(first_seed, point, runs_per_point, r), gas, run});
  return requests;
}

// Records come back in the order of the requests, whichever thread finishes first, because each
// worker writes to the slot of the index it took. If a run throws, no new runs are started, those
// under way finish, and the first exception is rethrown to the caller in place of any records.
std::vector<RunRecord> run_all(const std::vector<RunRequest>& requests, int threads,
                               const std::function<void(std::size_t)>& progress) {
  std::vector<RunRecord> records(requests.size());
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex mutex;  // guards finished, failure and the progress callback
  std::exception_ptr failure;

  auto worker = [&] {
    // The atomic increment gives an index to exactly one worker, so the write to records[i] needs
    // no lock.
    for (std::size_t i = next++; i < requests.size(); i = next++) {
      try {
        records[i] = run_quietly(requests[i]);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        next = requests.size();  // stop handing out work
        return;
      }
      // Holding the lock during the callback keeps its calls from overlapping and its counts
      // rising by one. A slow callback therefore holds up the other workers as they finish.
      const std::lock_guard lock(mutex);
      ++finished;
      if (progress) progress(finished);
    }
  };
  // No more workers than requests: 8 threads for 3 requests make 3 workers, and 0 threads make 1.
  // The inner max keeps the upper bound at 1 for an empty list, since std::clamp needs bounds in
  // order.
  const int workers =
      std::clamp<int>(threads, 1, static_cast<int>(std::max<std::size_t>(requests.size(), 1)));
  {
    // The calling thread is a worker too, so the pool starts one thread fewer. The closing brace
    // joins the pool, and only then may `failure` and `records` be read without the lock.
    std::vector<std::jthread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
  }  // joined here
  if (failure) std::rethrow_exception(failure);
  return records;
}

namespace {

// The runs' pooled comparison: not applicable if any run's is not, otherwise
// judged on the mean of the runs' P1 / expected P1 - 1 with its error.
Judgement pooled_judgement(const std::vector<RunRecord>& records, double mean_difference,
                           double error) {
  for (const RunRecord& r : records) {
    Judgement run = r.judgement();
    if (run.verdict == Verdict::not_applicable) {
      run.reason = "in the run of seed " + std::to_string(r.request.seed) + ", " + run.reason;
      return run;
    }
  }
  // Written as !(error > 0) so that a NaN error is caught as well as zero or a negative one.
  if (!(error > 0) || !std::isfinite(error) || !std::isfinite(mean_difference))
    return {Verdict::not_applicable, "the runs' pooled error is not a finite, positive number"};
  const bool agrees = std::abs(mean_difference) <= agreement_sigmas * error;
  return {agrees ? Verdict::agrees : Verdict::disagrees, ""};
}

}  // namespace

std::vector<RunOutcome> outcomes_of(const std::vector<RunRecord>& records) {
  std::vector<RunOutcome> outcomes;
  for (const RunRecord& r : records) outcomes.push_back({r.finals, r.expectation});
  return outcomes;
}

// Needs at least one record, as the expected ratio is divided by their number. The pooled
// judgement tests the mean of measured over expected, less 1, against the error the runs predict
// for themselves.
EnsembleStats ensemble_stats(const std::vector<RunRecord>& records) {
  const RunsStatistics runs = runs_statistics(outcomes_of(records));
  double expected_sum = 0;
  for (const RunRecord& r : records) expected_sum += r.expected_ratio;
  // Judged on the runs' calibrated errors: the scatter of a few runs is itself
  // too uncertain to judge by (it is shown beside them as a check).
  const double error = runs.predicted_error;
  return {.runs = runs.runs,
          .wall = runs.wall,
          .gas_law = runs.gas_law,
          .ratio = runs.ratio,
          .expected_ratio = expected_sum / static_cast<double>(records.size()),
          .measured_over_expected = runs.measured_over_expected,
          .predicted_error = runs.predicted_error,
          .judgement = pooled_judgement(records, runs.measured_over_expected.mean - 1, error)};
}

namespace {

// Runs pooled carry the systematic floors (hard_sphere_verdict.h) beside their
// statistical errors; one run's error is its blocks' alone (the floors are a
// fifth of it or less wherever its verdict is calibrated).
void add_floors(HardSphereEnsemble& h) {
  // The floors are taken at h.eos_z, which must be set first. Walls minus bulk carries both
  // floors, added in quadrature: 0.003 and 0.004 would give 0.005. No pooled virial runs means
  // that the bulk's lines were dropped.
  const double bulk = bulk_z_floor(h.eos_z), walls = walls_z_floor(h.eos_z);
  h.pooled = with_floor(h.pooled, walls);
  if (h.virial_pooled.runs == 0) return;
  h.virial_pooled = with_floor(h.virial_pooled, bulk);
  h.mechanical_pooled = with_floor(h.mechanical_pooled, std::hypot(walls, bulk));
}

}  // namespace

// Collects each run's figures, averages them, then pools the differences from the equation of
// state and judges them. The result starts as not applicable; each early return adds its reason
// and leaves the later figures unset, so a reader must test for NaN or a zero run count. `records`
// must not be empty, and the diameter is taken from the first.
HardSphereEnsemble hard_sphere_ensemble(const std::vector<RunRecord>& records) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HardSphereEnsemble h{static_cast<int>(records.size()),
                       {nan, nan},
                       {nan, nan},
                       nan,
                       nan,
                       nan,
                       {},
                       {Verdict::not_applicable, ""},
                       nan,
                       {nan, nan},
                       {},
                       {}};
  std::vector<double> z, density, virial_z;
  std::vector<RunZ> runs, virial_runs, mechanical_runs;
  double eos = 0, closed_eos = 0;
  const RunRecord* unjudged = nullptr;
  const double diameter = 2 * records.front().request.gas.radius;
  for (const RunRecord& r : records) {
    const bool measured = r.bulk && std::isfinite(r.bulk->density) && std::isfinite(r.bulk->z);
    if (measured) {
      z.push_back(r.bulk->z), density.push_back(r.bulk->density);
      // The equation of state is evaluated at each run's own density and averaged afterwards. The
      // Carnahan-Starling value further down is taken once, at the mean density.
      const double packing = packing_fraction(r.bulk->density, diameter);
      eos += hard_sphere_z(packing);
      closed_eos += hard_sphere_z_closed(packing, r.request.gas.particles);
    }
    if (measured && r.bulk->blocks >= 2 && std::isfinite(r.bulk->z_minus_eos))
      runs.push_back({r.bulk->z_minus_eos, r.bulk->z_minus_eos_error, r.bulk->blocks});
    else if (!unjudged)
      unjudged = &r;
    // Kept apart from the test above: a run may have judged wall figures but no virial. Two blocks
    // are the least from which a scatter can be had.
    if (measured && r.bulk->virial_blocks >= 2 && std::isfinite(r.bulk->virial_minus_eos)) {
      virial_z.push_back(r.bulk->virial_z);
      virial_runs.push_back(
          {r.bulk->virial_minus_eos, r.bulk->virial_minus_eos_error, r.bulk->virial_blocks});
      mechanical_runs.push_back(
          {r.bulk->walls_minus_virial, r.bulk->walls_minus_virial_error, r.bulk->blocks});
    }
  }
  // The bulk's lines where every run has them.
  if (virial_runs.size() != records.size()) virial_runs.clear(), mechanical_runs.clear();
  // Either every run has virial figures or none are used, so 9 runs out of 10 count as none.
  // Otherwise the bulk's lines would rest on fewer runs than the walls' line beside them.
  if (!virial_runs.empty()) {
    h.virial_z = mean_and_error(virial_z);
    h.virial_pooled = pool_runs(virial_runs);
    h.mechanical_pooled = pool_runs(mechanical_runs);
  }
  if (z.empty()) {
    h.judgement.reason =
        "the runs' box has no middle (3 or 4 diameters from every wall, by the packing), where "
        "the bulk density is measured";
    return h;
  }
  h.z = mean_and_error(z), h.density = mean_and_error(density);
  h.packing = packing_fraction(h.density.mean, diameter);
  h.eos_z = eos / static_cast<double>(z.size());
  h.closed_box_z = closed_eos / static_cast<double>(z.size());
  h.carnahan_starling_z = carnahan_starling(h.packing);
  if (records.front().request.gas.gravity > 0) {
    // As each run's summary says: one bulk density does not describe the gas.
    h.judgement.reason = "under gravity the density varies with height, so the hard-sphere "
                         "equation of state at one bulk density does not judge these runs; the "
                         "weight check does";
    return h;
  }
  // One run without a judged difference withholds the verdict for all; the first such run is
  // named. Past this point `runs` holds an entry for every record.
  if (unjudged) {
    h.judgement.reason = "the run of seed " + std::to_string(unjudged->request.seed) +
                         " has no judged Z - EOS (too short for the judged blocks, or no middle; "
                         "its --summary says why)";
    return h;
  }
  h.pooled = pool_runs(runs);
  // A single run keeps its blocks' error alone, as in its own report; the floors come in once runs
  // are pooled.
  if (records.size() >= 2) add_floors(h);
  // The negated comparison also turns away a NaN packing fraction.
  if (!(h.packing <= hard_sphere_packing_limit)) {
    h.judgement.reason = "at packing fraction " + three_digits(h.packing) + " (beyond " +
                         format_g(hard_sphere_packing_limit, 2) + ") the verdict is not calibrated";
    return h;
  }
  // Distances from 0 in standard errors. The bulk's distance is the leading one when there is a
  // virial, otherwise the walls' takes its place, and all that exist must be finite.
  const double walls = h.pooled.difference / h.pooled.error;
  const bool with_bulk = h.virial_pooled.runs > 0;
  h.walls_apart = walls;
  h.apart = with_bulk ? h.virial_pooled.difference / h.virial_pooled.error : walls;
  if (with_bulk)
    h.mechanical_apart = h.mechanical_pooled.difference / h.mechanical_pooled.error;
  if (!std::isfinite(h.apart) || !std::isfinite(walls) ||
      (with_bulk && !std::isfinite(h.mechanical_apart))) {
    h.judgement.reason = "the runs' pooled error is not a finite, positive number";
    return h;
  }
  const auto within = [](double apart) { return std::abs(apart) <= agreement_sigmas; };
  // With the virial, three distances must each be within agreement_sigmas: bulk, walls, and walls
  // less bulk. One beyond it is enough for a disagreement. Without the virial the first two are
  // the same number.
  const bool agrees = within(h.apart) && within(walls) && (!with_bulk || within(h.mechanical_apart));
  h.judgement = {agrees ? Verdict::agrees : Verdict::disagrees, ""};
  return h;
}

// Lines appear only for figures the ensemble reached: the Z line needs a finite mean, the
// difference lines a pooled run count above 0. `expected_ratio` is printed but plays no part in
// the verdict.
std::string hard_sphere_ensemble_text(const std::vector<RunRecord>& records,
                                      double expected_ratio) {
  const auto g = g_or_undefined;
  const auto e = three_digits_or_undefined;
  const HardSphereEnsemble h = hard_sphere_ensemble(records);
  const std::string eos = equation_of_state_name;
  std::string text = "  expected P1/P2      " + g(expected_ratio) + "  (hard spheres: " + eos +
                     " at each run's bulk density measured in its middle, walls' edges by "
                     "scaled-particle theory; mean over the runs, an estimate, not judged)\n";
  if (std::isfinite(h.z.mean)) {
    text += "  Z = P/(n k T)       " + g(h.z.mean) + " +- " + e(h.z.error) +
            " on the walls' central patches, at bulk packing fraction " + e(h.packing) + "; " +
            eos + " " + g(h.eos_z) + " (" + g(h.closed_box_z) + " for " +
            std::to_string(records.front().request.gas.particles) +
            " spheres in a closed box, as judged); Carnahan-Starling " +
            g(h.carnahan_starling_z) + "\n";
  }
  const bool with_bulk = h.virial_pooled.runs > 0;
  if (with_bulk)
    text += "  Z in the bulk       " + g(h.virial_z.mean) + " +- " + e(h.virial_z.error) +
            " from the collisions' virial in each run's bulk window, over its own k T\n";
  // The error's parts: the runs' scatter with their blocks, and the floor.
  const auto parts = [&](const PooledZ& p) {
    // Ends with the closing bracket for which the callers write the opening one.
    return "the error pools the runs' scatter, +- " + e(p.scatter_error) +
           ", with their own blocks' errors, +- " + e(p.blocks_error) +
           (p.floor > 0 ? ", and adds a systematic floor, +- " + e(p.floor) + ", in quadrature"
                        : std::string()) +
           ")";
  };
  const auto pooled = [&](const PooledZ& p) {
    return g(p.difference) + " +- " + e(p.error) + " (" + parts(p);
  };
  if (h.pooled.runs > 0)
    text += "  Z - EOS" + std::string(with_bulk ? ", walls      " : "             ") +
            g(h.pooled.difference) + " +- " + e(h.pooled.error) + " (each run's blocks against " +
            eos + " at the block's own bulk density; " + parts(h.pooled) + "\n";
  if (with_bulk) {
    text += "  Z - EOS, bulk       " + pooled(h.virial_pooled) + "\n";
    text += "  walls - bulk        " + pooled(h.mechanical_pooled) +
            ": the walls' pressure less the bulk's, over n k T\n";
  }
  text += "  verdict             " + std::string(verdict_name(h.judgement.verdict));
  if (h.judgement.verdict == Verdict::not_applicable)
    text += ": " + h.judgement.reason;
  else if (with_bulk)
    text += ": Z - EOS in the bulk (it judges) is " + e(std::abs(h.apart)) +
            " standard errors from 0, on the walls " + e(std::abs(h.walls_apart)) +
            ", and walls - bulk " + e(std::abs(h.mechanical_apart));
  else
    text += ": Z - EOS is " + e(std::abs(h.apart)) + " standard errors from 0";
  return text + "\n";
}

namespace {

// The physics checks' keys in the order the runs first give them.
void add_check_keys(const std::vector<RunRecord>& records, std::vector<std::string>& keys) {
  // Adds to what `keys` already holds, so calling it group after group gives the union for a
  // sweep, without duplicates and with the order of first appearance kept.
  for (const RunRecord& r : records)
    for (const Check& c : r.physics_checks)
      if (std::find(keys.begin(), keys.end(), c.key) == keys.end()) keys.push_back(c.key);
}

// Runs of work and mixtures (the piston, two kinds, a hole) are judged check
// by check as the plain gas's ensemble is (pool_check); the walls', baths' and
// field's checks of other runs by the chi-square of the runs' deviates alone.
bool pooled_by_check(const std::vector<RunRecord>& records) {
  // The first record speaks for the whole group, as the runs of a point share their gas settings.
  if (records.empty()) return false;
  const GasParameters& gas = records.front().request.gas;
  return gas.piston_speed > 0 || gas.second_kind > 0 || gas.hole_area > 0;
}

// Runs without the check add nothing, so the result can be shorter than `records`, or empty.
std::vector<Check> checks_of(const std::vector<RunRecord>& records, const std::string& key) {
  std::vector<Check> checks;
  for (const RunRecord& r : records)
    for (const Check& c : r.physics_checks)
      if (c.key == key) checks.push_back(c);
  return checks;
}

// "  physics free_adiabat over 10 runs: measured/expected - 1 = ..."
std::string pooled_check_line(const std::string& key, const PooledCheck& p) {
  const auto e = three_digits_or_undefined;
  const auto z = three_digits_or_undefined;
  std::string line = "  physics " + key + " over " + std::to_string(p.runs) +
                     (p.runs == 1 ? " run" : " runs") + ": ";
  // A single run that could not be judged stops the whole line here, before any pooled number is
  // printed.
  if (p.not_judged > 0)
    return line + "not judged (in " + std::to_string(p.not_judged) + " of them " + p.reason +
           ")\n";
  // Where no relative difference exists, the line falls back on the pooled deviate, which does not
  // need one.
  if (std::isfinite(p.difference))
    line += "measured/expected - 1 = " + e(p.difference) + " +- " + e(p.error) +
            " (the runs' own errors; their scatter +- " + e(p.scatter_error) + "), " + z(p.z) +
            " standard errors apart: ";
  else
    line += "pooled normal deviate " + z(p.z) + " (the runs' summed over the root of their number): ";
  return line + verdict_name(p.judgement.verdict) +
         "; chi-square of the runs' deviates " + e(p.chi_square) + ", p-value " + e(p.p_value) +
         "\n";
}

}  // namespace

// Gives one line per check key, or an empty text if no run has checks. The pooled route judges
// each check by its own verdict; the other route judges by the p-value alone, and the means it
// prints are there for the reader.
std::string physics_checks_text(const std::vector<RunRecord>& records) {
  std::vector<std::string> keys;
  add_check_keys(records, keys);
  std::string text;
  if (pooled_by_check(records)) {
    for (const std::string& key : keys) text += pooled_check_line(key, pool_check(checks_of(records, key)));
    return text;
  }
  const auto e = three_digits_or_undefined;
  for (const std::string& key : keys) {
    double measured = 0, expected = 0, chi_square = 0;
    int n = 0;
    for (const RunRecord& r : records)
      for (const Check& c : r.physics_checks)
        if (c.key == key) {
          measured += c.measured, expected += c.expected, ++n;
          // Squaring drops the sign, so deviates of 1 and -2 add up to 5 over 2 runs rather than
          // partly cancelling.
          chi_square += c.standard_errors_apart() * c.standard_errors_apart();
        }
    const double p = chi_square_p_value(chi_square, n);
    text += "  physics " + key + ": measured " + e(measured / n) + ", expected " +
            e(expected / n) + " (means over " + std::to_string(n) +
            " runs); chi-square of the runs' deviates " + e(chi_square) + ", p-value " + e(p) +
            (p < 0.01 ? ": the theory does not describe these runs\n"
                      : ": consistent with the theory\n");
  }
  return text;
}

namespace {

// "# physics KEY against theory over N points: chi-square ..., p-value ...: ..."
std::string points_chi_square_line(const std::string& key, double chi_square, int points) {
  // Shared by both kinds of sweep text, so the limit of 0.01 on the p-value is the same for them.
  const auto e = three_digits_or_undefined;
  const double p = chi_square_p_value(chi_square, points);
  return "# physics " + key + " against theory over " + std::to_string(points) +
         " points: chi-square " + e(chi_square) + ", p-value " + e(p) +
         (p < 0.01 ? ": the theory does not describe these points\n"
                   : ": consistent with the theory\n");
}

// A sweep of work and mixtures: each point's runs pooled (pool_check), and
// the chi-square of the points' pooled deviates; not judged if any point's
// check is not.
std::string pooled_sweep_text(const std::vector<std::vector<RunRecord>>& groups,
                              const Parameter* parameter, const std::vector<std::string>& keys) {
  std::string text;
  const auto e = three_digits_or_undefined;
  const std::string name = parameter ? std::string(parameter->name) : std::string("point");
  for (const std::string& key : keys) {
    double chi_square = 0;
    int points = 0;
    // The rows are gathered apart because the headline printed above them needs the chi-square of
    // all the points.
    std::string rows, not_judged;
    for (const auto& group : groups) {
      const std::vector<Check> checks = checks_of(group, key);
      if (checks.empty()) continue;
      const PooledCheck p = pool_check(checks);
      // Read before the increment, so without a parameter the points are numbered from 0.
      const double value = parameter ? parameter->field.get(group.front().request) : points;
      ++points;
      rows += "#   " + name + " " + e(value) + ": ";
      if (p.not_judged > 0) {
        rows += "not judged (" + p.reason + ")\n";
        // The first reason is kept for the headline. The point still counts and gets its row, but
        // the chi-square is no longer printed for this key.
        if (not_judged.empty()) not_judged = p.reason;
        continue;
      }
      chi_square += p.z * p.z;
      if (std::isfinite(p.difference))
        rows += "measured/expected - 1 = " + e(p.difference) + " +- " + e(p.error) + ", ";
      rows += "deviate " + e(p.z) + "\n";
    }
    if (!not_judged.empty()) {
      text += "# physics " + key + " over " + std::to_string(points) +
              " points: not judged (at some point " + not_judged + ")\n" + rows;
      continue;
    }
    text += points_chi_square_line(key, chi_square, points) + rows;
  }
  return text;
}

}  // namespace

std::string physics_sweep_text(const std::vector<std::vector<RunRecord>>& groups,
                               const Parameter* parameter) {
  std::vector<std::string> keys;
  for (const auto& group : groups) add_check_keys(group, keys);
  // One such point decides for the whole sweep. A sweep of the hole's area that starts at 0 has a
  // first point without a hole, and asking that point alone would choose the wrong judgement for
  // the rest.
  if (std::any_of(groups.begin(), groups.end(), pooled_by_check))
    return pooled_sweep_text(groups, parameter, keys);
  std::string text;
  const auto e = three_digits_or_undefined;
  for (const std::string& key : keys) {
    double chi_square = 0;
    int points = 0;
    std::string rows;
    for (const auto& group : groups) {
      double measured = 0, expected = 0, z_sum = 0;
      int n = 0;
      for (const RunRecord& r : group)
        for (const Check& c : r.physics_checks)
          if (c.key == key) measured += c.measured, expected += c.expected, z_sum += c.standard_errors_apart(), ++n;
      if (n == 0) continue;
      // The summed deviates over the root of their number are again a standard deviate if the runs
      // are independent. Four runs each at 1 give 4 / 2 = 2 and add 4 to the chi-square, so a
      // small shift shared by the runs shows up.
      const double z = z_sum / std::sqrt(static_cast<double>(n));
      chi_square += z * z, ++points;
      // The count has already gone up here, hence the less 1 to number the points from 0.
      const double value = parameter ? parameter->field.get(group.front().request) : points - 1;
      rows += "#   " + (parameter ? std::string(parameter->name) : std::string("point")) + " " +
              e(value) + ": measured " + e(measured / n) + ", expected " + e(expected / n) +
              ", deviate " + e(z) + "\n";
    }
    text += points_chi_square_line(key, chi_square, points) + rows;
  }
  return text;
}

// Prints each run's final line, then the pooled figures, then one of several endings chosen by the
// gas. The endings are tried from the special to the general: two kinds of spheres, spheres with a
// piston or a hole, plain spheres, and last the gas without collisions. Moving the plain spheres'
// test up would swallow the two before it. `records` must not be empty.
std::string ensemble_text(const std::vector<RunRecord>& records) {
  std::string text;
  for (const RunRecord& r : records) text += final_line(r.finals.wall, r.finals.gas_law) + "\n";
  const EnsembleStats s = ensemble_stats(records);
  const auto g = g_or_undefined;
  // The lowest and highest seeds are searched for, so the records need not be sorted by seed.
  const auto [lowest, highest] = std::minmax_element(
      records.begin(), records.end(),
      [](const RunRecord& a, const RunRecord& b) { return a.request.seed < b.request.seed; });
  text += "ensemble of " + std::to_string(s.runs) + (s.runs == 1 ? " run" : " runs") + ", seeds " +
          std::to_string(lowest->request.seed) + " to " + std::to_string(highest->request.seed) +
          " (mean +- standard error over the runs)\n";
  const auto e = three_digits_or_undefined;
  text += "  P1 (experiment)     " + g(s.wall.mean) + " +- " + e(s.wall.error) + "\n";
  text += "  P2 (formula)        " + g(s.gas_law.mean) + " +- " + e(s.gas_law.error) + "\n";
  text += "  P1/P2               " + g(s.ratio.mean) + " +- " + e(s.ratio.error) + "\n";
  if (records.front().request.gas.collisions && records.front().request.gas.second_kind > 0)
    return text +
           "  verdict             not applicable: hard spheres of two kinds are judged by the "
           "kinds' checks (the equation of state and the speed distribution are judged for one "
           "kind only)\n" +
           physics_checks_text(records);
  if (const GasParameters& gas = records.front().request.gas;
      gas.collisions && (gas.piston_speed > 0 || gas.hole_area > 0))
    return text + "  verdict             not applicable: hard spheres " +
           (gas.piston_speed > 0 ? "under the piston" : "leaving through a hole") +
           " are judged by the physics checks below, not by the equation of state\n" +
           physics_checks_text(records);
  if (records.front().request.gas.collisions)
    return text + hard_sphere_ensemble_text(records, s.expected_ratio) +
           physics_checks_text(records);
  if (!kinetic_theory_reason(records.front().request.gas).empty()) {
    // As a single run's summary has it: no expectation where the theory does not apply.
    text += "  expected P1/P2      undefined  (kinetic theory does not describe these runs)\n"
            "  measured/expected   undefined\n"
            "  paired comparison   undefined\n";
  } else {
    text += "  expected P1/P2      " + g(s.expected_ratio) +
            "  (kinetic theory, mean over the runs)\n";
    // The sign is printed apart from the size, so a mean of 0.998 reads as "1 - 0.002" with its
    // error after it.
    const double deviation = s.measured_over_expected.mean - 1;
    text += std::string("  measured/expected   1 ") + (deviation < 0 ? "- " : "+ ") +
            e(std::abs(deviation)) + " +- " + e(s.measured_over_expected.error) + "\n";
    text += "  paired comparison   mean of the runs' P1 / expected P1 - 1: " + e(deviation) +
            "; the runs' own errors predict +- " + e(s.predicted_error) + "\n";
  }
  // Printed also when the theory does not apply; the reason follows the verdict whenever there is
  // one.
  text += "  verdict             " + std::string(verdict_name(s.judgement.verdict)) +
          (s.judgement.reason.empty() ? "" : ": " + s.judgement.reason) + "\n";
  return text + physics_checks_text(records);
}

}  // namespace idealgas
