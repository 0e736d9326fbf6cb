// Tesseract side of the engine. Models are expensive to load, so initialised
// APIs are pooled per language set for the life of the process; a task
// borrows one and gives it back. The first page of a language set has them
// loaded on the workers, all at once, while it is decoded and prepared.
// Every use of Tesseract is a task of the worker pool: N calling threads
// never run more recognisers than there are workers, and Tesseract's OpenMP
// loops run on the worker alone.
//
// A page is analysed once (in two parts at once, cut at a blank band across
// the page, where the page allows: see page_split.h); its text lines are
// then recognised one per task.
// Reading a page whole, Tesseract's recogniser reads each line from a
// rectangle of the page: the line's box stretched to the ascender and
// descender heights its layout analysis measured for the row. Each line is
// cut out along that same rectangle and read as one raw line, so the
// recogniser gets the same pixels and reads the same words; the word boxes
// are then fitted to the marks of the line that fall between the words, as
// Tesseract fits them on the page. Cutting out and setting up each line
// costs CPU time that reading the page whole does not: when the workers are
// busy with other host threads' pages anyway, a page is read whole, and so
// are pages read in several languages at once or holding turned text. Such
// a page keeps the recogniser that analysed it, and its recognition
// continues on that analysis (Tesseract recognises the blocks its layout
// analysis left instead of finding them again).
#include "recognizer.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/osdetect.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "missed_text.h"
#include "page_image.h"
#include "page_split.h"
#include "worker_pool.h"

namespace qv::kernel {
namespace {

#ifdef QV_TESSDATA_DIR
constexpr const char* kTessdataDir = QV_TESSDATA_DIR;
#else
constexpr const char* kTessdataDir = "/usr/share/tesseract-ocr/5/tessdata";
#endif

constexpr const char* kOsdKey = "osd";

// Margin (pixels) Tesseract's recogniser adds around the rectangle it reads
// for a line.
constexpr int kLinePadding = 4;

// Least confidence of a word read from marks the layout analysis left out
// (LinePart::missed): the cells of a table's left-out column read at 70 to
// 97 (a few on noisy pages at 46), the grain beside a line of a very noisy
// page mostly under 40.
constexpr float kMissedMinConfidence = 40;

class ApiPool {
 public:
  ApiPool() {
    instance_ = this;
    ::pthread_atfork(nullptr, nullptr, &ApiPool::afterForkInChild);
  }

  std::unique_ptr<tesseract::TessBaseAPI> take(const std::string& key) {
    {
      std::unique_lock lock(mutex_);
      Models& models = modelsLocked(key);
      // A recogniser being loaded ahead lands among the idle ones soon:
      // waiting for it costs no more than loading another.
      changed_.wait(lock, [&] { return !models.idle.empty() || models.loading == 0; });
      if (!models.idle.empty()) {
        auto api = std::move(models.idle.back());
        models.idle.pop_back();
        return api;
      }
      // A load asked for ahead and not begun yet is this one.
      if (models.ahead > 0) --models.ahead;
      ++models.made;
    }
    return loadCounted(key);
  }
  void giveBack(const std::string& key, std::unique_ptr<tesseract::TessBaseAPI> api) {
    api->Clear();
    {
      std::lock_guard lock(mutex_);
      modelsLocked(key).idle.push_back(std::move(api));
    }
    changed_.notify_all();
  }
  int made(const std::string& key) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(modelsLocked(key).made);
  }
  // Has idle workers load recognisers of `key` until `count` of them exist.
  void loadAhead(const std::string& key, unsigned count) {
    std::lock_guard lock(mutex_);
    Models& models = modelsLocked(key);
    while (models.made + models.ahead < count) {
      if (!WorkerPool::shared().post([this, key] { loadOneAhead(key); })) return;
      ++models.ahead;
    }
  }

 private:
  struct Models {
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle;
    unsigned made = 0;     // loaded or being loaded, idle or lent
    unsigned ahead = 0;    // asked for ahead, not begun
    unsigned loading = 0;  // asked for ahead, being loaded
  };

  Models& modelsLocked(const std::string& key) { return models_[key]; }

  // A forked child has only the thread that forked. Nothing is locked before
  // the fork (a parent's worker may be inside the allocator, which a fork
  // under a sanitizer holds): the child instead gives the pool a lock and a
  // condition variable no thread holds or waits on. Recognisers lent to the
  // parent's other threads never come back and loads its workers were to do
  // never land, so the counts are those of the idle ones. Where a parent's
  // thread held the lock at the fork, the tables may be half-changed: the
  // child leaves them (kept reachable, never used) and starts empty. Nothing
  // here allocates.
  static void afterForkInChild() {
    ApiPool& pool = *instance_;
    const bool consistent = pool.mutex_.try_lock();
    new (&pool.mutex_) std::mutex;
    new (&pool.changed_) std::condition_variable;
    if (!consistent) {
      if (pool.leftByFork_.empty()) {
        pool.leftByFork_.swap(pool.models_);
      } else {
        new (&pool.models_) std::map<std::string, Models>;
      }
    }
    for (auto& [name, models] : pool.models_) {
      models.made = static_cast<unsigned>(models.idle.size());
      models.ahead = models.loading = 0;
    }
  }

  void loadOneAhead(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      Models& models = modelsLocked(key);
      if (models.ahead == 0) return;  // a caller loaded it itself meanwhile
      --models.ahead;
      ++models.loading;
      ++models.made;
    }
    std::unique_ptr<tesseract::TessBaseAPI> api;
    try {
      api = loadCounted(key);
    } catch (...) {
      // Failed like a load that gives nothing: a caller waiting for it
      // loads its own.
    }
    {
      std::lock_guard lock(mutex_);
      Models& models = modelsLocked(key);
      --models.loading;
      if (api) models.idle.push_back(std::move(api));
    }
    changed_.notify_all();
  }

  // Loads a recogniser already counted as made; one that fails to load is
  // taken off the count again, and what the load threw is thrown on.
  std::unique_ptr<tesseract::TessBaseAPI> loadCounted(const std::string& key) {
    const auto uncount = [&] {
      std::lock_guard lock(mutex_);
      --modelsLocked(key).made;
    };
    std::unique_ptr<tesseract::TessBaseAPI> api;
    try {
      api = create(key);
    } catch (...) {
      uncount();
      throw;
    }
    if (!api) uncount();
    return api;
  }

  // Process-wide parameters are written once, before any recogniser loads
  // its models: recognisers load at the same time on several workers, and
  // others may be reading by then.
  static void setProcessWideParameters() {
    static std::once_flag once;
    std::call_once(once, [] {
      tesseract::TessBaseAPI api;  // holds no models; the parameters are global
      api.SetVariable("debug_file", "/dev/null");
      // The fixed-pitch test measures character spacing on every row of the
      // page for a chopper the LSTM recogniser does not use: a tenth of the
      // layout time, and the words come out the same without it.
      api.SetVariable("textord_disable_pitch_test", "1");
      // Table detection stays on, as Tesseract has it: without it, the
      // layout of a ruled table left out a whole column (the quantities).
    });
  }

  static std::unique_ptr<tesseract::TessBaseAPI> create(const std::string& key) {
    setProcessWideParameters();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    struct stat st {};
    const char* dir = ::stat(kTessdataDir, &st) == 0 ? kTessdataDir : nullptr;
    // Orientation detection uses the classic classifier; recognition the
    // LSTM models.
    const auto mode = key == kOsdKey ? tesseract::OEM_TESSERACT_ONLY : tesseract::OEM_LSTM_ONLY;
    if (api->Init(dir, key.c_str(), mode) != 0) return nullptr;
    // No retry of doubtful lines inverted: lines read one by one are
    // inverted where they are mostly ink (mostlyInk), and only a page read
    // whole retries its lines (InvertedRetries).
    api->SetVariable("tessedit_do_invert", "0");
    return api;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Models> models_;
  std::map<std::string, Models> leftByFork_;
  static inline ApiPool* instance_ = nullptr;
};

// Intentionally never destroyed: Tesseract's own globals may already be gone
// when static destructors run.
ApiPool& apiPool() {
  static ApiPool* p = new ApiPool;
  return *p;
}

// A TessBaseAPI borrowed from the pool; goes back to it when released.
class Lease {
 public:
  explicit Lease(std::string key) : key_(std::move(key)), api_(apiPool().take(key_)) {}
  Lease(Lease&&) = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (api_) apiPool().giveBack(key_, std::move(api_));
  }
  const std::string& key() const { return key_; }
  tesseract::TessBaseAPI* get() const { return api_.get(); }
  tesseract::TessBaseAPI* operator->() const { return api_.get(); }
  explicit operator bool() const { return api_ != nullptr; }

 private:
  std::string key_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

void raiseTo(std::atomic<int>& most, int now) {
  int seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

// Counts the recognisers at work, for the test hook.
std::atomic<int> atWork{0};
std::atomic<int> mostAtWork{0};

class AtWork {
 public:
  AtWork() { raiseTo(mostAtWork, ++atWork); }
  ~AtWork() { --atWork; }
  AtWork(const AtWork&) = delete;
  AtWork& operator=(const AtWork&) = delete;
};

// Host threads working on pages (PageWork), and each thread's nesting.
std::atomic<int> hostsAtWork{0};
thread_local int pageWorkDepth = 0;

// Analyses held with their pages, at most kHeldPerWorker per worker: a host
// that analyses many pages before recognising them does not keep a
// recogniser (and its copy of the models) for every page.
constexpr int kHeldPerWorker = 2;
std::atomic<int> held{0};

// Test hook counts (PageReadings).
std::atomic<int> readInLines{0}, readContinuing{0}, readAnalysingAgain{0}, mostHeld{0};
std::atomic<int> analysedInParts{0};

// The workers' Tesseract buffers lie in the workers' own malloc arenas: what
// a page freed there goes back to the system, instead of each arena keeping
// its own high-water mark through a long session. Not while pages are read
// whole: the other host threads' pages take the memory again at once.
void giveBackFreedMemory();

bool severalLanguages(const std::string& languages) {
  return languages.find('+') != std::string::npos;
}

using Clock = std::chrono::steady_clock;

// Deadline and cancellation shared by the tasks of one recognition.
struct Deadline {
  explicit Deadline(int timeoutMs)
      : limited(timeoutMs > 0), end(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Milliseconds left (at least 1) for a Tesseract monitor; 0 without limit;
  // -1 when the time is up or another task already gave up.
  int remainingMs() const {
    if (passed.load()) return -1;
    if (!limited) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : -1;
  }
  static bool cancelled(void* self, int) { return static_cast<Deadline*>(self)->passed.load(); }

  bool limited;
  Clock::time_point end;
  std::atomic<bool> passed{false};
};

// Runs Recognize on `api` within the deadline. REC_OK, OCR_TIMEOUT_ERR or
// OCR_ERR.
RECERR recogniseWithin(tesseract::TessBaseAPI* api, Deadline& deadline) {
  const int remaining = deadline.remainingMs();
  if (remaining < 0) {
    deadline.passed = true;
    return OCR_TIMEOUT_ERR;
  }
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &Deadline::cancelled;
  monitor.cancel_this = &deadline;
  if (remaining > 0) monitor.set_deadline_msecs(remaining);
  const int rc = api->Recognize(&monitor);
  if (deadline.passed.load() || (remaining > 0 && monitor.deadline_exceeded())) {
    deadline.passed = true;
    return OCR_TIMEOUT_ERR;
  }
  return rc == 0 ? REC_OK : OCR_ERR;
}

// While it lives, `api` retries its doubtful lines inverted, as Tesseract
// does by default: for a page it recognises whole, where light print on a
// dark band is not turned before it is read (the lines of a page read one
// by one are: mostlyInk). On the noisiest pages (a quarter of the pixels
// flipped and more) the retries cost up to a few percent.
class InvertedRetries {
 public:
  explicit InvertedRetries(tesseract::TessBaseAPI* api) : api_(api) {
    api_->SetVariable("tessedit_do_invert", "1");
  }
  ~InvertedRetries() { api_->SetVariable("tessedit_do_invert", "0"); }
  InvertedRetries(const InvertedRetries&) = delete;
  InvertedRetries& operator=(const InvertedRetries&) = delete;

 private:
  tesseract::TessBaseAPI* api_;
};

struct Reading {
  std::vector<Word> words;
  double confidenceSum = 0, weight = 0;
};

// The slope of `line`'s baseline (rows per column).
double baselineSlope(const TextLine& line) {
  return line.bx1 != line.bx0 ? double(line.by1 - line.by0) / (line.bx1 - line.bx0) : 0;
}

// The y of `line`'s baseline at column x.
double baselineAt(const TextLine& line, int x) {
  return line.by0 + baselineSlope(line) * (x - line.bx0);
}

// The rectangle the recogniser reads for `line` on a page of width x height
// pixels, from its row's heights (the row's line height from descender to
// ascender, and the descender depth below the baseline, negative). Tesseract
// works upwards from the page's bottom edge and cuts the heights to whole
// pixels there.
void setReadRectangle(TextLine& line, float rowHeight, float descenders, int width, int height) {
  const double baseline = height - baselineAt(line, (line.x0 + line.x1) / 2);
  int bottom = height - line.y1, top = height - line.y0;
  if (rowHeight > 0) {
    bottom = std::min(bottom, static_cast<int>(baseline + descenders));
    top = std::max(top, static_cast<int>(baseline + descenders + rowHeight));
  }
  line.rx0 = std::max(0, line.x0 - kLinePadding);
  line.rx1 = std::min(width, line.x1 + kLinePadding);
  line.ry0 = std::max(0, height - top - kLinePadding);
  line.ry1 = std::min(height, height - bottom + kLinePadding);
}

// The rectangle of `line` cut out of `image`; null if it cannot be made.
PixPtr cutOutLine(Pix* image, const TextLine& line) {
  if (line.rx1 <= line.rx0 || line.ry1 <= line.ry0) return nullptr;
  Box* box = boxCreate(line.rx0, line.ry0, line.rx1 - line.rx0, line.ry1 - line.ry0);
  if (box == nullptr) return nullptr;
  PixPtr cut(pixClipRectangle(image, box, nullptr));
  boxDestroy(&box);
  return cut;
}

// Whether most of `cut` (1 bpp, or 8 bpp grey: darker than half-way) is
// ink: the cut-out of a line of light print on a dark band (the heading of
// a form, a banner), which the recogniser reads only once it is turned to
// dark print on light paper. A line of dark print is mostly paper, even
// under heavy noise.
bool mostlyInk(Pix* cut) {
  if (cut == nullptr || pixGetColormap(cut) != nullptr) return false;
  const l_int64 pixels = static_cast<l_int64>(pixGetWidth(cut)) * pixGetHeight(cut);
  l_int32 ink = 0;
  if (pixGetDepth(cut) == 1) {
    if (pixCountPixels(cut, &ink, nullptr) != 0) return false;
  } else if (pixGetDepth(cut) == 8) {
    const PixPtr dark(pixThresholdToBinary(cut, 128));
    if (!dark || pixCountPixels(dark.get(), &ink, nullptr) != 0) return false;
  } else {
    return false;
  }
  return 2 * static_cast<l_int64>(ink) > pixels;
}

// The parts `line` is read in (TextLine::parts), from the layout iterator
// `at`, which is at the line's first word: its words in runs, a new run
// wherever a word starts more than twice the row's height beyond the run
// before it, the gap at which Tesseract's own reading of a page recognises
// the words apart. Read in one, a table row lost the spaces within its
// cells, and the blank columns between them read as dashes and tildes.
// A run less than a quarter of the row's height high (a speck or a mark
// far beside the text) is not read apart but with the run before it (the
// first with the one after it): read alone, it came out as a comma or a
// period. `top`: the row of the analysed part in the page of pageHeight rows.
std::vector<LinePart> lineParts(const tesseract::PageIterator& at, const TextLine& line,
                                float rowHeight, float descenders, int width, int pageHeight,
                                int top) {
  std::vector<LinePart> parts;
  if (rowHeight <= 0) return parts;
  const auto word = tesseract::RIL_WORD;
  tesseract::PageIterator it(at);
  std::vector<TextLine> runs;
  const auto widen = [](TextLine& run, const TextLine& box) {
    run.x0 = std::min(run.x0, box.x0), run.y0 = std::min(run.y0, box.y0);
    run.x1 = std::max(run.x1, box.x1), run.y1 = std::max(run.y1, box.y1);
  };
  do {
    TextLine box;
    if (!it.BoundingBox(word, &box.x0, &box.y0, &box.x1, &box.y1)) continue;
    box.y0 += top, box.y1 += top;
    if (runs.empty() || box.x0 > runs.back().x1 + 2 * rowHeight) {
      runs.push_back(box);
    } else {
      widen(runs.back(), box);
    }
  } while (it.Next(word) && !it.IsAtBeginningOf(tesseract::RIL_TEXTLINE));
  for (std::size_t r = 0; r < runs.size() && runs.size() > 1;) {
    if (4 * (runs[r].y1 - runs[r].y0) >= rowHeight) {
      ++r;
      continue;
    }
    widen(runs[r > 0 ? r - 1 : 1], runs[r]);
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(r));
  }
  if (runs.size() < 2) return parts;
  for (TextLine& run : runs) {
    run.bx0 = line.bx0, run.by0 = line.by0, run.bx1 = line.bx1, run.by1 = line.by1;
    setReadRectangle(run, rowHeight, descenders, width, pageHeight);
    parts.push_back({run.x0, run.x1, run.rx0, run.ry0, run.rx1, run.ry1});
  }
  return parts;
}

// Lines less than half as high as the median line (a row of specks beside
// a line of print in grain) are read in one, whatever their gaps: read
// apart, each speck came out as a mark ("¢", ":"), where the line read in
// one gives nothing.
void readLowLinesInOne(std::vector<TextLine>& lines) {
  std::vector<int> heights;
  for (const TextLine& line : lines) heights.push_back(line.y1 - line.y0);
  if (heights.empty()) return;
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  for (TextLine& line : lines) {
    if (2 * (line.y1 - line.y0) < *middle) line.parts.clear();
  }
}

// Baseline and line height of `w` from the line it lies on.
void placeOnLine(const TextLine& line, Word& w) {
  w.baseline = baselineAt(line, w.x0);
  w.lineHeight = std::max(1, line.y1 - line.y0);
}

// Appends the word `it` is at to `out` (text and box in the recognised
// image's pixels), its confidence weighted by its length; false for a word
// without text, of white space only (what a page read whole gives for
// the rules of a ruled table), or with a confidence under `minConfidence`.
bool takeWord(tesseract::ResultIterator& it, Reading& out, float minConfidence = 0) {
  const auto word = tesseract::RIL_WORD;
  if (it.Empty(word)) return false;
  std::unique_ptr<char[]> text(it.GetUTF8Text(word));
  if (!text || std::string_view(text.get()).find_first_not_of(" \t\n") == std::string_view::npos) {
    return false;
  }
  if (it.Confidence(word) < minConfidence) return false;
  Word w;
  w.text = text.get();
  it.BoundingBox(word, &w.x0, &w.y0, &w.x1, &w.y1);
  const double len = static_cast<double>(w.text.size());
  out.confidenceSum += it.Confidence(word) * len;
  out.weight += len;
  out.words.push_back(std::move(w));
  return true;
}

// Whether the block `it` is at holds upright lines that run left to right
// and follow each other downwards: lines that can be cut out as level
// lines. Not so for turned text, vertical text, or lines that run top to
// bottom (a sideways page that was not turned upright).
bool levelBlock(const tesseract::PageIterator& it) {
  tesseract::Orientation orientation{};
  tesseract::WritingDirection direction{};
  tesseract::TextlineOrder order{};
  float deskew = 0;
  it.Orientation(&orientation, &direction, &order, &deskew);
  return orientation == tesseract::ORIENTATION_PAGE_UP &&
         it.BlockType() != tesseract::PT_VERTICAL_TEXT &&
         direction != tesseract::WRITING_DIRECTION_TOP_TO_BOTTOM &&
         order == tesseract::TEXTLINE_ORDER_TOP_TO_BOTTOM;
}

// The text lines of a page read whole, as layout analysis gives them
// (TextLine), each with the index of its first word among the page's.
struct ReadLines {
  std::vector<TextLine> lines;
  std::vector<std::size_t> firstWords;
  bool level = true;  // every block upright and horizontal
};

// The words of the last recognition of a whole page of width x height
// pixels on `api`, and its lines when `lines` is given.
void collectWords(tesseract::TessBaseAPI* api, Reading& out, int width = 0, int height = 0,
                  ReadLines* lines = nullptr) {
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (!it) return;
  const auto word = tesseract::RIL_WORD;
  const auto level = tesseract::RIL_TEXTLINE;
  TextLine box;
  do {
    if (lines != nullptr && it->IsAtBeginningOf(tesseract::RIL_BLOCK) && !levelBlock(*it)) {
      lines->level = false;
    }
    if (!it->Empty(word) && it->IsAtBeginningOf(level)) {
      it->BoundingBox(level, &box.x0, &box.y0, &box.x1, &box.y1);
      if (!it->Baseline(level, &box.bx0, &box.by0, &box.bx1, &box.by1)) {
        box.bx0 = box.x0, box.bx1 = box.x1, box.by0 = box.by1 = box.y1;
      }
      if (lines != nullptr && !tesseract::PTIsLineType(it->BlockType())) {
        float rowHeight = 0, descenders = 0, ascenders = 0;
        it->RowAttributes(&rowHeight, &descenders, &ascenders);
        setReadRectangle(box, rowHeight, descenders, width, height);
        lines->lines.push_back(box);
        lines->firstWords.push_back(out.words.size());
      }
    }
    if (!takeWord(*it, out)) continue;
    Word& w = out.words.back();
    placeOnLine(box, w);
    w.lineEnd = it->IsAtFinalElement(level, word);
  } while (it->Next(word));
}

// Word boxes of a line read raw follow the recogniser's character
// positions, which can be off by a letter. Each mark lying wholly within
// the line's box goes to the word its middle falls in, the words split at
// the widest gap free of marks between the middles of neighbouring words
// (the space between them; halfway between their boxes where no column is
// free), and a word's box becomes that of its marks: the boxes Tesseract
// gives the words of a page it reads whole.
void fitWordBoxes(Pix* binary, const TextLine& line, std::vector<Word>& words) {
  if (binary == nullptr || words.empty() || line.x1 <= line.x0) return;
  Boxa* found = pixConnCompBB(binary, 8);
  if (found == nullptr) return;
  struct Extent {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
  };
  std::vector<Extent> marks;
  std::vector<char> inked(static_cast<std::size_t>(line.x1 - line.x0), 0);
  const int count = boxaGetCount(found);
  for (int b = 0; b < count; ++b) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(found, b, &x, &y, &w, &h) != 0) continue;
    x += line.rx0, y += line.ry0;
    if (x < line.x0 || y < line.y0 || x + w > line.x1 || y + h > line.y1) continue;
    marks.push_back({x, y, x + w, y + h});
    std::fill(inked.begin() + (x - line.x0), inked.begin() + (x + w - line.x0), 1);
  }
  boxaDestroy(&found);

  std::vector<std::size_t> byX(words.size());
  for (std::size_t i = 0; i < byX.size(); ++i) byX[i] = i;
  std::stable_sort(byX.begin(), byX.end(),
                   [&](std::size_t a, std::size_t b) { return words[a].x0 < words[b].x0; });
  // splits[k]: first column of the word after byX[k].
  std::vector<int> splits(byX.size() - 1);
  for (std::size_t k = 0; k + 1 < byX.size(); ++k) {
    const Word &left = words[byX[k]], &right = words[byX[k + 1]];
    splits[k] = (left.x1 + right.x0 + 1) / 2;
    // The recogniser's box of a word can reach over the next word (the
    // first cell of a table row: "Archive" across "box grey"); its middle
    // is then taken up to where the next word begins.
    const int leftEnd = std::clamp(right.x0, left.x0, left.x1);
    const int from = std::max(line.x0, (left.x0 + leftEnd) / 2);
    const int to = std::min(line.x1, (right.x0 + right.x1) / 2);
    int widest = 0;
    for (int x = from; x < to;) {
      if (inked[x - line.x0]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < to && !inked[x - line.x0]) ++x;
      if (x - start > widest) widest = x - start, splits[k] = (start + x) / 2;
    }
    if (k > 0) splits[k] = std::max(splits[k], splits[k - 1]);
  }
  std::vector<Extent> fitted(words.size());
  for (const Extent& m : marks) {
    const int middle = (m.x0 + m.x1) / 2;
    const std::size_t k = std::upper_bound(splits.begin(), splits.end(), middle) - splits.begin();
    Extent& e = fitted[byX[k]];
    e.x0 = std::min(e.x0, m.x0), e.y0 = std::min(e.y0, m.y0);
    e.x1 = std::max(e.x1, m.x1), e.y1 = std::max(e.y1, m.y1);
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Extent& e = fitted[i];
    Word& w = words[i];
    if (e.x1 > e.x0) {
      w.x0 = e.x0, w.y0 = e.y0, w.x1 = e.x1, w.y1 = e.y1;
    } else {
      w.y0 = line.y0, w.y1 = line.y1;
    }
  }
}

// The words of the last recognition on `api` of `line` cut out of its page
// (the rectangle line.rx0.., read raw), in the page's pixels. The word boxes
// are fitted to the marks of `marks` (the page as the layout analysis
// thresholded it), or without it to those of the cut-out; inverted where
// the line was read `inverted` (light print on a dark band, whose marks are
// the holes of the band).
void collectLineWords(tesseract::TessBaseAPI* api, const TextLine& line, Pix* marks,
                      float minConfidence, bool inverted, Reading& out) {
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (!it) return;
  Reading read;
  do {
    if (!takeWord(*it, read, minConfidence)) continue;
    Word& w = read.words.back();
    w.x0 += line.rx0, w.x1 += line.rx0, w.y0 += line.ry0, w.y1 += line.ry0;
  } while (it->Next(tesseract::RIL_WORD));
  it.reset();
  PixPtr binary = marks != nullptr ? cutOutLine(marks, line) : PixPtr(api->GetThresholdedImage());
  if (binary && inverted && marks != nullptr) pixInvert(binary.get(), binary.get());
  fitWordBoxes(binary.get(), line, read.words);
  for (Word& w : read.words) {
    placeOnLine(line, w);
    out.words.push_back(std::move(w));
  }
  if (!read.words.empty()) out.words.back().lineEnd = true;
  out.confidenceSum += read.confidenceSum;
  out.weight += read.weight;
}

// Reads `line` of `image` raw on `api` into `out` (collectLineWords), its
// parts one after the other where it has some. REC_OK, OCR_TIMEOUT_ERR or
// OCR_ERR.
RECERR readLine(tesseract::TessBaseAPI* api, Pix* image, int resolution, const TextLine& line,
                Pix* marks, Deadline& deadline, Reading& out) {
  TextLine piece = line;
  piece.parts.clear();
  const std::size_t count = std::max<std::size_t>(1, line.parts.size());
  for (std::size_t p = 0; p < count; ++p) {
    float minConfidence = 0;
    if (!line.parts.empty()) {
      const LinePart& part = line.parts[p];
      if (part.missed) minConfidence = kMissedMinConfidence;
      piece.x0 = part.x0, piece.x1 = part.x1;
      piece.rx0 = part.rx0, piece.ry0 = part.ry0, piece.rx1 = part.rx1, piece.ry1 = part.ry1;
    }
    const PixPtr cut = cutOutLine(image, piece);
    if (!cut) return OCR_ERR;
    const bool inverted = mostlyInk(cut.get());
    if (inverted) pixInvert(cut.get(), cut.get());
    api->SetPageSegMode(tesseract::PSM_RAW_LINE);
    api->SetImage(cut.get());
    api->SetSourceResolution(resolution);
    const RECERR rc = recogniseWithin(api, deadline);
    if (rc == REC_OK) collectLineWords(api, piece, marks, minConfidence, inverted, out);
    api->Clear();
    if (rc != REC_OK) return rc;
  }
  // One line, however many parts: only its last word ends it.
  for (Word& w : out.words) w.lineEnd = false;
  if (!out.words.empty()) out.words.back().lineEnd = true;
  return REC_OK;
}

// The words of a page recognised whole on `api` (the page `image`), with
// the text its layout analysis left out read from the same recogniser
// (missed_text.h) and put among its line's words from left to right, as
// reading the page's lines in their parts gives them. REC_OK,
// OCR_TIMEOUT_ERR or OCR_ERR.
RECERR collectPageWords(tesseract::TessBaseAPI* api, Pix* image, int resolution, Deadline& deadline,
                        Reading& out) {
  ReadLines read;
  collectWords(api, out, pixGetWidth(image), pixGetHeight(image), &read);
  PixPtr marks(api->GetThresholdedImage());
  if (!read.level || !marks || pixGetWidth(marks.get()) != pixGetWidth(image) ||
      pixGetHeight(marks.get()) != pixGetHeight(image) ||
      addMissedParts(marks.get(), resolution, read.lines) == 0) {
    return REC_OK;
  }
  std::vector<Word> words;
  for (std::size_t l = 0; l < read.lines.size(); ++l) {
    const std::size_t from = read.firstWords[l];
    const std::size_t to = l + 1 < read.lines.size() ? read.firstWords[l + 1] : out.words.size();
    TextLine missed = read.lines[l];
    std::erase_if(missed.parts, [](const LinePart& part) { return !part.missed; });
    std::vector<Word> line(std::make_move_iterator(out.words.begin() + from),
                           std::make_move_iterator(out.words.begin() + to));
    if (!missed.parts.empty()) {
      Reading found;
      const RECERR rc = readLine(api, image, resolution, missed, marks.get(), deadline, found);
      if (rc != REC_OK) return rc;
      for (Word& w : found.words) line.push_back(std::move(w));
      std::stable_sort(line.begin(), line.end(),
                       [](const Word& a, const Word& b) { return a.x0 < b.x0; });
      out.confidenceSum += found.confidenceSum;
      out.weight += found.weight;
      for (Word& w : line) w.lineEnd = false;
      if (!line.empty()) line.back().lineEnd = true;
    }
    for (Word& w : line) words.push_back(std::move(w));
  }
  // Words before the first line (none are) stay first.
  if (!read.firstWords.empty()) {
    words.insert(words.begin(), std::make_move_iterator(out.words.begin()),
                 std::make_move_iterator(out.words.begin() + read.firstWords[0]));
  }
  out.words = std::move(words);
  return REC_OK;
}

void finish(Reading& reading, const std::string& languages, Recognition& out) {
  out.words = std::move(reading.words);
  out.confidence = reading.weight > 0 ? reading.confidenceSum / reading.weight : 0;
  out.languages = languages;
}

}  // namespace

class HeldAnalysis {
 public:
  explicit HeldAnalysis(Lease&& analysed) : lease(std::move(analysed)) {}
  ~HeldAnalysis() { --held; }
  HeldAnalysis(const HeldAnalysis&) = delete;
  HeldAnalysis& operator=(const HeldAnalysis&) = delete;

  Lease lease;
};

void HeldAnalysisRelease::operator()(HeldAnalysis* analysis) const { delete analysis; }

namespace {

// Keeps the recogniser `api` that analysed a page for the page's
// recognition; null (and `api` left as it is) past the bound.
HeldAnalysisPtr holdAnalysis(Lease& api) {
  const int bound = kHeldPerWorker * static_cast<int>(WorkerPool::shared().size());
  int now = held.load();
  do {
    if (now >= bound) return nullptr;
  } while (!held.compare_exchange_weak(now, now + 1));
  auto* analysis = new (std::nothrow) HeldAnalysis(std::move(api));
  if (analysis == nullptr) {
    --held;
    return nullptr;
  }
  raiseTo(mostHeld, now + 1);
  return HeldAnalysisPtr(analysis);
}

// Recognition of the page `analysis` holds, continuing on its layout
// analysis, on one worker. The recogniser goes back to the pool there. The
// task goes ahead of waiting ones: the page is in flight, and the sooner it
// is done the fewer recognisers hold analyses (its caller usually asks for it
// as soon as the analysis is done, and the worker that analysed the page
// takes it up).
RECERR continueAnalysis(HeldAnalysisPtr analysis, const std::string& languages, Pix* image,
                        int resolution, int timeoutMs, Recognition& out) {
  Deadline deadline(timeoutMs);
  RECERR rc = OCR_ERR;
  Reading reading;
  WorkerPool::shared().run(
      1,
      [&](std::size_t) {
        AtWork counted;
        tesseract::TessBaseAPI* api = analysis->lease.get();
        {
          const InvertedRetries retries(api);
          rc = recogniseWithin(api, deadline);
        }
        if (rc == REC_OK) rc = collectPageWords(api, image, resolution, deadline, reading);
        analysis.reset();
      },
      WorkerPool::Turn::Ahead);
  analysis.reset();  // when the task never ran (a failure before it)
  giveBackFreedMemory();
  ++readContinuing;
  if (rc == REC_OK) finish(reading, languages, out);
  return rc;
}

void giveBackFreedMemory() {
  if (!pagesReadWhole()) malloc_trim(0);
}

}  // namespace

PageWork::PageWork() {
  if (pageWorkDepth++ == 0) ++hostsAtWork;
}

PageWork::~PageWork() {
  if (--pageWorkDepth == 0) --hostsAtWork;
}

bool pagesReadWhole() {
  return hostsAtWork.load() >= static_cast<int>(WorkerPool::shared().size());
}

PageReadings pageReadings() {
  PageReadings r;
  r.lines = readInLines.load();
  r.continued = readContinuing.load();
  r.whole = readAnalysingAgain.load();
  r.mostHeld = mostHeld.load();
  r.analysedInParts = analysedInParts.load();
  return r;
}

void resetPageReadings() {
  readInLines = readContinuing = readAnalysingAgain = analysedInParts = 0;
  mostHeld = held.load();
}

bool languageDataInstalled(const std::string& dataName) {
  struct stat st {};
  const std::string path = std::string(kTessdataDir) + "/" + dataName + ".traineddata";
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void loadRecognisersAhead(const std::string& languages) {
  if (!languages.empty()) apiPool().loadAhead(languages, WorkerPool::shared().size());
}

int mostRecognisersAtOnce() { return mostAtWork.load(); }
int recognisersLoaded(const std::string& languages) { return apiPool().made(languages); }
void resetMostRecognisersAtOnce() { mostAtWork = atWork.load(); }

UprightGuess detectUprightTurns(Pix* binary, int resolution, DetectionScale scale) {
  UprightGuess guess;
  WorkerPool::shared().run(1, [&](std::size_t) {
    Lease api(kOsdKey);
    if (!api) return;
    AtWork counted;
    const bool half = scale == DetectionScale::kHalf;
    PixPtr image(half ? pixScaleToGray2(binary) : pixClone(binary));
    if (!image) return;
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetImage(image.get());
    api->SetSourceResolution(half ? resolution / 2 : resolution);
    int degrees = 0;
    float orientConf = 0, scriptConf = 0;
    const char* script = nullptr;
    const bool found = api->DetectOrientationScript(&degrees, &orientConf, &script, &scriptConf);
    api->Clear();
    // Tesseract reports the clockwise rotation the page has undergone;
    // turning it back takes the remaining quarter turns clockwise.
    if (found) guess = {((360 - degrees) / 90) % 4, orientConf};
  });
  return guess;
}

namespace {

// The layout of a page, or of a part of one, as one recogniser found it, in
// the page's pixels.
struct Analysed {
  bool found = false;
  bool empty = false;      // a part of a page that holds no text
  bool readWhole = false;  // turned or vertical text
  std::vector<TextLine> lines;
  std::vector<TextLine> blocks;    // boxes only
  std::vector<TextLine> pictures;  // boxes only (picture)
  PixPtr marks;                    // the part as the analysis thresholded it
};

// The page segmentation of an analysis: Tesseract's automatic one, or for
// a page without lines of text (`sparse`) its search for scattered text,
// which leaves out columns and table detection.
tesseract::PageSegMode layoutMode(bool sparse) {
  return sparse ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO;
}

// The least width and height of a picture: half an inch, the height of a
// line of 36 pt print.
int leastPictureSide(int resolution) { return std::max(1, resolution / 2); }

// Whether the block `it` is at, of a part `width` pixels wide whose rows
// `top`.. lie on a page `pageHeight` rows high, is a picture: a picture
// block at least leastPictureSide across and down, or one that reaches the
// page's edge (what is left of a scanner's dark border).
bool picture(const tesseract::PageIterator& it, int resolution, int width, int top,
             int pageHeight) {
  if (!tesseract::PTIsImageType(it.BlockType())) return false;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!it.BoundingBox(tesseract::RIL_BLOCK, &x0, &y0, &x1, &y1)) return false;
  const int least = leastPictureSide(resolution);
  const bool edge = x0 <= 0 || x1 >= width || y0 + top <= 0 || y1 + top >= pageHeight;
  return edge || (x1 - x0 >= least && y1 - y0 >= least);
}

// Layout analysis on `api` of `image`, rows `top`.. of a page `pageHeight`
// rows high (the whole page: top 0 and its own height), as sparse text
// where `sparse` says so (layoutMode). `ownThreshold`: a grey image is
// thresholded here (thresholdedAsTesseract) and the analysis runs on that,
// for a recogniser whose analysis is not continued into recognition (which
// reads the grey image).
void analyseOn(tesseract::TessBaseAPI* api, Pix* image, int resolution, int top, int pageHeight,
               Analysed& out, bool sparse, bool ownThreshold = false) {
  api->SetPageSegMode(layoutMode(sparse));
  const PixPtr thresholded = ownThreshold ? thresholdedAsTesseract(image) : nullptr;
  api->SetImage(thresholded ? thresholded.get() : image);
  api->SetSourceResolution(resolution);
  std::unique_ptr<tesseract::PageIterator> it(api->AnalyseLayout());
  // No iterator: nothing found, or the analysis failed. The page or part
  // is empty when the analysis could threshold it (it holds no more than
  // specks).
  if (!it) {
    PixPtr thresholded(api->GetThresholdedImage());
    out.empty = thresholded != nullptr;
    return;
  }
  out.found = true;
  const int width = pixGetWidth(image);
  const auto level = tesseract::RIL_TEXTLINE;
  do {
    // Rule lines (the borders of a ruled table) are blocks of their own
    // with nothing to read, as Tesseract's reading of a page leaves them:
    // read, each came out as marks ("rr") across the table. So are
    // pictures: read as one line, a halftone photo of 1000 x 700 pixels
    // gave no text and cost more than the page's seven lines of text (the
    // recogniser sets up its thousands of dots as one word, at a cost that
    // grows with their square), and strips of a scanner's border gave
    // marks. Smaller picture blocks within the page are read: on pages of
    // heavy grain the analysis takes a letter or a word for one.
    if (tesseract::PTIsLineType(it->BlockType())) continue;
    if (picture(*it, resolution, width, top, pageHeight)) {
      TextLine box;
      if (it->IsAtBeginningOf(tesseract::RIL_BLOCK) &&
          it->BoundingBox(tesseract::RIL_BLOCK, &box.x0, &box.y0, &box.x1, &box.y1)) {
        box.y0 += top, box.y1 += top;
        out.pictures.push_back(box);
      }
      continue;
    }
    if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
      if (!levelBlock(*it)) out.readWhole = true;
      TextLine block;
      if (it->BoundingBox(tesseract::RIL_BLOCK, &block.x0, &block.y0, &block.x1, &block.y1)) {
        block.y0 += top, block.y1 += top;
        out.blocks.push_back(block);
      }
    }
    TextLine line;
    if (!it->BoundingBox(level, &line.x0, &line.y0, &line.x1, &line.y1)) continue;
    if (line.x1 <= line.x0 || line.y1 <= line.y0) continue;
    if (!it->Baseline(level, &line.bx0, &line.by0, &line.bx1, &line.by1)) {
      line.bx0 = line.x0, line.bx1 = line.x1, line.by0 = line.by1 = line.y1;
    }
    line.y0 += top, line.y1 += top, line.by0 += top, line.by1 += top;
    float rowHeight = 0, descenders = 0, ascenders = 0;
    it->RowAttributes(&rowHeight, &descenders, &ascenders);
    setReadRectangle(line, rowHeight, descenders, width, pageHeight);
    line.parts = lineParts(*it, line, rowHeight, descenders, width, pageHeight, top);
    out.lines.push_back(std::move(line));
  } while (it->Next(level));
  readLowLinesInOne(out.lines);
}

// Keeps a copy of the image `api`'s analysis thresholded, for the word boxes
// of the lines. A copy: the recogniser's own image goes when it is cleared,
// maybe on another worker, and Leptonica's reference counts are not atomic.
void keepMarks(tesseract::TessBaseAPI* api, Analysed& out) {
  if (!out.found || out.readWhole) return;
  PixPtr thresholded(api->GetThresholdedImage());
  if (thresholded) out.marks.reset(pixCopy(nullptr, thresholded.get()));
}

// Whether two blocks of `part` stand side by side (columns, or a table)
// within `near` rows of the row `cut`: text that may go on across the cut,
// in an order the two parts cannot tell.
bool columnsNearCut(const Analysed& part, int cut, int near) {
  const auto nearCut = [&](const TextLine& b) { return b.y1 > cut - near && b.y0 < cut + near; };
  for (std::size_t i = 0; i < part.blocks.size(); ++i) {
    for (std::size_t j = i + 1; j < part.blocks.size(); ++j) {
      const TextLine &a = part.blocks[i], &b = part.blocks[j];
      const bool level = a.y0 < b.y1 && b.y0 < a.y1;
      const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0;
      if (level && apart && (nearCut(a) || nearCut(b))) return true;
    }
  }
  return false;
}

// The median slope of the baselines of `part`'s lines (rows per column); 0
// for a part without lines.
double medianSlope(const Analysed& part) {
  std::vector<double> slopes;
  for (const TextLine& line : part.lines) slopes.push_back(baselineSlope(line));
  if (slopes.empty()) return 0;
  const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
  std::nth_element(slopes.begin(), middle, slopes.end());
  return *middle;
}

// Two parts of one page whose lines slope differently by more than this
// (rows per column; half a degree) do not lie level on the same page: the
// analysis of one of them took noise for the slope of its lines. On such a
// part Tesseract fits every line to the wrong slope, which tilts the words
// of the text layer out of their order, and lines between others can go
// missing.
constexpr double kMostSlopeBetweenParts = 0.009;

// The layout of a page of width x height pixels from its two parts, cut at
// row `cut`; false when the parts cannot stand for the page.
bool joinParts(Analysed (&parts)[2], int cut, int width, int height, int resolution,
               PageLayout& out) {
  if (parts[0].empty && parts[1].empty) return false;
  for (const Analysed& part : parts) {
    if (part.empty) continue;
    if (!part.found || part.readWhole || columnsNearCut(part, cut, resolution / 2)) return false;
  }
  if (!parts[0].empty && !parts[1].empty &&
      std::abs(medianSlope(parts[0]) - medianSlope(parts[1])) > kMostSlopeBetweenParts) {
    return false;
  }
  out.lines = std::move(parts[0].lines);
  out.lines.insert(out.lines.end(), parts[1].lines.begin(), parts[1].lines.end());
  out.pictures = std::move(parts[0].pictures);
  out.pictures.insert(out.pictures.end(), parts[1].pictures.begin(), parts[1].pictures.end());
  // The marks of the page; an empty part adds none.
  const int rows[2] = {cut, height - cut};
  bool fit = true;
  for (int p = 0; p < 2; ++p) {
    Pix* m = parts[p].marks.get();
    fit = fit && (parts[p].empty || (m != nullptr && pixGetDepth(m) == 1 &&
                                     pixGetWidth(m) == width && pixGetHeight(m) == rows[p]));
  }
  if (fit) out.marks.reset(pixCreate(width, height, 1));
  for (int p = 0; p < 2 && out.marks; ++p) {
    if (parts[p].marks) {
      pixRasterop(out.marks.get(), 0, p == 0 ? 0 : cut, width, rows[p], PIX_SRC,
                  parts[p].marks.get(), 0, 0);
    }
  }
  return true;
}

// Layout analysis of the whole page by one recogniser; see analyseLayout.
RECERR analyseWhole(const std::string& languages, Pix* image, int resolution, bool whole,
                    const SideWork& alongside, PageLayout& out) {
  const bool sparse = out.sparse;
  WorkerPool& pool = WorkerPool::shared();
  Analysed found;
  // Task 0 analyses. The work alongside, when there is some, follows: it
  // starts at once on the other workers. A page whose lines follow in
  // parallel has one more task per worker, which make sure the other workers
  // find a recogniser for the lines (loading the models is what the first
  // page waits for, one model at a time).
  const std::size_t extra = alongside.tasks;
  pool.run((whole ? 1 : pool.size()) + extra, [&](std::size_t task) {
    if (task >= 1 && task <= extra) return alongside.run(task - 1);
    Lease api(languages);
    if (!api || task != 0) return;
    AtWork counted;
    analyseOn(api.get(), image, resolution, 0, pixGetHeight(image), found, sparse);
    if (!found.found) return;
    // The analysis is replaced by the recognition that continues on it.
    if (whole || found.readWhole) out.analysis = holdAnalysis(api);
    if (!out.analysis) keepMarks(api.get(), found);
  });
  if (!out.analysis) giveBackFreedMemory();
  // A blank page (a separator sheet, the back of a page scanned on both
  // sides) has no lines: recognition finds no words in it.
  if (!found.found) return found.empty ? REC_OK : ZONE_LOCATE_ERR;
  out.lines = std::move(found.lines);
  out.readWhole = found.readWhole;
  out.marks = std::move(found.marks);
  out.pictures = std::move(found.pictures);
  addMissedParts(out.marks.get(), resolution, out.lines, out.pictures);
  return REC_OK;
}

}  // namespace

PixPtr thresholdedAsTesseract(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr) return nullptr;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const l_uint32* data = pixGetData(grey);
  // Four pixels a word, each byte a pixel whatever the byte order; four
  // histograms, so that runs of one grey do not wait on one counter.
  std::array<std::array<long, 256>, 4> counts{};
  const int fullWords = w / 4;
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int i = 0; i < fullWords; ++i) {
      const l_uint32 v = row[i];
      ++counts[0][v >> 24], ++counts[1][(v >> 16) & 0xff], ++counts[2][(v >> 8) & 0xff],
          ++counts[3][v & 0xff];
    }
    for (int x = fullWords * 4; x < w; ++x) ++counts[0][GET_DATA_BYTE(row, x)];
  }
  std::array<long, 256> histogram{};
  for (int v = 0; v < 256; ++v)
    histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
  long total = 0;
  double sumAll = 0;
  for (int i = 0; i < 256; ++i) total += histogram[i], sumAll += double(i) * histogram[i];
  // The threshold t maximises the between-class variance of the values up
  // to t and those above it; the first of equal maxima.
  int threshold = -1;
  long darkAtBest = 0, dark = 0;
  double best = 0, sumDark = 0;
  for (int t = 0; t < 255; ++t) {
    dark += histogram[t];
    sumDark += double(t) * histogram[t];
    if (dark == 0) continue;
    const long light = total - dark;
    if (light == 0) break;
    // In Tesseract's order of operations: the same rounding picks the same
    // threshold between near-equal variances.
    double variance = (sumAll - sumDark) / light - sumDark / dark;
    variance *= variance * double(dark) * double(light);
    if (threshold < 0 || variance > best) best = variance, threshold = t, darkAtBest = dark;
  }
  // One grey value throughout: nothing is ink.
  const bool uniform = darkAtBest == 0 || darkAtBest == total;
  const bool inkDark = darkAtBest < total * 0.5;
  std::array<bool, 256> ink{};
  for (int v = 0; v < 256 && !uniform; ++v) ink[v] = inkDark ? v <= threshold : v > threshold;
  PixPtr out(pixCreate(w, h, 1));
  if (!out) return nullptr;
  pixCopyResolution(out.get(), grey);
  const int owpl = pixGetWpl(out.get());
  l_uint32* bits = pixGetData(out.get());
  // Eight grey words (four pixels each, the first in the top byte) make one
  // word of 32 pixels.
  for (int y = 0; y < h && !uniform; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    l_uint32* line = bits + static_cast<std::ptrdiff_t>(y) * owpl;
    for (int i = 0; i < fullWords; ++i) {
      const l_uint32 v = row[i];
      const l_uint32 four = (l_uint32{ink[v >> 24]} << 3) | (l_uint32{ink[(v >> 16) & 0xff]} << 2) |
                            (l_uint32{ink[(v >> 8) & 0xff]} << 1) | l_uint32{ink[v & 0xff]};
      line[i / 8] |= four << (28 - 4 * (i % 8));
    }
    for (int x = fullWords * 4; x < w; ++x) {
      if (ink[GET_DATA_BYTE(row, x)]) SET_DATA_BIT(line, x);
    }
  }
  return out;
}

RECERR analyseLayout(const std::string& languages, Pix* image, int resolution, PageLayout& out,
                     const SideWork& alongside, bool sparse) {
  out = PageLayout();
  out.sparse = sparse;
  if (image == nullptr) return ZONE_LOCATE_ERR;
  const PageWork working;
  WorkerPool& pool = WorkerPool::shared();
  const bool whole = severalLanguages(languages) || pagesReadWhole();
  const std::size_t extra = alongside.tasks;
  // A page whose lines are read in parallel is cut in two at a blank band
  // near the middle of its text, and the two parts are analysed at the same
  // time (rule-line and component finding cost the same per pixel either
  // way). Their lines together are the page's, unless a part holds columns
  // that may go on across the cut or turned text: such a page is analysed
  // whole after all.
  const int cut = whole || pool.size() < 2 ? 0 : analysisCutRow(image, resolution);
  if (cut > 0) {
    const int width = pixGetWidth(image), height = pixGetHeight(image);
    PixPtr parts[2];
    Analysed found[2];
    Box* top = boxCreate(0, 0, width, cut);
    Box* bottom = boxCreate(0, cut, width, height - cut);
    if (top != nullptr && bottom != nullptr) {
      parts[0].reset(pixClipRectangle(image, top, nullptr));
      parts[1].reset(pixClipRectangle(image, bottom, nullptr));
    }
    boxDestroy(&top);
    boxDestroy(&bottom);
    if (parts[0] && parts[1]) {
      // The two parts start first, the larger on one worker and the smaller
      // on the other, and the work alongside, when there is some, follows
      // in small pieces (the bands of a grey page's image) on whichever
      // worker is free: the longest tasks first, so that the workers finish
      // together (with the pieces first, both parts would start together
      // after them, and the worker with the smaller part would wait for the
      // larger at the end).
      const std::size_t larger = cut < height - cut ? 1 : 0;
      pool.run(2 + extra, [&](std::size_t task) {
        if (task >= 2) return alongside.run(task - 2);
        const std::size_t part = task == 0 ? larger : 1 - larger;
        Lease api(languages);
        if (!api) return;
        AtWork counted;
        analyseOn(api.get(), parts[part].get(), resolution, part == 0 ? 0 : cut, height,
                  found[part], sparse, true);
        keepMarks(api.get(), found[part]);
      });
      if (joinParts(found, cut, width, height, resolution, out)) {
        addMissedParts(out.marks.get(), resolution, out.lines, out.pictures);
        ++analysedInParts;
        giveBackFreedMemory();
        return REC_OK;
      }
      out = PageLayout();
      out.sparse = sparse;
      // Analysed whole below; the work alongside is done.
      return analyseWhole(languages, image, resolution, whole, {}, out);
    }
  }
  return analyseWhole(languages, image, resolution, whole, alongside, out);
}

RECERR recogniseWhole(const std::string& languages, Pix* image, int resolution, int timeoutMs,
                      Recognition& out, bool sparse) {
  if (image == nullptr) return OCR_ERR;
  Deadline deadline(timeoutMs);
  RECERR rc = OCR_ERR;
  Reading reading;
  WorkerPool::shared().run(1, [&](std::size_t) {
    Lease api(languages);
    if (!api) return;
    AtWork counted;
    api->SetPageSegMode(layoutMode(sparse));
    api->SetImage(image);
    api->SetSourceResolution(resolution);
    {
      const InvertedRetries retries(api.get());
      rc = recogniseWithin(api.get(), deadline);
    }
    if (rc == REC_OK) rc = collectPageWords(api.get(), image, resolution, deadline, reading);
  });
  ++readAnalysingAgain;
  if (rc == REC_OK) finish(reading, languages, out);
  return rc;
}

RECERR recognise(const std::string& languages, Pix* image, int resolution, PageLayout& layout,
                 int timeoutMs, Recognition& out) {
  if (image == nullptr) return OCR_ERR;
  const PageWork working;
  if (layout.analysis && layout.analysis->lease.key() == languages) {
    return continueAnalysis(std::move(layout.analysis), languages, image, resolution, timeoutMs,
                            out);
  }
  // With several languages at once Tesseract tries each word first in the
  // language that read the word before it, so a line read on its own can
  // come out differently from the same line within its page: such pages are
  // read whole. Any other page without a held analysis has its lines read,
  // also when the workers are busy: analysing it again would cost more.
  if (layout.readWhole || severalLanguages(languages)) {
    return recogniseWhole(languages, image, resolution, timeoutMs, out, layout.sparse);
  }
  ++readInLines;
  Pix* marks = layout.marks.get();
  if (marks != nullptr &&
      (pixGetWidth(marks) != pixGetWidth(image) || pixGetHeight(marks) != pixGetHeight(image))) {
    marks = nullptr;
  }
  Deadline deadline(timeoutMs);
  std::vector<Reading> lines(layout.lines.size());
  std::vector<RECERR> results(layout.lines.size(), REC_OK);
  // Longest lines first, so that the last lines to finish are short ones.
  std::vector<std::size_t> order(layout.lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TextLine &la = layout.lines[a], &lb = layout.lines[b];
    return (la.x1 - la.x0) * (la.y1 - la.y0) > (lb.x1 - lb.x0) * (lb.y1 - lb.y0);
  });
  WorkerPool::shared().run(order.size(), [&](std::size_t task) {
    const std::size_t i = order[task];
    if (deadline.passed.load()) {
      results[i] = OCR_TIMEOUT_ERR;
      return;
    }
    Lease api(languages);
    if (!api) {
      results[i] = OCR_ERR;
      return;
    }
    AtWork counted;
    results[i] = readLine(api.get(), image, resolution, layout.lines[i], marks, deadline, lines[i]);
  });
  giveBackFreedMemory();
  Reading reading;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (results[i] == OCR_TIMEOUT_ERR || deadline.passed.load()) return OCR_TIMEOUT_ERR;
    if (results[i] != REC_OK) return results[i];
    for (Word& w : lines[i].words) reading.words.push_back(std::move(w));
    reading.confidenceSum += lines[i].confidenceSum;
    reading.weight += lines[i].weight;
  }
  finish(reading, languages, out);
  return REC_OK;
}

}  // namespace qv::kernel
