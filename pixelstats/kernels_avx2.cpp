// AVX2 kernels: 32 bytes a step, four steps unrolled; compiled with -mavx2
// -mpopcnt and used only when the CPU and the system support AVX2.
// Nothing from the standard library is used here: an inline function compiled
// with these flags could be picked by the linker for the portable code too.
#include <immintrin.h>

#include <cstring>

#include "kernels.h"

namespace qv::pixelstats {
namespace {

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

__m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

std::uint64_t sumLanes(__m256i sums) {
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
}

// Bits set in fewer than 32 bytes. A last piece shorter than a word is read
// as the end of an overlapping word when the span is long enough.
std::uint64_t countShortBits(const std::uint8_t* p, std::size_t n, std::size_t before) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) count += _mm_popcnt_u64(load64(p + i));
  const std::size_t rest = n - i;
  if (rest == 0) return count;
  if (before + i >= 8 - rest) {
    // The word ending at p + n; its first 8 - rest bytes were counted already
    // (they lie in this span or in the `before` bytes preceding it).
    const std::uint64_t word = load64(p + n - 8) >> (8 * (8 - rest));
    return count + _mm_popcnt_u64(word);
  }
  for (; i < n; ++i) count += _mm_popcnt_u32(p[i]);
  return count;
}

// Bits set in each byte of v (0 to 8), by looking up both nibbles.
__m256i bitsPerByte(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(v, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
}

std::uint64_t countSpanBits(const std::uint8_t* p, std::size_t n) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  if (n >= 4096) {
    // Long spans: count up to the next 32-byte boundary first.
    i = (32 - (reinterpret_cast<std::uintptr_t>(p) & 31)) & 31;
    count = countShortBits(p, i, 0);
  }
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;
  while (i + 128 <= n) {
    // Each block adds at most 4 x 8 to a byte counter: 7 blocks stay below 256.
    __m256i bytes = zero;
    for (int block = 0; block < 7 && i + 128 <= n; ++block, i += 128) {
      const __m256i a = _mm256_add_epi8(bitsPerByte(load(p + i)), bitsPerByte(load(p + i + 32)));
      const __m256i b =
          _mm256_add_epi8(bitsPerByte(load(p + i + 64)), bitsPerByte(load(p + i + 96)));
      bytes = _mm256_add_epi8(bytes, _mm256_add_epi8(a, b));
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, zero));
  }
  if (i + 32 <= n) {
    __m256i bytes = zero;
    for (; i + 32 <= n; i += 32) bytes = _mm256_add_epi8(bytes, bitsPerByte(load(p + i)));
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, zero));
  }
  return count + sumLanes(sums) + countShortBits(p + i, n - i, i);
}

std::uint64_t countSetBits(const std::uint8_t* data, std::size_t pitch, std::size_t rows,
                           std::size_t bytes, std::uint8_t tailMask) {
  std::uint64_t count = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * pitch;
    count += countSpanBits(row, bytes);
    if (tailMask != 0) count += _mm_popcnt_u32(row[bytes] & tailMask);
  }
  return count;
}

std::uint64_t countAbove(const std::uint8_t* data, std::size_t length, std::uint8_t threshold) {
  std::uint64_t count = 0;
  std::size_t i = 0;
  if (threshold < 255) {
    // v > t exactly when max(v, t + 1) == v; each match subtracts -1 (adds 1)
    // to a byte counter. Two counters take two matches per block each, so
    // 127 blocks stay below 256 before they are emptied into 64-bit sums.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i above = _mm256_set1_epi8(static_cast<char>(threshold + 1));
    auto matches = [above](const std::uint8_t* p) {
      const __m256i v = load(p);
      return _mm256_cmpeq_epi8(_mm256_max_epu8(v, above), v);
    };
    if (length >= 4096) {
      // Long spans: the bytes up to the next 32-byte boundary first.
      for (const std::size_t head = (32 - (reinterpret_cast<std::uintptr_t>(data) & 31)) & 31;
           i < head; ++i) {
        count += data[i] > threshold ? 1 : 0;
      }
    }
    __m256i sums = zero;
    while (i + 128 <= length) {
      __m256i even = zero, odd = zero;
      for (int block = 0; block < 127 && i + 128 <= length; ++block, i += 128) {
        even = _mm256_sub_epi8(even, matches(data + i));
        odd = _mm256_sub_epi8(odd, matches(data + i + 32));
        even = _mm256_sub_epi8(even, matches(data + i + 64));
        odd = _mm256_sub_epi8(odd, matches(data + i + 96));
      }
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(even, zero));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(odd, zero));
    }
    if (i + 32 <= length) {
      __m256i bytes = zero;
      for (; i + 32 <= length; i += 32) bytes = _mm256_sub_epi8(bytes, matches(data + i));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bytes, zero));
    }
    count += sumLanes(sums);
  }
  for (; i < length; ++i) count += data[i] > threshold ? 1 : 0;
  return count;
}

void invert(std::uint8_t* data, std::size_t length) {
  const __m256i ones = _mm256_set1_epi8(-1);
  auto flip = [ones](std::uint8_t* p) {
    __m256i* at = reinterpret_cast<__m256i*>(p);
    _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), ones));
  };
  std::size_t i = 0;
  if (length >= 4096) {
    // Long buffers: bytes up to the next 32-byte boundary one at a time, so
    // that the stores below never split a cache line.
    for (const std::size_t head = (32 - (reinterpret_cast<std::uintptr_t>(data) & 31)) & 31;
         i < head; ++i) {
      data[i] = static_cast<std::uint8_t>(~data[i]);
    }
  }
  for (; i + 128 <= length; i += 128) {
    flip(data + i);
    flip(data + i + 32);
    flip(data + i + 64);
    flip(data + i + 96);
  }
  for (; i + 32 <= length; i += 32) flip(data + i);
  for (; i + 8 <= length; i += 8) {
    const std::uint64_t word = ~load64(data + i);
    std::memcpy(data + i, &word, sizeof word);
  }
  for (; i < length; ++i) data[i] = static_cast<std::uint8_t>(~data[i]);
}

}  // namespace

const Kernels avx2Kernels = {"avx2", countSetBits, countAbove, invert};

}  // namespace qv::pixelstats
