// Engine state and the page pipeline. One mutex guards the tables of
// collections and pages; the heavy steps (decoding, preparing, recognising,
// writing) run outside it on the caller's thread, on a shared reference to
// the page, so that different pages can be worked on at the same time.
// Each page step marks its thread as working on a page (PageWork): when as
// many host threads do as the worker pool has workers, recognition reads
// pages whole instead of line by line.
#include "engine.h"

#include <leptonica/allheaders.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>

#include "pdf_document.h"
#include "worker_pool.h"

// The setting handles are the addresses of these entries.
struct RECSETTING_S {
  int id;
};

namespace qv::kernel {
namespace {

constexpr const char* kProductWord = "Vellumcore";

RECSETTING_S kSettingHandles[kSettingCount] = {
    {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10},
};
static_assert(kSettingCount == 11, "one handle per setting");

int settingIdOf(HSETTING handle) {
  for (int i = 0; i < kSettingCount; ++i) {
    if (handle == &kSettingHandles[i]) return i;
  }
  return -1;
}

bool knownCodePage(const char* name) {
  static constexpr const char* kCodePages[] = {"UTF-8",  "UTF8",       "Windows-1252",
                                               "CP1252", "ISO-8859-1", "Latin1"};
  for (const char* cp : kCodePages) {
    if (strcasecmp(cp, name) == 0) return true;
  }
  return false;
}

pdf::PdfOptions pdfOptionsOf(const SettingsCollection& s) {
  pdf::PdfOptions o;
  o.bwFormat = s.value(kPdfBwFormat);
  o.bwQuality = s.value(kPdfBwQuality);
  o.colorFormat = s.value(kPdfColorFormat);
  o.colorFormatChosen = s.isWritten(kPdfColorFormat);
  o.colorQuality = s.value(kPdfColorQuality);
  o.compressContent = s.value(kPdfCompressContent) != 0;
  o.compatibility = s.value(kPdfCompatibility);
  o.linearized = s.value(kPdfLinearized) != 0;
  return o;
}

Pix* recognitionImage(const Page& page) {
  return page.prep.grey ? page.prep.grey.get() : page.prep.binary.get();
}

// The page's geometry as recognition sees it: the resolution of the turned
// image swaps with an odd number of quarter turns; a page scaled for
// reading was prepared at one resolution both ways.
int recognitionResolution(const Page& page) {
  if (page.prep.scaledResolution != 0) return page.prep.scaledResolution;
  return page.prep.quarterTurns % 2 ? page.yres : page.xres;
}

// Whether the PDF page shows the straightened display image rather than
// the original.
bool showsDisplay(const Page& page, const SettingsCollection& settings) {
  return page.display && !settings.preserveOriginal;
}

std::atomic<int> encodedAheadUsed{0};
std::atomic<int> bandsEncodedBeside{0};

}  // namespace

int pageImagesEncodedAhead() { return encodedAheadUsed.load(); }
int pageImageBandsEncodedBeside() { return bandsEncodedBeside.load(); }

Pix* originalOf(Page& page) {
  if (!page.original && !page.packed.bytes.empty()) {
    page.original = unpackImage(page.packed);
    if (page.original) page.packed = PackedImage();
  }
  return page.original.get();
}

SettingsCollection::SettingsCollection() {
  for (int i = 0; i < kSettingCount; ++i) values[i] = settingTable()[i].defaultValue;
}

std::string tesseractLanguages(const std::vector<int>& languages,
                               std::vector<std::string>* candidates) {
  std::vector<std::string> names;
  auto add = [&](const LanguageDef& def) {
    if (languageDataInstalled(def.tessdata) &&
        std::find(names.begin(), names.end(), def.tessdata) == names.end()) {
      names.push_back(def.tessdata);
    }
  };
  for (int number : languages) {
    if (number == LANG_ALL || number == LANG_ALL_LATIN) {
      for (const LanguageDef& def : languageTable()) {
        if (number == LANG_ALL || def.latin) add(def);
      }
    } else if (const LanguageDef* def = findLanguage(number)) {
      add(*def);
    }
  }
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : "+") + n;
  if (candidates != nullptr) *candidates = names;
  return joined;
}

namespace {

// The languages a page's layout is analysed in: all of them, or the first
// candidate when the page is read in one language detected among them.
std::string layoutLanguages(const SettingsCollection& settings) {
  std::vector<std::string> candidates;
  std::string languages = tesseractLanguages(settings.languages, &candidates);
  if (settings.singleLanguageDetection && !candidates.empty()) return candidates.front();
  return languages;
}

}  // namespace

Engine& Engine::instance() {
  // Never destroyed: other threads may still be inside a call at exit.
  static Engine* engine = new Engine;
  return *engine;
}

RECERR Engine::init(const char* company, const char* product) {
  {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (starts_ == 1) {
      // Leptonica reports decoding problems on stderr; the engine reports
      // them through its result codes instead. Its images get memory that
      // is quicker to fill.
      setMsgSeverity(L_SEVERITY_NONE);
      usePopulatedPixMemory();
    }
  }
  if (company == nullptr || product == nullptr) return API_PARAM_ERR;
  if (std::strcmp(company, kProductWord) != 0 || std::strcmp(product, kProductWord) != 0) {
    return API_LICENSE_ERR;
  }
  return REC_OK;
}

RECERR Engine::quit() {
  std::map<int, SettingsCollection> collections;
  std::map<HPAGE, std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mutex_);
    if (starts_ == 0) return API_INIT_ERR;
    if (--starts_ == 0) {
      collections.swap(collections_);
      pages.swap(pages_);
    }
  }
  // Released outside the lock. The collections' files are finished first.
  for (const auto& collection : collections) finishPdfFiles(collection.first);
  return REC_OK;
}

int Engine::createCollection(int baseSid) {
  std::lock_guard lock(mutex_);
  if (starts_ == 0 || nextSid_ <= 0) return -1;
  SettingsCollection settings;
  if (baseSid != -1) {
    auto it = collections_.find(baseSid);
    if (it == collections_.end()) return -1;
    settings = it->second;
  }
  const int sid = nextSid_++;
  collections_.emplace(sid, std::move(settings));
  return sid;
}

RECERR Engine::deleteCollection(int sid) {
  {
    std::lock_guard lock(mutex_);
    if (starts_ == 0) return API_INIT_ERR;
    if (collections_.erase(sid) == 0) return API_HANDLE_ERR;
  }
  // The collection's writing is over (a session finished or aborted).
  finishPdfFiles(sid);
  return REC_OK;
}

RECERR Engine::settingHandle(HSETTING parent, const char* name, HSETTING* handle, STSTYPES* type) {
  if (name == nullptr || handle == nullptr) return API_PARAM_ERR;
  std::string full = name;
  if (parent != nullptr) {
    const int parentId = settingIdOf(parent);
    if (parentId < 0) return API_PARAM_ERR;
    full = std::string(settingTable()[parentId].name) + "." + name;
  }
  const int id = findSetting(full);
  if (id < 0) return STS_NAME_ERR;
  *handle = &kSettingHandles[id];
  if (type != nullptr) *type = STS_INT;
  return REC_OK;
}

RECERR Engine::setInt(int sid, HSETTING handle, int value) {
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  auto it = collections_.find(sid);
  if (it == collections_.end()) return API_HANDLE_ERR;
  const int id = settingIdOf(handle);
  if (id < 0) return API_PARAM_ERR;
  if (!settingValueAllowed(id, value)) return STS_VALUE_ERR;
  it->second.values[static_cast<std::size_t>(id)] = value;
  it->second.written[static_cast<std::size_t>(id)] = true;
  return REC_OK;
}

#define QV_COLLECTION_OR_RETURN(sid)                      \
  std::lock_guard lock(mutex_);                           \
  if (starts_ == 0) return API_INIT_ERR;                  \
  auto found = collections_.find(sid);                    \
  if (found == collections_.end()) return API_HANDLE_ERR; \
  SettingsCollection& collection = found->second

RECERR Engine::setSingleLanguageDetection(int sid, int enable) {
  QV_COLLECTION_OR_RETURN(sid);
  collection.singleLanguageDetection = enable != 0;
  return REC_OK;
}

RECERR Engine::manageLanguages(int sid, int action, int language) {
  QV_COLLECTION_OR_RETURN(sid);
  const bool special = language == LANG_ALL || language == LANG_ALL_LATIN || language == LANG_NO;
  const LanguageDef* def = findLanguage(language);
  if (!special && def == nullptr) return LANG_ERR;
  auto& list = collection.languages;
  switch (action) {
    case SET_LANG:
      list.assign(1, language);
      break;
    case ADD_LANG:
      if (std::find(list.begin(), list.end(), language) == list.end()) list.push_back(language);
      break;
    case REMOVE_LANG:
      list.erase(std::remove(list.begin(), list.end(), language), list.end());
      break;
    default:
      return API_PARAM_ERR;
  }
  if (action != REMOVE_LANG && def != nullptr && !languageDataInstalled(def->tessdata)) {
    return LANG_WARN;
  }
  return REC_OK;
}

RECERR Engine::setCodePage(int sid, const char* codePage) {
  if (codePage == nullptr) return API_PARAM_ERR;
  QV_COLLECTION_OR_RETURN(sid);
  if (!knownCodePage(codePage)) return CODEPAGE_ERR;
  collection.codePage = codePage;
  return REC_OK;
}

RECERR Engine::setPreserveOriginal(int sid, int preserve) {
  QV_COLLECTION_OR_RETURN(sid);
  collection.preserveOriginal = preserve != 0;
  return REC_OK;
}

RECERR Engine::setTimeOut(int sid, int milliseconds) {
  if (milliseconds < 0) return API_PARAM_ERR;
  QV_COLLECTION_OR_RETURN(sid);
  collection.timeoutMs = milliseconds;
  return REC_OK;
}

RECERR Engine::setOutputFormat(int sid, int format) {
  QV_COLLECTION_OR_RETURN(sid);
  if (format != DTXT_PDFIOT) return DTXT_FORMAT_ERR;
  collection.outputFormat = format;
  return REC_OK;
}

#undef QV_COLLECTION_OR_RETURN

RECERR Engine::withCollection(int sid, SettingsCollection& copy) {
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  auto it = collections_.find(sid);
  if (it == collections_.end()) return API_HANDLE_ERR;
  copy = it->second;
  return REC_OK;
}

RECERR Engine::withPage(int sid, HPAGE handle, SettingsCollection& settings,
                        std::shared_ptr<Page>& page) {
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  auto c = collections_.find(sid);
  auto p = pages_.find(handle);
  if (c == collections_.end() || p == pages_.end()) return API_HANDLE_ERR;
  settings = c->second;
  page = p->second;
  return REC_OK;
}

RECERR Engine::loadImage(int sid, const char* path, HPAGE* handle, int pageIndex) {
  if (handle == nullptr) return API_PARAM_ERR;
  const PageWork working;
  *handle = nullptr;
  SettingsCollection settings;
  if (RECERR rc = withCollection(sid, settings); rc != REC_OK) return rc;
  // Calls on one collection do not overlap, so the collection's other pages
  // are idle now: those waiting for conversion are packed before this one
  // is decoded.
  packWaitingPages(sid);
  // The first page of a process would otherwise wait for the models at
  // zone location.
  loadRecognisersAhead(layoutLanguages(settings));
  LoadedImage loaded;
  const RECERR rc = loadImageFile(path, pageIndex, loaded);
  if (rc != REC_OK && rc != IMG_DPI_WARN) return rc;
  auto page = std::make_shared<Page>();
  page->sid = sid;
  page->xres = pixGetXRes(loaded.pix.get());
  page->yres = pixGetYRes(loaded.pix.get());
  page->original = std::move(loaded.pix);
  page->g4 = std::move(loaded.g4);
  const HPAGE h = reinterpret_cast<HPAGE>(page.get());
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  pages_.emplace(h, std::move(page));
  *handle = h;
  return rc;
}

void Engine::packWaitingPages(int sid) {
  std::vector<std::shared_ptr<Page>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, page] : pages_) {
      // Bilevel pages are small already.
      if (page->sid == sid && page->recognised && page->original &&
          pixGetDepth(page->original.get()) > 1) {
        waiting.push_back(page);
      }
    }
  }
  for (const auto& page : waiting) {
    PackedImage packed;
    if (packImage(page->original.get(), packed)) {
      page->packed = std::move(packed);
      page->original.reset();
    }
  }
}

RECERR Engine::setResolution(HPAGE handle, int xDpi, int yDpi) {
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  auto it = pages_.find(handle);
  if (it == pages_.end()) return API_HANDLE_ERR;
  if (xDpi <= 0 || yDpi <= 0) return IMG_RESOLUTION_ERR;
  Page& page = *it->second;
  page.xres = xDpi;
  page.yres = yDpi;
  if (page.original) pixSetResolution(page.original.get(), xDpi, yDpi);
  page.packed.xres = xDpi;
  page.packed.yres = yDpi;
  page.encodedImage.reset();  // the encoding carries the resolution
  page.begunEncoding.reset();
  return REC_OK;
}

RECERR Engine::preprocess(int sid, HPAGE handle) {
  const PageWork working;
  SettingsCollection settings;
  std::shared_ptr<Page> page;
  if (RECERR rc = withPage(sid, handle, settings, page); rc != REC_OK) return rc;
  PrepareOptions options;
  options.orient = settings.value(kAutoRotate) != 0;
  options.deskew = settings.value(kDeskew) != 0;
  options.despeckle = settings.value(kDespeckle) != 0;
  options.keepGrey = settings.value(kPreferAccurate) != 0;
  PreparedImage prep;
  Pix* original = originalOf(*page);
  if (original == nullptr) return MEMORY_ERR;
  page->begunEncoding.reset();
  // Much of the preparation runs on this thread alone. When the PDF is to
  // show the original and its lossless bands are slow to compress (a noisy
  // page), a worker meanwhile encodes them: they only read the samples,
  // which the preparation does not change. The bands not begun by the end
  // are left to zone location. Bands that are quick to compress are all
  // left to it: encoding them here gains nothing and spreads their memory
  // over more of the workers' heaps.
  std::unique_ptr<Page::BegunEncoding> begun;
  WorkerPool& pool = WorkerPool::shared();
  if (settings.preserveOriginal && pixGetDepth(original) != 1 && pool.size() > 1) {
    try {
      begun = std::make_unique<Page::BegunEncoding>();
      begun->options = pdfOptionsOf(settings);
      begun->encoder = std::make_unique<pdf::PageImageEncoder>(original, begun->options, page->g4);
    } catch (const std::exception&) {
      begun.reset();  // zone location encodes the image and reports the failure
    }
  }
  RECERR rc = REC_OK;
  const auto prepare = [&] { rc = preparePage(original, options, prep); };
  if (begun && begun->encoder->pieces() > 1) {
    std::atomic<bool> quick{false};  // measured by the first band, on the worker
    begun->bandsDone = pool.runBeside(
        begun->encoder->pieces() - 1,
        [&](std::size_t band) {
          if (quick || !begun->encoder->slowBands()) {
            quick = true;
            return;
          }
          begun->encoder->encodePiece(band + 1);
        },
        pool.size() - 1, prepare);
    if (quick) begun->bandsDone = 0;
  } else {
    prepare();
  }
  if (rc != REC_OK) return rc;
  page->layout = PageLayout();
  page->zonesLocated = page->recognised = false;
  page->words.clear();
  page->prep = std::move(prep);
  page->prepared = true;
  page->prepareOptions = options;
  page->display.reset();
  page->encodedImage.reset();
  if (begun) {
    // Kept with no band done too: its image is measured, which zone
    // location would otherwise do again.
    bandsEncodedBeside += static_cast<int>(begun->bandsDone);
    page->begunEncoding = std::move(begun);
  }
  if (!settings.preserveOriginal) {
    page->display = straightenedCopy(original, page->prep);
    if (!page->display) return IMG_PREPROCESS_ERR;
  }
  return REC_OK;
}

RECERR Engine::locateZones(int sid, HPAGE handle) {
  const PageWork working;
  SettingsCollection settings;
  std::shared_ptr<Page> page;
  if (RECERR rc = withPage(sid, handle, settings, page); rc != REC_OK) return rc;
  if (!page->prepared) {
    // Not preprocessed: recognise the page as it is, only made bilevel.
    page->prepareOptions.orient = page->prepareOptions.deskew = false;
    page->prepareOptions.despeckle = page->prepareOptions.keepGrey = false;
    page->prepareOptions.keepCoarseGrey = false;
    page->prepared = true;
    page->prep.binary.reset();
  }
  if (!page->prep.binary) {
    // First zoning, or again after a recognition released the images.
    Pix* original = originalOf(*page);
    if (original == nullptr) return MEMORY_ERR;
    if (preparePage(original, page->prepareOptions, page->prep) != REC_OK) {
      return ZONE_LOCATE_ERR;
    }
  }
  const std::string languages = layoutLanguages(settings);
  page->layout = PageLayout();
  page->recognised = false;
  page->words.clear();
  page->encodedImage.reset();
  // The image the PDF page shows does not depend on the words: it is
  // encoded for the PDF on the other workers while the layout is analysed.
  // Not when it is the very image the layout reads (a bilevel display
  // image is the recognised one): Leptonica's reference counts are not
  // atomic, and the conversion encodes such a page itself.
  const bool display = showsDisplay(*page, settings);
  Pix* shown = display ? page->display.get() : page->original.get();
  std::unique_ptr<pdf::PageImageEncoder> encoder;
  std::size_t bandsDone = 0;  // encoded while the page was prepared
  std::unique_ptr<Page::BegunEncoding> begun = std::move(page->begunEncoding);
  SideWork encode;
  if (!languages.empty() && shown != nullptr && shown != recognitionImage(*page)) {
    try {
      if (begun && !display && begun->options == pdfOptionsOf(settings)) {
        encoder = std::move(begun->encoder);
        bandsDone = begun->bandsDone;
      } else {
        encoder = std::make_unique<pdf::PageImageEncoder>(shown, pdfOptionsOf(settings),
                                                          display ? nullptr : page->g4);
      }
      // Piece 0, then the bands not yet encoded.
      encode = {encoder->pieces() - bandsDone, [&](std::size_t piece) {
                  encoder->encodePiece(piece == 0 ? 0 : piece + bandsDone);
                }};
    } catch (const std::exception&) {
      // The conversion encodes the image itself and reports the failure.
    }
  }
  begun.reset();
  // The layout holds for every language the page is read in.
  if (!languages.empty() &&
      analyseLayout(languages, recognitionImage(*page), recognitionResolution(*page), page->layout,
                    encode, page->prep.linelessNoise) != REC_OK) {
    return ZONE_LOCATE_ERR;
  }
  if (encoder) {
    try {
      auto made = std::make_unique<EncodedPageImage>();
      made->display = display;
      made->options = pdfOptionsOf(settings);
      made->image = encoder->result();
      page->encodedImage = std::move(made);
    } catch (const std::exception&) {
      // As above.
    }
  }
  page->zonesLocated = true;
  return REC_OK;
}

RECERR Engine::recognise(int sid, HPAGE handle, const char* reserved) {
  if (reserved != nullptr) return API_PARAM_ERR;
  const PageWork working;
  SettingsCollection settings;
  std::shared_ptr<Page> page;
  if (RECERR rc = withPage(sid, handle, settings, page); rc != REC_OK) return rc;
  if (!page->zonesLocated) return OCR_NOZONE_ERR;
  std::vector<std::string> candidates;
  const std::string all = tesseractLanguages(settings.languages, &candidates);
  if (all.empty()) {
    page->recognised = true;
    page->words.clear();
    // Only "no language" selected: the page gets no text layer.
    const bool noLanguage = std::all_of(settings.languages.begin(), settings.languages.end(),
                                        [](int l) { return l == LANG_NO; });
    return noLanguage ? NO_TXT_WARN : OCR_ERR;
  }
  if (!settings.singleLanguageDetection || candidates.size() < 2) candidates.assign(1, all);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(settings.timeoutMs);
  Pix* image = recognitionImage(*page);
  const int resolution = recognitionResolution(*page);
  Recognition best;
  bool haveBest = false;
  for (const std::string& languages : candidates) {
    int remaining = 0;
    if (settings.timeoutMs > 0) {
      remaining = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (remaining <= 0) return OCR_TIMEOUT_ERR;
    }
    Recognition result;
    const RECERR rc =
        qv::kernel::recognise(languages, image, resolution, page->layout, remaining, result);
    if (rc != REC_OK) return rc;
    if (!haveBest || result.confidence > best.confidence) {
      best = std::move(result);
      haveBest = true;
    }
  }
  dropWordsInNoiseFields(page->prep, best.words);
  page->words = std::move(best.words);
  page->recognised = true;
  // A recogniser still holding the page's analysis (another language was
  // read last) goes back to the pool, and the thresholded page goes.
  page->layout.analysis.reset();
  page->layout.marks.reset();
  // Only the geometry of the prepared images is needed from here on; a page
  // waiting for its conversion keeps nothing but what the PDF shows.
  page->prep.binary.reset();
  page->prep.grey.reset();
  return page->words.empty() ? NO_TXT_WARN : REC_OK;
}

RECERR Engine::convert(int sid, const HPAGE* handles, int count, const char* path) {
  if (handles == nullptr || count <= 0 || path == nullptr || *path == '\0') return API_PARAM_ERR;
  const PageWork working;
  SettingsCollection settings;
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mutex_);
    if (starts_ == 0) return API_INIT_ERR;
    auto c = collections_.find(sid);
    if (c == collections_.end()) return API_HANDLE_ERR;
    settings = c->second;
    for (int i = 0; i < count; ++i) {
      auto p = pages_.find(handles[i]);
      if (p == pages_.end()) return API_HANDLE_ERR;
      pages.push_back(p->second);
    }
  }
  if (settings.outputFormat < 0) return DTXT_NOFORMAT_ERR;
  const pdf::PdfOptions options = pdfOptionsOf(settings);
  std::vector<PdfPageSource> sources;
  std::vector<PixPtr> unpacked;  // packed originals, for this write only
  for (const auto& page : pages) {
    PdfPageSource s;
    Pix* original = page->original.get();
    if (original == nullptr) {
      unpacked.push_back(unpackImage(page->packed));
      original = unpacked.back().get();
      if (original == nullptr) return MEMORY_ERR;
    }
    s.words = &page->words;
    const bool display = showsDisplay(*page, settings);
    if (const EncodedPageImage* early = page->encodedImage.get();
        early != nullptr && early->display == display && early->options == options) {
      s.encoded = &early->image;
    }
    if (display) {
      // The cleaned page, upright and straight: words sit where recognised.
      s.image = page->display.get();
      s.xres = recognitionResolution(*page);
      s.yres = page->prep.scaledResolution != 0   ? s.xres
               : page->prep.quarterTurns % 2 != 0 ? page->xres
                                                  : page->yres;
    } else {
      // The original page image, turned upright by the viewer through the
      // page's rotation and drawn straightened; words mapped onto it. The
      // text lines then run level, which text extraction relies on.
      s.image = original;
      s.g4 = page->g4;
      s.xres = page->xres;
      s.yres = page->yres;
      if (page->prepared) {
        const int w = pixGetWidth(original), h = pixGetHeight(original);
        s.rotate = 90 * page->prep.quarterTurns;
        s.straightenRadians = page->prep.skewRadians;
        if (const PreparedImage& prep = page->prep; prep.scaledResolution != 0) {
          // Words of the page as scaled for reading, onto the loaded pixels.
          s.wordsToImage = Affine::scale(static_cast<double>(w) / prep.scaledWidth,
                                         static_cast<double>(h) / prep.scaledHeight) *
                           turnedToOriginal(prep.quarterTurns, prep.scaledWidth, prep.scaledHeight);
        } else {
          s.wordsToImage = turnedToOriginal(page->prep.quarterTurns, w, h);
        }
      }
    }
    sources.push_back(s);
  }
  const RECERR rc = writeSearchablePdf(sources, options, path, sid);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (rc == REC_OK && sources[i].encoded != nullptr) ++encodedAheadUsed;
    // Written, or to be encoded again by a later conversion: the encoding
    // is not kept while the page waits to be freed.
    pages[i]->encodedImage.reset();
  }
  return rc;
}

RECERR Engine::freePage(HPAGE handle) {
  std::shared_ptr<Page> page;
  std::lock_guard lock(mutex_);
  if (starts_ == 0) return API_INIT_ERR;
  auto it = pages_.find(handle);
  if (it == pages_.end()) return API_HANDLE_ERR;
  page = std::move(it->second);
  pages_.erase(it);
  return REC_OK;
}

}  // namespace qv::kernel
