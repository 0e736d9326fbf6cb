// The engine's state and operations behind the C interface: start counting,
// settings collections, pages, and the steps from image file to PDF file.
// Every operation returns a RECERR and never throws.
#pragma once

#include <KernelApi.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_tables.h"
#include "page_image.h"
#include "pdfoutput/pdf_output.h"
#include "preprocess.h"
#include "recognizer.h"

namespace qv::kernel {

struct SettingsCollection {
  std::array<int, kSettingCount> values{};
  std::array<bool, kSettingCount> written{};  // set by the host, not the default
  std::vector<int> languages{LANG_ENG};
  bool singleLanguageDetection = false;
  std::string codePage = "UTF-8";
  bool preserveOriginal = false;
  int timeoutMs = 0;
  int outputFormat = -1;  // none selected

  SettingsCollection();
  int value(SettingId id) const { return values[static_cast<std::size_t>(id)]; }
  bool isWritten(SettingId id) const { return written[static_cast<std::size_t>(id)]; }
};

// The page image encoded for the PDF while the page's layout was analysed,
// with what it was made from: the image shown (the straightened display
// image or the original) and the PDF options.
struct EncodedPageImage {
  pdf::EncodedImage image;
  bool display = false;
  pdf::PdfOptions options;
};

struct Page {
  int sid = 0;      // the collection it was loaded with
  PixPtr original;  // null while packed
  // The original as the G4 data of its file, when it is a single strip of it.
  std::shared_ptr<const pdf::G4Image> g4;
  PackedImage packed;
  int xres = kDefaultResolution, yres = kDefaultResolution;
  bool prepared = false;
  PrepareOptions prepareOptions;
  PreparedImage prep;  // images released after recognition; the geometry stays
  PixPtr display;      // straightened page shown when the original is not preserved
  bool zonesLocated = false;
  PageLayout layout;  // found by zone location
  bool recognised = false;
  std::vector<Word> words;
  // Made by zone location, used (and released) by the next conversion when
  // it shows the same image with the same options; dropped whenever the
  // image it was made from changes.
  std::unique_ptr<EncodedPageImage> encodedImage;
  // The original's image for the PDF as begun while the page was prepared
  // (its samples measured, the first `bandsDone` lossless bands encoded),
  // with the options it was made for: zone location encodes the rest.
  struct BegunEncoding {
    std::unique_ptr<pdf::PageImageEncoder> encoder;
    pdf::PdfOptions options;
    std::size_t bandsDone = 0;
  };
  std::unique_ptr<BegunEncoding> begunEncoding;
};

class Engine {
 public:
  static Engine& instance();

  RECERR init(const char* company, const char* product);
  RECERR quit();
  int createCollection(int baseSid);
  RECERR deleteCollection(int sid);
  RECERR settingHandle(HSETTING parent, const char* name, HSETTING* handle, STSTYPES* type);
  RECERR setInt(int sid, HSETTING handle, int value);
  RECERR setSingleLanguageDetection(int sid, int enable);
  RECERR manageLanguages(int sid, int action, int language);
  RECERR setCodePage(int sid, const char* codePage);
  RECERR setPreserveOriginal(int sid, int preserve);
  RECERR setTimeOut(int sid, int milliseconds);
  RECERR loadImage(int sid, const char* path, HPAGE* page, int pageIndex);
  RECERR setResolution(HPAGE page, int xDpi, int yDpi);
  RECERR preprocess(int sid, HPAGE page);
  RECERR locateZones(int sid, HPAGE page);
  RECERR recognise(int sid, HPAGE page, const char* reserved);
  RECERR setOutputFormat(int sid, int format);
  RECERR convert(int sid, const HPAGE* pages, int count, const char* path);
  RECERR freePage(HPAGE page);

 private:
  RECERR withCollection(int sid, SettingsCollection& copy);
  // Compresses the originals of recognised pages of collection `sid` that
  // wait for their conversion.
  void packWaitingPages(int sid);
  RECERR withPage(int sid, HPAGE handle, SettingsCollection& settings, std::shared_ptr<Page>& page);

  std::mutex mutex_;
  int starts_ = 0;
  int nextSid_ = 1;
  std::map<int, SettingsCollection> collections_;
  std::map<HPAGE, std::shared_ptr<Page>> pages_;
};

// Tesseract language set ("eng+deu") for a collection's language list, with
// the languages whose data is missing left out; `candidates` receives each
// language on its own (for single-language detection).
// The page's original image, unpacked again if it was packed; null if that
// fails.
Pix* originalOf(Page& page);

// Test hook: page images written from the encoding made during zone
// location since the process started.
int pageImagesEncodedAhead();
// Test hook: lossless bands of page images encoded while their pages were
// prepared, since the process started.
int pageImageBandsEncodedBeside();

std::string tesseractLanguages(const std::vector<int>& languages,
                               std::vector<std::string>* candidates = nullptr);

}  // namespace qv::kernel
