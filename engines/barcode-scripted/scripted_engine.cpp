// A barcode engine driven by scripts: reports the barcodes, counts and
// statuses it is told to, and journals every operation it receives.
#include "scripted_engine.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_error.h"

using namespace qv::barcode_engine;

namespace {

// Corners lie as X1 Y1 X2 Y2 X3 Y3 X4 Y4, so corner n has its x at index 2 * (n - 1) and its y
// right after. The text is already decoded and may hold unpaired surrogates.
struct ScriptedBarcode {
  int32_t type = 0;
  int32_t orientation = 0;
  int32_t corners[8] = {};
  std::u16string text;
};

struct StatusRule {
  int32_t status = 0;
  bool hasDescription = false;
  std::u16string description;
};

// One type serves both the control script and the script in an image buffer, but not every field
// counts in both: the factory fields are read by CreateBarcodeReader alone, and a reader takes
// only the rules from the control script.
struct Script {
  std::vector<ScriptedBarcode> barcodes;
  // Kept apart from count so that a scripted 0 differs from no directive: with three barcodes,
  // "count 0" reports 0, while no count line reports 3.
  bool countSet = false;
  int32_t count = 0;
  // Operation name -> rule; "Name#K" for the K-th call only.
  std::map<std::string, StatusRule> rules;
  int32_t factoryResult = 0;
  bool factoryStoresReader = false;
  bool factoryStoresNothing = false;
  // Operations that report success but hand out no object.
  std::set<std::string> nullOps;
};

// Code points from 0x10000 up need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
// whose top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void appendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// UTF-8 with \uXXXX and \\ escapes, to UTF-16 code units.
std::u16string decodeText(const std::string& in) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto byte = static_cast<unsigned char>(in[i]);
    if (byte == '\\' && i + 1 < in.size() && in[i + 1] == '\\') {
      out.push_back(u'\\');
      i += 2;
    } else if (byte == '\\' && i + 5 < in.size() && in[i + 1] == 'u') {
      out.push_back(static_cast<char16_t>(std::strtoul(in.substr(i + 2, 4).c_str(), nullptr, 16)));
      i += 6;
    } else if (byte < 0x80) {
      out.push_back(byte);
      ++i;
    } else {
      // The lead byte tells how many bytes follow, and the mask strips its length bits. For E2 82
      // AC, extra is 2 and the mask 0x0F leaves 2; the loop then makes 0x82 and finally 0x20AC.
      const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
      uint32_t cp = byte & (0x3F >> extra);
      // The size check ends a sequence cut off by the end of the input with the bits gathered so
      // far, instead of reading past it.
      for (int k = 1; k <= extra && i + k < in.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      }
      appendUtf16(out, cp);
      i += 1 + extra;
    }
  }
  return out;
}

// Base 0 accepts decimal, 0x and leading-zero octal words. The step through uint32_t lets an
// HRESULT be written in hex: 0x80004005 becomes -2147467259. A word that is no number gives 0.
int32_t parseInteger(const std::string& word) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(word.c_str(), nullptr, 0)));
}

// Extraction with >> leaves the separating space in the stream. Just one is dropped, so further
// leading spaces belong to the text.
std::string restOfLine(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

// Adds to the given script without resetting it, and a null text leaves it as it was. Blank lines
// and unknown directives are skipped.
void parseScript(const char* text, Script& script) {
  if (text == nullptr) return;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string directive;
    in >> directive;
    if (directive == "barcode") {
      ScriptedBarcode b;
      std::string word;
      in >> word;
      b.type = parseInteger(word);
      in >> word;
      b.orientation = parseInteger(word);
      for (int32_t& c : b.corners) {
        in >> word;
        c = parseInteger(word);
      }
      b.text = decodeText(restOfLine(in));
      script.barcodes.push_back(std::move(b));
    } else if (directive == "count") {
      std::string word;
      in >> word;
      script.countSet = true;
      script.count = parseInteger(word);
    } else if (directive == "status") {
      std::string op, word;
      in >> op >> word;
      StatusRule rule;
      rule.status = parseInteger(word);
      const std::string description = restOfLine(in);
      rule.hasDescription = !description.empty();
      rule.description = decodeText(description);
      // The key is stored as written, with any "#K" suffix, because ReaderState::call builds the
      // same string for its lookup. A later line for the same key replaces the earlier one.
      script.rules[op] = rule;
    } else if (directive == "factory") {
      std::string word, reader;
      in >> word >> reader;
      script.factoryResult = parseInteger(word);
      script.factoryStoresReader = reader == "reader";
      script.factoryStoresNothing = reader == "none";
    } else if (directive == "null") {
      std::string op;
      in >> op;
      script.nullOps.insert(op);
    }
  }
}

// The control script and the journal are process-wide, guarded by one lock.
struct EngineState {
  std::mutex lock;
  Script control;
  std::string journal;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
EngineState& engineState() {
  static EngineState state;
  return state;
}

// What a reader and the objects it hands out share: the script and the
// number of calls of each operation so far.
struct ReaderState {
  Script script;
  // Counted per reader, so K in "Name#K" starts again at 1 with each new reader. The counts and
  // the script are outside the engine's lock, which covers only the control script and the
  // journal.
  std::map<std::string, int32_t> calls;

  // Journals the entry, counts the call under op and returns the status of the matching rule, or
  // S_OK without one. The entry may carry arguments while op is the bare name, so Item(0) and then
  // Item(3) are calls 1 and 2 of Item.
  HRESULT call(const std::string& op, const std::string& entry) {
    {
      EngineState& state = engineState();
      std::lock_guard<std::mutex> guard(state.lock);
      if (!state.journal.empty()) state.journal += ' ';
      state.journal += entry;
    }
    const int32_t n = ++calls[op];
    // The rule for this very call goes before the general one, so "Item#2" can differ from what
    // "Item" gives the other calls.
    auto rule = script.rules.find(op + "#" + std::to_string(n));
    if (rule == script.rules.end()) rule = script.rules.find(op);
    if (rule == script.rules.end()) return S_OK;
    // Only negative statuses are failures. Others, including non-zero successes such as 1, leave
    // the thread's error information alone.
    if (rule->second.status < 0) {
      if (rule->second.hasDescription) {
        setThreadError(rule->second.description, u"ScriptedEngine");
      } else {
        setThreadError(nullptr);
      }
    }
    return rule->second.status;
  }
  HRESULT call(const std::string& op) { return call(op, op); }
};

// The status argument comes from ReaderState::call, so the operation is journalled and counted
// even when out is null. A scripted failure wins over E_POINTER, and neither writes to out.
template <class T>
HRESULT giveInteger(HRESULT status, int32_t value, T* out) {
  if (status < 0) return status;
  if (out == nullptr) return E_POINTER;
  *out = value;
  return status;
}

// Holds its own copy of the barcode, so a later read cannot change its values. The shared state
// still applies, including rules that such a read adds.
class ScriptedItem final : public EngineObject<IBarcodeItem> {
 public:
  ScriptedItem(std::shared_ptr<ReaderState> state, ScriptedBarcode barcode)
      : state_(std::move(state)), barcode_(std::move(barcode)) {}

  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    const HRESULT status = state_->call("Text");
    if (status < 0) return status;
    if (text == nullptr) return E_POINTER;
    *text = allocText(barcode_.text);
    return status;
  }
  HRESULT STDMETHODCALLTYPE get_Type(int32_t* v) override {
    return giveInteger(state_->call("Type"), barcode_.type, v);
  }
  HRESULT STDMETHODCALLTYPE get_Orientation(int32_t* v) override {
    return giveInteger(state_->call("Orientation"), barcode_.orientation, v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner1X(int32_t* v) override { return corner("Corner1X", 0, v); }
  HRESULT STDMETHODCALLTYPE get_Corner1Y(int32_t* v) override { return corner("Corner1Y", 1, v); }
  HRESULT STDMETHODCALLTYPE get_Corner2X(int32_t* v) override { return corner("Corner2X", 2, v); }
  HRESULT STDMETHODCALLTYPE get_Corner2Y(int32_t* v) override { return corner("Corner2Y", 3, v); }
  HRESULT STDMETHODCALLTYPE get_Corner3X(int32_t* v) override { return corner("Corner3X", 4, v); }
  HRESULT STDMETHODCALLTYPE get_Corner3Y(int32_t* v) override { return corner("Corner3Y", 5, v); }
  HRESULT STDMETHODCALLTYPE get_Corner4X(int32_t* v) override { return corner("Corner4X", 6, v); }
  HRESULT STDMETHODCALLTYPE get_Corner4Y(int32_t* v) override { return corner("Corner4Y", 7, v); }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeItem; }
  // The name serves as rule key and journal entry at once; Corner3Y, for example, reads index 5.
  HRESULT corner(const char* op, int index, int32_t* v) {
    return giveInteger(state_->call(op), barcode_.corners[index], v);
  }
  std::shared_ptr<ReaderState> state_;
  ScriptedBarcode barcode_;
};

// A live view of the reader's state, not a snapshot: after another successful read, a collection
// handed out earlier shows the new barcodes. Sharing the state also keeps it usable once the
// reader is released.
class ScriptedCollection final : public EngineObject<IBarcodeCollection> {
 public:
  explicit ScriptedCollection(std::shared_ptr<ReaderState> state) : state_(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE get_Count(int32_t* count) override {
    const Script& s = state_->script;
    return giveInteger(state_->call("Count"),
                       s.countSet ? s.count : static_cast<int32_t>(s.barcodes.size()), count);
  }
  HRESULT STDMETHODCALLTYPE get_Item(int32_t index, IBarcodeItem** item) override {
    const HRESULT status = state_->call("Item", "Item(" + std::to_string(index) + ")");
    if (status < 0) return status;
    if (item == nullptr) return E_POINTER;
    // Checked before the range, so a "null Item" directive gives success with null for any index.
    if (state_->script.nullOps.count("Item") != 0) {
      *item = nullptr;
      return status;
    }
    const auto& barcodes = state_->script.barcodes;
    // The limit is the real list, not the scripted count: with "count 5" and two barcodes, items 2
    // to 4 give E_INVALIDARG. The negative test must precede the unsigned cast.
    if (index < 0 || static_cast<std::size_t>(index) >= barcodes.size()) {
      *item = nullptr;
      return E_INVALIDARG;
    }
    *item = new ScriptedItem(state_, barcodes[static_cast<std::size_t>(index)]);
    return status;
  }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeCollection; }
  std::shared_ptr<ReaderState> state_;
};

class ScriptedReader final : public EngineObject<IBarcodeReader> {
 public:
  // Copies the rules, so a later ScriptedEngine_Configure does not affect this reader. Barcodes,
  // count and null directives reach it only through the image buffer.
  explicit ScriptedReader(const Script& control) : state_(std::make_shared<ReaderState>()) {
    state_->script.rules = control.rules;
  }

  HRESULT STDMETHODCALLTYPE SetSetting7(int32_t v) override { return setting("Setting7", v); }
  HRESULT STDMETHODCALLTYPE SetSetting10(int32_t v) override { return setting("Setting10", v); }
  HRESULT STDMETHODCALLTYPE SetSetting12(int32_t v) override { return setting("Setting12", v); }
  HRESULT STDMETHODCALLTYPE SetSetting9(int32_t v) override { return setting("Setting9", v); }
  HRESULT STDMETHODCALLTYPE SetSetting8(int32_t v) override { return setting("Setting8", v); }
  HRESULT STDMETHODCALLTYPE SetScanRectangle(int32_t l, int32_t t, int32_t r, int32_t b) override {
    return state_->call("ScanRectangle", "ScanRectangle(" + std::to_string(l) + "," +
                                             std::to_string(t) + "," + std::to_string(r) + "," +
                                             std::to_string(b) + ")");
  }
  HRESULT STDMETHODCALLTYPE SetSetting18(int32_t v) override { return setting("Setting18", v); }
  HRESULT STDMETHODCALLTYPE SetSetting19(int32_t v) override { return setting("Setting19", v); }
  HRESULT STDMETHODCALLTYPE SetSetting20(int32_t v) override { return setting("Setting20", v); }
  HRESULT STDMETHODCALLTYPE SetSetting17(int32_t v) override { return setting("Setting17", v); }
  HRESULT STDMETHODCALLTYPE SetSetting11(int32_t v) override { return setting("Setting11", v); }
  HRESULT STDMETHODCALLTYPE SetSetting21(int32_t v) override { return setting("Setting21", v); }

  HRESULT STDMETHODCALLTYPE get_Barcodes(IBarcodeCollection** barcodes) override {
    const HRESULT status = state_->call("Barcodes");
    if (status < 0) return status;
    if (barcodes == nullptr) return E_POINTER;
    if (state_->script.nullOps.count("Barcodes") != 0) {
      *barcodes = nullptr;
      return status;
    }
    *barcodes = new ScriptedCollection(state_);
    return status;
  }

  // The image must be NUL-terminated script text, not pixels; the four numbers go only into the
  // journal.
  HRESULT STDMETHODCALLTYPE ReadFromBuffer(void* image, int32_t a1, int32_t a2, int32_t a3,
                                           int32_t a4) override {
    // The status is settled before the buffer is parsed, so a "status Read" line inside the buffer
    // first affects the next read. On failure the buffer is ignored and earlier barcodes stay.
    const HRESULT status =
        state_->call("Read", "Read(" + std::to_string(a1) + "," + std::to_string(a2) + "," +
                                 std::to_string(a3) + "," + std::to_string(a4) + ")");
    if (status < 0) return status;
    // The buffer's script adds barcodes and statuses for the rest of the request.
    Script read;
    parseScript(static_cast<const char*>(image), read);
    Script& s = state_->script;
    // Barcodes and count are replaced by each read, while rules and null operations accumulate, a
    // rule with the same key being overwritten.
    s.barcodes = std::move(read.barcodes);
    s.countSet = read.countSet;
    s.count = read.count;
    for (auto& [op, rule] : read.rules) s.rules[op] = rule;
    s.nullOps.insert(read.nullOps.begin(), read.nullOps.end());
    return status;
  }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeReader; }
  HRESULT setting(const char* op, int32_t value) {
    return state_->call(op, std::string(op) + "(" + std::to_string(value) + ")");
  }
  std::shared_ptr<ReaderState> state_;
};

}  // namespace

extern "C" SCRIPTED_ENGINE_API int32_t BARCODE_ENGINE_CALL
CreateBarcodeReader(IBarcodeReader** reader) {
  EngineState& state = engineState();
  // Held while the reader copies the control rules. The constructor must not go through
  // ReaderState::call, which would take this same non-recursive mutex.
  std::lock_guard<std::mutex> guard(state.lock);
  const Script& control = state.control;
  if (reader == nullptr) return 1;
  if (control.factoryStoresNothing) {
    *reader = nullptr;
    return control.factoryResult;
  }
  // A plain "factory 5" returns 5 and leaves *reader untouched, whereas "factory 5 reader" stores
  // a reader and still returns 5.
  if (control.factoryResult != 0 && !control.factoryStoresReader) return control.factoryResult;
  *reader = new ScriptedReader(control);
  return control.factoryResult;
}

#ifndef _WIN32
extern "C" SCRIPTED_ENGINE_API HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  return takeThreadError(info);
}
#endif

// Parses before taking the lock, then replaces the whole control script, so nothing carries over
// from an earlier configuration.
extern "C" void ScriptedEngine_Configure(const char* script) {
  Script control;
  parseScript(script, control);
  EngineState& state = engineState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.control = std::move(control);
  state.journal.clear();
}

extern "C" const char* ScriptedEngine_Journal(void) {
  EngineState& state = engineState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.journal.c_str();
}

// Configuring does not reset this count, so objects left over from before still show in it.
extern "C" int32_t ScriptedEngine_LiveObjects(void) { return liveObjects().load(); }
