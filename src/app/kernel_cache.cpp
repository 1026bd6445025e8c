#include "app/kernel_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "app/version.h"

namespace idealgas {

namespace {

constexpr std::string_view file_heading = "idealgas pair sweep kernel choice";
constexpr std::size_t most_bytes = 4096;

// The CPU's own name for itself, and its family, model and stepping.
std::string cpu_identity() {
#if defined(__x86_64__)
  unsigned regs[12] = {};
  std::string brand;
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    if (__get_cpuid(0x80000002 + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2],
                    &regs[4 * leaf + 3]) == 0)
      return "";
  brand.assign(reinterpret_cast<const char*>(regs), sizeof regs);
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return "";
  return brand.c_str() + std::string(" signature ") + std::to_string(eax);
#else
  return "";
#endif
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

std::string cache_directory() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/idealgas";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/idealgas";
  return "";
}

std::optional<KernelChoice> read_choice(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(most_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() > static_cast<std::streamsize>(most_bytes)) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::istringstream lines(text);
  std::string line, word, name;
  if (!std::getline(lines, line) || line != file_heading) return std::nullopt;
  if (!(lines >> word >> name) || word != "kernel") return std::nullopt;
  const std::optional<PairKernel> kernel = pair_kernel_named(name);
  if (!kernel) return std::nullopt;
  KernelChoice choice{*kernel, {}, {}};
  for (double seconds = 0; lines >> name >> seconds;) {
    const std::optional<PairKernel> timed = pair_kernel_named(name);
    if (!timed || !std::isfinite(seconds)) return std::nullopt;
    choice.timed.push_back(*timed);
    choice.seconds_per_pair.push_back(seconds);
  }
  if (!lines.eof()) return std::nullopt;
  return choice;
}

// Written whole to a file of its own, then linked in where there is none (the
// first of several runs starting at once wins, and the others read its
// choice) or renamed over one that does not fit: no run reads half a file.
// Any failure leaves it unkept.
void keep_choice(const std::string& path, const KernelChoice& choice, bool replace) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::string text =
      std::string(file_heading) + "\nkernel " + std::string(pair_kernel_name(choice.kernel)) + "\n";
  for (std::size_t c = 0; c < choice.timed.size(); ++c) {
    char seconds[40];
    std::snprintf(seconds, sizeof seconds, "%.17g", choice.seconds_per_pair[c]);
    text += std::string(pair_kernel_name(choice.timed[c])) + " " + seconds + "\n";
  }
  const std::string staged = path + "." + std::to_string(::getpid()) + ".new";
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) == 0 && written) {
    if (replace)
      std::rename(staged.c_str(), path.c_str());
    else
      ::link(staged.c_str(), path.c_str());
  }
  ::unlink(staged.c_str());  // after a rename, already gone
}

}  // namespace

std::string kernel_cache_path() {
  const std::vector<PairKernel> candidates = timed_kernel_candidates();
  const std::string directory = cache_directory();
  const std::string cpu = cpu_identity();
  if (candidates.empty() || directory.empty() || cpu.empty()) return "";
  std::string key = cpu;
  key.append("|").append(version_text());
  for (PairKernel kernel : candidates) key.append("|").append(pair_kernel_name(kernel));
  char name[40];
  std::snprintf(name, sizeof name, "/pair-kernel-%016llx",
                static_cast<unsigned long long>(fnv1a(key)));
  return directory + name;
}

const KernelChoice& settle_pair_kernel(std::optional<PairKernel> asked) {
  if (asked) {
    use_pair_kernel(*asked);
    return measured_kernel_choice();
  }
  const std::string path = kernel_cache_path();
  if (kernel_choice_made() || path.empty()) return measured_kernel_choice();
  const auto use_kept = [&path] {
    const std::optional<KernelChoice> kept = read_choice(path);
    return kept && use_recorded_kernel_choice(*kept);
  };
  if (use_kept()) return measured_kernel_choice();
  std::error_code ignored;
  const bool replace = std::filesystem::exists(path, ignored);  // a file that does not fit
  const KernelChoice timed = time_kernel_candidates();
  keep_choice(path, timed, replace);
  if (!use_kept()) use_recorded_kernel_choice(timed);  // not kept: this run's own
  return measured_kernel_choice();
}

}  // namespace idealgas
