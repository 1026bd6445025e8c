// idealgas: runs the experiment and writes its 11-line report to standard output.
#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include "app/cli.h"
#include "app/experiment.h"

int main(int argc, char** argv) {
  // A reader that goes away (idealgas | head -n 1) is a failed write that the
  // program reports, not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  const auto command_line = idealgas::parse_command_line(argc, argv, std::cout, std::cerr);
  if (command_line.exit_status) return *command_line.exit_status;
  try {
    return idealgas::run_experiment(command_line.options, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "idealgas: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "idealgas: " << e.what() << '\n';
  }
  return idealgas::exit_failure;
}
