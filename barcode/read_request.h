// One read request: the host's arguments as named values, and the run that
// drives a fresh reader and returns the JSON array as a UTF-8 text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine_module.h"

namespace qv::barcode {

// The image and the four integers of the read operation, passed through.
struct ImageArguments {
  void* buffer = nullptr;
  int32_t arg1 = 0, arg2 = 0, arg3 = 0, arg4 = 0;
};

struct ScanRectangle {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  // Applied only with a positive extent on both axes.
  bool applies() const { return right > left && bottom > top; }
};

// The reader settings, named by the host parameter that carries each.
struct ReaderSettings {
  int32_t setting7 = 0;
  int32_t setting8 = -1;  // applied when >= 0
  int32_t setting9 = 0;   // 9 to 12 applied when > 0
  int32_t setting10 = 0;
  int32_t setting11 = 0;
  int32_t setting12 = 0;
  int32_t setting17 = 0;
  int32_t setting18 = 0;
  int32_t setting19 = 0;
  int32_t setting20 = 0;
  int32_t setting21 = 0;
};

struct ReadRequest {
  const char* enginePath = nullptr;
  ImageArguments image;
  ReaderSettings settings;
  ScanRectangle scan;
};

struct FreeResultText {
  void operator()(char* text) const { std::free(text); }
};
// Zero-terminated UTF-8, allocated with malloc and given back with free.
using ResultText = std::unique_ptr<char, FreeResultText>;

// Runs the request on `engine`. Throws GeneralError, EngineError or
// std::bad_alloc after releasing everything the request held.
ResultText readFromBuffer(EngineModule& engine, const ReadRequest& request);

}  // namespace qv::barcode
