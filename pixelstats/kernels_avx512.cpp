// AVX-512 kernels: 64 bytes a step with VPOPCNTQ, and masked loads and stores
// for the last bytes of a span; compiled with AVX-512 F, BW and VPOPCNTDQ and
// used only when the CPU and the system support all three.
// Nothing from the standard library is used here: an inline function compiled
// with these flags could be picked by the linker for the portable code too.
#include <immintrin.h>

#include "kernels.h"

namespace qv::pixelstats {
namespace {

__m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// The first n (0 to 63) bytes at p; the others are neither read nor written.
__mmask64 firstBytes(std::size_t n) { return _cvtu64_mask64((std::uint64_t{1} << n) - 1); }

std::uint64_t sumLanes(__m512i sums) {
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, sums);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

// Adds the set bits of n bytes at p to the 64-bit lanes of sums; the lanes
// are added up once per call of countSetBits, not once per row.
void countSpanBits(const std::uint8_t* p, std::size_t n, __m512i& sums) {
  __m512i even = sums, odd = _mm512_setzero_si512();
  std::size_t i = 0;
  if (n >= 4096) {
    // Long spans: the bytes up to the next 64-byte boundary first, so that
    // no load below splits a cache line.
    i = (64 - (reinterpret_cast<std::uintptr_t>(p) & 63)) & 63;
    odd = _mm512_popcnt_epi64(_mm512_maskz_loadu_epi8(firstBytes(i), p));
  }
  for (; i + 256 <= n; i += 256) {
    even = _mm512_add_epi64(even, _mm512_popcnt_epi64(load(p + i)));
    odd = _mm512_add_epi64(odd, _mm512_popcnt_epi64(load(p + i + 64)));
    even = _mm512_add_epi64(even, _mm512_popcnt_epi64(load(p + i + 128)));
    odd = _mm512_add_epi64(odd, _mm512_popcnt_epi64(load(p + i + 192)));
  }
  for (; i + 64 <= n; i += 64) even = _mm512_add_epi64(even, _mm512_popcnt_epi64(load(p + i)));
  if (i < n) {
    const __m512i last = _mm512_maskz_loadu_epi8(firstBytes(n - i), p + i);
    odd = _mm512_add_epi64(odd, _mm512_popcnt_epi64(last));
  }
  sums = _mm512_add_epi64(even, odd);
}

std::uint64_t countSetBits(const std::uint8_t* data, std::size_t pitch, std::size_t rows,
                           std::size_t bytes, std::uint8_t tailMask) {
  __m512i sums = _mm512_setzero_si512();
  std::uint64_t tails = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = data + r * pitch;
    countSpanBits(row, bytes, sums);
    if (tailMask != 0) tails += _mm_popcnt_u32(row[bytes] & tailMask);
  }
  return sumLanes(sums) + tails;
}

std::uint64_t countAbove(const std::uint8_t* data, std::size_t length, std::uint8_t threshold) {
  const __m512i t = _mm512_set1_epi8(static_cast<char>(threshold));
  std::uint64_t a = 0, b = 0;
  std::size_t i = 0;
  if (length >= 4096) {
    // Long spans: the bytes up to the next 64-byte boundary first.
    i = (64 - (reinterpret_cast<std::uintptr_t>(data) & 63)) & 63;
    const __mmask64 head = firstBytes(i);
    a = _mm_popcnt_u64(_mm512_mask_cmpgt_epu8_mask(head, _mm512_maskz_loadu_epi8(head, data), t));
  }
  for (; i + 256 <= length; i += 256) {
    a += _mm_popcnt_u64(_mm512_cmpgt_epu8_mask(load(data + i), t));
    b += _mm_popcnt_u64(_mm512_cmpgt_epu8_mask(load(data + i + 64), t));
    a += _mm_popcnt_u64(_mm512_cmpgt_epu8_mask(load(data + i + 128), t));
    b += _mm_popcnt_u64(_mm512_cmpgt_epu8_mask(load(data + i + 192), t));
  }
  for (; i + 64 <= length; i += 64) a += _mm_popcnt_u64(_mm512_cmpgt_epu8_mask(load(data + i), t));
  if (i < length) {
    const __mmask64 valid = firstBytes(length - i);
    const __m512i last = _mm512_maskz_loadu_epi8(valid, data + i);
    b += _mm_popcnt_u64(_mm512_mask_cmpgt_epu8_mask(valid, last, t));
  }
  return a + b;
}

void invert(std::uint8_t* data, std::size_t length) {
  const __m512i ones = _mm512_set1_epi8(-1);
  auto flip = [ones](std::uint8_t* p) {
    _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), ones));
  };
  std::size_t i = 0;
  if (length >= 4096) {
    // Long buffers: the bytes up to the next 64-byte boundary first, so that
    // the stores below never split a cache line.
    i = (64 - (reinterpret_cast<std::uintptr_t>(data) & 63)) & 63;
    const __mmask64 head = firstBytes(i);
    _mm512_mask_storeu_epi8(data, head,
                            _mm512_xor_si512(_mm512_maskz_loadu_epi8(head, data), ones));
  }
  for (; i + 256 <= length; i += 256) {
    flip(data + i);
    flip(data + i + 64);
    flip(data + i + 128);
    flip(data + i + 192);
  }
  for (; i + 64 <= length; i += 64) flip(data + i);
  if (i < length) {
    const __mmask64 last = firstBytes(length - i);
    _mm512_mask_storeu_epi8(data + i, last,
                            _mm512_xor_si512(_mm512_maskz_loadu_epi8(last, data + i), ones));
  }
}

}  // namespace

const Kernels avx512Kernels = {"avx512", countSetBits, countAbove, invert};

}  // namespace qv::pixelstats
