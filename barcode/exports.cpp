// Export boundary of the barcode reading bridge. No C++ exception leaves
// these functions: a failed read is recorded per thread, then raised as a
// structured exception on Windows or returned as null on Linux.
#include "qvdtkhlpr.h"

#include "failure.h"
#include "read_request.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace qv::barcode;

namespace {

char* failedRead() {
#ifdef _WIN32
  // Everything the request held is released by now; only the per-thread
  // record, which outlives this frame, is handed to the host.
  const FailureRecord& r = threadFailure();
  const ULONG_PTR parameters[QVDTK_EXCEPTION_PARAMETERS] = {
      reinterpret_cast<ULONG_PTR>(r.message),
      static_cast<ULONG_PTR>(static_cast<uint32_t>(r.status)),
      reinterpret_cast<ULONG_PTR>(r.source), reinterpret_cast<ULONG_PTR>(r.helpFile),
      static_cast<ULONG_PTR>(r.helpContext)};
  RaiseException(r.kind == FailureKind::Engine ? QVDTK_EXCEPTION_ENGINE : QVDTK_EXCEPTION_GENERAL,
                 EXCEPTION_NONCONTINUABLE, QVDTK_EXCEPTION_PARAMETERS, parameters);
#endif
  return nullptr;
}

}  // namespace

extern "C" char* DTKQVX_ReadFromBuffer(const char* enginePath, void* image, int32_t arg1,
                                       int32_t arg2, int32_t arg3, int32_t arg4, int32_t setting7,
                                       int32_t setting8, int32_t setting9, int32_t setting10,
                                       int32_t setting11, int32_t setting12, int32_t scanLeft,
                                       int32_t scanTop, int32_t scanRight, int32_t scanBottom,
                                       int32_t setting17, int32_t setting18, int32_t setting19,
                                       int32_t setting20, int32_t setting21) {
  const ReadRequest request{enginePath,
                            {image, arg1, arg2, arg3, arg4},
                            {setting7, setting8, setting9, setting10, setting11, setting12,
                             setting17, setting18, setting19, setting20, setting21},
                            {scanLeft, scanTop, scanRight, scanBottom}};
  try {
    clearFailure();
    return readFromBuffer(processEngineModule(), request).release();
  } catch (...) {
    recordCurrentException();
  }
  return failedRead();
}

extern "C" void FreePChar(char* text) { FreeResultText{}(text); }

#ifndef _WIN32
extern "C" const char* DTKQVX_LastError(int32_t* status) {
  const FailureRecord& r = threadFailure();
  if (status != nullptr) *status = r.status;
  return r.message;
}
#endif
