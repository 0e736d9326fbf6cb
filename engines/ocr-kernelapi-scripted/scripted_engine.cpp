// Scripted OCR engine for the bridge's tests: records calls, answers with
// programmed results, and writes one line per page to the output file of a
// conversion (appending, as the real engine appends pages).
#include "scripted_engine.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Stands in for the OCR engine behind its C interface: each entry point renders its call as text,
// appends it to a log and answers with a programmed result or a default. One process-wide Engine
// holds the log, the rules and the live collections, pages and setting handles, all under one
// mutex. The C functions and the control functions of the tests both work on that object, so a
// test programs rules first, runs the code under test and then reads the log and counters. Calls
// are logged before their arguments are judged, so refused calls show up too.
struct RECSETTING_S {
  std::string name;
};

// A page is no more than the text of its path. Its address is the HPAGE given to the caller; the
// engine owns it from loadImage until freeImage or reset.
struct RECPAGE_S {
  std::string image;
};

namespace qv::scripted {
namespace {

struct Rule {
  std::string match;
  int result;
  int occurrence;
  // Counts matching calls since the rule was added, including those another rule answered.
  int seen = 0;
};

struct CodeInfo {
  RECERR code;
  const char* text;
  ERRCATEGORY category;
};

constexpr CodeInfo kCodes[] = {
    {REC_OK, "REC_OK", RET_OK},
    {API_ERROR_ERR, "API_ERROR_ERR", RET_ERROR},
    {API_INIT_ERR, "API_INIT_ERR", RET_ERROR},
    {API_PARAM_ERR, "API_PARAM_ERR", RET_ERROR},
    {API_HANDLE_ERR, "API_HANDLE_ERR", RET_ERROR},
    {API_LICENSE_ERR, "API_LICENSE_ERR", RET_ERROR},
    {MEMORY_ERR, "MEMORY_ERR", RET_MEMORY_ERR},
    {FILE_ACCESS_ERR, "FILE_ACCESS_ERR", RET_ERROR},
    {FILE_WRITE_ERR, "FILE_WRITE_ERR", RET_ERROR},
    {IMG_FORMAT_ERR, "IMG_FORMAT_ERR", RET_ERROR},
    {IMG_DPI_WARN, "IMG_DPI_WARN", RET_WARNING},
    {LANG_ERR, "LANG_ERR", RET_ERROR},
    {LANG_WARN, "LANG_WARN", RET_WARNING},
    {STS_NAME_ERR, "STS_NAME_ERR", RET_ERROR},
    {OCR_ERR, "OCR_ERR", RET_ERROR},
    {OCR_TIMEOUT_ERR, "OCR_TIMEOUT_ERR", RET_ERROR},
    {NO_TXT_WARN, "NO_TXT_WARN", RET_WARNING},
};
// Stands for codes outside the table. Its category makes a programmed code that is not listed
// count as an error.
constexpr CodeInfo kUnknownCode{0, "UNKNOWN_ERR", RET_ERROR};

// Returns a reference to constant data, so the text pointer that kRecGetErrorInfo passes out stays
// valid.
const CodeInfo& codeInfo(RECERR code) {
  for (const CodeInfo& info : kCodes) {
    if (info.code == code) return info;
  }
  return kUnknownCode;
}

// The single code fills both the 639-2/B and the 639-2/T field of the answer.
struct Language {
  int number;
  const char* englishName;
  const char* code;
};

// The last entry has a name of exactly 27 characters, the most the record holds.
constexpr Language kLanguages[] = {
    {LANG_ENG, "English", "eng"},
    {LANG_GER, "German", "ger"},
    {LANG_FRE, "French", "fre"},
    {99, "Scripted twenty-seven chars", "sc7"},
};

constexpr int kVersion = 2030;

// Public methods that touch shared state take the mutex themselves, except pageText, which expects
// it held. The mutex is not recursive, so a callback given to record must not call a locking
// method.
class Engine {
 public:
  // Frees the remaining pages, so page handles from before are dead afterwards. The settings stay,
  // which keeps setting handles usable across tests.
  void reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    rules_.clear();
    starts_ = quits_ = 0;
    nextSid_ = 1;
    collections_.clear();
    for (RECPAGE_S* page : pages_) delete page;
    pages_.clear();
  }

  // Occurrence counts go with their rules; a rule programmed afterwards counts from its own start.
  void clearLog() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    rules_.clear();
  }

  // Rules are kept in the order added, which decides who wins. With "kRecLoadImgFU8", MEMORY_ERR
  // and 2, the first load succeeds, the second answers MEMORY_ERR and the third succeeds again.
  void program(const std::string& match, int result, int occurrence) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{match, result, occurrence});
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Records the call that `describe` renders (under the lock, so that it may
  // name pages) and returns the programmed result, or REC_OK.
  template <class Describe>
  RECERR record(Describe&& describe) {
    std::lock_guard lock(mutex_);
    return recordLocked(describe(*this));
  }

  // The start counts even when a rule makes the call fail.
  RECERR init(const char* company, const char* product) {
    std::lock_guard lock(mutex_);
    ++starts_;
    return recordLocked("kRecInitU8(" + text(company) + ", " + text(product) + ")");
  }

  // Frees nothing: collections and pages still open remain in the live counts after the last quit.
  RECERR quit() {
    std::lock_guard lock(mutex_);
    ++quits_;
    return recordLocked("kRecQuit()");
  }

  int createCollection(int baseSid) {
    std::lock_guard lock(mutex_);
    const int sid =
        recordLocked("kRecCreateSettingsCollection(" + std::to_string(baseSid) + ")", nextSid_);
    // Any programmed number other than the next id counts as a failed creation and uses up no id.
    // After id 1, a programmed -1 is returned as it is, and the following call gets 2. The base id
    // is recorded but not checked.
    if (sid == nextSid_) {
      collections_.insert(sid);
      ++nextSid_;
    }
    return sid;
  }

  RECERR deleteCollection(int sid) {
    std::lock_guard lock(mutex_);
    // Released first, so that a failure to record cannot keep it alive.
    const bool known = collections_.erase(sid) != 0;
    const RECERR re = recordLocked("kRecDeleteSettingsCollection(" + std::to_string(sid) + ")");
    // An unknown id answers API_HANDLE_ERR whatever was programmed; a known one is gone even if
    // the programmed answer is an error.
    return known ? re : API_HANDLE_ERR;
  }

  RECERR settingHandle(HSETTING parent, const char* name, HSETTING* handle, STSTYPES* type) {
    std::lock_guard lock(mutex_);
    const RECERR re = recordLocked("kRecSettingGetHandle(" + settingText(parent) + ", " +
                                   text(name) + ", " + out(handle) + ", " + out(type) + ")");
    // With a null name or handle address there is nothing to look up or fill, and the recorded
    // answer is returned.
    if (isError(re) || name == nullptr || handle == nullptr) return re;
    // Keyed by the name alone, without the parent: asking again for a name yields the same handle.
    // Any name is accepted and created on first use.
    std::unique_ptr<RECSETTING_S>& setting = settings_[name];
    if (!setting) setting = std::make_unique<RECSETTING_S>(RECSETTING_S{name});
    *handle = setting.get();
    if (type != nullptr) *type = STS_INT;
    return re;
  }

  RECERR loadImage(int sid, const char* path, HPAGE* page, int index) {
    std::lock_guard lock(mutex_);
    const RECERR re = recordLocked("kRecLoadImgFU8(" + std::to_string(sid) + ", " + text(path) +
                                   ", " + out(page) + ", " + std::to_string(index) + ")");
    // Warnings pass this test, so a load programmed with IMG_DPI_WARN still creates its page.
    if (isError(re) || page == nullptr) return re;
    auto created = std::make_unique<RECPAGE_S>(RECPAGE_S{text(path)});
    // Ownership is released after the insertion, so that a page is not leaked when the insertion
    // throws.
    pages_.insert(created.get());
    *page = created.release();
    return re;
  }

  RECERR freeImage(HPAGE page) {
    std::lock_guard lock(mutex_);
    // Released first, so that a failure to record cannot keep it alive.
    std::unique_ptr<RECPAGE_S> owned;
    // The handle is looked up by address before anything reads through it; an unknown or already
    // freed one leaves owned empty.
    if (pages_.erase(page) != 0) owned.reset(page);
    // A null handle and an unknown one are both recorded as "null" here, unlike in pageText.
    const RECERR re =
        recordLocked("kRecFreeImg(" + (owned ? owned->image : std::string(text(nullptr))) + ")");
    return owned ? re : API_HANDLE_ERR;
  }

  RECERR convert(int sid, const HPAGE* pages, int count, const char* path) {
    std::lock_guard lock(mutex_);
    std::string list = "[";
    // A null array is recorded as "[]", with the count the caller passed still shown after it.
    for (int i = 0; pages != nullptr && i < count; ++i) {
      list += (i > 0 ? ", " : "") + pageText(pages[i]);
    }
    const RECERR re = recordLocked("kRecConvert2DTXTU8(" + std::to_string(sid) + ", " + list +
                                   "], " + std::to_string(count) + ", " + text(path) + ")");
    if (isError(re)) return re;
    // Checked after recording, and after a programmed error has had its turn.
    if (path == nullptr || pages == nullptr) return API_PARAM_ERR;
    // Append mode keeps what earlier conversions wrote: converting a.tif and then b.tif to one
    // path leaves "page a.tif" followed by "page b.tif".
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) return FILE_WRITE_ERR;
    for (int i = 0; i < count; ++i) std::fprintf(file, "page %s\n", pageText(pages[i]).c_str());
    std::fclose(file);
    return re;
  }

  RECERR languageInfo(LANGUAGES language, LANGUAGE_INFO* info) {
    std::lock_guard lock(mutex_);
    const RECERR re = recordLocked("kRecGetLanguageInfo(" + std::to_string(language) + ")");
    if (isError(re)) return re;
    for (const Language& known : kLanguages) {
      // An unknown language ends at LANG_ERR below even if info is null; the null check applies to
      // known languages only.
      if (known.number != language) continue;
      if (info == nullptr) return API_PARAM_ERR;
      *info = LANGUAGE_INFO{};
      info->Language = language;
      // snprintf cuts at the field's size and terminates the text, so a longer name could not
      // overrun the record.
      std::snprintf(info->EnglishName, sizeof info->EnglishName, "%s", known.englishName);
      std::snprintf(info->Name_639_2B, sizeof info->Name_639_2B, "%s", known.code);
      std::snprintf(info->Name_639_2T, sizeof info->Name_639_2T, "%s", known.code);
      return re;
    }
    return LANG_ERR;
  }

  int version() {
    std::lock_guard lock(mutex_);
    return recordLocked("kRecGetVersion()", kVersion);
  }

  int starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int quits() {
    std::lock_guard lock(mutex_);
    return quits_;
  }
  int liveCollections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(collections_.size());
  }
  int livePages() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(pages_.size());
  }

  static std::string text(const char* value) { return value != nullptr ? value : "null"; }
  // Real addresses differ from run to run; recording just whether one was given keeps the texts
  // comparable.
  static std::string out(const void* address) { return address != nullptr ? "out" : "null"; }
  // Reads through the handle without looking it up, so it must be null or come from settingHandle.
  static std::string settingText(HSETTING setting) {
    return setting != nullptr ? setting->name : "null";
  }
  // The lock must be held, since this searches pages_. The image is read only after the handle is
  // found there; a freed page gives "invalid" without being touched.
  std::string pageText(HPAGE page) const {
    if (page == nullptr) return "null";
    return pages_.count(page) != 0 ? page->image : "invalid";
  }

 private:
  // REC_OK needs its own test, as its category is RET_OK and not RET_WARNING. IMG_DPI_WARN gives
  // false, OCR_ERR true.
  static bool isError(RECERR re) { return re != REC_OK && codeInfo(re).category != RET_WARNING; }

  // Requires the mutex to be held. The default answer is the caller's: REC_OK, the next collection
  // id or the version number.
  int recordLocked(const std::string& call, int otherwise = REC_OK) {
    calls_.push_back(call);
    int result = otherwise;
    bool fired = false;
    for (Rule& rule : rules_) {
      if (call.find(rule.match) == std::string::npos) continue;
      ++rule.seen;
      // The loop goes on after a rule has fired so that later matching rules still count this
      // call; a rule for the third occurrence would otherwise fire too late.
      if (!fired && (rule.occurrence == 0 || rule.seen == rule.occurrence)) {
        result = rule.result;
        fired = true;
      }
    }
    return result;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<Rule> rules_;
  int starts_ = 0;
  int quits_ = 0;
  int nextSid_ = 1;
  std::set<int> collections_;
  std::set<HPAGE> pages_;
  // Setting handles stay valid while the library is loaded.
  std::map<std::string, std::unique_ptr<RECSETTING_S>> settings_;
};

// Deliberately not destroyed, so calls made during process exit still find a working object. The
// language makes the first construction happen once, even with several threads.
Engine& engine() {
  static Engine* const instance = new Engine;
  return *instance;
}

std::string number(int value) { return std::to_string(value); }

const char* languageAction(MANAGE_LANG action) {
  switch (action) {
    case SET_LANG:
      return "SET_LANG";
    case ADD_LANG:
      return "ADD_LANG";
    case REMOVE_LANG:
      return "REMOVE_LANG";
  }
  // Reached for a number outside the enumeration, which a C caller can pass.
  return "invalid";
}

}  // namespace

// These functions forward to the same object as the C entry points, so what a test programs here
// applies to the next engine call.
void reset() { engine().reset(); }
void clearLog() { engine().clearLog(); }
void program(const std::string& match, int result, int occurrence) {
  engine().program(match, result, occurrence);
}
std::vector<std::string> calls() { return engine().calls(); }
int starts() { return engine().starts(); }
int quits() { return engine().quits(); }
int liveCollections() { return engine().liveCollections(); }
int livePages() { return engine().livePages(); }
bool isScriptedEngine() { return true; }

}  // namespace qv::scripted

// Every entry point answers an exception (an allocation failure) with
// `onFailure`: nothing is thrown across the C interface.
template <class Result, class Call>
Result guarded(Result onFailure, Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return onFailure;
  }
}

using qv::scripted::CodeInfo;
using qv::scripted::codeInfo;
using qv::scripted::Engine;
using qv::scripted::engine;
using qv::scripted::languageAction;
using qv::scripted::number;

extern "C" {

KRECAPI RECERR kRecInitU8(const char* company, const char* product) {
  // The cast fixes the template's result type to RECERR, the type that the call returns.
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().init(company, product); });
}

KRECAPI RECERR kRecQuit(void) {
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().quit(); });
}

KRECAPI int kRecCreateSettingsCollection(int baseSid) {
  // Failure here is -1, which no collection created by this engine has as its id.
  return guarded(-1, [&] { return engine().createCollection(baseSid); });
}

KRECAPI RECERR kRecDeleteSettingsCollection(int sid) {
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().deleteCollection(sid); });
}

KRECAPI RECERR kRecSettingGetHandle(HSETTING parent, const char* name, HSETTING* phSetting,
                                    STSTYPES* pType) {
  return guarded(RECERR(MEMORY_ERR),
                 [&] { return engine().settingHandle(parent, name, phSetting, pType); });
}

// Like the other entry points built on record, it logs and answers; the value is not stored and
// the collection id is not checked.
KRECAPI RECERR kRecSettingSetInt(int sid, HSETTING hSetting, int value) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecSettingSetInt(" + number(sid) + ", " + Engine::settingText(hSetting) + ", " +
             number(value) + ")";
    });
  });
}

KRECAPI RECERR kRecSetSingleLanguageDetection(int sid, int enable) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecSetSingleLanguageDetection(" + number(sid) + ", " + number(enable) + ")";
    });
  });
}

KRECAPI RECERR kRecManageLanguages(int sid, MANAGE_LANG action, LANGUAGES language) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecManageLanguages(" + number(sid) + ", " + languageAction(action) + ", " +
             number(language) + ")";
    });
  });
}

KRECAPI RECERR kRecSetCodePageU8(int sid, const char* codePage) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecSetCodePageU8(" + number(sid) + ", " + Engine::text(codePage) + ")";
    });
  });
}

KRECAPI RECERR kRecSetPreserveOriginalImg(int sid, int preserve) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecSetPreserveOriginalImg(" + number(sid) + ", " + number(preserve) + ")";
    });
  });
}

KRECAPI RECERR kRecSetTimeOut(int sid, int milliseconds) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine&) {
      return "kRecSetTimeOut(" + number(sid) + ", " + number(milliseconds) + ")";
    });
  });
}

KRECAPI RECERR kRecLoadImgFU8(int sid, const char* path, HPAGE* phPage, int pageIndex) {
  return guarded(RECERR(MEMORY_ERR),
                 [&] { return engine().loadImage(sid, path, phPage, pageIndex); });
}

KRECAPI RECERR kRecSetImgResolution(HPAGE hPage, int xDpi, int yDpi) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    // The text is built inside the callback because pageText needs the lock that record holds
    // while calling it.
    return engine().record([&](Engine& e) {
      return "kRecSetImgResolution(" + e.pageText(hPage) + ", " + number(xDpi) + ", " +
             number(yDpi) + ")";
    });
  });
}

KRECAPI RECERR kRecPreprocessImg(int sid, HPAGE hPage) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine& e) {
      return "kRecPreprocessImg(" + number(sid) + ", " + e.pageText(hPage) + ")";
    });
  });
}

KRECAPI RECERR kRecLocateZones(int sid, HPAGE hPage) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine& e) {
      return "kRecLocateZones(" + number(sid) + ", " + e.pageText(hPage) + ")";
    });
  });
}

KRECAPI RECERR kRecRecognizeU8(int sid, HPAGE hPage, const char* reserved) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record([&](Engine& e) {
      return "kRecRecognizeU8(" + number(sid) + ", " + e.pageText(hPage) + ", " +
             Engine::text(reserved) + ")";
    });
  });
}

KRECAPI RECERR kRecSetDTXTFormat(int sid, DTXTOUTPUTFORMATS format) {
  return guarded(RECERR(MEMORY_ERR), [&] {
    return engine().record(
        [&](Engine&) { return "kRecSetDTXTFormat(" + number(sid) + ", " + number(format) + ")"; });
  });
}

KRECAPI RECERR kRecConvert2DTXTU8(int sid, const HPAGE* pages, int count, const char* path) {
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().convert(sid, pages, count, path); });
}

KRECAPI RECERR kRecFreeImg(HPAGE hPage) {
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().freeImage(hPage); });
}

KRECAPI ERRCATEGORY kRecGetErrorInfo(RECERR code, const char** pText) {
  // Looked up before recording, since both the recorded text and the answer use it. A result
  // programmed for this call is discarded: the category comes from the table.
  const CodeInfo& info = codeInfo(code);
  // The answer does not depend on recording the call.
  guarded(RECERR(REC_OK), [&] {
    return engine().record(
        [&](Engine&) { return std::string("kRecGetErrorInfo(") + info.text + ")"; });
  });
  if (pText != nullptr) *pText = info.text;
  return info.category;
}

KRECAPI RECERR kRecGetLanguageInfo(LANGUAGES language, LANGUAGE_INFO* info) {
  return guarded(RECERR(MEMORY_ERR), [&] { return engine().languageInfo(language, info); });
}

KRECAPI int kRecGetVersion(void) {
  // A programmed result replaces the version number; 0 is left for an exception.
  return guarded(0, [&] { return engine().version(); });
}
}  // extern "C"
