// Chooses the kernel set for this CPU: once, on first use, by asking the CPU
// (and, through it, the system) which instruction sets it supports.
#include "kernels.h"

namespace qv::pixelstats {

std::span<const Kernels* const> availableKernels() {
#if defined(__x86_64__) || defined(_M_X64)
  static constexpr const Kernels* all[] = {&scalarKernels, &sse2Kernels, &avx2Kernels,
                                           &avx512Kernels};
  // Initialised once, thread-safely. The compiler's checks include the
  // system's support: it must save the 256-bit and 512-bit registers too.
  static const std::size_t count = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) return 2u;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vpopcntdq")) {
      return 3u;
    }
    return 4u;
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
