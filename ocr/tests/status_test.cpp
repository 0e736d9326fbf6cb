// The warning filter and the status records.
#include "status.h"
#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using StatusTest = EngineTest;

// Feeds result codes to ignoreWarnings and getReturnStatus and checks the value returned, the text
// written to stderr and the engine calls recorded. The first test resets the scripted engine
// before each case, so one case's calls do not show up in the next. The second makes three calls
// in a row and compares the recorded calls at the end. In both, REC_OK must not reach the engine.
TEST_F(StatusTest, IgnoreWarningsFiltersWarningsAndLogsEveryNonZeroCode) {
  struct Case {
    RECERR code;
    RECERR expected;
    const char* text;  // the engine's text; null: nothing logged, no engine call
  };
  const Case cases[] = {
      {REC_OK, REC_OK, nullptr},
      {IMG_DPI_WARN, REC_OK, "IMG_DPI_WARN"},
      {NO_TXT_WARN, REC_OK, "NO_TXT_WARN"},
      {API_ERROR_ERR, API_ERROR_ERR, "API_ERROR_ERR"},
      {MEMORY_ERR, MEMORY_ERR, "MEMORY_ERR"},
      {12345, 12345, "UNKNOWN_ERR"},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    StderrCapture capture;
    const RECERR result = ignoreWarnings(c.code);
    const std::string logged = capture.text();
    EXPECT_EQ(result, c.expected) << "code " << c.code;
    if (c.text == nullptr) {
      EXPECT_EQ(logged, "") << "code " << c.code;
      EXPECT_EQ(engineCalls(true), std::vector<std::string>{}) << "code " << c.code;
    } else {
      // Filtering does not silence a warning: IMG_DPI_WARN comes back as REC_OK, yet its error
      // line and one engine call are still expected.
      EXPECT_EQ(logged, errorLines({c.text})) << "code " << c.code;
      EXPECT_EQ(engineCalls(true),
                std::vector<std::string>{std::string("kRecGetErrorInfo(") + c.text + ")"});
    }
  }
}

TEST_F(StatusTest, GetReturnStatusCarriesTheEngineTextAndWritesNothing) {
  StderrCapture capture;
  const ReturnStatus none = getReturnStatus(REC_OK, RC_INVALID_MPID_ERROR);
  EXPECT_EQ(engineCalls(true), std::vector<std::string>{}) << "no engine call for code 0";
  const ReturnStatus failure = getReturnStatus(API_ERROR_ERR, RC_CONFIGURE_ERROR);
  const ReturnStatus warning = getReturnStatus(IMG_DPI_WARN, RC_LOAD_IMAGE_ERROR);
  EXPECT_EQ(capture.text(), "");

  // The caller's own return code is kept even when the engine code is REC_OK; only the text
  // pointer is null.
  EXPECT_EQ(none.returnCode, RC_INVALID_MPID_ERROR);
  EXPECT_EQ(none.recApiErrCode, nullptr);
  EXPECT_EQ(failure.returnCode, RC_CONFIGURE_ERROR);
  EXPECT_STREQ(failure.recApiErrCode, "API_ERROR_ERR");
  EXPECT_STREQ(warning.recApiErrCode, "IMG_DPI_WARN");
  EXPECT_EQ(engineCalls(true), (std::vector<std::string>{"kRecGetErrorInfo(API_ERROR_ERR)",
                                                         "kRecGetErrorInfo(IMG_DPI_WARN)"}));
}

}  // namespace
}  // namespace qv::nuance::test
