// Test pages for the engine tests: the committed text fixture and variants
// of it made with Leptonica (turned, skewed, noisy, grey, colour, other file
// formats), plus reading PDF files back with poppler's tools.
#pragma once

#include <string>
#include <vector>

struct Pix;

namespace qv::kernel::test {

std::string fixturePath(const std::string& name);
// The text of tests/fixtures/text_page.tif, lines joined by '\n'.
std::string fixtureText();

// A scratch folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Variant {
  int quarterTurns = 0;    // clockwise
  double skewDegrees = 0;  // clockwise
  double noise = 0;        // fraction of pixels flipped (1 bpp) after skewing
  int depth = 1;           // 1, 8 (grey) or 32 (colour, text on a tinted page)
  int format = 0;          // Leptonica IFF_* of the written file (0: TIFF G4 / PNG)
  bool resolution = true;  // write the resolution into the file
  bool fax = false;        // every other row only, at 300 x 150 dpi (a fax in standard mode)
};

// Writes a variant of the fixture to `path`.
void writeVariant(const Variant& variant, const std::string& path);

// Inverts each pixel of a 1 bpp page with probability `share`, the draws
// from a generator seeded with `seed` (the same pages every run).
void flipPixels(Pix* page, double share, unsigned seed);

// Text layer of a PDF file (pdftotext), and words with their boxes.
std::string pdfText(const std::string& pdf);
struct PdfWord {
  std::string text;
  double xMin, yMin, xMax, yMax;
};
std::vector<PdfWord> pdfWords(const std::string& pdf);
int pdfPageCount(const std::string& pdf);
// Output of a command (stdout), and its exit status.
std::string run(const std::string& command, int* status = nullptr);

// Character error rate in percent of `hypothesis` against `reference`, with
// runs of white space counted as one space.
double characterErrorRate(const std::string& reference, const std::string& hypothesis);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace qv::kernel::test
