#include "pix_memory.h"

#include <leptonica/allheaders.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qv::kernel {
namespace {

// Below this, images come from the heap's free lists, already in memory.
constexpr std::size_t kLargeBytes = 256 * 1024;

void* allocateForLeptonica(std::size_t bytes) { return allocatePopulated(bytes); }

// Leptonica keeps the allocator after the engine is unloaded; its own goes
// back before the engine's code does.
struct Restore {
  ~Restore() { setPixMemoryManager(&std::malloc, &std::free); }
};

}  // namespace

void* allocatePopulated(std::size_t bytes) {
  void* data = std::malloc(bytes);
  if (data == nullptr || bytes < kLargeBytes) return data;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= first) return data;
  if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0) {
    // A kernel without it: a write to each page first has the same effect
    // (the contents are undefined until Leptonica writes them).
    for (std::uintptr_t p = first; p < end; p += page) *reinterpret_cast<volatile char*>(p) = 0;
  }
  return data;
}

void usePopulatedPixMemory() {
  static Restore restore;
  setPixMemoryManager(&allocateForLeptonica, &std::free);
}

}  // namespace qv::kernel
