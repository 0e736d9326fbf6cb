// Every kernel set this CPU runs against the scalar reference, on random
// rows: widths around and beyond the row, pitches from one byte to several
// vector blocks, buffers at every alignment, and thresholds at the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pixel_counts.h"

namespace qv::pixelstats {
namespace {

// A buffer whose data starts `offset` bytes past a 64-byte boundary, filled
// with random bytes of a random density of set bits (all clear, all set or
// anything between), so that long runs of equal bytes occur too.
class Buffer {
 public:
  Buffer(std::size_t size, std::size_t offset, std::mt19937& random)
      : storage_(size + offset + 64), data_(storage_.data() + pad(offset)) {
    const int density = std::uniform_int_distribution<int>(0, 4)(random);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < size; ++i) {
      const auto b = static_cast<std::uint8_t>(byte(random));
      data_[i] = density == 0 ? 0 : density == 1 ? 0xFF : density == 2 ? (b & byte(random)) : b;
    }
  }
  std::uint8_t* data() { return data_; }

 private:
  std::size_t pad(std::size_t offset) const {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    return (64 - address % 64) % 64 + offset;
  }
  std::vector<std::uint8_t> storage_;
  std::uint8_t* data_;
};

std::string describe(const PixelRows& rows, std::size_t offset) {
  return "width " + std::to_string(rows.width) + " height " + std::to_string(rows.height) +
         " pitch " + std::to_string(rows.pitch) + " offset " + std::to_string(offset);
}

TEST(PixelKernels, ListsScalarAndSse2FirstAndChoosesTheLast) {
  const auto kernels = availableKernels();
  ASSERT_GE(kernels.size(), 2u);
  EXPECT_STREQ(kernels[0]->name, "scalar");
  EXPECT_STREQ(kernels[1]->name, "sse2");
  EXPECT_EQ(&fastestKernels(), kernels.back());
  std::cout << "kernels on this CPU:";
  for (const Kernels* k : kernels) std::cout << ' ' << k->name;
  std::cout << '\n';
}

TEST(PixelKernels, BilevelCountsMatchReference) {
  std::mt19937 random(20261213);
  for (const Kernels* kernels : availableKernels()) {
    for (int round = 0; round < 3000; ++round) {
      // Mostly short rows; one round in ten several vector blocks long.
      const int maxPitch = round % 10 == 0 ? 1200 : 80;
      const int pitch = std::uniform_int_distribution<int>(0, maxPitch)(random);
      const int height = std::uniform_int_distribution<int>(0, 5)(random);
      int width;
      switch (round % 4) {
        case 0:
          width = 8 * pitch;
          break;  // rows back to back
        case 1:
          width = 8 * pitch + 1 + round % 50;
          break;  // beyond the row
        case 2:
          width = std::max(0, 8 * pitch - round % 40);
          break;  // padded row
        default:
          width = std::uniform_int_distribution<int>(-3, 8 * pitch)(random);
      }
      const std::size_t offset = static_cast<std::size_t>(round % 64);
      Buffer buffer(static_cast<std::size_t>(std::max(height, 0)) * pitch, offset, random);
      const PixelRows rows{buffer.data(), width, height, pitch};
      const PixelCounts want = countBilevelReference(rows);
      const PixelCounts got = countBilevel(rows, *kernels);
      ASSERT_EQ(got.off, want.off) << kernels->name << ' ' << describe(rows, offset);
      ASSERT_EQ(got.on, want.on) << kernels->name << ' ' << describe(rows, offset);
    }
  }
}

TEST(PixelKernels, GreyCountsMatchReference) {
  std::mt19937 random(7);
  const std::int32_t edges[] = {-2147483647 - 1, -1000, -1, 0, 1, 127, 128, 254, 255, 256, 1000};
  for (const Kernels* kernels : availableKernels()) {
    for (int round = 0; round < 2000; ++round) {
      const int maxPitch = round % 10 == 0 ? 3000 : 100;
      const int pitch = std::uniform_int_distribution<int>(0, maxPitch)(random);
      const int height = std::uniform_int_distribution<int>(0, 5)(random);
      const std::int32_t threshold = round % 2 == 0
                                         ? edges[round / 2 % std::size(edges)]
                                         : std::uniform_int_distribution<int>(0, 254)(random);
      const int width = std::uniform_int_distribution<int>(-1, pitch + 5)(random);  // not read
      const std::size_t offset = static_cast<std::size_t>(round % 64);
      Buffer buffer(static_cast<std::size_t>(height) * pitch, offset, random);
      const PixelRows rows{buffer.data(), width, height, pitch};
      const PixelCounts want = countGreyReference(rows, threshold);
      const PixelCounts got = countGrey(rows, threshold, *kernels);
      ASSERT_EQ(got.off, want.off)
          << kernels->name << " threshold " << threshold << ' ' << describe(rows, offset);
      ASSERT_EQ(got.on, want.on) << kernels->name << " threshold " << threshold << ' '
                                 << describe(rows, offset);
    }
  }
}

// Long runs of set bits or bytes above the threshold fill the kernels' narrow
// per-byte counters the fastest; these spans are long enough to overflow any
// counter that is not emptied in time.
TEST(PixelKernels, LongUniformSpansCountEveryPixel) {
  const std::int32_t pitch = 70001, height = 3;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pitch) * height, 0xFF);
  const std::int32_t total = pitch * height;
  for (const Kernels* kernels : availableKernels()) {
    const PixelCounts whole = countBilevel({bytes.data(), 8 * pitch, height, pitch}, *kernels);
    EXPECT_EQ(whole.on, 8 * total) << kernels->name;
    EXPECT_EQ(whole.off, 0) << kernels->name;
    const PixelCounts padded =
        countBilevel({bytes.data() + 1, 8 * pitch - 9, height, pitch}, *kernels);
    EXPECT_EQ(padded.on, (8 * pitch - 9) * height) << kernels->name;
    const PixelCounts grey = countGrey({bytes.data(), 1, height, pitch}, 254, *kernels);
    EXPECT_EQ(grey.on, total) << kernels->name;
    EXPECT_EQ(grey.off, 0) << kernels->name;
  }
}

TEST(PixelKernels, InversionMatchesReferenceAndStopsAtLength) {
  std::mt19937 random(99);
  for (const Kernels* kernels : availableKernels()) {
    for (int round = 0; round < 1500; ++round) {
      const int maxLength = round % 10 == 0 ? 20000 : 300;
      const std::int32_t length = std::uniform_int_distribution<int>(-5, maxLength)(random);
      const std::size_t offset = static_cast<std::size_t>(round % 64);
      // 40 guard bytes after the length must stay as they are.
      const std::size_t size = static_cast<std::size_t>(std::max(length, 0)) + 40;
      Buffer buffer(size, offset, random);
      std::vector<std::uint8_t> want(buffer.data(), buffer.data() + size);
      invertReference(want.data(), length);
      invert(buffer.data(), length, *kernels);
      ASSERT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + size), want)
          << kernels->name << " length " << length << " offset " << offset;
    }
  }
}

}  // namespace
}  // namespace qv::pixelstats
