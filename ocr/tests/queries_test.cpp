// Language and version queries, and the check that the scripted engine is
// the one the library talks to.
#include <dlfcn.h>

#include <cstring>

#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using Calls = std::vector<std::string>;
using QueryTest = EngineTest;

// Guards the other tests: had the loader picked a different libkernelapi.so, the recorded calls
// and programmed results would mean nothing. It checks both where the symbol resolves and that an
// export really reaches the recorder.
TEST_F(QueryTest, TheLibraryUsesTheScriptedEngine) {
  // Resolve kRecInitU8 in the library's own scope and see which file holds it.
  void* library = dlopen("libqv-nuance.so", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing and yields a handle only if the library is already in the process,
  // so null here means the test binary is not linked to it.
  ASSERT_NE(library, nullptr) << dlerror();
  void* symbol = dlsym(library, "kRecInitU8");
  Dl_info info{};
  ASSERT_NE(dladdr(symbol, &info), 0);
  EXPECT_NE(std::strstr(info.dli_fname, "/scripted/libkernelapi.so"), nullptr) << info.dli_fname;
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back here.
  dlclose(library);
  EXPECT_TRUE(qv::scripted::isScriptedEngine());

  int version = 0;
  ASSERT_EQ(getCsdkVersion(&version).returnCode, RC_OK);
  EXPECT_EQ(qv::scripted::starts(), 1) << "the export reached the scripted engine";
}

// Each query is a complete engine cycle of start, one question and stop, with no error text
// requested on success.
TEST_F(QueryTest, LanguageInfoCopiesNameLengthAndCode) {
  struct Case {
    int language;
    const char* name;
    const char* code;
  };
  // The last case fills the buffers exactly: 27 characters plus the terminator take all 28 bytes
  // of the name, and three plus one take the 4 bytes of the code.
  const Case cases[] = {{LANG_ENG, "English", "eng"},
                        {LANG_GER, "German", "ger"},
                        {99, "Scripted twenty-seven chars", "sc7"}};
  for (const Case& c : cases) {
    qv::scripted::reset();
    char name[28];
    char code[4];
    // Filling with a non-zero character makes a missing terminator show up in the string
    // comparisons instead of being hidden by zeroed memory.
    std::memset(name, '#', sizeof name);
    std::memset(code, '#', sizeof code);
    int32_t length = -77;
    StderrCapture capture;
    const ReturnStatus status = getLanguageInfo(c.language, name, &length, code);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(status.returnCode, RC_OK) << c.name;
    EXPECT_EQ(status.recApiErrCode, nullptr) << c.name;
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.name)));
    EXPECT_STREQ(code, c.code);
    EXPECT_EQ(engineCalls(true),
              (Calls{"kRecInitU8(Vellumcore, Vellumcore)",
                     "kRecGetLanguageInfo(" + std::to_string(c.language) + ")", "kRecQuit()"}));
  }
}

// The outputs are written only after the engine accepts the language, so a host may keep defaults
// in them. The engine had been started by then, so it must also be stopped once.
TEST_F(QueryTest, RejectedLanguageLeavesTheOutputsAlone) {
  char name[28] = "unchanged";
  char code[4] = "xyz";
  int32_t length = 5;
  StderrCapture capture;
  const ReturnStatus status = getLanguageInfo(500, name, &length, code);
  EXPECT_EQ(capture.text(), errorLines({"LANG_ERR"}));
  EXPECT_EQ(status.returnCode, RC_OTHER_ERROR);
  EXPECT_STREQ(status.recApiErrCode, "LANG_ERR");
  EXPECT_STREQ(name, "unchanged");
  EXPECT_STREQ(code, "xyz");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(qv::scripted::starts(), 1);
  EXPECT_EQ(qv::scripted::quits(), 1);
}

TEST_F(QueryTest, FailedStartWritesNothingAndStillStops) {
  // One programmed result serves both queries below, as each of them starts the engine anew.
  qv::scripted::program("kRecInitU8", API_LICENSE_ERR);
  char name[28] = "unchanged";
  char code[4] = "xyz";
  int32_t length = 5;
  int32_t version = -1;
  StderrCapture capture;
  const ReturnStatus language = getLanguageInfo(LANG_ENG, name, &length, code);
  const ReturnStatus versionStatus = getCsdkVersion(&version);
  EXPECT_EQ(capture.text(), errorLines({"API_LICENSE_ERR", "API_LICENSE_ERR"}));
  for (const ReturnStatus& status : {language, versionStatus}) {
    EXPECT_EQ(status.returnCode, RC_INIT_ERROR);
    EXPECT_STREQ(status.recApiErrCode, "API_LICENSE_ERR");
  }
  EXPECT_STREQ(name, "unchanged");
  EXPECT_STREQ(code, "xyz");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(version, -1);
  // The stop follows even a failed start, and no question is asked in between.
  EXPECT_EQ(engineCalls(), (Calls{"kRecInitU8(Vellumcore, Vellumcore)", "kRecQuit()",
                                  "kRecInitU8(Vellumcore, Vellumcore)", "kRecQuit()"}));
}

TEST_F(QueryTest, VersionIsTheEnginesNumber) {
  qv::scripted::program("kRecInitU8", NO_TXT_WARN);  // a warning is logged, the query goes on
  // Here the programmed result is the version itself, not an error code, and it has to come
  // through unchanged.
  qv::scripted::program("kRecGetVersion", 123456);
  int32_t version = 0;
  StderrCapture capture;
  const ReturnStatus status = getCsdkVersion(&version);
  EXPECT_EQ(capture.text(), errorLines({"NO_TXT_WARN"}));
  EXPECT_EQ(status.returnCode, RC_OK);
  // The warning from the start reaches the log only; the status of the successful query does not
  // carry it.
  EXPECT_EQ(status.recApiErrCode, nullptr);
  EXPECT_EQ(version, 123456);
  EXPECT_EQ(engineCalls(),
            (Calls{"kRecInitU8(Vellumcore, Vellumcore)", "kRecGetVersion()", "kRecQuit()"}));
}

// Each output pointer is tested as null in turn. The refusal comes from the bridge, so there is no
// engine text to return and not even a kRecGetErrorInfo call is recorded.
TEST_F(QueryTest, NullOutputsAreRefusedWithoutStartingTheEngine) {
  char name[28];
  char code[4];
  int32_t length = 0;
  const ReturnStatus statuses[] = {
      getLanguageInfo(LANG_ENG, nullptr, &length, code),
      getLanguageInfo(LANG_ENG, name, nullptr, code),
      getLanguageInfo(LANG_ENG, name, &length, nullptr),
      getCsdkVersion(nullptr),
  };
  for (const ReturnStatus& status : statuses) {
    EXPECT_EQ(status.returnCode, RC_OTHER_ERROR);
    EXPECT_EQ(status.recApiErrCode, nullptr);
  }
  EXPECT_EQ(engineCalls(true), Calls{});
}

}  // namespace
}  // namespace qv::nuance::test
