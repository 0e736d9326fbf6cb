// Fuzz target: whole read requests through the core against the scripted
// engine, with random barcodes (texts of arbitrary UTF-16 units, codes and
// corners) and an optional failing operation. A request either returns
// exactly the reference JSON or fails with the injected status, and leaves no
// engine object alive.
#include <dlfcn.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_request.h"
#include "reference_json.h"
#include "scripted_engine.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size > 0 ? (--size, *data++) : 0; }
  int32_t integer() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
};

std::string enginePath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.find_last_of('/') + 1) + "libDTKBarReader-scripted.so";
}

// Operations after the read, where the buffer's script takes effect.
const char* kOperations[] = {"Barcodes", "Count", "Item", "Corner1X",
                             "Corner3Y", "Text",  "Type", "Orientation"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = enginePath();
  static void* module = dlopen(path.c_str(), RTLD_NOW);
  static auto liveObjects = reinterpret_cast<ScriptedEngineLiveObjectsFunction>(
      dlsym(module, "ScriptedEngine_LiveObjects"));
  static qv::barcode::EngineModule engine;

  Input in{data, size};
  std::vector<qv::barcode::reference::Barcode> barcodes(in.byte() % 6);
  std::string script;
  for (auto& b : barcodes) {
    b.type = in.integer();
    b.orientation = in.integer();
    script += "barcode " + std::to_string(b.type) + " " + std::to_string(b.orientation);
    for (int32_t& c : b.corners) {
      c = in.integer();
      script += " " + std::to_string(c);
    }
    script += " ";
    for (size_t n = in.byte() % 12; n > 0; --n) {
      const char16_t unit = static_cast<char16_t>((in.byte() << 8) | in.byte());
      b.text.push_back(unit);
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      script += escaped;
    }
    script += "\n";
  }
  const uint8_t failure = in.byte();
  const bool fails = failure < 2 * std::size(kOperations) && failure % 2 == 1;
  if (fails) script += std::string("status ") + kOperations[failure / 2] + " 0x80070005 denied\n";
  // A failing item operation only fails if an item is visited.
  const bool visitsItems = !barcodes.empty();
  const bool expectFailure = fails && (failure / 2 < 2 || visitsItems);

  qv::barcode::ReadRequest request;
  request.enginePath = path.c_str();
  request.image.buffer = script.data();
  std::string expected = "[";
  for (size_t i = 0; i < barcodes.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += qv::barcode::reference::item(barcodes[i]);
  }
  expected += "]";
  try {
    const qv::barcode::ResultText json = qv::barcode::readFromBuffer(engine, request);
    if (expectFailure || expected != json.get()) std::abort();
  } catch (const qv::barcode::EngineError& e) {
    if (!expectFailure || e.status() != static_cast<int32_t>(0x80070005u) ||
        e.info().description != u"denied") {
      std::abort();
    }
  }
  if (liveObjects() != 0) std::abort();
  return 0;
}
