// JBIG2 generic region encoder: the MQ arithmetic coder and the template 0
// context model with typical prediction (TPGDON). Decoders rebuild the same
// contexts, so the context numbering follows the standard's bit order exactly.
#include "jbig2_generic.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qv::kernel::pdf {
namespace {

struct QeEntry {
  std::uint16_t qe;
  std::uint8_t nmps;
  std::uint8_t nlps;
  std::uint8_t switchMps;
};

// Probability estimation table of the MQ coder.
constexpr std::array<QeEntry, 47> kQeTable{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// The MQ arithmetic encoder with one adaptive state per context.
class MqEncoder {
 public:
  explicit MqEncoder(std::size_t contexts) : index_(contexts, 0), mps_(contexts, 0) {
    // The byte before the first output byte; carries never reach it because
    // the code register starts below 0x8000.
    out_.push_back(0);
  }

  void encode(std::size_t cx, int bit) {
    const QeEntry& e = kQeTable[index_[cx]];
    const std::uint32_t qe = e.qe;
    a_ -= qe;
    if (bit == mps_[cx]) {
      if ((a_ & 0x8000) != 0) {
        c_ += qe;
        return;
      }
      if (a_ < qe) {
        a_ = qe;
      } else {
        c_ += qe;
      }
      index_[cx] = e.nmps;
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      if (e.switchMps != 0) mps_[cx] ^= 1;
      index_[cx] = e.nlps;
    }
    renormalise();
  }

  // Ends the code stream (with the 0xFF 0xAC marker) and returns its bytes.
  std::string finish() {
    const std::uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top) c_ -= 0x8000;
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    return std::string(out_.begin() + 1, out_.end());
  }

 private:
  void renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byteOut();
    } while ((a_ & 0x8000) == 0);
  }

  void byteOut() {
    std::uint8_t& b = out_.back();
    if (b == 0xFF) {
      stuffedByte();
      return;
    }
    if (c_ >= 0x8000000) {
      ++b;  // carry into the last byte written
      c_ &= 0x7FFFFFF;
      if (b == 0xFF) {
        stuffedByte();
        return;
      }
    }
    out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  }

  // After 0xFF only seven bits go out, so the next byte stays below 0x90.
  void stuffedByte() {
    out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  }

  std::uint32_t a_ = 0x8000;
  std::uint32_t c_ = 0;
  int ct_ = 12;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> index_;
  std::vector<std::uint8_t> mps_;
};

void putU32(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>(v >> 16));
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// Segment header: number, type, no referred-to segments, page 1, data length.
void putSegmentHeader(std::string& s, std::uint32_t number, std::uint8_t type,
                      std::uint32_t length) {
  putU32(s, number);
  s.push_back(static_cast<char>(type));  // one-byte page association
  s.push_back(0);                        // no referred-to segments
  s.push_back(1);                        // page 1
  putU32(s, length);
}

// Context of template 0 for typical prediction ("row equals the row above").
constexpr std::size_t kTypicalPredictionContext = 0x9B25;
constexpr int kPad = 4;  // margin of zero pixels around each unpacked row

// Arithmetic-coded generic region data of the whole bitmap.
std::string encodeGenericRegion(const BilevelBitmap& bitmap) {
  const int w = bitmap.width;
  const std::size_t rowLen = static_cast<std::size_t>(w) + 2 * kPad;
  // Rows y-2, y-1 and y unpacked to one byte per pixel, with zero margins:
  // pixels outside the image count as white.
  std::vector<std::uint8_t> rows(3 * rowLen, 0);
  std::uint8_t* above2 = rows.data() + kPad;
  std::uint8_t* above1 = above2 + rowLen;
  std::uint8_t* cur = above1 + rowLen;

  MqEncoder mq(1u << 16);
  int typical = 0;
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < w; ++x) cur[x] = bitmap.pixel(x, y) ? 1 : 0;
    const bool sameAsAbove = std::equal(cur, cur + w, above1);
    const int sameBit = sameAsAbove ? 1 : 0;
    mq.encode(kTypicalPredictionContext, sameBit ^ typical);
    typical = sameBit;
    if (!sameAsAbove) {
      for (int x = 0; x < w; ++x) {
        // Most significant bit first in raster order: the two rows above,
        // then the four pixels to the left. The adaptive pixels sit at their
        // nominal places (3,-1), (-3,-1), (2,-2), (-2,-2).
        const std::size_t cx =
            (std::size_t{above2[x - 2]} << 15) | (std::size_t{above2[x - 1]} << 14) |
            (std::size_t{above2[x]} << 13) | (std::size_t{above2[x + 1]} << 12) |
            (std::size_t{above2[x + 2]} << 11) | (std::size_t{above1[x - 3]} << 10) |
            (std::size_t{above1[x - 2]} << 9) | (std::size_t{above1[x - 1]} << 8) |
            (std::size_t{above1[x]} << 7) | (std::size_t{above1[x + 1]} << 6) |
            (std::size_t{above1[x + 2]} << 5) | (std::size_t{above1[x + 3]} << 4) |
            (std::size_t{cur[x - 4]} << 3) | (std::size_t{cur[x - 3]} << 2) |
            (std::size_t{cur[x - 2]} << 1) | std::size_t{cur[x - 1]};
        mq.encode(cx, cur[x]);
      }
    }
    std::uint8_t* oldest = above2;
    above2 = above1;
    above1 = cur;
    cur = oldest;
  }
  return mq.finish();
}

}  // namespace

std::string encodeJbig2Embedded(const BilevelBitmap& bitmap, std::uint32_t xres,
                                std::uint32_t yres) {
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.stride < (bitmap.width + 7) / 8 ||
      bitmap.bits.size() < static_cast<std::size_t>(bitmap.stride) * bitmap.height) {
    throw std::invalid_argument("JBIG2: bad bitmap geometry");
  }
  const auto w = static_cast<std::uint32_t>(bitmap.width);
  const auto h = static_cast<std::uint32_t>(bitmap.height);
  std::string out;

  // Page information: size, resolution, "eventually lossless", white
  // background, OR combination, not striped.
  putSegmentHeader(out, 0, 48, 19);
  putU32(out, w);
  putU32(out, h);
  putU32(out, xres);
  putU32(out, yres);
  out.push_back(0x01);
  out.push_back(0);
  out.push_back(0);

  // Immediate generic region covering the page.
  const std::string data = encodeGenericRegion(bitmap);
  std::string region;
  putU32(region, w);
  putU32(region, h);
  putU32(region, 0);       // x
  putU32(region, 0);       // y
  region.push_back(0);     // OR
  region.push_back(0x08);  // arithmetic coding, template 0, typical prediction on
  const char adaptive[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  region.append(adaptive, sizeof adaptive);
  region += data;
  putSegmentHeader(out, 1, 38, static_cast<std::uint32_t>(region.size()));
  out += region;
  return out;
}

}  // namespace qv::kernel::pdf
