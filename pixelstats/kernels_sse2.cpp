// SSE2 kernels: 16 bytes a step, available on every x86-64 CPU.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "kernels.h"

namespace qv::pixelstats {
namespace {

// Counts set bits, counts bytes above a threshold and inverts buffers in 16-byte vectors,
// finishing the shorter remainder with words or single bytes. Both counts gather small per-byte
// counters first and widen them into two 64-bit lanes before they can overflow; sumLanes then adds
// the lanes. Loads and stores are the unaligned kind, so rows and buffers may start at any
// address.
std::uint64_t countTailBits(const std::uint8_t* p, std::size_t n) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    count += static_cast<std::uint64_t>(std::popcount(word));
  }
  for (; i < n; ++i) count += static_cast<std::uint64_t>(std::popcount(p[i]));
  return count;
}

// Bits set in each byte of v (0 to 8), by halving: pairs, nibbles, bytes.
__m128i bitsPerByte(__m128i v) {
  const __m128i m1 = _mm_set1_epi8(0x55);
  const __m128i m2 = _mm_set1_epi8(0x33);
  const __m128i m4 = _mm_set1_epi8(0x0F);
  // For the byte 0xB5 (five bits set) this gives 0x65, the pair counts 1, 2, 1, 1; the next step
  // gives 0x32, the nibble counts 3 and 2; the last gives 5. The shifts work on 16-bit units, so
  // the masks also drop bits that come in from the neighbouring byte.
  v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
  v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
  return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
}

std::uint64_t sumLanes(__m128i sums) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

std::uint64_t countSpanBits(const std::uint8_t* p, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  std::size_t i = 0;
  while (i + 16 <= n) {
    // Byte counters hold at most 8 per step: 31 steps stay below 256.
    __m128i bytes = zero;
    for (int step = 0; step < 31 && i + 16 <= n; ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      bytes = _mm_add_epi8(bytes, bitsPerByte(v));
    }
    // The sum of absolute differences from zero adds each half's eight byte counters into one
    // 64-bit lane.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  return sumLanes(sums) + countTailBits(p + i, n - i);
}

std::uint64_t countSetBits(const std::uint8_t* data, std::size_t pitch, std::size_t rows,
                           std::size_t bytes, std::uint8_t tailMask) {
  std::uint64_t count = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * pitch;
    count += countSpanBits(row, bytes);
    if (tailMask != 0) {
      count += static_cast<std::uint64_t>(
          std::popcount(static_cast<std::uint8_t>(row[bytes] & tailMask)));
    }
  }
  return count;
}

std::uint64_t countAbove(const std::uint8_t* data, std::size_t length, std::uint8_t threshold) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  // At 255 no byte can be greater, and threshold + 1 would wrap to 0 and match every byte. The
  // final loop then handles the whole span and counts nothing.
  if (threshold < 255) {
    // v > t exactly when max(v, t + 1) == v; each match subtracts -1 (adds 1)
    // to a byte counter, emptied into 64-bit sums every 255 steps.
    const __m128i zero = _mm_setzero_si128();
    // With threshold 127 this is 128: a byte of 128 equals the maximum and matches, while 127
    // gives 128 and does not. The unsigned maximum is used because SSE2 compares bytes for
    // greater-than only as signed values.
    const __m128i above = _mm_set1_epi8(static_cast<char>(threshold + 1));
    __m128i sums = zero;
    while (i + 16 <= length) {
      __m128i bytes = zero;
      // A step adds at most 1 to a counter, so 255 steps just fit in a byte.
      for (int step = 0; step < 255 && i + 16 <= length; ++step, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        bytes = _mm_sub_epi8(bytes, _mm_cmpeq_epi8(_mm_max_epu8(v, above), v));
      }
      sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    }
    count = sumLanes(sums);
  }
  for (; i < length; ++i) count += data[i] > threshold ? 1 : 0;
  return count;
}

void invert(std::uint8_t* data, std::size_t length) {
  const __m128i ones = _mm_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(data + i);
    _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), ones));
  }
  for (; i < length; ++i) data[i] = static_cast<std::uint8_t>(~data[i]);
}

}  // namespace

const Kernels sse2Kernels = {"sse2", countSetBits, countAbove, invert};

}  // namespace qv::pixelstats
