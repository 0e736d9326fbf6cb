// Several threads use their own sessions, single-page exports and queries at
// the same time; the set of live sessions is shared between them.
#include <atomic>
#include <thread>

#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using ThreadTest = EngineTest;

// Runs 4 threads through 25 sessions each, with a version query and a single-page export in
// between, and compares each session's output file with the expected page list. Names built from
// thread and round keep the files apart. The workers only raise an atomic counter; the assertions
// run on the main thread after the joins.
TEST_F(ThreadTest, SessionsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads run; the locals captured by reference
    // outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "t" + std::to_string(t) + "r" + std::to_string(round);
        const std::string pdf = path(name + ".pdf");
        char* id = nullptr;
        if (multiPageStart(&id, pdf.c_str(), 1).returnCode != RC_OK) {
          ++failures;
          continue;
        }
        const std::string mine = id;
        Config config({LANG_ENG});
        bool ok = multiPageConfigure(mine.c_str(), config.get()).returnCode == RC_OK;
        for (int page = 0; page < 3; ++page) {
          const std::string image = name + "p" + std::to_string(page) + ".tif";
          // Once ok is false, && skips the remaining calls, so a failed round counts once.
          ok = ok && multiPageAddPage(mine.c_str(), image.c_str(), 0, 0).returnCode == RC_OK;
        }
        // Other calls in between: a query and a single-page export.
        int version = 0;
        ok = ok && getCsdkVersion(&version).returnCode == RC_OK;
        ok = ok &&
             singlePageExportPdf("single.tif", path(name + "-single.pdf").c_str(), 1, nullptr, 0, 0)
                     .returnCode == RC_OK;
        ok = ok && (round % 5 == 4 ? multiPageAbort(mine.c_str()) : multiPageFinish(mine.c_str()))
                           .returnCode == RC_OK;
        // Rounds 4, 9, 14, 19 and 24 abort, and then only the first two of the three added pages
        // are expected in the file.
        const std::string expected =
            round % 5 == 4
                ? "page " + name + "p0.tif\npage " + name + "p1.tif\n"
                : "page " + name + "p0.tif\npage " + name + "p1.tif\npage " + name + "p2.tif\n";
        ok = ok && readFile(pdf) == expected;
        if (!ok) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 x 25 x 3 = 300 starts: three per round, aborted or finished.
  EXPECT_EQ(qv::scripted::starts(), kThreads * kRounds * 3);
}

}  // namespace
}  // namespace qv::nuance::test
