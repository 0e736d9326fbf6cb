// Linux side of the engine seam: dlopen/dlsym, and the engine's own
// GetErrorInfo export in place of the system's per-thread error object.
#include <dlfcn.h>

#include "engine_platform.h"

namespace qv::barcode::platform {

const char* defaultEngineFile() { return "libDTKBarReader.so"; }

void* loadLibrary(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }

void* findSymbol(void* module, const char* name) { return dlsym(module, name); }

void takeErrorInfo(void* module, IErrorInfo** info) {
  *info = nullptr;
  auto* getErrorInfo =
      reinterpret_cast<GetErrorInfoFunction>(findSymbol(module, kGetErrorInfoName));
  if (getErrorInfo == nullptr || getErrorInfo(0, info) != S_OK) *info = nullptr;
}

}  // namespace qv::barcode::platform
