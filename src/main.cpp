// idealgas: runs the experiment and writes its 11-line report to standard output.
#include <csignal>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>

#include "cli.h"
#include "ideal_gaz.h"

namespace {

std::uint32_t seed_from_clock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int run(const idealgas::Options& options) {
  idealgas::IdealGaz gas(options.seed.value_or(seed_from_clock()));
  gas.cycle(std::cout);
  return idealgas::exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (idealgas | head -n 1) is a failed write that the
  // program reports, not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  const auto command_line = idealgas::parse_command_line(argc, argv, std::cout, std::cerr);
  if (command_line.exit_status) return *command_line.exit_status;
  try {
    return run(command_line.options);
  } catch (const std::bad_alloc&) {
    std::cerr << "idealgas: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "idealgas: " << e.what() << '\n';
  }
  return idealgas::exit_failure;
}
