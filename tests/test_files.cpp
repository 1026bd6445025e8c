/*
 * Loads text files for tests to compare: the golden report goes through slurp() and loses its
 * comment lines, and a CSV loses its provenance line.
 */
#include "test_files.h"

#include <fstream>
#include <sstream>

namespace idealgas::testing_support {

std::string slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string golden_report_path() {
  return std::string(IDEALGAS_TEST_DATA_DIR) + "/report_seed_1.txt";
}

std::string golden_report() {
  std::istringstream golden(slurp(golden_report_path()));
  std::string line, report;
  // getline() takes the newline off, so each kept line gets one back, even a last line without it.
  while (std::getline(golden, line))
    if (!line.starts_with('#')) report += line + '\n';
  return report;
}

std::string without_provenance(const std::string& csv) {
  if (!csv.starts_with("# idealgas ")) return csv;
  const std::size_t end = csv.find('\n');
  return end == std::string::npos ? "" : csv.substr(end + 1);
}

}  // namespace idealgas::testing_support
