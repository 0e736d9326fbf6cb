/*
 * Builds page images by changing a scanned fixture step by step in memory, writes them to disk,
 * and reads results back by running command-line tools and parsing what they print. Image steps
 * hand a single owned page from one to the next and throw when Leptonica returns null, so a broken
 * page stops the test early. Noise comes from a seeded generator, so a variant has the same
 * flipped pixels on each run. Recognised text is scored against the fixture text by edit distance.
 */
#include "test_pages.h"

#include <sys/wait.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qv::kernel::test {

std::string fixturePath(const std::string& name) {
  return std::string(QV_KERNEL_FIXTURES) + "/" + name;
}

std::string fixtureText() {
  std::string text = readFile(fixturePath("text_page.txt"));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// mkdtemp replaces the X's in place, so the pattern is a writable array and not a pointer to a
// literal.
TempDir::TempDir() {
  char pattern[] = "/tmp/kernelapi-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Owns one Pix. In reset the new image has already been made from the old one when the old one is
// destroyed; on null it throws first, and the destructor still frees the old image.
struct PixHolder {
  Pix* pix = nullptr;
  explicit PixHolder(Pix* p) : pix(p) {
    if (pix == nullptr) throw std::runtime_error("leptonica operation failed");
  }
  ~PixHolder() { pixDestroy(&pix); }
  void reset(Pix* p) {
    if (p == nullptr) throw std::runtime_error("leptonica operation failed");
    pixDestroy(&pix);
    pix = p;
  }
};

}  // namespace

// The order matters: noise comes after turning, skewing and row halving, so that specks stay
// single pixels of the final raster, and before the depth change, because flipPixels works on 1
// bpp.
void writeVariant(const Variant& v, const std::string& path) {
  PixHolder page(pixRead(fixturePath("text_page.tif").c_str()));
  if (v.quarterTurns % 4 != 0) page.reset(pixRotateOrth(page.pix, v.quarterTurns % 4));
  if (v.skewDegrees != 0) {
    page.reset(pixRotate(page.pix, static_cast<float>(v.skewDegrees * M_PI / 180.0),
                         L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
  }
  if (v.fax) page.reset(pixScale(page.pix, 1.0f, 0.5f));
  if (v.noise > 0) flipPixels(page.pix, v.noise, 7);
  if (v.depth == 8) {
    // A 0 bit becomes 255 (paper) and a 1 bit becomes 0 (ink).
    page.reset(pixConvert1To8(nullptr, page.pix, 255, 0));
  } else if (v.depth == 32) {
    // Dark blue text on a cream page.
    PixHolder grey(pixConvert1To8(nullptr, page.pix, 255, 0));
    const int w = pixGetWidth(page.pix), h = pixGetHeight(page.pix);
    // This frees the 1 bpp page, so the size was read before and the pixels are taken from the
    // grey copy.
    page.reset(pixCreate(w, h, 32));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        l_uint32 g = 0;
        pixGetPixel(grey.pix, x, y, &g);
        l_uint32 rgb = 0;
        composeRGBPixel(g ? 250 : 20, g ? 245 : 30, g ? 225 : 120, &rgb);
        pixSetPixel(page.pix, x, y, rgb);
      }
    }
  }
  const int res = v.resolution ? 300 : 0;
  pixSetResolution(page.pix, res, v.fax ? res / 2 : res);
  int format = v.format;
  // G4 compression holds 1 bpp images only, so grey and colour pages default to PNG.
  if (format == 0) format = v.depth == 1 ? IFF_TIFF_G4 : IFF_PNG;
  if (pixWrite(path.c_str(), page.pix, format) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
  if (!v.resolution && (format == IFF_PNG || format == IFF_BMP)) {
    // Leptonica writes 300 dpi where none is set: take it out again.
    std::string bytes = readFile(path);
    if (format == IFF_PNG) {
      // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The match is at
      // the type, so the cut starts 4 bytes earlier and takes 21 bytes with the 9 of data.
      const auto chunk = bytes.find("pHYs");
      if (chunk != std::string::npos && chunk >= 4) bytes.erase(chunk - 4, 4 + 4 + 9 + 4);
    } else if (bytes.size() > 46) {
      // The BMP header has a fixed layout, so the two 4-byte fields are zeroed and not cut out.
      std::fill(bytes.begin() + 38, bytes.begin() + 46, '\0');  // pixels per metre
    }
    writeFile(path, bytes);
  }
}

// One draw is made per pixel in row order, whatever its value, so the flipped positions depend on
// the seed, share and page size, not on the content.
void flipPixels(Pix* page, double share, unsigned seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution flip(share);
  const int w = pixGetWidth(page), h = pixGetHeight(page);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!flip(random)) continue;
      l_uint32 bit = 0;
      pixGetPixel(page, x, y, &bit);
      pixSetPixel(page, x, y, bit ^ 1u);
    }
  }
}

// Reads to the end of the output before pclose waits for the command, which could otherwise block
// on a full pipe. The status is -1 when the command did not exit normally, for example when killed
// by a signal.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string pdfText(const std::string& pdf) { return run("pdftotext '" + pdf + "' - 2>/dev/null"); }

std::vector<PdfWord> pdfWords(const std::string& pdf) {
  // Lines of the form <word xMin="1" yMin="2" xMax="3" yMax="4">text</word>.
  const std::string xml = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  auto attribute = [](const std::string& tag, const char* name) {
    const auto at = tag.find(std::string(name) + "=\"");
    // The 2 skips the equals sign and opening quote; atof stops at the closing quote. A missing
    // attribute gives 0.
    return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + std::strlen(name) + 2);
  };
  std::vector<PdfWord> words;
  for (std::size_t at = xml.find("<word "); at != std::string::npos;
       at = xml.find("<word ", at + 1)) {
    const auto close = xml.find('>', at);
    const auto end = xml.find("</word>", at);
    if (close == std::string::npos || end == std::string::npos) break;
    const std::string tag = xml.substr(at, close - at);
    words.push_back({xml.substr(close + 1, end - close - 1), attribute(tag, "xMin"),
                     attribute(tag, "yMin"), attribute(tag, "xMax"), attribute(tag, "yMax")});
  }
  return words;
}

int pdfPageCount(const std::string& pdf) {
  int status = 0;
  const std::string out = run("qpdf --show-npages '" + pdf + "' 2>/dev/null", &status);
  return status == 0 ? std::atoi(out.c_str()) : -1;
}

// Edit distance over bytes, keeping two rows of the table. "abd" against "abc" is one substitution
// in three, 33.3; a long hypothesis can exceed 100. An empty reference divides by 1, so "ab"
// against it gives 200.
double characterErrorRate(const std::string& reference, const std::string& hypothesis) {
  auto normalise = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
      if (space) {
        // Leading white space is dropped because out is still empty: " a \n b" becomes "a b".
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string ref = normalise(reference), hyp = normalise(hypothesis);
  std::vector<std::size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      // In order: a reference byte left out, an extra hypothesis byte, and a match or
      // substitution.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] != hyp[j - 1])});
    }
    // After the swap the finished row is in prev, which is also where the result is read when the
    // reference is empty and the loop never runs.
    std::swap(prev, cur);
  }
  return 100.0 * static_cast<double>(prev[hyp.size()]) / std::max<std::size_t>(1, ref.size());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncating matters when writeVariant puts back a shortened PNG: no tail of the longer file may
// remain.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qv::kernel::test
