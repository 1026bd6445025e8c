// The command line, in process and through the program: every value is
// checked before the run starts.
#include "app/cli.h"
#include "app/help_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace idealgas {
namespace {

// The outcome of one in-process parse: the options and exit status it returned, with the text it
// wrote to each stream, so a test can check all three together.
struct Parsed {
  CommandLine command_line;
  std::string out, err;
};

// Runs the parser as main would, but with string streams in place of standard output and standard
// error. The program name goes in front because argv[0] is not an option. The arguments are taken
// by value, so the list can be changed here and a braced list can be passed.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "idealgas");
  std::vector<const char*> argv;
  // The pointers refer into the strings of args, so args must be complete before this loop and
  // unchanged until the parser returns; a later insert could move the strings and leave the
  // pointers dangling.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  Parsed parsed{parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
  // The text is copied only once the parser has returned, since the streams are filled during that
  // call.
  parsed.out = out.str(), parsed.err = err.str();
  return parsed;
}

// Pins the defaults. A changed default fails here, even where the help text and the parameter
// table still agree with each other.
TEST(CommandLine, NoArgumentsIsTheStandardExperiment) {
  const Parsed parsed = parse({});
  // A set exit status means the program should stop instead of running. The options are worth
  // reading only when it is unset, hence the assertion before them.
  ASSERT_FALSE(parsed.command_line.exit_status);
  const Options& o = parsed.command_line.options;
  // An unset seed is distinct from a seed of 0, which is a legal value.
  EXPECT_FALSE(o.seed);
  EXPECT_EQ(o.gas.particles, 100);
  EXPECT_EQ(o.run.blocks, 10);
  EXPECT_EQ(o.run.steps_per_block, 1000);
  EXPECT_EQ(o.gas.xmax, 10);
  EXPECT_EQ(o.gas.ymax, 10);
  EXPECT_EQ(o.gas.zmax, 100);
  EXPECT_EQ(o.gas.radius, 0.39);
  EXPECT_EQ(o.gas.speed, 10);
  EXPECT_EQ(o.pair_sweep.threads, 1);
  EXPECT_FALSE(o.summary || o.quiet || o.csv_path || o.json_path || o.trajectory_path);
}

// Uses values at the ends of their ranges where it can: 4294967295 is 2^32 - 1, the largest seed,
// radius 0 is the smallest radius and 1e100 the largest speed. A range check that wrongly excluded
// its own end would fail here.
TEST(CommandLine, AcceptedValuesReachTheOptions) {
  const Parsed parsed =
      parse({"--seed", "4294967295", "--particles", "2", "--blocks", "3", "--steps", "7", "--box",
             "1", "1", "1e6", "--radius", "0", "--speed", "1e100", "--summary", "--csv", "-"});
  ASSERT_FALSE(parsed.command_line.exit_status) << parsed.err;
  const Options& o = parsed.command_line.options;
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_EQ(o.gas.particles, 2);
  EXPECT_EQ(o.run.blocks, 3);
  EXPECT_EQ(o.run.steps_per_block, 7);
  EXPECT_EQ(o.gas.zmax, 1e6);
  EXPECT_EQ(o.gas.radius, 0);
  // -0 compares equal to 0, so an equality check could not tell them apart. Only the sign bit
  // shows that the minus was dropped on the way to the options.
  EXPECT_FALSE(std::signbit(parse({"--radius", "-0"}).command_line.options.gas.radius));
  EXPECT_EQ(o.gas.speed, 1e100);
  EXPECT_TRUE(o.summary);
  EXPECT_EQ(o.csv_path, "-");
}

// Each row is one faulty command line, tried twice: through parse() and through the built program.
// Several rows sit just past a limit, so they pin the limit as well as the wording. With the
// default box and radius the free height is 100 - 2 * 0.39 = 99.22; a particle at rest falls g/2
// in a step, so gravity may be at most 2 * 99.22 = 198.44.
TEST(CommandLine, BadValuesGetOneLineNamingTheOptionAndItsRange) {
  // The message is a fragment that must occur somewhere in the error line, so a row can quote just
  // the part it is about. Sweep rows depend on the points the range yields: box-z=100:10:3 gives
  // 100, 55 and 10, and at gravity 50 the fall of 25 fits the first two but not the free height of
  // 9.22 at the last. The wall-contact figure for speed 1e8 matches 1e8 * (1/9.22 + 1/9.22 +
  // 1/99.22), about 2.27e7 a step.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--seed", "abc"}, "--seed: 'abc' is not a whole number from 0 to 4294967295"},
      {{"--seed", "-1"}, "--seed: '-1' is not a whole number from 0 to 4294967295"},
      {{"--seed", "4294967296"}, "--seed: '4294967296' is not a whole number"},
      {{"--seed", "99999999999"}, "--seed: '99999999999' is not a whole number"},
      {{"--seed", " 5"}, "--seed: ' 5' is not a whole number"},
      {{"--seed", ""}, "--seed: '' is not a whole number"},
      {{"--seed"}, "--seed: takes one value, not 0"},
      {{"--particles", "0"}, "--particles: '0' is not a whole number from 1 to 1000000"},
      {{"--particles", "1000001"},
       "--particles: '1000001' is not a whole number from 1 to 1000000"},
      {{"--particles", "100001"},
       "--particles: 100001 charged particles are too many for the pair force, which visits "
       "every pair: at most 100000, or --charge 0"},
      {{"--sweep", "particles=50000:150000:3", "--charge", "1e-19"},
       "at particles=150000: 150000 charged"},
      {{"--charge", "-1e-19"}, "--charge: '-1e-19' is not a charge from 0 to 1"},
      {{"--charge", "2"}, "--charge: '2' is not a charge from 0 to 1"},
      {{"--charge", "nan"}, "--charge: 'nan' is not a charge"},
      {{"--particles", "2.5"}, "--particles: '2.5' is not a whole number"},
      {{"--particles", "99999999999999999999"}, "--particles: '99999999999999999999' is not"},
      {{"--blocks", "0"}, "--blocks: '0' is not a whole number from 1 to 1000000"},
      {{"--blocks", "-2"}, "--blocks: '-2' is not a whole number"},
      {{"--steps", "0"}, "--steps: '0' is not a whole number from 1 to 1000000000"},
      {{"--steps", "ten"}, "--steps: 'ten' is not a whole number"},
      {{"--box", "0", "10", "10"}, "--box: '0' is not a length from 1e-06 to 1e+12"},
      {{"--box", "10", "-10", "10"}, "--box: '-10' is not a length"},
      {{"--box", "10", "10", "nan"}, "--box: 'nan' is not a length"},
      {{"--box", "10", "inf", "10"}, "--box: 'inf' is not a length"},
      {{"--box", "1e400", "10", "10"}, "--box: '1e400' is not a length"},
      {{"--box", "10", "10"}, "--box: takes 3 values, not 2"},
      {{"--box", "1", "2", "3", "--box", "4", "5", "6"}, "--box: takes 3 values, not 6: give it once"},
      {{"--seed", "1", "--seed", "2"}, "--seed: takes one value, not 2: give it once"},
      {{"--radius", "-0.1"}, "--radius: '-0.1' is not a length from 0 to 1e+12"},
      {{"--radius", "nan"}, "--radius: 'nan' is not a length"},
      {{"--radius", "5"}, "--radius: '5' leaves no room in the box"},
      {{"--radius", "0.5", "--box", "1", "10", "10"}, "--radius: '0.5' leaves no room"},
      {{"--box", "0.5", "10", "10"}, "--radius: '0.39' leaves no room"},  // the default radius
      {{"--speed", "0"}, "--speed: '0' is not a speed above 0 up to 1e+100"},
      {{"--speed", "-1"}, "--speed: '-1' is not a speed"},
      {{"--speed", "1e101"}, "--speed: '1e101' is not a speed"},
      {{"--speed", "inf"}, "--speed: 'inf' is not a speed"},
      {{"--threads", "0"}, "--threads: '0' is not a whole number from 1 to 256"},
      {{"--kernel", "avx3"}, "--kernel: 'avx3' is not a kernel: avx512, avx2, avx512_split"},
      {{"--kernel", "wasm_simd128"}, "--kernel: 'wasm_simd128' is not a kernel"},
      {{"--every", "0"}, "--every: '0' is not a whole number from 1 to 1000000000"},
      {{"--every", "-5"}, "--every: '-5' is not a whole number"},
      {{"--every", "x"}, "--every: 'x' is not a whole number"},
      {{"--every", "5"},
       "--every: sets the steps between trajectory frames and needs --trajectory"},
      {{"--runs", "2", "--trajectory", "t.xyz"}, "--trajectory: describes a single run"},
      {{"--csv", "-", "--json", "-"}, "only one of them can write to standard output"},
      {{"--csv"}, "--csv: takes one value, not 0"},
      {{"--allow-missing-points"}, "--allow-missing-points: lets --combine merge"},
      {{"--combine", "a", "-", "-"}, "--combine: standard input ('-') can be read only once"},
      {{"--runs", "0"}, "--runs: '0' is not a whole number from 1 to 1000000"},
      {{"--sweep", "speed"}, "--sweep: 'speed' is not PARAM=FROM:TO:COUNT"},
      {{"--sweep", "colour=1:2:3"}, "--sweep: 'colour=1:2:3' is not PARAM=FROM:TO:COUNT"},
      {{"--sweep", "speed=1:x:3"}, "'x' is not a number"},
      {{"--sweep", "speed=1:2:0"}, "COUNT must be a whole number from 1 to 10000"},
      {{"--sweep", "speed=0:10:3"}, "at speed=0: '0' is not a speed above 0"},
      {{"--sweep", "radius=0:6:3"}, "at radius=6: '6' leaves no room in the box"},
      {{"--sweep", "box-x=0.5:10:3"}, "at box-x=0.5: '0.39' leaves no room in the box"},
      {{"--sweep", "particles=0:10:3"}, "at particles=0: '0' is not a whole number from 1"},
      {{"--sweep", "piston-speed=0:0.1:3", "--piston-end", "50"},
       "--sweep: 'piston-speed=0:0.1:3' at piston-speed=0: a sweep with the piston judges the "
       "adiabat at every point, and needs the piston moving at each (a speed above 0)"},
      // Checked by value: six digits of either end would round into the range.
      {{"--sweep", "speed=1:1.000004e100:2"},
       "at speed=1.000004e+100: '1.000004e+100' is not a speed above 0 up to 1e+100"},
      {{"--sweep", "box-x=1:1.0000004e12:2"}, "'1000000400000' is not a length from 1e-06"},
      {{"--runs", "4", "--json", "x.json"}, "--json: describes a single run; with --runs"},
      {{"--runs", "4", "--csv", "x.csv"}, "--csv: describes a single run (or a sweep)"},
      // --jsonl given: the advice is not to use it.
      {{"--runs", "2", "--jsonl", "r.jsonl", "--quiet"},
       "--quiet: drops a single run's report; with --runs the ensemble's text is the result, not "
       "a report to drop"},
      {{"--sweep", "speed=1:2:2", "--quiet"},
       "with --sweep the sweep's table and text are the result, not a report to drop"},
      {{"--runs", "2", "--jsonl", "r.jsonl", "--json", "x.json"},
       "--json: describes a single run; with --runs the runs' records are --jsonl's"},
      {{"--runs", "2", "--jsonl", "r.jsonl", "--csv", "x.csv"},
       "--csv: describes a single run (or a sweep); with --runs the runs' records are --jsonl's"},
      {{"--runs", "4", "--plot", "x.png"}, "--plot: draws a sweep or a single run"},
      {{"--sweep", "speed=1:2:2", "--summary"}, "--summary: describes a single run; with --sweep"},
      {{"--combine", "a.jsonl", "--seed", "1"}, "--combine: merges run records"},
      {{"--piston-speed", "1e6", "--piston-end", "50"},
       "--piston-speed, --piston-end: at speed 1e+06 the stroke from 100 to 50 takes less than "
       "one step: give --piston-speed at most 50"},
      {{"--piston-speed", "1", "--piston-end", "98.5"},
       "--piston-speed, --piston-end: at speed 1 the stroke from 100 to 98.5 is 1.5 steps, and "
       "the piston moves whole steps: it would run at 0.75, 25% off; give a speed within 1% of "
       "1.5 (1 step) or 0.75 (2 steps)"},
      {{"--piston-end", "98.5", "--sweep", "piston-speed=0.5:1:2"},
       "at piston-speed=1: at speed 1 the stroke from 100 to 98.5 is 1.5 steps"},
      {{"--piston-end", "50", "--sweep", "piston-speed=1:60:2"},
       "at piston-speed=60: at speed 60 the stroke from 100 to 50 takes less than one step"},
      // A field that pulls a particle through the box's free height in one step.
      {{"--gravity", "1e99"},
       "--gravity: at 1e+99 a particle at rest falls g/2 = 5e+98 in one step, more than the "
       "box's free height Z - 2R = 99.22: give --gravity at most 198.44"},
      {{"--gravity", "20", "--box", "10", "10", "10"}, "Z - 2R = 9.22: give --gravity at most 18.44"},
      {{"--sweep", "gravity=1:300:3"}, "at gravity=300: at 300 a particle at rest falls"},
      {{"--gravity", "50", "--sweep", "box-z=100:10:3"}, "at box-z=10: at 50 a particle"},
      {{"--gravity", "inf"}, "--gravity: 'inf' is not an acceleration from 0 below 1e+100"},
      // A gas too fast for the physics step, which follows each wall contact.
      {{"--speed", "1e8", "--gravity", "0.1"},
       "--speed: at 1e+08 a particle meets the walls some 2.26998e+07 times a step, and with heat "
       "baths, gravity, the piston, two kinds, a hole or a mass of its own each contact is "
       "followed on its own (at most 1e+06 a step): give --speed at most 4.40532e+06"},
      // A mass of its own alone takes the physics step: the message names it.
      {{"--speed", "1e100", "--mass", "1e100"},
       "--speed: at 1e+100 a particle meets the walls some 2.26998e+99 times a step, and with "
       "heat baths, gravity, the piston, two kinds, a hole or a mass of its own each contact"},
      {{"--wall-temperature", "all=1e12"},
       "--wall-temperature: at k T 1e+12 a particle of mass 0.01 (6 sqrt(k T / m) = 6e+07 in "
       "each component) meets the walls"},
      {{"--second-kind", "50", "--second-mass", "1e-20", "--temperature", "1"},
       "--temperature: at k T 1 a particle of mass 1e-20"},
      {{"--gravity", "0.1", "--sweep", "speed=1:1e8:2"},
       "at speed=1e+08: --speed: at 1e+08 a particle meets the walls"},
      {{"--wall-temperature", "z-low=1", "--wall-temperature", "z-low=2"},
       "--wall-temperature: z-low is given twice: give each wall once"},
      {{"--wall-temperature", "z-low=1", "--wall-temperature", "all=2"},
       "--wall-temperature: 'all=2' after z-low would override it: give all first, then the "
       "walls that differ"},
      // A row that does nothing without another (a sweep of that one sets it).
      {{"--piston-end", "50"},
       "--piston-end: does nothing without --piston-speed above 0 (or a --sweep of piston-speed)"},
      {{"--piston-stroke", "return", "--piston-speed", "0"},
       "--piston-stroke: does nothing without --piston-speed above 0"},
      {{"--second-mass", "0.04"}, "--second-mass: does nothing without --second-kind above 0"},
      {{"--hole-wall", "x-low", "--sweep", "speed=1:2:2"},
       "--hole-wall: does nothing without --hole-area above 0 (or a --sweep of hole-area)"},
      {{"--temperature-start", "exact"},
       "--temperature-start: does nothing without --temperature above 0"},
      {{"--sweep", "speed=1:2:3", "--seed", "1", "--point", "3"},
       "--point: '3' is not a whole number from 0 to 2"},
      {{"--sweep", "speed=1:2:3", "--seed", "1", "--point", "-1"}, "--point: '-1' is not"},
      {{"--sweep", "speed=1:2:3", "--seed", "1", "--point", "1.0"}, "--point: '1.0' is not"},
      {{"--sweep", "speed=1:2:1", "--seed", "1", "--point", "1"},
       "--point: '1' is not a whole number from 0 to 0"},
      {{"--seed", "1", "--point", "0"}, "--point: picks one point of a --sweep"},
      {{"--sweep", "speed=1:2:3", "--point", "0"}, "--point: needs --seed"},
      {{"--sweep", "speed=1:2:3", "--seed", "1", "--point", "0", "--csv", "p.csv"},
       "--csv: describes the whole sweep"},
      {{"--sweep", "speed=1:2:3", "--seed", "1", "--point", "0", "--plot", "p.png"},
       "--plot: describes the whole sweep"},
      {{"--combine", "a.jsonl", "--point", "0"}, "--combine: merges run records"},
      {{"--plot", "p.jpg"},
       "--plot: 'p.jpg' is not a picture the program draws: name a .png, .svg or .pdf file (a "
       "name without an extension is a PNG)"},
      {{"--plot", "p.eps"}, "--plot: 'p.eps' is not a picture"},
      {{"--plot", ".jpg"}, "--plot: '.jpg' is not a picture the program draws"},
      {{"--plot", ".plot"}, "--plot: '.plot' is not a picture"},
      {{"--plot", "p."}, "--plot: 'p.' is not a picture"},
      {{"--trajectory", "t.pdb"},
       "--trajectory: 't.pdb' names a PDB file, and the program writes extended XYZ: name a "
       ".xyz file"},
      {{"--trajectory", "t.dcd"}, "names a DCD file"},
      {{"--trajectory", "t.GSD"}, "names a GSD file"},
      {{"--trajectory", "dump.lammpstrj"}, "names a LAMMPS dump file"},
      {{"--trajectory", "t.h5"}, "names a HDF5 file"},
      {{"--trajectory", "t.xyz.gz"}, "'t.xyz.gz' names a gzip-compressed file"},
      {{"--trajectory", "t.xyz.XZ"}, "names a xz-compressed file"},
      {{"--trajectory", "t.mol2"}, "names a MOL2 file"},
      {{"--csv", "run.csv.gz"},
       "--csv: 'run.csv.gz' names a file compressed with gzip, and the program writes plain "
       "text: compress it afterwards, or write through a pipe, --csv >(gzip > FILE)"},
      {{"--json", "run.json.BZ2"}, "--json: 'run.json.BZ2' names a file compressed with bzip2"},
      {{"--speeds", "s.csv.zst"}, "--speeds: 's.csv.zst' names a file compressed with zstd"},
      {{"--runs", "2", "--jsonl", "r.jsonl.xz"}, "--jsonl: 'r.jsonl.xz' names a file compressed"},
      {{"--combine"}, "--combine: takes at least one value, not 0"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"positional"}, "positional"},
  };
  // The piston rows can be traced by hand: from 100 to 98.5 at speed 1 is 1.5 steps, which rounds
  // to 2 whole steps at speed 0.75, 25% off the speed asked for. At speed 0.5 the same stroke is
  // exactly 3 steps, so the sweep from 0.5 to 1 is refused at its second point.
  for (const auto& c : cases) {
    std::string command;
    for (const std::string& arg : c.args) command += " " + arg;
    // The trace prints the whole command line with a failure, as every row shares the same
    // assertions and their source position would not tell which row failed.
    SCOPED_TRACE("idealgas" + command);
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.command_line.exit_status, exit_usage_error);
    EXPECT_EQ(parsed.out, "");
    // Exactly one newline means one line of error, with no usage text or second complaint after
    // it.
    EXPECT_EQ(std::count(parsed.err.begin(), parsed.err.end(), '\n'), 1) << parsed.err;
    // Searching backwards from position 0 can match only at position 0, so this tests that the
    // line starts with the program's name.
    EXPECT_EQ(parsed.err.rfind("idealgas: ", 0), 0u) << parsed.err;
    // A find rather than an equality, since many rows quote only the beginning or the middle of
    // the message.
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
    // The program itself: the same line, exit status 2, nothing on standard output.
    const testing_support::Outcome run = testing_support::run_idealgas(c.args);
    // The number is written out instead of using exit_usage_error, so that changing the constant
    // cannot silently change the status that scripts see.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    // Comparing with the in-process text ties the program to the parser: the checks made above on
    // parsed.err then hold for the program too.
    EXPECT_EQ(run.err, parsed.err);
  }
}

// The CPUs this process may use, as the tests see them.
int allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as one CPU, which keeps the expected thread counts at their minimum.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Threads are capped by the work (a thread per 100,000 pairs) and by the CPUs
// the process may use (its affinity, as taskset or a batch system sets it),
// not by the machine's cores.
TEST(CommandLine, ThreadsMeanPairForceThreadsForOneRunAndRunsSideBySideForMany) {
  // The calls to allowed_cpus() in this table run while it is built, before the test narrows the
  // affinity; inside the loop they would return 1 on the second pass. The pair counts give the
  // caps: 100 particles make 100 * 99 / 2 = 4,950 pairs, under one thread's worth, and 2,000 make
  // 1,999,000, which allows 19 whole threads of 100,000 pairs.
  const struct {
    std::vector<std::string> args;
    int workers, pair_threads;  // with every allowed CPU; with one
    // With a single CPU no row can have more than one worker or one pair thread, whatever
    // --threads asks for, so the rows leave these at 1.
    int workers_on_one = 1, pair_threads_on_one = 1;
  } cases[] = {
      {{}, 1, 1},
      {{"--threads", "3"}, 1, 1},  // 4,950 pairs
      {{"--threads", "256", "--particles", "100"}, 1, 1},
      {{"--threads", "3", "--particles", "2000"}, 1, std::min(3, allowed_cpus())},
      {{"--threads", "256", "--particles", "2000"}, 1, std::min(19, allowed_cpus())},
      {{"--runs", "2"}, allowed_cpus(), 1},
      {{"--runs", "2", "--threads", "3"}, std::min(3, allowed_cpus()), 1},
      {{"--runs", "2", "--threads", "256"}, allowed_cpus(), 1},
      {{"--sweep", "speed=1:2:2", "--threads", "2"}, std::min(2, allowed_cpus()), 1},
  };
  // The full mask is kept to restore the affinity at the end, and the second mask will hold one
  // CPU taken from it.
  cpu_set_t all, first;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&first);
  // Takes the lowest CPU that is in the allowed set. CPU 0 cannot be assumed, since taskset or a
  // batch system may have excluded it, and an affinity request naming no usable CPU fails.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &first);
      break;
    }
  // The wide pass comes first, then the same command lines again on one CPU. The parser must look
  // at the affinity anew on each call for the second pass to succeed.
  for (const bool one_cpu : {false, true}) {
    // Process id 0 means the calling thread, which is the one that parses below.
    ASSERT_EQ(::sched_setaffinity(0, sizeof first, one_cpu ? &first : &all), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.args.size() << " arguments, one CPU: " << one_cpu);
      const Parsed parsed = parse(c.args);
      ASSERT_FALSE(parsed.command_line.exit_status) << parsed.err;
      // Many runs use the threads as workers side by side, each with a single pair thread; a
      // single run has one worker and gives the threads to its pair force. The two numbers are
      // checked together so that the threads are not spent twice.
      EXPECT_EQ(parsed.command_line.options.workers, one_cpu ? c.workers_on_one : c.workers);
      EXPECT_EQ(parsed.command_line.options.pair_sweep.threads,
                one_cpu ? c.pair_threads_on_one : c.pair_threads);
    }
  }
  // The affinity outlives the test, so without this the later tests in the process would still be
  // confined to one CPU.
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

// Points count from 0, so 19 is the last of a sweep of 20.
TEST(CommandLine, PointPicksOneOfTheSweep) {
  const Parsed parsed = parse({"--sweep", "speed=1:10:20", "--seed", "1", "--point", "19"});
  ASSERT_FALSE(parsed.command_line.exit_status) << parsed.err;
  EXPECT_EQ(parsed.command_line.options.point, 19);
  EXPECT_FALSE(parse({"--sweep", "speed=1:10:20"}).command_line.options.point);
  // An array task runs its point's runs only: a sweep too big to run whole on
  // one machine still has points to run, with the whole sweep's seeds.
  const std::vector<std::string> big{"--sweep", "speed=1:10:10000", "--runs",
                                     "1000",    "--seed",           "1"};
  // The copy keeps the whole sweep for comparison. --point goes at the end, which leaves the
  // seed's value at index 5 for the replacements below.
  std::vector<std::string> point = big;
  point.insert(point.end(), {"--point", "9999"});
  EXPECT_FALSE(parse(point).command_line.exit_status) << parse(point).err;
  // The whole sweep is 10,000 points of 1,000 runs, ten million runs, and is refused. Point 9999
  // alone is 1,000 runs and was accepted just above.
  EXPECT_EQ(parse(big).command_line.exit_status, exit_usage_error);
  // Seeds are counted over the whole sweep even when one point runs: the last of the ten million
  // is 4284967296 + 9999999 = 4294967295, the largest seed there is.
  point[5] = "4284967296";  // the last point's last seed, 4294967295, still fits
  EXPECT_FALSE(parse(point).command_line.exit_status) << parse(point).err;
  // One higher, and the last run would need seed 4294967296, past the 32-bit range. It must be
  // refused, not wrapped round to 0.
  point[5] = "4284967297";
  EXPECT_EQ(parse(point).command_line.exit_status, exit_usage_error);
}

// Wrapped for a terminal, and in a person's notation rather than the parser's.
TEST(CommandLine, HelpFitsEightyColumns) {
  const Parsed parsed = parse({"--help"});
  std::istringstream lines(parsed.out);
  // getline drops the newline, so the size is the width of the printed line, and 80 itself is
  // still allowed.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // The two spaces after Z show that the synopsis ends there and that the description starts in
  // its own column.
  EXPECT_NE(parsed.out.find("  --box X Y Z  "), std::string::npos) << parsed.out;
  EXPECT_NE(parsed.out.find("  --combine FILE...  "), std::string::npos) << parsed.out;
  EXPECT_EQ(parsed.out.find(" x 3"), std::string::npos) << parsed.out;
  // A match at position 0 only: nothing may be printed before the usage line.
  EXPECT_EQ(parsed.out.rfind("Usage: idealgas [OPTIONS]\n", 0), 0u) << parsed.out;
}

// Asking for the version is a success that still ends the program, so the status is set, in
// contrast to a run, where it is unset.
TEST(CommandLine, VersionIsTheProjectsVersion) {
  const Parsed parsed = parse({"--version"});
  EXPECT_EQ(parsed.command_line.exit_status, exit_success);
  // The expected version comes from the build through a macro, so a release needs no edit here.
  EXPECT_EQ(parsed.out.rfind(std::string("idealgas ") + IDEALGAS_PROJECT_VERSION, 0), 0u)
      << parsed.out;
  // Then the kernel this CPU runs, and why.
  EXPECT_EQ(std::count(parsed.out.begin(), parsed.out.end(), '\n'), 2) << parsed.out;
  // The leading newline requires the text to begin the second line. It stops at the opening
  // bracket because the reason inside varies with the machine, and the kernel name is asked of the
  // same function in this process instead of being fixed.
  const std::string kernel =
      "\npair sweep kernel: " + std::string(pair_kernel_name(measured_kernel_choice().kernel)) +
      " (";
  EXPECT_NE(parsed.out.find(kernel), std::string::npos) << parsed.out;
  EXPECT_EQ(parsed.err, "");
}

// What this covers depends on the CPU: each kernel is either accepted and stored, or refused with
// a message that goes on to say what the CPU does run. Both outcomes are correct, so the test
// passes on machines with and without a given instruction set.
TEST(CommandLine, KernelNamesAKernelThisCpuRuns) {
  for (PairKernel kernel : pair_kernels_in_preference) {
    // The command line does not offer this kernel at all. Its refusal has a different wording,
    // checked among the bad values above.
    if (kernel == PairKernel::wasm_simd128) continue;
    const std::string name(pair_kernel_name(kernel));
    SCOPED_TRACE(name);
    const Parsed parsed = parse({"--kernel", name.c_str()});
    if (kernel_available(kernel)) {
      EXPECT_FALSE(parsed.command_line.exit_status) << parsed.err;
      EXPECT_EQ(parsed.command_line.options.pair_sweep.kernel, kernel);
    } else {
      EXPECT_EQ(parsed.command_line.exit_status, exit_usage_error);
      EXPECT_NE(parsed.err.find("--kernel: this CPU cannot run " + name + "; it runs"),
                std::string::npos)
          << parsed.err;
    }
  }
  EXPECT_FALSE(parse({}).command_line.options.pair_sweep.kernel);  // measured unless asked
}

// The widths sit around the lengths of the text: "one two" is 7 characters, so it fits at 7, gains
// nothing at 8, and the whole text needs 13. With a two-space indent the first line is 9 long and
// the continuation repeats the indent. A word longer than the width stays whole and overruns it,
// and a line break already in the text is kept.
TEST(HelpFormat, WrapsAtSpacesKeepingIndentAndLineBreaks) {
  const struct {
    const char* text;
    std::size_t width;
    const char* wrapped;
  } cases[] = {
      {"one two three", 7, "one two\nthree"},
      {"one two three", 8, "one two\nthree"},
      {"one two three", 13, "one two three"},
      {"  one two three", 9, "  one two\n  three"},
      {"a\nb c", 1, "a\nb\nc"},
      {"unbreakable word", 4, "unbreakable\nword"},
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' at " << c.width);
    EXPECT_EQ(wrap_words(c.text, c.width), c.wrapped);
  }
}

// Checks the help from two sides: names and defaults written out here, and every row of the
// parameter table. A new row in the table is covered without touching this test.
TEST(CommandLine, HelpDocumentsEveryOptionWithItsDefault) {
  const Parsed parsed = parse({"--help"});
  EXPECT_EQ(parsed.command_line.exit_status, exit_success);
  for (const char* option :
       {"--seed", "--particles", "--blocks", "--steps", "--box", "--radius", "--speed", "--threads",
        "--summary", "--csv", "--json", "--trajectory", "--every", "--quiet"})
    EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
  // These are looked up in the wrapped help, so each must also stay on a single line; a default
  // broken across two lines would fail.
  for (const char* default_value : {"[default: 100]", "[default: 10]", "[default: 1000]",
                                    "[default: 10 10 100]", "[default: 0.39]"})
    EXPECT_NE(parsed.out.find(default_value), std::string::npos) << default_value;
  // Every option of the parameter table, with its range and default from the table.
  std::map<std::string_view, std::string> synopsis;  // --box X Y Z
  // Rows that share an option add their value names in table order, so the three box rows build
  // "--box X Y Z". A keyed option contributes only its row with option value 0; otherwise its
  // value name would be repeated for every key.
  for (const Parameter& p : parameters)
    if (!p.is_keyed() || p.option_value == 0) synopsis[p.option].append(" ").append(p.metavar);
  for (const auto& [option, values] : synopsis) {
    std::string line(option);
    // The closing space makes the match end at a word boundary, so a synopsis with a longer last
    // value name does not pass.
    line.append(values).push_back(' ');
    EXPECT_NE(parsed.out.find(line), std::string::npos) << option;
  }
  std::string flat;  // the help unwrapped: one space wherever it broke a line
  // Collapses each run of spaces and line breaks to one space, so a phrase can be found wherever
  // it was wrapped. The emptiness test must come before back(), which is undefined on an empty
  // string, and the cast is needed because isspace is undefined for negative char values.
  for (char c : parsed.out)
    if (!(std::isspace(static_cast<unsigned char>(c)) && !flat.empty() && flat.back() == ' '))
      flat.push_back(std::isspace(static_cast<unsigned char>(c)) ? ' ' : c);
  for (const Parameter& p : parameters) {
    SCOPED_TRACE(std::string(p.name));
    EXPECT_NE(flat.find(range_text(p)), std::string::npos);
    // The closing bracket is left out of the search, so the help may add words after the default.
    EXPECT_NE(flat.find("[default: " + default_text(p)), std::string::npos);
  }
  const testing_support::Outcome run = testing_support::run_idealgas({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, parsed.out);
  EXPECT_EQ(run.err, "");
  // What --collisions says the summary judges is what it judges.
  const testing_support::Outcome spheres = testing_support::run_idealgas(
      {"--seed", "1", "--collisions", "--summary", "--steps", "100", "--blocks", "4"});
  EXPECT_NE(spheres.out.find(": Z in the bulk is "), std::string::npos) << spheres.out;
  EXPECT_NE(spheres.out.find(" (it judges"), std::string::npos) << spheres.out;
  EXPECT_NE(flat.find("The summary then judges Z in the bulk"), std::string::npos);
  EXPECT_NE(flat.find("for N spheres in a closed box"), std::string::npos);
}

// --check runs nothing and writes nothing: 0 where a run would start, the
// run's own one-line refusal and status 2 where it would not (the Slurm
// submit scripts check their tasks' options so).
TEST(CommandLine, CheckOnlyChecksTheOptions) {
  const std::string json = ::testing::TempDir() + "idealgas-check-only.json";
  // Removes what an earlier run may have left; the check below proves that no file was written
  // only if none was there to begin with.
  std::remove(json.c_str());
  testing_support::Outcome run = testing_support::run_idealgas(
      {"--check", "--seed", "1", "--sweep", "speed=1:2:3", "--point", "0", "--jsonl", json});
  EXPECT_EQ(run.exit_status, 0);
  // Joining both streams checks in one comparison that the program stayed silent.
  EXPECT_EQ(run.out + run.err, "");
  // A stream opened for reading does not create the file, so a good stream would mean that --check
  // had written it.
  EXPECT_FALSE(std::ifstream(json).good());
  // The same sweep without a seed is refused, because --point needs --seed.
  run = testing_support::run_idealgas({"--check", "--sweep", "speed=1:2:3", "--point", "0"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  // The expected text is taken from the program run without --check, so this holds whatever the
  // refusal's wording, and the two ways of calling cannot drift apart.
  EXPECT_EQ(run.err, testing_support::run_idealgas({"--sweep", "speed=1:2:3", "--point", "0"}).err);
}

}  // namespace
}  // namespace idealgas
