/*
 * Forks a child, points its standard streams at /dev/null, files or a pipe, and executes the
 * program or a bash script in it. The parent polls until the child ends or its time is up, and
 * only then reads the captured files back and deletes them. Paths and arguments are prepared
 * before the fork, so the child has little left to do but system calls.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace idealgas::testing_support {

namespace {

// In the child, between fork and exec: only system calls.
[[noreturn]] void exec_child(const std::vector<char*>& argv, const RunSettings& settings,
                             const std::string& out_path, const std::string& err_path,
                             int pipe_write_end) {
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(err, 2);
  // Capture and file differ only in the path, which the caller has already chosen.
  switch (settings.stdout_mode) {
    case Stdout::capture:
    case Stdout::file: {
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      break;
    }
    case Stdout::closed:
      ::close(1);
      break;
    case Stdout::broken_pipe:
      ::dup2(pipe_write_end, 1);
      break;
  }
  // Set last, so that the limit weighs on the program and hardly on this setup; it survives the
  // exec. With the hard limit equal to the soft one, an unprivileged program cannot raise it
  // again.
  if (settings.address_space_bytes) {
    const rlimit limit{static_cast<rlim_t>(*settings.address_space_bytes),
                       static_cast<rlim_t>(*settings.address_space_bytes)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ::execv(IDEALGAS_EXE, argv.data());
  ::_exit(127);
}

// Waits for the child; one past its timeout is killed (with its process
// group) and reported as timed out.
Outcome wait_for(pid_t pid, double timeout_seconds) {
  Outcome outcome;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop can look at the clock
  // between polls.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // The group kill reaches the children of a run_shell script, which leads its own group; a
    // run_idealgas child leads none, so the second kill is the one that ends it. The blocking
    // waitpid then reaps it and fills in status.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child killed at its timeout gives 128 + 9 = 137, as any other SIGKILL would; timed_out tells
  // them apart.
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace

Outcome run_shell(const std::string& script, const std::string& directory, double timeout_seconds) {
  static std::atomic<int> calls{0};
  // The process id separates test programs running at once, the counter calls within one, and
  // "_shell_" these names from those of run_idealgas, whose counter also starts at 0.
  const std::string tag = std::to_string(::getpid()) + "_shell_" + std::to_string(calls++);
  const std::string out_path = ::testing::TempDir() + "idealgas_out_" + tag;
  const std::string err_path = ::testing::TempDir() + "idealgas_err_" + tag;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so that a timeout kills the whole pipeline
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::setenv("IDEALGAS", IDEALGAS_EXE, 1);
    ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Outcome outcome = wait_for(pid, timeout_seconds);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

Outcome run_idealgas(const std::vector<std::string>& args, const RunSettings& settings) {
  static std::atomic<int> calls{0};
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(calls++);
  const std::string capture_path = ::testing::TempDir() + "idealgas_out_" + tag;
  const std::string err_path = ::testing::TempDir() + "idealgas_err_" + tag;
  const std::string out_path =
      settings.stdout_mode == Stdout::file ? settings.stdout_path : capture_path;

  // The pointers borrow the strings in args, which outlive the fork; execv needs the closing null.
  std::vector<char*> argv{const_cast<char*>(IDEALGAS_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipe_ends[2] = {-1, -1};
  if (settings.stdout_mode == Stdout::broken_pipe && ::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // An open read end in the child would count as a reader, and its writes would then not fail.
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    exec_child(argv, settings, out_path, err_path, pipe_ends[1]);
  }
  // The reader goes away before the child can write a byte.
  if (pipe_ends[0] >= 0) ::close(pipe_ends[0]), ::close(pipe_ends[1]);

  Outcome outcome = wait_for(pid, settings.timeout_seconds);
  // In the other modes out stays empty, and a file the caller named is neither read nor removed.
  if (settings.stdout_mode == Stdout::capture) outcome.out = slurp(capture_path);
  outcome.err = slurp(err_path);
  std::remove(capture_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

Outcome run_idealgas(const std::vector<std::string>& args, const std::string& stdout_path) {
  RunSettings settings;
  settings.stdout_mode = Stdout::file;
  settings.stdout_path = stdout_path;
  return run_idealgas(args, settings);
}

// Counts newlines, so a last line without one is left out: "a\nb" gives 1.
int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace idealgas::testing_support
