// The report's formatter beside the C library's snprintf("%.6g"), on the same
// values: numbers like the report's pressures and differences, and a spread of
// magnitudes across the whole double range (exponent form, denormals).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/format_g.h"

namespace {

constexpr std::size_t values_per_set = 1024;
constexpr std::uint64_t value_seed = 20261222;

// Pressures near 3e-3 (the standard box) and their small differences of
// either sign, as the report's eleven lines carry them.
std::vector<double> report_values() {
  std::mt19937_64 bits(value_seed);
  std::normal_distribution<double> pressure(3.1e-3, 1e-5);
  std::normal_distribution<double> difference(1.8e-4, 2e-4);
  std::vector<double> values;
  while (values.size() < values_per_set) {
    values.push_back(pressure(bits));
    values.push_back(difference(bits));
  }
  return values;
}

// Log-uniform magnitudes from 1e-320 (denormal) to 1e300, both signs.
std::vector<double> spread_values() {
  std::mt19937_64 bits(value_seed);
  std::uniform_real_distribution<double> decade(-320.0, 300.0);
  std::vector<double> values;
  while (values.size() < values_per_set) {
    const double magnitude = std::pow(10.0, decade(bits));
    values.push_back(values.size() % 2 ? -magnitude : magnitude);
  }
  return values;
}

const std::vector<double>& value_set(std::int64_t which) {
  static const std::vector<double> report = report_values();
  static const std::vector<double> spread = spread_values();
  return which == 0 ? report : spread;
}

void label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "report values" : "magnitude spread");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values_per_set));
}

void BM_format_g(benchmark::State& state) {
  const auto& values = value_set(state.range(0));
  for (auto _ : state) {
    for (double value : values) {
      benchmark::DoNotOptimize(value);
      std::string text = idealgas::format_g(value);
      benchmark::DoNotOptimize(text);
    }
  }
  label(state);
}

void BM_snprintf(benchmark::State& state) {
  const auto& values = value_set(state.range(0));
  char text[32];
  for (auto _ : state) {
    for (double value : values) {
      benchmark::DoNotOptimize(value);
      std::snprintf(text, sizeof text, "%.6g", value);
      benchmark::DoNotOptimize(text);
    }
  }
  label(state);
}

BENCHMARK(BM_format_g)->Arg(0)->Arg(1);
BENCHMARK(BM_snprintf)->Arg(0)->Arg(1);

}  // namespace
