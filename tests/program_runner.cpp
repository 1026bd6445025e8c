#include "program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace idealgas::testing_support {

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Outcome run_idealgas(const std::vector<std::string>& args, std::string stdout_path) {
  static std::atomic<int> calls{0};
  const std::string tag = std::to_string(getpid()) + "_" + std::to_string(calls++);
  const std::string out_path = ::testing::TempDir() + "idealgas_out_" + tag;
  const std::string err_path = ::testing::TempDir() + "idealgas_err_" + tag;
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

std::string golden_report() {
  std::istringstream golden(slurp(std::string(IDEALGAS_TEST_DATA_DIR) + "/report_seed_1.txt"));
  std::string line, report;
  while (std::getline(golden, line))
    if (!line.starts_with('#')) report += line + '\n';
  return report;
}

int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace idealgas::testing_support
