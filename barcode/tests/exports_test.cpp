// The exported functions of the built library: results, FreePChar, and what
// a failed read gives the host (probed in processes of their own, where the
// first engine load is still to come).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvdtkhlpr.h"
#include "test_support.h"

using namespace qv::barcode::test;

namespace {

// The script travels as the image pointer, which reaches the engine's read operation unchanged. 1
// to 4 are that operation's integers; -1 for setting 8 and the zeros after it leave settings 8 to
// 12 and the scan rectangle unapplied.
char* readThroughExport(const std::string& enginePath, const char* script) {
  return DTKQVX_ReadFromBuffer(enginePath.c_str(), const_cast<char*>(script), 1, 2, 3, 4, 0, -1, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Type 4, orientation 0, the four corners (10,20), (110,20), (110,60) and (10,60), then the text.
constexpr const char* kExampleScript = "barcode 4 0 10 20 110 20 110 60 10 60 AB/1";
// The rectangle follows from the corners: x is 10 - 1, y is 20 - 1, the width 110 - 9 + 2 and the
// height 60 - 19 + 2.
constexpr const char* kExampleJson =
    R"([{"value": "AB\/1", "dtktype": "4", "dtkorientation": "0", )"
    R"("dtkrect": {"x": 9, "y": 19, "width": 103, "height": 43} }])";

TEST(Exports, ReturnTheJsonAndTakeItBack) {
  FreePChar(nullptr);
  char* json = readThroughExport(scriptedEnginePath(), kExampleScript);
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(std::string(json), kExampleJson);
  FreePChar(json);

  // The library loaded first serves calls that name another path.
  json = readThroughExport(noFactoryPath(), "");
  ASSERT_NE(json, nullptr);
  EXPECT_STREQ(json, "[]");
  FreePChar(json);
}

TEST(Exports, ServeSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread, so the threads share no element and need no lock; the counters are
  // compared only after all joins.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 25; ++i) {
        char* json = readThroughExport(scriptedEnginePath(), kExampleScript);
        if (json != nullptr && std::strcmp(json, kExampleJson) == 0) ++good[t];
        FreePChar(json);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(4, 25));
}

#ifndef _WIN32
// The script makes the Barcodes operation fail with the given status, and the words after the
// status become the message.
TEST(Exports, LinuxFailureReturnsNullWithTheMessage) {
  int32_t status = 0;
  EXPECT_EQ(readThroughExport(scriptedEnginePath(), "status Barcodes 0x8007000e no memory"),
            nullptr);
  EXPECT_STREQ(DTKQVX_LastError(&status), "no memory");
  EXPECT_EQ(status, static_cast<int32_t>(0x8007000Eu));

  // A successful read on the same thread must clear both the message and the status left by the
  // failure above.
  char* json = readThroughExport(scriptedEnginePath(), "");
  EXPECT_STREQ(json, "[]");
  FreePChar(json);
  EXPECT_STREQ(DTKQVX_LastError(nullptr), "");
  EXPECT_STREQ(DTKQVX_LastError(&status), "");
  EXPECT_EQ(status, 0);
}
#endif

// On Windows the probe ends at its first failure, so only one line appears. On Linux it goes on:
// the scripted engine then loads, and the library without a factory is named last but not used,
// which gives the final "[]".
TEST(Exports, MissingEngineFailsWithTheLoadError) {
  const ProbeRun run = runProbe("missing");
#ifdef _WIN32
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output,
            "exception e0515601 flags=1 params=5 hr=00000000 Cannot load DTKBarReader.dll|||0\n");
#else
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, std::string("failed hr=00000000 Cannot load DTKBarReader.dll\n") + "ok " +
                            kExampleJson + "\nok []\n");
#endif
}

TEST(Exports, EngineFailureCarriesStatusAndDescription) {
  const ProbeRun run = runProbe("engine-error");
#ifdef _WIN32
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output,
            "exception e0515602 flags=1 params=5 hr=80004005 Count refused: \xc3\xa9|"
            "ScriptedEngine||0\n");
#else
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "failed hr=80004005 Count refused: \xc3\xa9\n");
#endif
}

}  // namespace
