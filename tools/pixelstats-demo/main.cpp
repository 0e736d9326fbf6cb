// Demonstration host for the pixel statistics helper: loads the built shared
// library at run time, as the host application does, counts the pixels of a
// bilevel (PBM) and a grey (PGM) page and inverts a buffer.
//   pixelstats-demo LIBRARY PAGE.pbm PAGE.pgm
#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using CountFunction = void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t, std::int32_t*, std::int32_t*);
using InvertFunction = void (*)(std::uint8_t*, std::int32_t);

struct LibraryCloser {
  // unique_ptr calls this only for a non-null handle, so a failed dlopen never reaches dlclose.
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

// A binary PBM (P4) or PGM (P5, maxval 255) image: header fields, then data.
struct Netpbm {
  int width = 0, height = 0;
  std::vector<std::uint8_t> data;
};

// Reads the whole file, then parses the header by position. A file that cannot be opened gives an
// empty text, which fails the magic comparison like any wrong format and returns nullopt.
std::optional<Netpbm> readNetpbm(const std::string& path, const char* magic) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.compare(0, 2, magic) != 0) return std::nullopt;
  std::size_t at = 2;
  const bool grey = magic[1] == '5';
  // The third field starts at 255 because P4 has no maxval; the shared check below then passes for
  // it.
  long fields[3] = {0, 0, 255};
  for (int f = 0; f < (grey ? 3 : 2); ++f) {
    while (at < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '#')) {
      // Leaves `at` on the newline, which the increment below steps over. A comment with no
      // newline gives npos and must return before that increment wraps it to 0.
      if (text[at] == '#') at = text.find('\n', at);  // comment to the end of the line
      if (at == std::string::npos) return std::nullopt;
      ++at;
    }
    std::size_t used = 0;
    try {
      // The slice keeps stol from copying the rest of the file. Text without a number, or a
      // position past the end, throws and ends in nullopt.
      fields[f] = std::stol(text.substr(at, 12), &used);
    } catch (...) {
      return std::nullopt;
    }
    at += used;
  }
  // Skips exactly one byte, since the first data byte may itself have the value of a whitespace
  // character.
  ++at;  // the single whitespace byte before the data
  Netpbm image{static_cast<int>(fields[0]), static_cast<int>(fields[1]), {}};
  if (image.width <= 0 || image.height <= 0 || image.width > 100000 || image.height > 100000 ||
      fields[2] != 255) {
    return std::nullopt;
  }
  // P4 rows fill whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes, against 10 in P5.
  const std::size_t rowBytes = grey ? image.width : (image.width + 7) / 8;
  const std::size_t size = rowBytes * static_cast<std::size_t>(image.height);
  // `at` can be one past the end when the file stops after the header, so it is tested first; the
  // unsigned subtraction would wrap otherwise.
  if (at > text.size() || text.size() - at < size) return std::nullopt;
  image.data.assign(text.begin() + static_cast<std::ptrdiff_t>(at),
                    text.begin() + static_cast<std::ptrdiff_t>(at + size));
  return image;
}

// Mirrors the bit order, moving bit i to bit 7 - i: 0xc0 becomes 0x03.
std::uint8_t reverseBits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

void printBytes(const char* label, const std::uint8_t* bytes, std::size_t n) {
  std::printf("  %s", label);
  for (std::size_t i = 0; i < n; ++i) std::printf(" %02x", bytes[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY PAGE.pbm PAGE.pgm\n", argv[0]);
    return 2;
  }
  // Must outlive every use of the two function pointers below, which are valid only while the
  // library stays loaded. RTLD_NOW makes unresolved symbols fail here and not at a later call.
  Library library(dlopen(argv[1], RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  const auto count =
      reinterpret_cast<CountFunction>(dlsym(library.get(), "FreeImage_countBlackAndWhitePixels"));
  const auto invert = reinterpret_cast<InvertFunction>(dlsym(library.get(), "XORBuf"));
  if (!count || !invert) {
    std::fprintf(stderr, "%s lacks the pixel helper's exports\n", argv[1]);
    return 1;
  }
  std::printf("library: %s\n", argv[1]);

  const auto bilevel = readNetpbm(argv[2], "P4");
  const auto grey = readNetpbm(argv[3], "P5");
  if (!bilevel || !grey) {
    // If both pages fail, the bilevel one is named.
    std::fprintf(stderr, "cannot read %s\n", bilevel ? argv[3] : argv[2]);
    return 1;
  }

  // 1-bit rows as a bitmap holds them: first pixel in the lowest bit, rows
  // padded to four bytes. PBM stores the first pixel in the highest bit.
  const int packed = (bilevel->width + 7) / 8;
  // Width 33 gives packed = 5 and pitch = 8; the loop fills 5 bytes of each row and the other 3
  // stay zero.
  const int pitch = (packed + 3) / 4 * 4;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(pitch) * bilevel->height, 0);
  for (int y = 0; y < bilevel->height; ++y) {
    for (int j = 0; j < packed; ++j) {
      rows[static_cast<std::size_t>(y) * pitch + j] =
          reverseBits(bilevel->data[static_cast<std::size_t>(y) * packed + j]);
    }
  }
  std::int32_t off = -1, on = -1;
  count(rows.data(), bilevel->width, bilevel->height, pitch, 1, 0, &off, &on);
  std::printf("%s: %d x %d, 1-bit, pitch %d: on (bit 1, black) %d, off (bit 0, white) %d\n",
              argv[2], bilevel->width, bilevel->height, pitch, on, off);

  const std::int32_t threshold = 127;
  // PGM rows have no padding, so the pitch equals the width and the data is passed without a copy.
  count(grey->data.data(), grey->width, grey->height, grey->width, 8, threshold, &off, &on);
  std::printf("%s: %d x %d, 8-bit, pitch %d, threshold %d: on (> %d) %d, off (<= %d) %d\n", argv[3],
              grey->width, grey->height, grey->width, threshold, threshold, on, threshold, off);

  std::uint8_t buffer[16];
  // Gives 00, 11, 22 up to ff (15 * 17 = 255), so each byte is recognisable in the printout.
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<std::uint8_t>(i * 17);
  std::printf("XORBuf(buffer, 13) on 16 bytes:\n");
  printBytes("before:", buffer, 16);
  // The length stops short of the buffer, so the last three bytes, dd ee ff, show whether the call
  // keeps to it.
  invert(buffer, 13);
  printBytes("after: ", buffer, 16);

  // The padding bytes are included. The size fits 32 bits: readNetpbm caps both sides at 100000,
  // so it is at most 12500 * 100000 = 1.25e9.
  invert(rows.data(), static_cast<std::int32_t>(rows.size()));
  count(rows.data(), bilevel->width, bilevel->height, pitch, 1, 0, &off, &on);
  std::printf("1-bit page after XORBuf over all its rows: on %d, off %d\n", on, off);
  return 0;
}
