// The program as a user runs it: arguments in, report and exit status out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int exit_status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs idealgas with `args`; standard output goes to `stdout_path` (a fresh
// file by default) and standard error to a fresh file.
Outcome run_idealgas(const std::vector<std::string>& args, std::string stdout_path = "") {
  const std::string dir = testing::TempDir();
  const std::string out_path = dir + "idealgas_out_" + std::to_string(getpid());
  const std::string err_path = dir + "idealgas_err_" + std::to_string(getpid());
  const bool capture_out = stdout_path.empty();
  if (capture_out) stdout_path = out_path;

  std::vector<char*> argv{const_cast<char*>(IDEALGAS_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, IDEALGAS_EXE, &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  if (capture_out) outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Program, NoArgumentsWritesTheElevenLineReport) {
  const Outcome run = run_idealgas({});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const std::string number = R"([-+0-9.e]+|-?inf|nan)";
  const std::regex block("P1 (" + number + ") - P2 (" + number + ") = (" + number + ")");
  const std::regex final_line("experiment P=(" + number + ") - formula P=(" + number + ") = (" +
                              number + ")");
  std::istringstream lines(run.out);
  std::string line;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, block)) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(std::regex_match(line, final_line)) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "more than 11 lines";
}

TEST(Program, SeededRunReproducesTheGoldenReport) {
  const Outcome run = run_idealgas({"--seed", "1"});
  EXPECT_EQ(run.exit_status, 0);
  std::istringstream golden(slurp(std::string(IDEALGAS_TEST_DATA_DIR) + "/report_seed_1.txt"));
  std::string line, expected;
  while (std::getline(golden, line))
    if (!line.starts_with('#')) expected += line + '\n';
  EXPECT_EQ(run.out, expected);
}

TEST(Program, BadCommandLinesGetOneLineErrorsAndStatus2) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--seed", "abc"}, "--seed: 'abc' is not a whole number from 0 to 4294967295"},
      {{"--seed", "-1"}, "--seed: '-1' is not a whole number"},
      {{"--seed", "99999999999"}, "--seed: '99999999999' is not a whole number"},
      {{"--seed", "4294967296"}, "--seed: '4294967296' is not a whole number"},
      {{"--seed", " 5"}, "--seed: ' 5' is not a whole number"},
      {{"--seed"}, "--seed"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"positional"}, "positional"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Outcome run = run_idealgas(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(count_lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(Program, HelpDocumentsTheSeed) {
  const Outcome run = run_idealgas({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find("--seed"), std::string::npos);
}

TEST(Program, AFailedReportWriteIsAFailure) {
  const Outcome run = run_idealgas({"--seed", "1"}, "/dev/full");
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(count_lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << run.err;
}

}  // namespace
