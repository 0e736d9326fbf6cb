// The single-page export through the library's export, against the scripted
// engine.
#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using Calls = std::vector<std::string>;

// The engine calls of a successful export of `image` to `pdf` without a
// configuration record, collection 1.
Calls successCalls(const std::string& image, const std::string& pdf) {
  // The order is part of the expectation. The output format is set only after recognition, whereas
  // a session sets it at its start, and clean-up runs in reverse: page, collection, engine.
  // EachFailingStepReportsItsCodeAndReleasesEverything cuts this list at the failing call, and
  // other tests insert calls by index, so a change here shifts their positions.
  return {"kRecInitU8(Vellumcore, Vellumcore)",
          "kRecCreateSettingsCollection(-1)",
          "kRecSetCodePageU8(1, UTF-8)",
          "kRecSetPreserveOriginalImg(1, 1)",
          "kRecSetTimeOut(1, 600000)",
          "kRecLoadImgFU8(1, " + image + ", out, 0)",
          "kRecPreprocessImg(1, " + image + ")",
          "kRecLocateZones(1, " + image + ")",
          "kRecRecognizeU8(1, " + image + ", null)",
          "kRecSetDTXTFormat(1, 3)",
          "kRecConvert2DTXTU8(1, [" + image + "], 1, " + pdf + ")",
          "kRecFreeImg(" + image + ")",
          "kRecDeleteSettingsCollection(1)",
          "kRecQuit()"};
}

class SinglePageTest : public EngineTest {
 protected:
  // The defaults describe the plainest export: no configuration record, an existing file is not
  // deleted, and no host resolution.
  ReturnStatus exportPage(const NuancePdfConfig* config = nullptr, int deleteExisting = 0,
                          int dpiX = 0, int dpiY = 0) {
    return singlePageExportPdf(image_.c_str(), pdf_.c_str(), deleteExisting, config, dpiX, dpiY);
  }
  // No test here creates this image; the scripted engine works with the name alone.
  const std::string image_ = "page.tif";
  std::string pdf_;
  void SetUp() override {
    EngineTest::SetUp();
    pdf_ = path("out.pdf");
  }
};

// Error-text requests are part of the compared log, so this also shows that a successful export
// never asks for one.
TEST_F(SinglePageTest, SucceedsWithTheExactCallSequence) {
  StderrCapture capture;
  const ReturnStatus status = exportPage();
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(status.returnCode, RC_OK);
  EXPECT_EQ(status.recApiErrCode, nullptr);
  EXPECT_EQ(engineCalls(true), successCalls(image_, pdf_));
  EXPECT_EQ(readFile(pdf_), "page page.tif\n");
}

TEST_F(SinglePageTest, ConfigurationIsAppliedBeforeTheCodePage) {
  Config config({LANG_GER});
  config->compression = COMP_DISABLED;
  ASSERT_EQ(exportPage(config.get()).returnCode, RC_OK);
  Calls expected = successCalls(image_, pdf_);
  // Position 2 lies just after the engine start and the creation of the collection, so the
  // settings land before kRecSetCodePageU8. The compatibility and linearization calls appear
  // although the test sets neither: they follow from the record's other fields.
  expected.insert(expected.begin() + 2,
                  {"kRecSettingGetHandle(null, Kernel.DTxt.PDF.CompressContentStream, out, null)",
                   "kRecSettingSetInt(1, Kernel.DTxt.PDF.CompressContentStream, 0)",
                   "kRecSettingGetHandle(null, Kernel.Imf.PDF.Compatibility, out, null)",
                   "kRecSettingSetInt(1, Kernel.Imf.PDF.Compatibility, 9)",
                   "kRecSettingGetHandle(null, Kernel.DTxt.PDF.Linearized, out, null)",
                   "kRecSettingSetInt(1, Kernel.DTxt.PDF.Linearized, 1)",
                   "kRecManageLanguages(1, SET_LANG, 1)"});
  EXPECT_EQ(engineCalls(), expected);
}

// Without the delete flag an existing file is an error here, while a session would append to it.
// The old content must survive.
TEST_F(SinglePageTest, ExistingOutputFileFailsBeforeTheEngineStarts) {
  writeFile(pdf_, "old");
  StderrCapture capture;
  const ReturnStatus status = exportPage(nullptr, 0);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(status.returnCode, RC_OUTPUT_FILE_ERROR);
  EXPECT_STREQ(status.recApiErrCode, "FILE_ACCESS_ERR");
  EXPECT_EQ(readFile(pdf_), "old");
  // The engine was never started, so it is not stopped either: only the
  // text is asked for.
  EXPECT_EQ(engineCalls(true), (Calls{"kRecGetErrorInfo(FILE_ACCESS_ERR)"}));
}

// Engine starts and stops must balance across the whole library, because an open session relies on
// its own start.
TEST_F(SinglePageTest, RefusedExportLeavesAnOpenSessionsEngineStart) {
  char* mpid = nullptr;
  ASSERT_EQ(multiPageStart(&mpid, path("session.pdf").c_str(), 0).returnCode, RC_OK);
  writeFile(pdf_, "old");
  EXPECT_EQ(exportPage(nullptr, 0).returnCode, RC_OUTPUT_FILE_ERROR);
  // An unmatched stop would have ended the session's start under it.
  EXPECT_EQ(qv::scripted::starts() - qv::scripted::quits(), 1);
  EXPECT_EQ(multiPageAbort(mpid).returnCode, RC_OK);
}

// The old text is gone rather than extended, although the scripted conversion appends to a file
// that exists.
TEST_F(SinglePageTest, ExistingOutputFileIsReplacedWhenAsked) {
  writeFile(pdf_, "old\n");
  EXPECT_EQ(exportPage(nullptr, 1).returnCode, RC_OK);
  EXPECT_EQ(readFile(pdf_), "page page.tif\n");
}

TEST_F(SinglePageTest, OutputFileThatCannotBeRemovedFails) {
  // A non-empty directory opens for reading but cannot be removed.
  pdf_ = path("dir.pdf");
  std::filesystem::create_directory(pdf_);
  writeFile(pdf_ + "/inside", "x");
  const ReturnStatus status = exportPage(nullptr, 1);
  EXPECT_EQ(status.returnCode, RC_OUTPUT_FILE_ERROR);
  EXPECT_STREQ(status.recApiErrCode, "FILE_ACCESS_ERR");
  EXPECT_EQ(engineCalls(), Calls{});
}

// Lets each engine call of the chain fail in turn and derives the expected log from the success
// sequence, so that a leaked page, a missing stop or a step run after the failure shows up as a
// difference.
TEST_F(SinglePageTest, EachFailingStepReportsItsCodeAndReleasesEverything) {
  struct Case {
    const char* failingCall;
    RECERR code;
    ReturnCode expected;
    const char* text;
    int logLines;  // "Non-OK Error Code: " lines expected
  };
  // Creating the collection gives -1 rather than an error code, so the bridge supplies
  // API_ERROR_ERR as the text and logs nothing.
  const Case cases[] = {
      {"kRecInitU8", API_LICENSE_ERR, RC_INIT_ERROR, "API_LICENSE_ERR", 1},
      {"kRecCreateSettingsCollection", -1, RC_CONFIGURE_ERROR, "API_ERROR_ERR", 0},
      {"kRecSetCodePageU8", API_PARAM_ERR, RC_CONFIGURE_ERROR, "API_PARAM_ERR", 1},
      // Taken unfiltered: a warning stops the export, and nothing is logged.
      {"kRecSetPreserveOriginalImg", NO_TXT_WARN, RC_CONFIGURE_ERROR, "NO_TXT_WARN", 0},
      {"kRecSetTimeOut", NO_TXT_WARN, RC_CONFIGURE_ERROR, "NO_TXT_WARN", 0},
      {"kRecLoadImgFU8", IMG_FORMAT_ERR, RC_LOAD_IMAGE_ERROR, "IMG_FORMAT_ERR", 1},
      {"kRecPreprocessImg", API_ERROR_ERR, RC_IMG_PREPROCESS_ERROR, "API_ERROR_ERR", 1},
      {"kRecLocateZones", API_ERROR_ERR, RC_IMG_LOCATEZONES_ERROR, "API_ERROR_ERR", 1},
      {"kRecRecognizeU8", OCR_ERR, RC_IMG_RECOGNIZE_ERROR, "OCR_ERR", 1},
      {"kRecSetDTXTFormat", API_ERROR_ERR, RC_PDF_SET_FORMAT_ERROR, "API_ERROR_ERR", 1},
      {"kRecConvert2DTXTU8", FILE_WRITE_ERR, RC_PDF_GENERATION_ERROR, "FILE_WRITE_ERR", 1},
  };
  const Calls all = successCalls(image_, pdf_);
  for (const Case& c : cases) {
    qv::scripted::reset();
    qv::scripted::program(c.failingCall, c.code);
    StderrCapture capture;
    const ReturnStatus status = exportPage();
    const std::string logged = capture.text();
    EXPECT_EQ(status.returnCode, c.expected) << c.failingCall;
    EXPECT_STREQ(status.recApiErrCode, c.text) << c.failingCall;
    EXPECT_EQ(logged, c.logLines == 0 ? "" : errorLines({c.text})) << c.failingCall;
    EXPECT_FALSE(std::filesystem::exists(pdf_)) << c.failingCall;

    // The chain up to the failing call, then the clean-up of what exists.
    Calls expected;
    // For kRecSetCodePageU8 this copies three calls: start, creation and the failing one. Deletion
    // and stop are then added below.
    for (const std::string& call : all) {
      expected.push_back(call);
      if (call.rfind(c.failingCall, 0) == 0) break;
    }
    // Works on the numeric order of the return codes. Start (2) and load (3) fail before a page
    // exists. Configuration (4) and output file (9) are greater than 3 but also occur without a
    // page, so they are excluded by name.
    const bool pageLoaded = c.expected > RC_LOAD_IMAGE_ERROR && c.expected != RC_CONFIGURE_ERROR &&
                            c.expected != RC_OUTPUT_FILE_ERROR;
    if (pageLoaded) expected.push_back("kRecFreeImg(page.tif)");
    // The collection is deleted only if it was created, which rules out a failed start and the -1
    // result.
    if (c.expected != RC_INIT_ERROR && c.code != -1) {
      expected.push_back("kRecDeleteSettingsCollection(1)");
    }
    expected.push_back("kRecQuit()");
    EXPECT_EQ(engineCalls(), expected) << c.failingCall;
    // The status text is fetched after the engine was stopped.
    const Calls withInfo = engineCalls(true);
    // The text request must be the very last call, directly after the stop, so the error code has
    // to be kept until the clean-up is done.
    EXPECT_EQ(withInfo.back(), std::string("kRecGetErrorInfo(") + c.text + ")") << c.failingCall;
    EXPECT_EQ(withInfo[withInfo.size() - 2], "kRecQuit()") << c.failingCall;
  }
}

// Once a page is loaded, failures in these four calls change neither the status nor the log: the
// PDF has been produced, and a failed release must not turn success into an error.
TEST_F(SinglePageTest, ResultsOfResolutionAndCleanUpCallsAreNotExamined) {
  qv::scripted::program("kRecLoadImgFU8", IMG_DPI_WARN);
  for (const char* call :
       {"kRecSetImgResolution", "kRecFreeImg", "kRecDeleteSettingsCollection", "kRecQuit"}) {
    qv::scripted::program(call, API_ERROR_ERR);
  }
  StderrCapture capture;
  const ReturnStatus status = exportPage(nullptr, 0, 300, 300);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(status.returnCode, RC_OK);
  EXPECT_EQ(status.recApiErrCode, nullptr);
  // The one extra call is kRecSetImgResolution, since the load warning meets a usable 300 by 300.
  // The unchanged remainder shows that no error text was requested for the ignored failures.
  EXPECT_EQ(engineCalls(true).size(), successCalls(image_, pdf_).size() + 1);
}

// The failing setting is logged where it occurs and again by the export that receives the code, so
// one fault gives two identical lines.
TEST_F(SinglePageTest, ConfigurationFailureIsLoggedTwice) {
  qv::scripted::program("kRecSettingGetHandle", STS_NAME_ERR);
  // Even a record without languages leads to setting calls, so the programmed handle failure is
  // certain to be met.
  Config config;
  StderrCapture capture;
  const ReturnStatus status = exportPage(config.get());
  EXPECT_EQ(capture.text(), errorLines({"STS_NAME_ERR", "STS_NAME_ERR"}));
  EXPECT_EQ(status.returnCode, RC_CONFIGURE_ERROR);
  EXPECT_STREQ(status.recApiErrCode, "STS_NAME_ERR");
}

// The host's resolution counts only if the load returned exactly IMG_DPI_WARN and both values are
// positive. In the other warning cases the warning is logged and the export goes on.
TEST_F(SinglePageTest, HostResolutionIsUsedOnlyForTheResolutionWarning) {
  struct Case {
    RECERR loadResult;
    int dpiX, dpiY;
    bool resolutionSet;
    std::string logged;
  };
  // The rows with 0 and -1 each leave one usable axis, to show that half a resolution is not
  // applied.
  const Case cases[] = {
      {IMG_DPI_WARN, 300, 200, true, ""},
      {IMG_DPI_WARN, 0, 200, false, errorLines({"IMG_DPI_WARN"})},
      {IMG_DPI_WARN, 300, -1, false, errorLines({"IMG_DPI_WARN"})},
      {REC_OK, 300, 200, false, ""},
      {NO_TXT_WARN, 300, 200, false, errorLines({"NO_TXT_WARN"})},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    // The previous round left a PDF behind, and exports here run without the delete flag, so it
    // would fail the next one.
    std::filesystem::remove(pdf_);
    qv::scripted::program("kRecLoadImgFU8", c.loadResult);
    StderrCapture capture;
    const ReturnStatus status = exportPage(nullptr, 0, c.dpiX, c.dpiY);
    const std::string context = "load " + std::to_string(c.loadResult) + " dpi " +
                                std::to_string(c.dpiX) + "x" + std::to_string(c.dpiY);
    EXPECT_EQ(capture.text(), c.logged) << context;
    EXPECT_EQ(status.returnCode, RC_OK) << context;
    Calls expected = successCalls(image_, pdf_);
    if (c.resolutionSet) {
      // Index 5 is the load, so position 6 puts the resolution between loading and preprocessing,
      // where it can still affect the page.
      expected.insert(expected.begin() + 6, "kRecSetImgResolution(page.tif, 300, 200)");
    }
    EXPECT_EQ(engineCalls(), expected) << context;
  }
}

TEST_F(SinglePageTest, NullPathsFailWithoutStartingTheEngine) {
  writeFile(pdf_, "old");
  // The delete flag is set on purpose. The null image has to be noticed before the old file is
  // removed, or the host would lose it without getting a new one.
  const ReturnStatus noImage = singlePageExportPdf(nullptr, pdf_.c_str(), 1, nullptr, 0, 0);
  const ReturnStatus noPdf = singlePageExportPdf(image_.c_str(), nullptr, 1, nullptr, 0, 0);
  EXPECT_EQ(noImage.returnCode, RC_LOAD_IMAGE_ERROR);
  EXPECT_EQ(noImage.recApiErrCode, nullptr);
  EXPECT_EQ(noPdf.returnCode, RC_OUTPUT_FILE_ERROR);
  EXPECT_EQ(noPdf.recApiErrCode, nullptr);
  EXPECT_EQ(engineCalls(true), Calls{}) << "not even a stop";
  EXPECT_EQ(readFile(pdf_), "old") << "a doomed call must not remove the old file";
}

}  // namespace
}  // namespace qv::nuance::test
