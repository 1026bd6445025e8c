#include "app/kernel_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>
#include <utility>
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

// The file's text, if it is a regular file of at most most_bytes. Opened
// without blocking and checked before it is read: a FIFO or a device put in
// its place must not hold the run up.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat file {};
  std::string text(most_bytes + 1, '\0');
  std::size_t size = 0;
  bool whole = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
  while (whole && size < text.size()) {
    const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) whole = false;
    else size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (!whole || size > most_bytes) return std::nullopt;
  text.resize(size);
  return text;
}

std::optional<KernelChoice> read_choice(const std::string& path) {
  const std::optional<std::string> text = read_small_file(path);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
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

// "pair-kernel-<CPU>-<program>": one hash of the CPU's identity, one of the
// program's version and candidates, so that this CPU's files can be told
// from other CPUs' without reading them.
constexpr std::string_view file_prefix = "pair-kernel-";
constexpr std::size_t hash_digits = 16;

std::string hex_hash(std::string_view text) {
  char digits[hash_digits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
  return digits;
}

bool all_hex(std::string_view text) {
  return text.size() == hash_digits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a file in the cache directory is to this program: a choice kept by
// this CPU (as its "<CPU>" part), one kept by a version whose names had no
// CPU part, one staged by a run that has not linked it in yet (or never
// will, stopped before it could), or none of its files.
enum class CacheEntry { choice, choice_without_cpu, staged, foreign };

CacheEntry cache_entry_kind(std::string_view name, std::string* cpu) {
  if (!name.starts_with(file_prefix)) return CacheEntry::foreign;
  name.remove_prefix(file_prefix.size());
  if (all_hex(name)) return CacheEntry::choice_without_cpu;
  if (name.ends_with(".new")) return CacheEntry::staged;
  if (name.size() != 2 * hash_digits + 1 || name[hash_digits] != '-' ||
      !all_hex(name.substr(0, hash_digits)) || !all_hex(name.substr(hash_digits + 1)))
    return CacheEntry::foreign;
  *cpu = std::string(name.substr(0, hash_digits));
  return CacheEntry::choice;
}

// Once this run has timed the kernels and kept its choice at `kept`: this
// CPU's choices kept by other versions of the program beyond the newest
// `other_versions_kept`, those of versions that did not say which CPU they
// were for, and staged files older than a day (left by a run stopped between
// writing and linking one) are removed, so that the directory stays small.
// Several versions are kept because several may be in use at once on one
// machine (builds beside an install, two installs on a cluster): removing each
// other's choices, they would time the kernels afresh again and again, and
// runs of one version could then take different kernels, whose last bits
// differ. Other CPUs' choices stay: a home directory may be shared by machines
// of several kinds. Only regular files are removed, and never through a link.
constexpr std::size_t other_versions_kept = 8;

void prune_other_choices(const std::filesystem::path& kept, const std::string& this_cpu) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, fs::path>> other_versions;
  for (fs::directory_iterator entries(kept.parent_path(), error), end; !error && entries != end;
       entries.increment(error)) {
    const fs::path path = entries->path();
    std::string cpu;
    const CacheEntry kind = cache_entry_kind(path.filename().string(), &cpu);
    if (kind == CacheEntry::foreign || path.filename() == kept.filename()) continue;
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(path, ignored))) continue;
    const fs::file_time_type written = fs::last_write_time(path, ignored);
    if (kind == CacheEntry::staged) {
      if (ignored || written > now - std::chrono::hours(24)) continue;
    } else if (kind == CacheEntry::choice) {
      if (cpu == this_cpu && !ignored) other_versions.emplace_back(written, path);
      continue;
    }
    fs::remove(path, ignored);
  }
  if (other_versions.size() <= other_versions_kept) return;
  std::sort(other_versions.begin(), other_versions.end(), std::greater<>());  // newest first
  for (std::size_t i = other_versions_kept; i < other_versions.size(); ++i) {
    std::error_code ignored;
    fs::remove(other_versions[i].second, ignored);
  }
}

}  // namespace

std::string kernel_cache_path() {
  const std::vector<PairKernel> candidates = timed_kernel_candidates();
  const std::string directory = cache_directory();
  const std::string cpu = cpu_identity();
  if (candidates.empty() || directory.empty() || cpu.empty()) return "";
  std::string program = version_text();
  for (PairKernel kernel : candidates) program.append("|").append(pair_kernel_name(kernel));
  return directory + "/" + std::string(file_prefix) + hex_hash(cpu) + "-" + hex_hash(program);
}

std::string kernel_choice_kept_in() {
  const std::string path = kernel_cache_path();
  if (path.empty() || !kernel_choice_made()) return "";
  const std::optional<KernelChoice> kept = read_choice(path);
  const KernelChoice& now = measured_kernel_choice();
  const bool keeps_this_choice = kept && kept->kernel == now.kernel && kept->timed == now.timed &&
                                 kept->seconds_per_pair == now.seconds_per_pair;
  return keeps_this_choice ? path : "";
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
  prune_other_choices(path, hex_hash(cpu_identity()));
  if (!use_kept()) use_recorded_kernel_choice(timed);  // not kept: this run's own
  return measured_kernel_choice();
}

}  // namespace idealgas
