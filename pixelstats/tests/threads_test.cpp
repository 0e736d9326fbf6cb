// Calls from several threads at once, through the built library. In a fresh
// process the first calls also race to choose the kernels, which must happen
// exactly once and safely.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "pixel_counts.h"
#include "qvfihelper.h"

namespace qv::pixelstats {
namespace {

TEST(PixelThreads, ConcurrentCallsGiveTheReferenceResults) {
  constexpr int threads = 4;
  // 1001 pixels are 125 whole bytes and one bit of the next, so each 128-byte row ends in a
  // partial byte and two bytes of padding that the bilevel count must leave out.
  constexpr std::int32_t width = 1001, height = 40, pitch = 128;
  std::vector<std::vector<std::uint8_t>> pages(threads);
  for (int t = 0; t < threads; ++t) {
    pages[t].resize(static_cast<std::size_t>(height) * pitch);
    for (std::size_t i = 0; i < pages[t].size(); ++i) {
      // The start value differs by thread (0, 101, 202 and 47 modulo 256), so results mixed up
      // between threads show.
      pages[t][i] = static_cast<std::uint8_t>(i * 37 + t * 101);
    }
  }
  // Sized before the threads start and never resized while they run: each thread writes only its
  // own elements, which needs no lock.
  std::vector<PixelCounts> bilevel(threads), grey(threads);
  std::vector<std::vector<std::uint8_t>> inverted(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    // The index is captured by value because the loop goes on changing it; the vectors are
    // captured by reference and outlive the threads.
    running.emplace_back([&, t] {
      const std::uint8_t* pixels = pages[t].data();
      FreeImage_countBlackAndWhitePixels(pixels, width, height, pitch, 1, 0, &bilevel[t].off,
                                         &bilevel[t].on);
      FreeImage_countBlackAndWhitePixels(pixels, width, height, pitch, 8, 100 + t, &grey[t].off,
                                         &grey[t].on);
      inverted[t] = pages[t];
      // The lengths run from 5120 down to 5117, so the threads end on different tails and the last
      // t bytes must stay as they are.
      XORBuf(inverted[t].data(), static_cast<std::int32_t>(inverted[t].size()) - t);
    });
  }
  // The results may be read only after the join, and destroying a thread that is still joinable
  // would end the process.
  for (std::thread& thread : running) thread.join();

  for (int t = 0; t < threads; ++t) {
    const PixelRows rows{pages[t].data(), width, height, pitch};
    const PixelCounts wantBilevel = countBilevelReference(rows);
    const PixelCounts wantGrey = countGreyReference(rows, 100 + t);
    EXPECT_EQ(bilevel[t].off, wantBilevel.off) << "thread " << t;
    EXPECT_EQ(bilevel[t].on, wantBilevel.on) << "thread " << t;
    EXPECT_EQ(grey[t].off, wantGrey.off) << "thread " << t;
    EXPECT_EQ(grey[t].on, wantGrey.on) << "thread " << t;
    std::vector<std::uint8_t> wantInverted = pages[t];
    invertReference(wantInverted.data(), static_cast<std::int32_t>(wantInverted.size()) - t);
    EXPECT_EQ(inverted[t], wantInverted) << "thread " << t;
  }
}

}  // namespace
}  // namespace qv::pixelstats
