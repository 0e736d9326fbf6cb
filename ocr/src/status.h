// Engine results into host results: the warning filter that logs every
// non-OK engine code, and the ReturnStatus that ends every export.
#pragma once

#include "KernelApi.h"
#include "qv-nuance.h"

namespace qv::nuance {

// The outcome of one export before it becomes a ReturnStatus: the engine
// code that ended it (0 if none) and the step code under way at that point.
struct Outcome {
  RECERR re = REC_OK;
  ReturnCode code = RC_OK;
};

inline constexpr Outcome kSuccess{REC_OK, RC_OK};

// Returns 0 for REC_OK and for warnings, `re` otherwise. Writes one
// "Non-OK Error Code: <engine text>\r\n" line to stderr for every nonzero
// `re`.
RECERR ignoreWarnings(RECERR re) noexcept;

// `retCode` with the engine's text for `re` (null when `re` is 0). Makes no
// engine call for 0 and writes nothing.
ReturnStatus getReturnStatus(RECERR re, ReturnCode retCode) noexcept;

// getReturnStatus of an outcome: `code` with the text of `re` when `re` is
// nonzero, RC_OK when the outcome is a success, and `code` with a null text
// for a failure the library detected itself (re 0).
inline ReturnStatus getReturnStatus(const Outcome& outcome) noexcept {
  return getReturnStatus(outcome.re, outcome.code);
}

// The step convention of the exports: each step runs only while no earlier
// step left a nonzero code, and the current step code names the step under
// way.
class StepChain {
 public:
  template <class Step>
  void step(ReturnCode stepCode, Step&& action) {
    if (re_ != REC_OK) return;
    code_ = stepCode;
    re_ = action();
  }
  bool failed() const { return re_ != REC_OK; }
  Outcome outcome() const { return failed() ? Outcome{re_, code_} : kSuccess; }

 private:
  RECERR re_ = REC_OK;
  ReturnCode code_ = RC_OK;
};

}  // namespace qv::nuance
