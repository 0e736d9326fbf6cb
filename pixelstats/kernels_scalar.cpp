// Portable kernels: plain C++ on 64-bit words, for any CPU.
#include <bit>
#include <cstring>

#include "kernels.h"

namespace qv::pixelstats {
namespace {

// Counts set bits, counts bytes above a threshold and inverts buffers, and offers the three
// through one Kernels table. Bit counting goes row by row through countSpanBits, which takes
// 64-bit words and then single bytes; inversion splits its buffer the same way. No state is kept
// between calls.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

std::uint64_t countSpanBits(const std::uint8_t* p, std::size_t n) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  // For 13 bytes this takes one word and leaves five single bytes. Byte order within the word does
  // not change the number of set bits.
  for (; i + 8 <= n; i += 8) count += static_cast<std::uint64_t>(std::popcount(load64(p + i)));
  for (; i < n; ++i) count += static_cast<std::uint64_t>(std::popcount(p[i]));
  return count;
}

std::uint64_t countSetBits(const std::uint8_t* data, std::size_t pitch, std::size_t rows,
                           std::size_t bytes, std::uint8_t tailMask) {
  std::uint64_t count = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * pitch;
    count += countSpanBits(row, bytes);
    // Without tail bits row[bytes] may lie past the data, so it must not be read.
    if (tailMask != 0) {
      count += static_cast<std::uint64_t>(
          std::popcount(static_cast<std::uint8_t>(row[bytes] & tailMask)));
    }
  }
  return count;
}

std::uint64_t countAbove(const std::uint8_t* data, std::size_t length, std::uint8_t threshold) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < length; ++i) count += data[i] > threshold ? 1 : 0;
  return count;
}

void invert(std::uint8_t* data, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const std::uint64_t word = ~load64(data + i);
    std::memcpy(data + i, &word, sizeof word);
  }
  for (; i < length; ++i) data[i] = static_cast<std::uint8_t>(~data[i]);
}

}  // namespace

const Kernels scalarKernels = {"scalar", countSetBits, countAbove, invert};

}  // namespace qv::pixelstats
