// Multi-page sessions through the library's exports, against the scripted
// engine.
#include <algorithm>
#include <cctype>

#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using Calls = std::vector<std::string>;

// The engine calls of a session start, in order. FailedStartReleasesWhatItAcquired cuts this list
// at the failing call, so the order matters as much as the content. The code page is missing
// because multiPageConfigure sets it. Tests that compare against this list need the session to be
// the first one after a reset, when its collection is number 1.
const Calls kStartCalls = {"kRecInitU8(Vellumcore, Vellumcore)", "kRecCreateSettingsCollection(-1)",
                           "kRecSetDTXTFormat(1, 3)", "kRecSetPreserveOriginalImg(1, 1)",
                           "kRecSetTimeOut(1, 600000)"};

// The calls that load and recognise one page into collection 1.
Calls pageCalls(const std::string& image) {
  // A resolution call is left out because it is made only when the load returns IMG_DPI_WARN and
  // the host gave a usable resolution.
  return {"kRecLoadImgFU8(1, " + image + ", out, 0)", "kRecPreprocessImg(1, " + image + ")",
          "kRecLocateZones(1, " + image + ")", "kRecRecognizeU8(1, " + image + ", null)"};
}

Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A null `text` demands a null pointer in the status, not an empty string: null is how the bridge
// reports that no engine error text belongs to the result. `context` names the table row in a
// failure message.
void expectStatus(const ReturnStatus& status, ReturnCode code, const char* text,
                  const std::string& context = {}) {
  EXPECT_EQ(status.returnCode, code) << context;
  if (text == nullptr) {
    EXPECT_EQ(status.recApiErrCode, nullptr) << context;
  } else {
    EXPECT_STREQ(status.recApiErrCode, text) << context;
  }
}

class SessionTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because path() depends on the directory it prepares.
    EngineTest::SetUp();
    pdf_ = path("out.pdf");
  }
  // Opens a session on pdf_ and returns its id.
  std::string start(int deleteExisting = 0) {
    // Uses EXPECT rather than ASSERT because the fatal macros return void and cannot be used in a
    // function with a result. After a failed start the caller gets an empty id, which the library
    // refuses as unknown.
    char* id = nullptr;
    const ReturnStatus status = multiPageStart(&id, pdf_.c_str(), deleteExisting);
    EXPECT_EQ(status.returnCode, RC_OK);
    EXPECT_NE(id, nullptr);
    return id != nullptr ? id : "";
  }
  ReturnStatus add(const std::string& id, const std::string& image) {
    // Zero resolutions mean that the host offers none, so IMG_DPI_WARN would be logged instead of
    // answered with a resolution call.
    return multiPageAddPage(id.c_str(), image.c_str(), 0, 0);
  }
  std::string pdf_;
};

// Follows the holding of pages through a whole session. Page a is held, b completes the pair and
// both are written and freed, c is held again, and finish writes it alone before releasing the
// collection and the engine.
TEST_F(SessionTest, ThreePagesAreWrittenInAPairAndTheRestAtFinish) {
  StderrCapture capture;
  char* id = nullptr;
  expectStatus(multiPageStart(&id, pdf_.c_str(), 0), RC_OK, nullptr);
  ASSERT_NE(id, nullptr);
  // Copied because the text behind `id` is not relied on after finish; the last check looks up the
  // ended session through this copy.
  const std::string idText = id;
  // Sixteen hexadecimal digits are as many as a 64-bit number needs.
  EXPECT_TRUE(!idText.empty() && idText.size() <= 16 &&
              idText.find_first_not_of("0123456789abcdef") == std::string::npos)
      << idText;
  EXPECT_NE(id[0], '0') << "no leading zeros";
  EXPECT_EQ(engineCalls(true), kStartCalls) << "no code page is set at start";

  expectStatus(add(id, "a.tif"), RC_OK, nullptr);
  EXPECT_FALSE(std::filesystem::exists(pdf_)) << "one page is held, not written";
  expectStatus(add(id, "b.tif"), RC_OK, nullptr);
  EXPECT_EQ(readFile(pdf_), "page a.tif\npage b.tif\n");
  expectStatus(add(id, "c.tif"), RC_OK, nullptr);
  expectStatus(multiPageFinish(id), RC_OK, nullptr);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(readFile(pdf_), "page a.tif\npage b.tif\npage c.tif\n");

  // Error-text requests are included in this comparison, so it also proves that a successful
  // session asks for none.
  EXPECT_EQ(engineCalls(true),
            join({kStartCalls,
                  pageCalls("a.tif"),
                  pageCalls("b.tif"),
                  {"kRecConvert2DTXTU8(1, [a.tif, b.tif], 2, " + pdf_ + ")", "kRecFreeImg(a.tif)",
                   "kRecFreeImg(b.tif)"},
                  pageCalls("c.tif"),
                  {"kRecConvert2DTXTU8(1, [c.tif], 1, " + pdf_ + ")", "kRecFreeImg(c.tif)",
                   "kRecDeleteSettingsCollection(1)", "kRecQuit()"}}));
  // The host's copy of the id finds nothing once the session has ended.
  expectStatus(multiPageAbort(idText.c_str()), RC_INVALID_MPID_ERROR, nullptr, "finished id");
}

// Covers the two ways to have nothing held at finish: no page was added, or the last pair has just
// been written. In both, finish must skip the conversion call, and with no pages at all no file
// may appear.
TEST_F(SessionTest, FinishWritesOnlyHeldPages) {
  struct Case {
    int pages;
    const char* fileText;  // null: no file
    Calls finishCalls;
  };
  const Case cases[] = {
      {0, nullptr, {"kRecDeleteSettingsCollection(1)", "kRecQuit()"}},
      {2, "page p0.tif\npage p1.tif\n", {"kRecDeleteSettingsCollection(1)", "kRecQuit()"}},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    std::filesystem::remove(pdf_);
    const std::string id = start();
    for (int i = 0; i < c.pages; ++i)
      ASSERT_EQ(add(id, "p" + std::to_string(i) + ".tif").returnCode, RC_OK);
    // Marks the end of the log so far, so that only the calls made by finish are compared below.
    const size_t before = engineCalls().size();
    expectStatus(multiPageFinish(id.c_str()), RC_OK, nullptr);
    const Calls all = engineCalls();
    EXPECT_EQ(Calls(all.begin() + before, all.end()), c.finishCalls) << c.pages << " pages";
    if (c.fileText == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(pdf_)) << c.pages << " pages";
    } else {
      EXPECT_EQ(readFile(pdf_), c.fileText) << c.pages << " pages";
    }
  }
}

// With three pages, a and b are already in the file and only c is held. Abort frees c without
// converting it and does not take back what was written.
TEST_F(SessionTest, AbortDropsHeldPagesAndKeepsWrittenOnes) {
  const std::string id = start();
  for (const char* image : {"a.tif", "b.tif", "c.tif"}) ASSERT_EQ(add(id, image).returnCode, RC_OK);
  const size_t before = engineCalls().size();
  expectStatus(multiPageAbort(id.c_str()), RC_OK, nullptr);
  const Calls all = engineCalls();
  EXPECT_EQ(Calls(all.begin() + before, all.end()),
            (Calls{"kRecFreeImg(c.tif)", "kRecDeleteSettingsCollection(1)", "kRecQuit()"}));
  EXPECT_EQ(readFile(pdf_), "page a.tif\npage b.tif\n");
  expectStatus(multiPageFinish(id.c_str()), RC_INVALID_MPID_ERROR, nullptr, "aborted id");
}

// Runs through the three outcomes for a file already at the output path. Unlike the single-page
// export, a session started without the delete flag accepts the file and appends to it.
TEST_F(SessionTest, ExistingOutputFile) {
  // Kept and added to.
  writeFile(pdf_, "page old.tif\n");
  std::string id = start(0);
  ASSERT_EQ(add(id, "a.tif").returnCode, RC_OK);
  ASSERT_EQ(multiPageFinish(id.c_str()).returnCode, RC_OK);
  EXPECT_EQ(readFile(pdf_), "page old.tif\npage a.tif\n");

  // Removed at start, before the engine is started.
  qv::scripted::reset();
  id = start(1);
  EXPECT_FALSE(std::filesystem::exists(pdf_));
  ASSERT_EQ(multiPageAbort(id.c_str()).returnCode, RC_OK);

  // Cannot be removed: nothing is started.
  qv::scripted::reset();
  // A directory with a file inside cannot be deleted by a plain remove, which forces the failure
  // without relying on permissions.
  pdf_ = path("dir.pdf");
  std::filesystem::create_directory(pdf_);
  writeFile(pdf_ + "/inside", "x");
  char* untouched = nullptr;
  expectStatus(multiPageStart(&untouched, pdf_.c_str(), 1), RC_OUTPUT_FILE_ERROR, nullptr);
  // The id pointer is left as the host set it when the start fails.
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(engineCalls(true), Calls{});
}

// Lets each engine call of the start fail in turn and checks that exactly what had been acquired
// is released: the collection if it was created, and the engine in every case, even when its own
// start failed.
TEST_F(SessionTest, FailedStartReleasesWhatItAcquired) {
  struct Case {
    const char* failingCall;
    RECERR code;
    ReturnCode expected;
    const char* text;
    int logLines;
  };
  // The last two rows log nothing, and for kRecSetPreserveOriginalImg a mere warning is enough to
  // fail the start. A collection result of -1 is reported without an engine text, whereas the
  // single-page export reports API_ERROR_ERR for it.
  const Case cases[] = {
      {"kRecInitU8", API_LICENSE_ERR, RC_INIT_ERROR, "API_LICENSE_ERR", 1},
      {"kRecCreateSettingsCollection", -1, RC_CONFIGURE_ERROR, nullptr, 0},
      {"kRecSetDTXTFormat", API_ERROR_ERR, RC_PDF_SET_FORMAT_ERROR, "API_ERROR_ERR", 1},
      {"kRecSetPreserveOriginalImg", NO_TXT_WARN, RC_OTHER_ERROR, "NO_TXT_WARN", 0},
      {"kRecSetTimeOut", API_PARAM_ERR, RC_OTHER_ERROR, "API_PARAM_ERR", 0},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    qv::scripted::program(c.failingCall, c.code);
    char* id = nullptr;
    StderrCapture capture;
    const ReturnStatus status = multiPageStart(&id, pdf_.c_str(), 0);
    const std::string logged = capture.text();
    expectStatus(status, c.expected, c.text, c.failingCall);
    EXPECT_EQ(id, nullptr) << c.failingCall;
    EXPECT_EQ(logged, c.logLines == 0 ? "" : errorLines({c.text})) << c.failingCall;
    Calls expected;
    // Builds the expected log by copying the normal sequence up to and including the failing call.
    // For kRecSetDTXTFormat that is three calls, followed by the deletion and the stop. rfind with
    // position 0 is a prefix test.
    for (const std::string& call : kStartCalls) {
      expected.push_back(call);
      if (call.rfind(c.failingCall, 0) == 0) break;
    }
    // No collection exists if the engine did not start or if creating it returned -1, so there is
    // nothing to delete.
    if (c.expected != RC_INIT_ERROR && c.code != -1) {
      expected.push_back("kRecDeleteSettingsCollection(1)");
    }
    expected.push_back("kRecQuit()");
    EXPECT_EQ(engineCalls(), expected) << c.failingCall;
  }
}

// Checks what a configuration sends to the engine, and that each kind of failure leaves the
// session open, so that the finish at the end still succeeds.
TEST_F(SessionTest, Configure) {
  const std::string id = start();
  qv::scripted::clearLog();
  expectStatus(multiPageConfigure(id.c_str(), nullptr), RC_NULL_CONFIG_ERROR, nullptr);
  // Both arguments are bad here, and the result shows that the id is checked before the record.
  expectStatus(multiPageConfigure("nope", nullptr), RC_INVALID_MPID_ERROR, nullptr);
  EXPECT_EQ(engineCalls(true), Calls{});

  Config config({LANG_FRE});
  // This mode is what adds the kRecSetSingleLanguageDetection call to the list expected below.
  config->ocrMode = AUTO_DETECT;
  expectStatus(multiPageConfigure(id.c_str(), config.get()), RC_OK, nullptr);
  EXPECT_EQ(engineCalls(true),
            (Calls{"kRecSettingGetHandle(null, Kernel.Imf.PDF.Compatibility, out, null)",
                   "kRecSettingSetInt(1, Kernel.Imf.PDF.Compatibility, 9)",
                   "kRecSettingGetHandle(null, Kernel.DTxt.PDF.Linearized, out, null)",
                   "kRecSettingSetInt(1, Kernel.DTxt.PDF.Linearized, 1)",
                   "kRecSetSingleLanguageDetection(1, 1)", "kRecManageLanguages(1, SET_LANG, 2)",
                   "kRecSetCodePageU8(1, UTF-8)"}));

  // A failure is logged by the step and again by the caller; the session stays open.
  qv::scripted::program("kRecManageLanguages", LANG_ERR);
  {
    StderrCapture capture;
    expectStatus(multiPageConfigure(id.c_str(), config.get()), RC_CONFIGURE_ERROR, "LANG_ERR");
    EXPECT_EQ(capture.text(), errorLines({"LANG_ERR", "LANG_ERR"}));
  }
  qv::scripted::clearLog();
  qv::scripted::program("kRecSetCodePageU8", API_PARAM_ERR);
  {
    StderrCapture capture;
    expectStatus(multiPageConfigure(id.c_str(), config.get()), RC_CONFIGURE_ERROR, "API_PARAM_ERR");
    // The code page is the caller's own step: filtered, so logged, once.
    EXPECT_EQ(capture.text(), errorLines({"API_PARAM_ERR"}));
  }
  qv::scripted::clearLog();
  // An out-of-range value is refused with an engine error text but logged only once, unlike the
  // failing language step above.
  Config outOfRange;
  outOfRange->bwQuality = BwQuality(9);
  {
    StderrCapture capture;
    expectStatus(multiPageConfigure(id.c_str(), outOfRange.get()), RC_CONFIGURE_ERROR,
                 "API_ERROR_ERR");
    EXPECT_EQ(capture.text(), errorLines({"API_ERROR_ERR"}));
  }
  expectStatus(multiPageFinish(id.c_str()), RC_OK, nullptr);
}

// Ids are matched by their exact text. Forms that a lenient number parser would accept, such as a
// 0x prefix, a leading zero or surrounding blanks, must not reach the open session.
TEST_F(SessionTest, UnknownIdsFindNoSessionAndMakeNoEngineCall) {
  const std::string id = start();
  char* finishedId = nullptr;
  ASSERT_EQ(multiPageStart(&finishedId, path("other.pdf").c_str(), 0).returnCode, RC_OK);
  const std::string finished = finishedId;
  ASSERT_EQ(multiPageFinish(finished.c_str()).returnCode, RC_OK);
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  std::vector<std::pair<const char*, std::string>> ids = {
      {"empty", ""},
      {"0x prefix", "0x" + id},
      {"leading zero", "0" + id},
      {"leading blank", " " + id},
      {"trailing blank", id + " "},
      {"finished session", finished},
  };
  // An id made of decimal digits only has no letters to change; its upper-case form would be the
  // valid id itself and would find the session.
  if (upper != id) ids.emplace_back("upper case", upper);
  qv::scripted::clearLog();
  Config config;
  for (const auto& [name, text] : ids) {
    // Each text is tried and then a null id, and all four calls that take an id must refuse both.
    for (const char* candidate : {text.c_str(), static_cast<const char*>(nullptr)}) {
      const std::string context = candidate != nullptr ? name : "null";
      expectStatus(multiPageConfigure(candidate, config.get()), RC_INVALID_MPID_ERROR, nullptr,
                   context);
      expectStatus(multiPageAddPage(candidate, "a.tif", 0, 0), RC_INVALID_MPID_ERROR, nullptr,
                   context);
      expectStatus(multiPageFinish(candidate), RC_INVALID_MPID_ERROR, nullptr, context);
      expectStatus(multiPageAbort(candidate), RC_INVALID_MPID_ERROR, nullptr, context);
    }
  }
  EXPECT_EQ(engineCalls(true), Calls{});
  // The real id still works, so none of the refused calls ended or damaged the open session.
  expectStatus(multiPageAbort(id.c_str()), RC_OK, nullptr);
}

// A page that fails at any step must not be counted as held nor disturb the page held before it.
TEST_F(SessionTest, FailedPageLeavesTheSessionAsItWas) {
  struct Case {
    const char* failingCall;
    RECERR code;
    ReturnCode expected;
    bool pageFreed;
  };
  // The programmed names include the image, so a.tif and b.tif pass through the same calls
  // unharmed. A failed load yields no page, so only the later steps have one to free.
  const Case cases[] = {
      {"kRecLoadImgFU8(1, bad.tif", IMG_FORMAT_ERR, RC_LOAD_IMAGE_ERROR, false},
      {"kRecPreprocessImg(1, bad.tif", API_ERROR_ERR, RC_IMG_PREPROCESS_ERROR, true},
      {"kRecLocateZones(1, bad.tif", API_ERROR_ERR, RC_IMG_LOCATEZONES_ERROR, true},
      {"kRecRecognizeU8(1, bad.tif", OCR_TIMEOUT_ERR, RC_IMG_RECOGNIZE_ERROR, true},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    std::filesystem::remove(pdf_);
    qv::scripted::program(c.failingCall, c.code);
    const std::string id = start();
    ASSERT_EQ(add(id, "a.tif").returnCode, RC_OK);
    const size_t before = engineCalls().size();
    const ReturnStatus status = add(id, "bad.tif");
    EXPECT_EQ(status.returnCode, c.expected) << c.failingCall;
    EXPECT_NE(status.recApiErrCode, nullptr) << c.failingCall;
    Calls expected;
    for (const std::string& call : pageCalls("bad.tif")) {
      expected.push_back(call);
      if (call.rfind(c.failingCall, 0) == 0) break;
    }
    if (c.pageFreed) expected.push_back("kRecFreeImg(bad.tif)");
    const Calls all = engineCalls();
    EXPECT_EQ(Calls(all.begin() + before, all.end()), expected) << c.failingCall;
    // Still one held page: the next page completes the pair.
    ASSERT_EQ(add(id, "b.tif").returnCode, RC_OK);
    EXPECT_EQ(readFile(pdf_), "page a.tif\npage b.tif\n") << c.failingCall;
    ASSERT_EQ(multiPageFinish(id.c_str()).returnCode, RC_OK);
  }
}

// When writing a pair fails, add reports the error but keeps both pages, including the one just
// added. A host that sends b.tif again after this error would get it twice.
TEST_F(SessionTest, FailedPairWriteKeepsThePagesForFinish) {
  // The last argument limits the failure to one conversion, so the one made by finish succeeds.
  qv::scripted::program("kRecConvert2DTXTU8", FILE_WRITE_ERR, 1);
  const std::string id = start();
  ASSERT_EQ(add(id, "a.tif").returnCode, RC_OK);
  {
    StderrCapture capture;
    expectStatus(add(id, "b.tif"), RC_PDF_GENERATION_ERROR, "FILE_WRITE_ERR");
    EXPECT_EQ(capture.text(), errorLines({"FILE_WRITE_ERR"}));
  }
  const size_t before = engineCalls().size();
  expectStatus(add(id, "c.tif"), RC_OK, nullptr);
  const Calls all = engineCalls();
  // A write is triggered when exactly two pages are held, not two or more. Once the count has
  // passed 2, the pages wait for finish.
  EXPECT_EQ(Calls(all.begin() + before, all.end()), pageCalls("c.tif")) << "no write at 3";
  expectStatus(multiPageFinish(id.c_str()), RC_OK, nullptr);
  EXPECT_EQ(readFile(pdf_), "page a.tif\npage b.tif\npage c.tif\n");
  const Calls finish = engineCalls();
  // The last six calls are one conversion of all three pages, three frees, the deletion and the
  // stop.
  EXPECT_EQ(Calls(finish.end() - 6, finish.end()),
            (Calls{"kRecConvert2DTXTU8(1, [a.tif, b.tif, c.tif], 3, " + pdf_ + ")",
                   "kRecFreeImg(a.tif)", "kRecFreeImg(b.tif)", "kRecFreeImg(c.tif)",
                   "kRecDeleteSettingsCollection(1)", "kRecQuit()"}));
}

// A session holds at most ten pages. That many can pile up only after a failed pair write, since
// otherwise the count drops to zero at every second page.
TEST_F(SessionTest, EleventhHeldPageIsRefused) {
  qv::scripted::program("kRecConvert2DTXTU8", FILE_WRITE_ERR, 1);
  const std::string id = start();
  std::string images;
  for (int i = 0; i < 10; ++i) {
    const std::string image = "p" + std::to_string(i) + ".tif";
    images += (i > 0 ? ", " : "") + image;
    const ReturnStatus status = add(id, image);
    // Only the second page (i == 1) triggers a write, and that write fails; pages three to ten are
    // simply held.
    EXPECT_EQ(status.returnCode, i == 1 ? RC_PDF_GENERATION_ERROR : RC_OK) << image;
  }
  const size_t before = engineCalls().size();
  expectStatus(add(id, "extra.tif"), RC_OTHER_ERROR, nullptr);
  const Calls all = engineCalls();
  // The limit is applied after recognition, so the refused page goes through all four steps and is
  // then freed.
  EXPECT_EQ(Calls(all.begin() + before, all.end()),
            join({pageCalls("extra.tif"), {"kRecFreeImg(extra.tif)"}}));
  expectStatus(multiPageFinish(id.c_str()), RC_OK, nullptr);
  const Calls finish = engineCalls();
  // The refused page added five calls, four to process it and one to free it, so index before + 5
  // is the first call of finish: the conversion of all ten held pages.
  EXPECT_EQ(finish[before + 5], "kRecConvert2DTXTU8(1, [" + images + "], 10, " + pdf_ + ")");
}

// Finish reports the write error but still frees the pages and ends the session. It cannot be
// retried, and the held pages are lost.
TEST_F(SessionTest, FailedFinishWriteStillEndsTheSession) {
  qv::scripted::program("kRecConvert2DTXTU8", FILE_WRITE_ERR);
  const std::string id = start();
  ASSERT_EQ(add(id, "a.tif").returnCode, RC_OK);
  expectStatus(multiPageFinish(id.c_str()), RC_PDF_GENERATION_ERROR, "FILE_WRITE_ERR");
  const Calls all = engineCalls();
  EXPECT_EQ(Calls(all.end() - 3, all.end()),
            (Calls{"kRecFreeImg(a.tif)", "kRecDeleteSettingsCollection(1)", "kRecQuit()"}));
  expectStatus(multiPageAbort(id.c_str()), RC_INVALID_MPID_ERROR, nullptr);
}

// Pages are added alternately, so a shared page list would form pairs such as a1 with b1. The
// second session is finished first to show that ending one leaves the other usable.
TEST_F(SessionTest, TwoOpenSessionsKeepTheirPagesApart) {
  const std::string first = start();
  const std::string secondPdf = path("second.pdf");
  char* secondId = nullptr;
  ASSERT_EQ(multiPageStart(&secondId, secondPdf.c_str(), 0).returnCode, RC_OK);
  const std::string second = secondId;
  EXPECT_NE(first, second);
  for (const char* image : {"a1.tif", "a2.tif", "a3.tif"}) {
    ASSERT_EQ(add(first, image).returnCode, RC_OK);
    // image + 1 skips the leading letter, so a1.tif becomes b1.tif.
    ASSERT_EQ(add(second, std::string("b") + (image + 1)).returnCode, RC_OK);
  }
  ASSERT_EQ(multiPageFinish(second.c_str()).returnCode, RC_OK);
  ASSERT_EQ(multiPageFinish(first.c_str()).returnCode, RC_OK);
  EXPECT_EQ(readFile(pdf_), "page a1.tif\npage a2.tif\npage a3.tif\n");
  EXPECT_EQ(readFile(secondPdf), "page b1.tif\npage b2.tif\npage b3.tif\n");
}

// Both loads return the same warning. The first page brings 300 by 200, which is applied and
// silences the warning; the second brings none, so its warning is logged and the page is accepted
// all the same.
TEST_F(SessionTest, ResolutionWarningOnAPageUsesTheHostResolution) {
  qv::scripted::program("kRecLoadImgFU8", IMG_DPI_WARN);
  const std::string id = start();
  StderrCapture capture;
  ASSERT_EQ(multiPageAddPage(id.c_str(), "a.tif", 300, 200).returnCode, RC_OK);
  ASSERT_EQ(multiPageAddPage(id.c_str(), "b.tif", 0, 0).returnCode, RC_OK);
  EXPECT_EQ(capture.text(), errorLines({"IMG_DPI_WARN"}));
  const Calls all = engineCalls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "kRecSetImgResolution(a.tif, 300, 200)"), 1);
  EXPECT_EQ(std::count_if(
                all.begin(), all.end(),
                [](const std::string& call) { return call.rfind("kRecSetImgResolution", 0) == 0; }),
            1);
  ASSERT_EQ(multiPageAbort(id.c_str()).returnCode, RC_OK);
}

// A null path is refused before any engine call, and the return code tells which argument was at
// fault. A refused page leaves the session open, as the final abort shows.
TEST_F(SessionTest, NullArgumentsAreRefusedWithoutEngineCalls) {
  expectStatus(multiPageStart(nullptr, pdf_.c_str(), 0), RC_OTHER_ERROR, nullptr);
  char* id = nullptr;
  expectStatus(multiPageStart(&id, nullptr, 0), RC_OUTPUT_FILE_ERROR, nullptr);
  EXPECT_EQ(engineCalls(true), Calls{});
  const std::string open = start();
  qv::scripted::clearLog();
  expectStatus(multiPageAddPage(open.c_str(), nullptr, 0, 0), RC_LOAD_IMAGE_ERROR, nullptr);
  EXPECT_EQ(engineCalls(true), Calls{});
  expectStatus(multiPageAbort(open.c_str()), RC_OK, nullptr);
}

}  // namespace
}  // namespace qv::nuance::test
