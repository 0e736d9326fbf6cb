// Joining Deflate streams: zlib's inflate, stopping at every block boundary,
// finds where the stream's last block starts and where it ends.
#include "deflate_join.h"

#include <zlib.h>

#include <cstddef>
#include <stdexcept>

namespace qv::kernel::pdf {

void continueDeflateStream(std::string& stream) {
  const std::runtime_error broken("page image: not a complete Deflate stream");
  if (stream.empty()) throw broken;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("page image: zlib failed");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  auto* begin = reinterpret_cast<Bytef*>(stream.data());
  z.next_in = begin;
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char scratch[65536];
  std::size_t lastBlock = 0;  // bit offset of the last block's header
  int freeBits = -1;          // bits left in the byte where the last block ends
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    rc = inflate(&z, Z_BLOCK);
    if (rc != Z_OK && rc != Z_STREAM_END) throw broken;  // damaged, or cut short
    // At a block boundary data_type holds 128, 64 when the block just ended
    // was the final one, and the bits not yet used of the last byte read.
    if ((z.data_type & 128) == 0) continue;
    const int bits = z.data_type & 7;
    if ((z.data_type & 64) != 0) {
      freeBits = bits;
    } else {
      lastBlock = static_cast<std::size_t>(z.next_in - begin) * 8 - bits;
    }
  }
  if (freeBits < 0 || z.avail_in != 0) throw broken;  // bytes after the stream
  auto byte = [&](std::size_t i) -> unsigned char& {
    return reinterpret_cast<unsigned char&>(stream[i]);
  };
  byte(lastBlock / 8) &= static_cast<unsigned char>(~(1u << (lastBlock % 8)));
  // The stored block's three header bits, all zero, go where the last block
  // ended; in a byte of their own when fewer bits are left there.
  byte(stream.size() - 1) &= static_cast<unsigned char>(0xFFu >> freeBits);
  if (freeBits < 3) stream += '\0';
  stream.append("\x00\x00\xff\xff", 4);
}

}  // namespace qv::kernel::pdf
