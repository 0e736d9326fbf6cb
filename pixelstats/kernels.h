// Span kernels of the pixel statistics helper, one set per instruction set.
// The core (pixel_counts.cpp) turns the host's rows into calls of these; each
// set lives in its own file, compiled for its instruction set, and the fastest
// set this CPU runs is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::pixelstats {

struct Kernels {
  const char* name;
  // Set bits in the first `bytes` bytes of each of `rows` rows that start
  // `pitch` bytes apart, plus the bits of `tailMask` in the byte that follows
  // them in each row (that byte is read only when `tailMask` is non-zero).
  std::uint64_t (*countSetBits)(const std::uint8_t* data, std::size_t pitch, std::size_t rows,
                                std::size_t bytes, std::uint8_t tailMask);
  // Bytes among `length` bytes whose value is greater than `threshold`.
  std::uint64_t (*countAbove)(const std::uint8_t* data, std::size_t length, std::uint8_t threshold);
  // Complements `length` bytes in place.
  void (*invert)(std::uint8_t* data, std::size_t length);
};

// Plain C++, no vector instructions: runs anywhere.
extern const Kernels scalarKernels;
#if defined(__x86_64__) || defined(_M_X64)
// 128-bit SSE2, the x86-64 baseline.
extern const Kernels sse2Kernels;
// 256-bit AVX2 with POPCNT; only for CPUs (and systems) that support them.
extern const Kernels avx2Kernels;
// 512-bit AVX-512 (F, BW, VPOPCNTDQ); only where the CPU and system support it.
extern const Kernels avx512Kernels;
#endif

// The kernel sets this CPU runs, slowest first.
std::span<const Kernels* const> availableKernels();
// The last of availableKernels(), chosen on first use.
const Kernels& fastestKernels();

}  // namespace qv::pixelstats
