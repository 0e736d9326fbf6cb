// Deflate streams joined: every ending of a stream's last block (the bits left
// in its last byte, stored, fixed and dynamic blocks) and streams that are not
// complete.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate_join.h"

using qv::kernel::pdf::continueDeflateStream;

namespace {

std::string compress(const std::string& data, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  std::string out(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
  out.resize(
      libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

// A raw Deflate stream inflated, "!" unless it is one complete stream.
std::string inflateAll(const std::string& stream, std::size_t expected) {
  std::string out(expected + 1, '\0');
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return whole ? out : "!";
}

// Samples like a scanned page's rows (runs of a few values), noise, or text.
std::string sample(int kind, std::size_t size, std::mt19937& rng) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        s[i] = static_cast<char>(i % 97 < 80 ? 255 : (rng() % 4) * 60);
        break;
      case 1:
        s[i] = static_cast<char>(rng());
        break;
      default:
        s[i] = "the quick brown fox "[rng() % 20];
    }
  }
  return s;
}

TEST(DeflateJoin, StreamsJoinedInflateToTheirDataOneAfterTheOther) {
  std::mt19937 rng(5);
  // The empty stored block fits into the last byte, or needs one more.
  std::set<std::size_t> added;
  const std::size_t sizes[] = {0, 1, 2, 3, 7, 40, 300, 5000, 70000, 400000};
  for (int level : {1, 6, 7, 12}) {
    for (int kind = 0; kind < 3; ++kind) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE("level " + std::to_string(level) + " kind " + std::to_string(kind) + " size " +
                     std::to_string(size));
        const std::string a = sample(kind, size, rng);
        const std::string b = sample((kind + 1) % 3, size / 2 + 3, rng);
        const std::string c = sample(kind, 1000, rng);
        std::string sa = compress(a, level), sb = compress(b, level);
        const std::size_t before = sa.size();
        continueDeflateStream(sa);
        added.insert(sa.size() - before);
        continueDeflateStream(sb);
        // An ending is the empty stored block: the streams end byte-aligned.
        ASSERT_EQ(sa.substr(sa.size() - 4), std::string("\x00\x00\xff\xff", 4));
        const std::string joined = sa + sb + compress(c, level);
        EXPECT_EQ(inflateAll(joined, a.size() + b.size() + c.size()), a + b + c);
        // A stream that goes on is no longer complete by itself.
        EXPECT_EQ(inflateAll(sa, a.size()), "!");
      }
    }
  }
  EXPECT_EQ(added, (std::set<std::size_t>{4, 5}));
}

TEST(DeflateJoin, ZlibStreamsJoinToo) {
  std::mt19937 rng(9);
  const std::string a = sample(0, 100000, rng), b = sample(2, 3000, rng);
  auto zlibRaw = [](const std::string& data) {
    std::string out(compressBound(static_cast<uLong>(data.size())) + 16, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  std::string sa = zlibRaw(a);
  continueDeflateStream(sa);
  EXPECT_EQ(inflateAll(sa + zlibRaw(b), a.size() + b.size()), a + b);
}

TEST(DeflateJoin, WhatIsNotOneCompleteStreamIsRefusedUntouched) {
  std::mt19937 rng(3);
  const std::string whole = compress(sample(0, 20000, rng), 7);
  std::string ongoing = whole;
  continueDeflateStream(ongoing);
  const std::vector<std::string> bad = {
      "",
      std::string("\xff\xff\xff\xff", 4),      // reserved block type
      whole.substr(0, whole.size() / 2),       // cut short
      whole + "x",                             // bytes after the stream
      ongoing,                                 // already goes on
      std::string("\x00\x05\x00\x00\x00", 5),  // stored lengths that disagree
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    std::string s = bad[i];
    EXPECT_THROW(continueDeflateStream(s), std::runtime_error);
    EXPECT_EQ(s, bad[i]);
  }
}

}  // namespace
