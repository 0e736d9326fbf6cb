// Export boundary of qv-nuance: each function hands its arguments to one core
// operation and turns the outcome into the ReturnStatus; no exception leaves
// the library.
#include "qv-nuance.h"

#include "queries.h"
#include "sessions.h"
#include "single_page.h"
#include "status.h"

using namespace qv::nuance;

namespace {

// Any exception (an allocation failure) is reported as RC_OTHER_ERROR; the
// operation's resources have been released by then.
template <class Operation>
ReturnStatus guarded(Operation&& operation) noexcept {
  // The operation runs to completion inside this call, so the by-reference captures in the
  // wrappers below never outlive the arguments they refer to.
  try {
    return getReturnStatus(operation());
  } catch (...) {
    // No engine code stands behind an exception, hence REC_OK beside the explicit return code.
    // This call is outside the try block, so under noexcept a throw from here would terminate the
    // process.
    return getReturnStatus(REC_OK, RC_OTHER_ERROR);
  }
}

}  // namespace

extern "C" QV_NUANCE_API ReturnStatus singlePageExportPdf(const char* imageFile,
                                                          const char* pdfFile,
                                                          int32_t deleteExisting,
                                                          const NuancePdfConfig* config,
                                                          int32_t dpiX, int32_t dpiY) {
  return guarded(
      [&] { return singlePageExport(imageFile, pdfFile, deleteExisting, config, dpiX, dpiY); });
}

// The id comes back through mpid because the return value is taken up by the status; the later
// session calls take that text to name the session.
extern "C" QV_NUANCE_API ReturnStatus multiPageStart(char** mpid, const char* pdfFile,
                                                     int32_t deleteExisting) {
  return guarded([&] { return multiPageStartSession(mpid, pdfFile, deleteExisting); });
}

extern "C" QV_NUANCE_API ReturnStatus multiPageConfigure(const char* mpid,
                                                         const NuancePdfConfig* config) {
  return guarded([&] { return multiPageConfigureSession(mpid, config); });
}

// Because pages are written in pairs, a failure to write one page can surface in a later add or in
// multiPageFinish.
extern "C" QV_NUANCE_API ReturnStatus multiPageAddPage(const char* mpid, const char* imageFile,
                                                       int32_t dpiX, int32_t dpiY) {
  return guarded([&] { return multiPageAddPageToSession(mpid, imageFile, dpiX, dpiY); });
}

extern "C" QV_NUANCE_API ReturnStatus multiPageFinish(const char* mpid) {
  return guarded([&] { return multiPageFinishSession(mpid); });
}

extern "C" QV_NUANCE_API ReturnStatus multiPageAbort(const char* mpid) {
  return guarded([&] { return multiPageAbortSession(mpid); });
}

// No buffer sizes are passed, so the caller must guarantee them: 28 characters hold a 27-character
// name plus its terminating zero, and 4 hold a three-letter code plus its zero.
extern "C" QV_NUANCE_API ReturnStatus getLanguageInfo(int32_t langId, char* langName,
                                                      int32_t* langNameLength, char* langCode) {
  return guarded([&] { return languageInfo(langId, langName, langNameLength, langCode); });
}

extern "C" QV_NUANCE_API ReturnStatus getCsdkVersion(int32_t* versionNum) {
  return guarded([&] { return csdkVersion(versionNum); });
}
