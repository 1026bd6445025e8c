// The program used as a hostile or careless user would: outputs that are not
// regular files, file names that are shell syntax to gnuplot, closed standard
// streams, one file named twice, signals and limits, and records and values
// from outside. Nothing may be damaged, and every failure is one clear line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The shell expands $IDEALGAS, so this prefix works only inside a script given to run_shell. Tests
// that call run_idealgas pass the same options as separate arguments, with no shell in between.
constexpr const char* quick = "\"$IDEALGAS\" --seed 1 --steps 10";

int lines_in(const std::string& text) { return count_lines(text); }

// std::system returns the shell's wait status, so 0 means that command -v found gnuplot in PATH.
// Tests that need real pictures skip themselves otherwise.
bool gnuplot_available() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

using SpecialTargets = ScratchDirectoryTest;

// Written through in place; the target is still what it was.
TEST_F(SpecialTargets, AreWrittenInPlaceNeverReplaced) {
  // Scripts are && chains, so one exit status covers both the program and the checks after it. The
  // FIFO's reader is started in the background first, because opening a FIFO for writing blocks
  // until a reader has it open; wait then lets the reader finish got before it is read. The sleep
  // gives the process substitution, which runs asynchronously, time to do the same.
  const struct {
    const char* name;
    std::string script;
    std::string expected_in_got;  // a line the reader must have received
  } cases[] = {
      {"FIFO with a reader",
       std::string("mkfifo target && { cat target > got & } && ") + quick +
           " --csv target >/dev/null && wait && test -p target",
       "step,wall_pressure"},
      {"/dev/stdout into a pipe",
       std::string(quick) + " --json /dev/stdout 2>report | cat > got && test -s report",
       "\"program\": \"idealgas\""},
      {"process substitution",
       std::string(quick) + " --csv >(cat > got) >/dev/null && sleep 0.2 && wait",
       "step,wall_pressure"},
      {"/dev/null",
       std::string(quick) + " --csv /dev/null --json /dev/null > got && test -c /dev/null",
       "experiment P="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing got keeps one case's output from satisfying the next. It also means that target
    // exists only during the first case, while the report file written by the second case stays,
    // so got and report are the two entries counted at the end.
    fs::remove(file("got")), fs::remove(file("target"));
    // The limit of 60 matters here: a FIFO whose other end is not opened would otherwise hang the
    // test.
    const Outcome run = run_shell(c.script, dir_.string(), 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(read(file("got")).find(c.expected_in_got), std::string::npos) << read(file("got"));
  }
  EXPECT_EQ(entries(), 2) << "a staging file was left";  // got and target
}

// Uses a private device node in the scratch directory, so an output that renamed a regular file
// over its target would be seen here without touching the system's own /dev/null.
TEST_F(SpecialTargets, ACharacterDeviceStaysADevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  const std::string device = file("null");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
  for (const char* option : {"--csv", "--json", "--jsonl", "--trajectory"}) {
    SCOPED_TRACE(option);
    const Outcome run = run_idealgas({"--seed", "1", "--steps", "10", option, device});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    struct stat after {};
    // stat is asked anew after each option, since one that replaced the node would leave a regular
    // file for the options after it.
    ASSERT_EQ(::stat(device.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device was replaced by a regular file";
  }
  // The device alone: no staging file was left beside it.
  EXPECT_EQ(entries(), 1);
}

// Writes through a symlink to a setuid file and to a very long name. Both go by the ordinary
// replacement path, where the link, the file mode and the length of the temporary name each could
// go wrong.
TEST_F(SpecialTargets, ALinkStaysALinkAndNoPrivilegeIsCopied) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the program runs.
  std::ofstream(file("real.csv")) << "old\n";
  // The link's text is relative, so it is resolved from the link's own directory and not from the
  // directory the program runs in.
  fs::create_symlink("real.csv", file("link.csv"));
  ::chmod(file("real.csv").c_str(), 04755);
  // With the usual NAME_MAX of 255, 250 letters leave five bytes. The ".tmp-" that a staging name
  // contains takes all five, so the name must be shortened before anything unique can follow.
  const std::string long_name = file(std::string(250, 'a'));  // fits NAME_MAX, its staging name too
  for (const std::string& target : {file("link.csv"), long_name}) {
    SCOPED_TRACE(target.substr(target.size() - 8));
    const Outcome run = run_idealgas({"--seed", "1", "--steps", "10", "--csv", target});
    EXPECT_EQ(run.exit_status, 0) << run.err;
  }
  EXPECT_TRUE(fs::is_symlink(file("link.csv")));
  // rfind with position 0 can match only at the start, so this is a prefix test. It shows that the
  // new CSV arrived in the file behind the link.
  EXPECT_EQ(without_provenance(read(file("real.csv"))).rfind("step,", 0), 0u);
  struct stat real {};
  ::stat(file("real.csv").c_str(), &real);
  // The mask keeps the setuid, setgid and sticky bits along with the permissions: 04755 before the
  // run must be 0755 after it, so ordinary permissions carry over and the special bit does not.
  EXPECT_EQ(real.st_mode & 07777, 0755u) << "setuid must not survive the replacement";
  // real.csv, link.csv and the file with the long name.
  EXPECT_EQ(entries(), 3);
}

using GnuplotNames = ScratchDirectoryTest;

// No name reaches gnuplot: the pictures and CSVs appear under exactly the
// names given, and nothing a name asked a shell to do happens.
TEST_F(GnuplotNames, AreNeverSyntax) {
  if (!gnuplot_available()) GTEST_SKIP() << "gnuplot is not installed";
  // In gnuplot a leading | or < turns a file name into a command, '' inside single quotes is an
  // escaped quote, ! starts a shell command and a newline ends the statement. The last name tries
  // to close a single-quoted string.
  const std::string names[] = {"|touch PWNED;#.png", "<touch PWNED;#",    "a''b.png",
                               "!touch PWNED",       "line\ntouch PWNED", "'|touch PWNED'"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each name starts in an empty directory, so the count at the end of the loop belongs to that
    // name alone.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const Outcome as_picture = run_idealgas({"--seed", "1", "--steps", "10", "--plot", file(name)});
    EXPECT_EQ(as_picture.exit_status, 0) << as_picture.err;
    // With the CSV on standard output there is no CSV file for the plot to draw from, so this
    // takes a different route to gnuplot than the run with a named CSV below.
    const Outcome on_standard_output =
        run_idealgas({"--seed", "1", "--steps", "10", "--csv", "-", "--plot", file("q.png")});
    EXPECT_EQ(on_standard_output.exit_status, 0) << on_standard_output.err;
    fs::remove(file("q.png"));
    const Outcome as_data = run_idealgas(
        {"--seed", "1", "--steps", "10", "--csv", file(name + ".csv"), "--plot", file("p.png")});
    EXPECT_EQ(as_data.exit_status, 0) << as_data.err;
    const Outcome sweep =
        run_idealgas({"--seed", "1", "--steps", "10", "--sweep", "speed=1:2:2", "--runs", "2",
                      "--csv", file(name + ".sweep"), "--plot", file(name + ".sweep.png")});
    EXPECT_EQ(sweep.exit_status, 0) << sweep.err;
    // touch PWNED has a relative path and would create the file in whatever directory the command
    // ran in, so both the scratch directory and the test's own working directory are checked.
    EXPECT_FALSE(fs::exists(file("PWNED")));
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_GT(fs::file_size(file(name)), 0u);
    // The five are the picture under the bare name, the .csv, p.png, the .sweep and the
    // .sweep.png; q.png was removed above.
    EXPECT_EQ(entries(), 5) << "only the named files, no stray or scratch file";
  }
}

// The picture is in the format its name's extension names, whatever its case;
// a name without one is a PNG. A name that is only an extension (".svg", a
// file hidden by its dot) is in that format too, and refused as that
// extension would be (".plot", in the refusals' table of cli_test).
TEST_F(GnuplotNames, ThePictureIsTheFormatItsExtensionNames) {
  if (!gnuplot_available()) GTEST_SKIP() << "gnuplot is not installed";
  // The first bytes are compared rather than the name, since a PNG written to p.svg would
  // otherwise pass. The upper-case and dot-only names check how the extension is found.
  const struct {
    const char* name;
    std::string magic;  // the file's first bytes
  } cases[] = {{"p.png", "\x89PNG"},
               {"p.PNG", "\x89PNG"},
               {"p", "\x89PNG"},
               {"p.svg", "<?xml"},
               {"p.pdf", "%PDF"},
               {".svg", "<?xml"},
               {".PDF", "%PDF"},
               {".png", "\x89PNG"},
               {"dir.d/p", "\x89PNG"}};  // a dot in the directory is no extension
  fs::create_directories(file("dir.d"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A single run and a sweep are both drawn for each name. The first element spells out its type
    // because the list's element type cannot be deduced from a bare braced list like the second.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--steps", "10"},
          {"--steps", "10", "--sweep", "speed=1:2:2", "--runs", "2", "--csv", file("s.csv")}}) {
      std::vector<std::string> args{"--seed", "1", "--plot", file(c.name)};
      args.insert(args.end(), mode.begin(), mode.end());
      const Outcome run = run_idealgas(args);
      // The sweep finds the picture of the single run already in place, so its status must be
      // checked before the bytes: a failed run could leave the earlier picture to be read.
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(read(file(c.name)).substr(0, c.magic.size()), c.magic);
      // "<?xml" opens any XML document, so the svg element is looked for as well.
      if (c.magic == "<?xml") {
        EXPECT_NE(read(file(c.name)).find("<svg"), std::string::npos);
      }
    }
  }
}

// A gnuplot that fails without a word still gets a reason in the error.
TEST_F(GnuplotNames, ASilentGnuplotFailureSaysHowItEnded) {
  std::ofstream(file("gnuplot")) << "#!/bin/sh\nexit 3\n";
  // An ofstream creates a file without execute permission, and a PATH lookup would pass over it.
  fs::permissions(file("gnuplot"), fs::perms::owner_all);
  const Outcome run = run_shell(
      std::string("PATH=$PWD:$PATH ") + quick + " --plot p.png >/dev/null", dir_.string());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "idealgas: gnuplot could not draw p.png: gnuplot exited with status 3\n");
  EXPECT_EQ(entries(), 1) << "no picture";
}

using ClosedStreams = ScratchDirectoryTest;

// open returns the lowest free descriptor. With descriptor 1 closed, the first file opened could
// become standard output and receive the report. The last case does the same for descriptor 2,
// where the report goes when the JSON has standard output.
TEST_F(ClosedStreams, NeverPutTheReportIntoAnOutputFile) {
  const struct {
    const char* option;
    const char* closed;  // the descriptor closed, as the shell spells it
  } cases[] = {
      {"--csv", ">&-"},        {"--json", ">&-"},          {"--jsonl", ">&-"},
      {"--trajectory", ">&-"}, {"--csv", "2>&- --json -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.closed);
    fs::remove(file("out"));
    const Outcome run =
        run_shell(std::string(quick) + " " + c.option + " out " + c.closed, dir_.string(), 60);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(read(file("out")).find("P1 "), std::string::npos) << read(file("out"));
    // The remaining case has closed standard error itself, so there is no message to compare, and
    // the exit status alone tells of the failure.
    if (std::string(c.closed) == ">&-") {
      EXPECT_EQ(run.err, "idealgas: cannot write the report: Bad file descriptor\n");
    }
  }
  // Writes to /dev/full fail with ENOSPC, so success here would mean that the result of writing
  // the help was ignored.
  const Outcome help = run_idealgas({"--help"}, "/dev/full");
  EXPECT_EQ(help.exit_status, 1);
  EXPECT_EQ(help.err, "idealgas: cannot write the help: No space left on device\n");
}

using OneFileOneOutput = ScratchDirectoryTest;

TEST_F(OneFileOneOutput, TwoNamesOfOneFileAreAUsageError) {
  // Two good records in r serve as the input of the --combine cases and as the content that must
  // be unchanged at the end.
  ASSERT_EQ(run_idealgas({"--seed", "1", "--steps", "10", "--runs", "2", "--jsonl", file("r")})
                .exit_status,
            0);
  // Names that reach one file only once links are followed: a dangling link
  // (whose target an output would create), a link to a directory, a hard link.
  fs::create_symlink("tgt", file("lnk"));
  fs::create_directory(file("d"));
  fs::create_directory_symlink("d", file("dl"));
  // Following links cannot reveal this pair: r and r2 are both regular names, and only the
  // identity of the file, its device and inode, shows that they are one. The dangling lnk is the
  // opposite case, with no file yet to identify, so its target's path has to be compared.
  fs::create_hard_link(file("r"), file("r2"));
  // The cases also cover different spellings of one path ("/./x"), "-" against /dev/stdout, and a
  // sweep, whose CSV takes standard output when no --csv is given.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--csv", file("x"), "--json", file("x")}, "--csv, --json: '"},
      {{"--json", file("lnk"), "--csv", file("tgt")}, "is one file for both"},
      {{"--csv", file("lnk"), "--json", file("tgt")}, "is one file for both"},
      {{"--json", file("dl") + "/x", "--csv", file("d") + "/x"}, "is one file for both"},
      {{"--combine", file("r2"), "--csv", file("r")}, "the input would be overwritten"},
      {{"--csv", file("x"), "--json", dir_.string() + "/./x"}, "is one file for both"},
      {{"--combine", file("r"), "--csv", file("r")}, "the input would be overwritten"},
      {{"--csv", "-", "--jsonl", "-"}, "--csv, --jsonl: only one of them"},
      {{"--json", "-", "--jsonl", "-"}, "--json, --jsonl: only one of them"},
      {{"--json", "/dev/stdout", "--csv", "-"}, "only one of them can write to standard output"},
      {{"--sweep", "speed=1:2:2", "--jsonl", "-"}, "--sweep (its CSV), --jsonl: only one"},
      {{"--plot", "-"}, "--plot: draws a picture into a file, not to standard output"},
      {{"--csv", ""}, "--csv: the file name is empty"},
  };
  const std::string records = read(file("r"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = run_idealgas(c.args);
    // Status 2 marks a command line that is refused, as distinct from the 1 of a run that fails.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Byte for byte the same, so the refusal came before the input was opened for writing.
  EXPECT_EQ(read(file("r")), records);
  EXPECT_EQ(entries(), 5);  // r, r2, lnk, d, dl: nothing written
  EXPECT_TRUE(fs::is_empty(file("d")));
}

// When data takes standard output, the report and the fit must move to standard error, or a
// program reading the pipe would meet text among its rows.
TEST_F(OneFileOneOutput, StandardOutputCarriesOneDataStream) {
  const Outcome sweep =
      // Fast enough that 100 steps judge every run (and so fit the points).
      run_shell(std::string(quick) + " --sweep speed=5:10:2 --runs 2", dir_.string());
  EXPECT_EQ(sweep.exit_status, 0) << sweep.err;
  EXPECT_EQ(sweep.out.find("# fit"), std::string::npos) << "the fit is report text, not CSV";
  EXPECT_EQ(without_provenance(sweep.out).rfind("speed,", 0), 0u) << sweep.out;
  EXPECT_NE(sweep.err.find("# fit of P1"), std::string::npos) << sweep.err;

  const Outcome frames = run_shell(std::string(quick) + " --trajectory - --every 5", dir_.string());
  EXPECT_EQ(frames.exit_status, 0) << frames.err;
  // A frame opens with its particle count on a line of its own, here 100, followed by the line
  // that holds the lattice. Matching at position 0 shows that nothing was printed before the first
  // frame.
  EXPECT_EQ(frames.out.rfind("100\nLattice=", 0), 0u) << "the frames are on standard output";
  EXPECT_NE(frames.err.find("experiment P="), std::string::npos) << "and the report on stderr";
  EXPECT_EQ(entries(), 0) << "no file named '-'";
}

using SignalsAndLimits = ScratchDirectoryTest;

// Signals sent from outside must clean up and still be visible to the caller. A shell reports a
// child ended by signal n as 128 + n: TERM is 15, giving 143, and on Linux RTMAX is 64, giving
// 192.
TEST_F(SignalsAndLimits, ASignalRemovesEveryScratchFileAndEndsByIt) {
  // Job control on (set -m), so that a background job does not ignore INT and QUIT.
  const struct {
    const char* signal;
    int exit_status;
  } cases[] = {{"TERM", 143},   {"HUP", 129},  {"INT", 130},  {"QUIT", 131},
               {"USR1", 138},   {"USR2", 140}, {"ALRM", 142}, {"VTALRM", 154},
               {"PROF", 155},   {"XCPU", 152}, {"IO", 157}, {"PWR", 158},
               {"RTMIN", 162}, {"RTMAX", 192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    // Old content in the target shows that frames go to a staging file: an interrupted run must
    // leave it as it was.
    std::ofstream(file("t.xyz")) << "old\n";
    fs::create_directories(file("tmp"));
    // A run far too long to finish, with a staging file and a plot's scratch directory.
    const std::string script =
        "set -m\n"
        "TMPDIR=$PWD/tmp \"$IDEALGAS\" --seed 1 --blocks 1000000 --trajectory t.xyz --every 1 "
        "--plot p.png >/dev/null 2>&1 & pid=$!\n"
        "until ls | grep -q 't.xyz.tmp-' && ls tmp | grep -q idealgas-; do sleep 0.02; done\n"
        "kill -" +
        std::string(c.signal) + " $pid; wait $pid; echo $?";
    // The script's until loop holds the signal back until both the staging file and the scratch
    // directory exist, so there is something to clean up. If either fails to appear, the time
    // limit ends the loop.
    const Outcome run = run_shell(script, dir_.string(), 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.out, std::to_string(c.exit_status) + "\n") << run.err;
    EXPECT_EQ(read(file("t.xyz")), "old\n");
    // Collected only for the failure messages, so that they name what was left.
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      names.append(" ").append(entry.path().filename().string());
    EXPECT_EQ(entries(), 2) << "a staging file was left:" << names;  // t.xyz and tmp
    EXPECT_TRUE(fs::is_empty(file("tmp"))) << "a scratch file was left:" << names;
    // One case's leftovers must not fail the next.
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != "tmp") fs::remove_all(entry.path());
    fs::remove_all(file("tmp"));
  }
}

// A soft CPU-time limit, as a batch system sets one: SIGXCPU when it is
// reached, the staging files and the plot's scratch directory removed.
TEST_F(SignalsAndLimits, ACpuTimeLimitRemovesTheScratchFilesToo) {
  fs::create_directories(file("tmp"));
  // -S sets the soft limit alone; reaching the hard limit would bring SIGKILL, which no program
  // can catch. The parentheses confine the limit to a subshell, and exec makes the program take
  // that subshell's place, so the echo outside prints the program's own status.
  const Outcome run = run_shell(
      "(ulimit -S -t 1; TMPDIR=$PWD/tmp exec \"$IDEALGAS\" --seed 1 --blocks 1000000 "
      "--csv o.csv --plot o.png >/dev/null 2>&1); echo $?",
      dir_.string(), 60);
  ASSERT_FALSE(run.timed_out);
  // 128 + 24, the number of SIGXCPU.
  EXPECT_EQ(run.out, "152\n") << run.err;
  EXPECT_EQ(entries(), 1) << "a staging file was left";  // tmp
  EXPECT_TRUE(fs::is_empty(file("tmp"))) << "a scratch file was left";
}

// Going past the size limit raises SIGXFSZ, whose default action ends the process without a
// message. The expected text is that of EFBIG, which a write returns only when the signal does not
// end the program first.
TEST_F(SignalsAndLimits, AFileSizeLimitIsAOneLineError) {
  for (const char* option : {"--csv", "--trajectory"}) {
    SCOPED_TRACE(option);
    const Outcome run =
        run_shell(std::string("ulimit -f 8; \"$IDEALGAS\" --seed 1 ") + option + " big >/dev/null",
                  dir_.string());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("big could not be written: File too large"), std::string::npos)
        << run.err;
    // Neither big nor its staging file, although part of the output had been written by then.
    EXPECT_EQ(entries(), 0) << "nothing is left behind";
  }
}

// The time bound catches a run that goes on for nothing; it is no performance bound.
// A reader that goes away ends the program quietly by SIGPIPE (141), as it ends
// other Unix tools, and no staging or scratch file is left; where the caller
// has SIGPIPE ignored, the failed write is a one-line error and status 1.
TEST_F(SignalsAndLimits, AReaderThatGoesAwayStopsTheRun) {
  fs::create_directories(file("tmp"));
  // Far more steps than the time limit allows, so a case can end in time only if the program
  // notices that its reader has gone.
  const std::string endless =
      "TMPDIR=$PWD/tmp \"$IDEALGAS\" --seed 1 --blocks 1000000 --steps 1000000";
  // An ignored signal stays ignored in the programs a shell starts, so the write returns EPIPE
  // instead of ending the process.
  const std::string ignored = "trap '' PIPE; ";
  const struct {
    std::string command;
    const char* message;  // none: ended by SIGPIPE, silently
  } cases[] = {
      {endless + " --csv - --quiet --json run.json --plot p.png | head -n 2 >/dev/null", nullptr},
      {endless + " --trajectory t.xyz | true", nullptr},
      {endless + " --runs 2 --threads 2 --jsonl r.jsonl | true", nullptr},
      {endless + " --sweep speed=1:2:2 --runs 1 --threads 2 | true", nullptr},
      {ignored + endless + " --csv - --quiet | head -n 2 >/dev/null",
       "cannot write the CSV to standard output"},
      {ignored + endless + " | true", "cannot write the report: Broken pipe"},
      {ignored + endless + " --sweep speed=1:2:2 --runs 1 --threads 2 | true",
       "cannot write the CSV to standard output: Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Without pipefail the pipeline's status would be that of head or true, normally 0. With it
    // the program's own status comes through: 141 is 128 + 13, SIGPIPE.
    const Outcome run = run_shell("set -o pipefail; " + c.command, dir_.string(), 30);
    ASSERT_FALSE(run.timed_out);
    if (c.message == nullptr) {
      EXPECT_EQ(run.exit_status, 141);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(lines_in(run.err), 1) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(entries(), 1) << "a staging file was left";  // tmp
    EXPECT_TRUE(fs::is_empty(file("tmp"))) << "a scratch file was left";
  }
}

using OutsideValues = ScratchDirectoryTest;

// Each case edits one field of a good record (of a run without collisions, or
// with them) or removes it (no value).
TEST_F(OutsideValues, RunRecordsAreCheckedFieldByField) {
  // Two real runs supply the good records, one of each kind, because a record with collisions
  // carries a bulk object that the other must not have.
  for (const bool collisions : {false, true}) {
    std::vector<std::string> args{"--seed", "1", "--steps", "10", "--jsonl",
                                  file(collisions ? "hs" : "r")};
    if (collisions) args.push_back("--collisions");
    const Outcome made = run_idealgas(args);
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  // One run writes one record, so the whole file parses as a single JSON value; a second line
  // would make parse throw.
  const auto plain = nlohmann::json::parse(read(file("r")));
  const auto spheres = nlohmann::json::parse(read(file("hs")));
  // Several values would look valid after a careless conversion: 4294967297 is 2^32 + 1 and wraps
  // to seed 1 in 32 bits, and 1.5 truncates to 1. In the last case 26010 spheres of radius 0.39
  // occupy 26010 × 4/3 π × 0.39³, about 6463, which is 0.646 of a box of volume 10000.
  const struct {
    bool collisions;
    nlohmann::json::json_pointer field;
    // nullptr and nullopt differ here: the first stores a JSON null in the field, the second
    // erases the field.
    std::optional<nlohmann::json> value;
    const char* message;
  } cases[] = {
      {false, "/seed"_json_pointer, -1, "seed: -1 is not a whole number from 0 to 4294967295"},
      {false, "/seed"_json_pointer, 4294967297, "seed: 4294967297 is not a whole number"},
      {false, "/seed"_json_pointer, 1.5, "seed: 1.5 is not a whole number"},
      {false, "/parameters/particles"_json_pointer, 2147483653,
       "parameters.particles: 2147483653 is not a whole number from 1 to 100000"},
      {false, "/parameters/particles"_json_pointer, 0, "parameters.particles: 0 is not"},
      {false, "/parameters/particles"_json_pointer, "100", "parameters.particles: \"100\" is not"},
      {false, "/parameters/blocks"_json_pointer, -3, "parameters.blocks: -3 is not"},
      {false, "/parameters/steps_per_block"_json_pointer, 0, "parameters.steps_per_block: 0 is not"},
      {false, "/parameters/box"_json_pointer, nlohmann::json{10, 10}, "parameters.box: must hold 3 numbers"},
      {false, "/parameters/box/2"_json_pointer, 0, "parameters.box[2]: 0 is not a number from 1e-06"},
      {false, "/parameters/radius"_json_pointer, 1e13,
       "parameters.radius: 10000000000000.0 is not a number from 0 to 1e+12"},
      {false, "/parameters/radius"_json_pointer, 6, "parameters.radius: leaves no room in the box"},
      {false, "/parameters/speed"_json_pointer, 0, "parameters.speed: 0 is not a number above 0"},
      {false, "/parameters/colour"_json_pointer, 1, "parameters.colour: is not a field of a run"},
      {false, "/P2"_json_pointer, 0, "P2: 0 is not above 0"},
      {false, "/P1"_json_pointer, nullptr, "P1: null is not a finite number"},
      {false, "/expected_ratio"_json_pointer, "x", "expected_ratio: \"x\" is not a finite number"},
      {false, "/expected_ratio"_json_pointer, 3.33333e307,
       "expected_ratio: 3.33333e+307 is not the 1.05037 that the seed"},
      {false, "/P1"_json_pointer, -1e-3, "P1: -0.001 is negative"},
      {false, "/P1_relative_error"_json_pointer, "0.1", "P1_relative_error: \"0.1\" is not a finite"},
      {false, "/P1_relative_error"_json_pointer, -0.1, "P1_relative_error: -0.1 is not a number"},
      {false, "/P1_relative_error"_json_pointer, 0.5, "P1_relative_error: 0.5 is not the 0.00235"},
      {false, "/speed_change"_json_pointer, -0.5, "speed_change: -0.5 is not a number from 0"},
      {false, "/speed_change"_json_pointer, true, "speed_change: true is not a finite number"},
      {false, "/comment"_json_pointer, "hand-made", "comment: is not a field of a run record"},
      {false, "/physics/collisions"_json_pointer, "no", "physics.collisions: \"no\" is not true"},
      {false, "/physics/walls"_json_pointer, "hot", "physics.walls: is not a field"},
      {false, "/physics/collisions"_json_pointer, true, "bulk: missing in a run with collisions"},
      {false, "/bulk"_json_pointer, nlohmann::json{{"density", 0.01}, {"z", 1}},
       "bulk: present in a run without collisions"},
      {false, "/sweep"_json_pointer, nlohmann::json{{"parameter", "seed"}},
       "sweep.parameter: \"seed\" is not a sweepable parameter"},
      {false, "/version"_json_pointer, 1, "version: is not a text"},
      {true, "/bulk"_json_pointer, std::nullopt, "bulk: missing in a run with collisions"},
      {true, "/bulk/density"_json_pointer, -1, "bulk.density: -1 is not a number from 0 to"},
      {true, "/bulk/density"_json_pointer, 2, "bulk.density: 2 is not a number from 0 to 0.0723576"},
      {true, "/bulk/z"_json_pointer, -1, "bulk.z: -1 is not a number from 0"},
      {true, "/bulk/colour"_json_pointer, 1, "bulk.colour: is not a field"},
      {true, "/physics/collisions"_json_pointer, false,
       "physics.collisions: disagrees with parameters.collisions"},
      {true, "/parameters/particles"_json_pointer, 26010,
       "parameters: are not a gas the program runs with collisions: 26010 spheres of radius 0.39 "
       "fill 0.646 of the box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const nlohmann::json& good = c.collisions ? spheres : plain;
    nlohmann::json bad = good;
    // operator[] with a pointer creates a missing member, which is how unknown fields such as
    // /comment get in. Erasing goes through the parent: for /bulk that is the whole record, from
    // which the key "bulk" is removed.
    if (c.value)
      bad[c.field] = *c.value;
    else
      bad.at(c.field.parent_pointer()).erase(c.field.back());
    std::ofstream(file("bad")) << good.dump() << '\n' << bad.dump() << '\n';
    const Outcome run = run_idealgas({"--combine", file("bad")});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("bad:2: " + std::string(c.message)), std::string::npos) << run.err;
  }
}

TEST(OutsideValuesCli, AreCheckedByValueAndEchoedOnOneLine) {
  // The last seed is first + runs - 1, or first + points × runs - 1 in a sweep: 4294967291 with 3
  // points of 2 runs ends at 4294967296, one too many. The 131000 digits stay just under the 128
  // KiB that Linux allows for a single argument.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--seed", "4294967295", "--runs", "3"},
       "--seed, --runs: the seeds 4294967295 to 4294967297 go past 4294967295"},
      {{"--seed", "4294967291", "--sweep", "speed=1:2:3", "--runs", "2"},
       "--seed, --sweep, --runs: the seeds 4294967291 to 4294967296 go past 4294967295"},
      {{"--sweep", "box-x=1:1.0000004e12:2"},
       "at box-x=1000000400000: '1000000400000' is not a length"},
      {{"--sweep", "speed=1:1.000004e100:2"}, "is not a speed above 0 up to 1e+100"},
      {{"--sweep", "speed=1:2:10000", "--runs", "1000000"}, "10000000000 runs, more than 1000000"},
      {{"--speed", "1\n2"}, "--speed: '1\\n2' is not a speed"},
      {{"--speed", "\x1b[31mred"}, "--speed: '\\x1b[31mred' is not a speed"},
      {{"--speed", std::string(131000, '7')}, "--speed: '777777777777"},
      {{"--csv", "out\nx", "--json", "out\nx"}, "'out\\nx' is one file for both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = run_idealgas(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
    // The message quotes the value, so without a cut it would be as long as the argument.
    EXPECT_LT(run.err.size(), 1200u) << "a long value is cut";
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // An escape character echoed raw could change the terminal's state, so it must appear as the
    // text \x1b.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  }
  // The largest range that still fits: 4294967293 + 3 - 1 is exactly 4294967295, so the limit
  // itself is accepted.
  const Outcome seeds = run_idealgas({"--seed", "4294967293", "--runs", "3", "--steps", "10"});
  EXPECT_EQ(seeds.exit_status, 0) << seeds.err;
  EXPECT_NE(seeds.out.find("seeds 4294967293 to 4294967295"), std::string::npos) << seeds.out;
}

TEST(OutsideValuesCli, ABadTmpdirIsNamedBeforeTheRun) {
  // The picture's path is absolute because the script runs in "/". TempDir is evaluated in the
  // test process, so the TMPDIR set for the program does not affect it.
  const Outcome run = run_shell(
      "TMPDIR=/nonexistent/dir \"$IDEALGAS\" --seed 1 --plot " + ::testing::TempDir() + "p.png",
      "/");
  EXPECT_EQ(run.exit_status, 1);
  // The picture goes to a file, so a report would have been on standard output. Its absence shows
  // that the scratch directory is made before the simulation and no long run is lost to a bad
  // setting.
  EXPECT_EQ(run.out, "") << "no run before the failure";
  EXPECT_EQ(run.err,
            "idealgas: cannot make a scratch directory in TMPDIR=/nonexistent/dir: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace idealgas
