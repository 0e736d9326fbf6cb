// Tesseract side of the engine. Models are expensive to load (hundreds of
// milliseconds), so initialised APIs are pooled per language set for the life
// of the process; a recognition borrows one and gives it back.
#include "recognizer.h"

#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/osdetect.h>
#include <tesseract/resultiterator.h>

#include <leptonica/allheaders.h>

#include <omp.h>
#include <algorithm>
#include <map>
#include <mutex>

namespace qv::kernel {
namespace {

#ifdef QV_TESSDATA_DIR
constexpr const char* kTessdataDir = QV_TESSDATA_DIR;
#else
constexpr const char* kTessdataDir = "/usr/share/tesseract-ocr/5/tessdata";
#endif

constexpr const char* kOsdKey = "osd";

// Tesseract parallelises inner loops with OpenMP; on a loaded machine the
// extra threads cost more than they gain, and the engine promises its caller
// that all work happens on the calling thread. Parallel regions are
// therefore made inactive (one thread) for the whole process.
void runSingleThreaded() {
  static std::once_flag once;
  std::call_once(once, [] { omp_set_max_active_levels(0); });
}

class Pool {
 public:
  std::unique_ptr<tesseract::TessBaseAPI> take(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      auto& idle = idle_[key];
      if (!idle.empty()) {
        auto api = std::move(idle.back());
        idle.pop_back();
        return api;
      }
    }
    return create(key);
  }
  void giveBack(const std::string& key, std::unique_ptr<tesseract::TessBaseAPI> api) {
    api->Clear();
    std::lock_guard lock(mutex_);
    idle_[key].push_back(std::move(api));
  }

 private:
  static std::unique_ptr<tesseract::TessBaseAPI> create(const std::string& key) {
    runSingleThreaded();
    // Initialisation writes some of Tesseract's process-wide parameters
    // (debug_file among them): one creation at a time.
    static std::mutex creating;
    std::lock_guard lock(creating);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    struct stat st {};
    const char* dir = ::stat(kTessdataDir, &st) == 0 ? kTessdataDir : nullptr;
    // Orientation detection uses the classic classifier; recognition the
    // LSTM models.
    const auto mode = key == kOsdKey ? tesseract::OEM_TESSERACT_ONLY : tesseract::OEM_LSTM_ONLY;
    if (api->Init(dir, key.c_str(), mode) != 0) return nullptr;
    // Inverted-text retries cost a second pass over every doubtful line;
    // scanned documents hardly ever hold white-on-black text.
    api->SetVariable("tessedit_do_invert", "0");
    api->SetVariable("debug_file", "/dev/null");
    // Table detection only labels regions; their text is read either way.
    api->SetVariable("textord_tabfind_find_tables", "0");
    return api;
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> idle_;
};

// Intentionally never destroyed: Tesseract's own globals may already be gone
// when static destructors run.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

bool languageDataInstalled(const std::string& dataName) {
  struct stat st {};
  const std::string path = std::string(kTessdataDir) + "/" + dataName + ".traineddata";
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Lease::Lease(std::string key, std::unique_ptr<tesseract::TessBaseAPI> api)
    : key_(std::move(key)), api_(std::move(api)) {}
Lease::Lease() = default;
Lease::Lease(Lease&&) noexcept = default;
Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (api_) pool().giveBack(key_, std::move(api_));
    key_ = std::move(other.key_);
    api_ = std::move(other.api_);
  }
  return *this;
}
Lease::~Lease() {
  if (api_) pool().giveBack(key_, std::move(api_));
}

Lease borrowRecognizer(const std::string& languages) {
  auto api = pool().take(languages);
  if (!api) return {};
  return Lease(languages, std::move(api));
}

int detectUprightTurns(Pix* binary, int resolution) {
  Lease lease = borrowRecognizer(kOsdKey);
  if (!lease) return 0;
  tesseract::TessBaseAPI* api = lease.get();
  // Orientation needs only the shapes of letters: half resolution is plenty
  // and halves the cost of finding them.
  Pix* half = pixScaleToGray2(binary);
  if (half == nullptr) return 0;
  api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
  api->SetImage(half);
  api->SetSourceResolution(resolution / 2);
  int degrees = 0;
  float orientConf = 0, scriptConf = 0;
  const char* script = nullptr;
  const bool found = api->DetectOrientationScript(&degrees, &orientConf, &script, &scriptConf);
  api->Clear();
  pixDestroy(&half);
  // Tesseract reports the clockwise rotation the page has undergone; turning
  // it back takes the remaining quarter turns clockwise.
  if (!found || orientConf < 1.0f) return 0;
  return ((360 - degrees) / 90) % 4;
}

RECERR locateZones(Lease& lease, Pix* image, int resolution) {
  tesseract::TessBaseAPI* api = lease.get();
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(image);
  api->SetSourceResolution(resolution);
  tesseract::PageIterator* it = api->AnalyseLayout();
  if (it == nullptr) return ZONE_LOCATE_ERR;
  delete it;
  return REC_OK;
}

RECERR recognise(Lease& lease, Pix* image, int resolution, bool layoutReady, int timeoutMs,
                 Recognition& out) {
  tesseract::TessBaseAPI* api = lease.get();
  if (!layoutReady && locateZones(lease, image, resolution) != REC_OK) return ZONE_LOCATE_ERR;
  tesseract::ETEXT_DESC monitor;
  if (timeoutMs > 0) monitor.set_deadline_msecs(timeoutMs);
  const int rc = api->Recognize(&monitor);
  if (timeoutMs > 0 && monitor.deadline_exceeded()) {
    api->Clear();
    return OCR_TIMEOUT_ERR;
  }
  if (rc != 0) {
    api->Clear();
    return OCR_ERR;
  }
  out.words.clear();
  out.languages = lease.key();
  double confSum = 0, weight = 0;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it) {
    const auto word = tesseract::RIL_WORD;
    const auto line = tesseract::RIL_TEXTLINE;
    int lx0 = 0, ly0 = 0, lx1 = 0, ly1 = 0;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    do {
      if (it->Empty(word)) continue;
      if (it->IsAtBeginningOf(line)) {
        it->BoundingBox(line, &lx0, &ly0, &lx1, &ly1);
        if (!it->Baseline(line, &bx0, &by0, &bx1, &by1)) {
          bx0 = lx0, bx1 = lx1, by0 = by1 = ly1;
        }
      }
      std::unique_ptr<char[]> text(it->GetUTF8Text(word));
      if (!text || text[0] == '\0') continue;
      Word w;
      w.text = text.get();
      it->BoundingBox(word, &w.x0, &w.y0, &w.x1, &w.y1);
      const double slope = bx1 != bx0 ? double(by1 - by0) / (bx1 - bx0) : 0.0;
      w.baseline = by0 + slope * (w.x0 - bx0);
      w.lineHeight = std::max(1, ly1 - ly0);
      w.lineEnd = it->IsAtFinalElement(line, word);
      const double len = static_cast<double>(w.text.size());
      confSum += it->Confidence(word) * len;
      weight += len;
      out.words.push_back(std::move(w));
    } while (it->Next(word));
  }
  out.confidence = weight > 0 ? confSum / weight : 0;
  api->Clear();
  return REC_OK;
}

}  // namespace qv::kernel
