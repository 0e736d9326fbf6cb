// Windows side of the engine seam: LoadLibraryExA, GetProcAddress, GetErrorInfo.
#include "engine_platform.h"

namespace qv::barcode::platform {

const char* defaultEngineFile() { return "DTKBarReader.dll"; }

void* loadLibrary(const char* file) {
  return reinterpret_cast<void*>(LoadLibraryExA(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* findSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void takeErrorInfo(void*, IErrorInfo** info) {
  *info = nullptr;
  // Having no error object is reported as S_FALSE, a success code, so the test is against S_OK and
  // not the sign; a reference handed over is the caller's to release.
  if (GetErrorInfo(0, info) != S_OK) *info = nullptr;
}

}  // namespace qv::barcode::platform
