// Warning filter and status records of the OCR bridge.
#include "status.h"

#include <cstdio>

namespace qv::nuance {

RECERR ignoreWarnings(RECERR re) noexcept {
  if (re == REC_OK) return REC_OK;
  const char* text = nullptr;
  const ERRCATEGORY category = kRecGetErrorInfo(re, &text);
  // stderr is unbuffered: one fprintf is one write, so lines from several
  // threads never interleave.
  std::fprintf(stderr, "Non-OK Error Code: %s\r\n", text != nullptr ? text : "");
  return category == RET_WARNING ? REC_OK : re;
}

ReturnStatus getReturnStatus(RECERR re, ReturnCode retCode) noexcept {
  ReturnStatus status{retCode, nullptr};
  if (re != REC_OK) kRecGetErrorInfo(re, &status.recApiErrCode);
  return status;
}

}  // namespace qv::nuance
