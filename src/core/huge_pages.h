// Storage for the event engine's large arrays, on huge pages where the system
// offers them.
//
// An event touches a handful of spheres scattered over arrays of tens to
// hundreds of megabytes at a million spheres: with 4 KB pages nearly every one
// of those reads also misses the translation cache, a second wait as long as
// the first. An array of at least one huge page (2 MB) is therefore allocated
// on a 2 MB boundary and the kernel is asked (madvise) to back it with huge
// pages; where it does not (transparent huge pages off, another system), the
// array is an ordinary one and only the alignment remains. Small arrays are
// left to the ordinary allocator.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace idealgas {

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t huge_page = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge_page) return static_cast<T*>(::operator new(bytes, align()));
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* p = std::aligned_alloc(huge_page, rounded);
    if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal leaves ordinary pages
#endif
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < huge_page)
      ::operator delete(p, align());
    else
      std::free(p);
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static std::align_val_t align() {
    return std::align_val_t{alignof(T) > alignof(std::max_align_t) ? alignof(T)
                                                                   : alignof(std::max_align_t)};
  }
};

// A vector on huge pages once it is large.
template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace idealgas
