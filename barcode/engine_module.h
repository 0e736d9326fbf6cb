// Binding to the barcode engine library: loads it once, creates a reader per
// request, and turns failing HRESULTs into engine errors.
#pragma once

#include <atomic>

#include "com_ref.h"
#include "errors.h"

namespace qv::barcode {

class EngineModule {
 public:
  // A new reader from the engine library. The library is loaded on the first
  // successful call, from `path` if it is a non-empty text and by the default
  // name otherwise; later calls ignore `path`. Throws GeneralError.
  ComRef<IBarcodeReader> createReader(const char* path);

  // Status test of every engine operation: a negative HRESULT throws an
  // EngineError with the calling thread's error information.
  void check(HRESULT status) const;

  bool loaded() const { return handle_.load() != nullptr; }

 private:
  // Loaded once and never freed; concurrent first loads obtain the same
  // handle from the system's count of module loads.
  std::atomic<void*> handle_{nullptr};
};

// The engine library of this process, shared by all requests.
EngineModule& processEngineModule();

}  // namespace qv::barcode
