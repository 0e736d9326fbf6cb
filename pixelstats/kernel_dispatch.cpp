// Chooses the kernel set for this CPU: once, on first use, by asking the CPU
// (and, through it, the system) which instruction sets it supports.
#include "kernels.h"

namespace qv::pixelstats {

std::span<const Kernels* const> availableKernels() {
#if defined(__x86_64__) || defined(_M_X64)
  static constexpr const Kernels* all[] = {&scalarKernels, &sse2Kernels, &avx2Kernels};
  // Initialised once, thread-safely; AVX2 needs the system to save the 256-bit
  // registers too, which the compiler's check includes.
  static const std::size_t count = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? 3u : 2u;
  }();
  return {all, count};
#else
  static constexpr const Kernels* all[] = {&scalarKernels};
  return all;
#endif
}

const Kernels& fastestKernels() {
  static const Kernels& chosen = *availableKernels().back();
  return chosen;
}

}  // namespace qv::pixelstats
