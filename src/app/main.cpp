// idealgas: runs the experiment and writes its 11-line report to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "app/atomic_file.h"
#include "app/cli.h"
#include "app/experiment.h"

namespace {

// A descriptor among 0, 1 and 2 that was closed would be taken by the first
// file the program opens, and the report would land in it. Each is held by
// /dev/null opened the wrong way round (standard output read-only), so that
// using it still fails as it would have: "Bad file descriptor".
void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held != fd) ::_exit(idealgas::exit_failure);  // the lowest free descriptor must be fd
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  // A reader that goes away (idealgas | head -n 1) ends the program by SIGPIPE,
  // once its staging files are removed.
  idealgas::install_signal_cleanup();

  const auto command_line = idealgas::parse_command_line(argc, argv, std::cout, std::cerr);
  if (command_line.exit_status) return *command_line.exit_status;
  if (command_line.options.check_only) return idealgas::exit_success;
  try {
    return idealgas::run_experiment(command_line.options, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "idealgas: out of memory\n";
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "idealgas: " << idealgas::one_line(e.what()) << '\n';
  } catch (const std::system_error& e) {
    // What the standard library throws when a thread cannot be started.
    if (e.code() == std::errc::resource_unavailable_try_again)
      std::cerr << "idealgas: cannot start a thread: " << e.code().message() << '\n';
    else
      std::cerr << "idealgas: " << idealgas::one_line(e.what()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "idealgas: " << idealgas::one_line(e.what()) << '\n';
  }
  return idealgas::exit_failure;
}
