// Recognition with Tesseract: a process-wide pool of initialised
// tesseract::TessBaseAPI objects per language set (models load once per
// process), orientation detection, layout analysis and word recognition.
#pragma once

#include <KernelApi.h>

#include <memory>
#include <string>
#include <vector>

struct Pix;
namespace tesseract {
class TessBaseAPI;
}

namespace qv::kernel {

// One recognised word in the pixel coordinates of the recognised image.
struct Word {
  std::string text;  // UTF-8
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double baseline = 0;    // y of the line's baseline below the word's start
  double lineHeight = 0;  // height of the word's line
  bool lineEnd = false;   // last word of its line
};

struct Recognition {
  std::vector<Word> words;
  double confidence = 0;  // mean word confidence, weighted by length (0..100)
  std::string languages;  // the Tesseract language set used
};

// Tesseract data name ("eng", "deu") of each language number, and whether its
// data is installed.
bool languageDataInstalled(const std::string& dataName);

// A TessBaseAPI borrowed from the pool; goes back to it when released.
class Lease {
 public:
  Lease();
  Lease(std::string key, std::unique_ptr<tesseract::TessBaseAPI> api);
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) noexcept;
  ~Lease();
  tesseract::TessBaseAPI* get() const { return api_.get(); }
  const std::string& key() const { return key_; }
  explicit operator bool() const { return api_ != nullptr; }

 private:
  std::string key_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Borrows an API initialised for `languages` ("eng+deu"), loading the models
// on first use. Empty lease if the models cannot be loaded.
Lease borrowRecognizer(const std::string& languages);

// Quarter turns clockwise that bring the page upright (0..3), from Tesseract's
// orientation detection on a bilevel image; 0 when unsure.
int detectUprightTurns(Pix* binary, int resolution);

// Layout analysis of `image` on the lease (kept for the recognition that
// follows on the same lease). REC_OK or ZONE_LOCATE_ERR.
RECERR locateZones(Lease& lease, Pix* image, int resolution);

// Recognises `image`. `layoutReady`: locateZones already ran on this lease
// with this image; otherwise the layout is analysed first. `timeoutMs` 0 means
// no limit. REC_OK, ZONE_LOCATE_ERR, OCR_TIMEOUT_ERR or OCR_ERR.
RECERR recognise(Lease& lease, Pix* image, int resolution, bool layoutReady, int timeoutMs,
                 Recognition& out);

}  // namespace qv::kernel
