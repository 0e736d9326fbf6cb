// Measurements for bench/ocr_bench.sh, through the bridge's exports on the
// real engine: one export, repeated exports in one process, a multi-page
// session, single-page exports from several host threads at once, and the
// cost of an engine start/stop pair. Prints key=value lines.
#include <KernelApi.h>
#include <qv-nuance.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int failed(const char* what, const ReturnStatus& s) {
  std::fprintf(stderr, "%s failed: %u %s\n", what, static_cast<unsigned>(s.returnCode),
               s.recApiErrCode ? s.recApiErrCode : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "export" && argc == 5) {
    // export COUNT IMAGE PDF: COUNT exports in one process, each timed.
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const ReturnStatus s = singlePageExportPdf(argv[3], argv[4], 1, nullptr, 0, 0);
      if (s.returnCode != RC_OK) return failed("export", s);
      std::printf("export%d_s=%.3f\n", i + 1, seconds(start));
    }
    std::printf("peak_rss_kb=%ld\n", peakRssKb());
    return 0;
  }
  if (mode == "session" && argc == 5) {
    // session PAGES IMAGE PDF: one session adding IMAGE PAGES times.
    const int pages = std::atoi(argv[2]);
    const auto start = Clock::now();
    char* mpid = nullptr;
    ReturnStatus s = multiPageStart(&mpid, argv[4], 1);
    if (s.returnCode != RC_OK) return failed("start", s);
    for (int i = 0; i < pages; ++i) {
      s = multiPageAddPage(mpid, argv[3], 0, 0);
      if (s.returnCode != RC_OK) return failed("add page", s);
    }
    s = multiPageFinish(mpid);
    if (s.returnCode != RC_OK) return failed("finish", s);
    std::printf("session_s=%.3f\npeak_rss_kb=%ld\n", seconds(start), peakRssKb());
    return 0;
  }
  if (mode == "threads" && argc == 6) {
    // threads N COUNT IMAGE DIR: N host threads, each making COUNT
    // single-page exports of IMAGE into files of its own in DIR.
    const int threads = std::atoi(argv[2]), count = std::atoi(argv[3]);
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
      hosts.emplace_back([&, t] {
        for (int i = 0; i < count; ++i) {
          const std::string pdf =
              std::string(argv[5]) + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".pdf";
          const ReturnStatus s = singlePageExportPdf(argv[4], pdf.c_str(), 1, nullptr, 0, 0);
          if (s.returnCode != RC_OK) ++failures;
        }
      });
    }
    for (auto& h : hosts) h.join();
    const double wall = seconds(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secondsOf = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    std::printf("pages=%d wall_s=%.3f pages_per_s=%.3f user_s=%.3f sys_s=%.3f failures=%d\n",
                threads * count, wall, threads * count / wall, secondsOf(usage.ru_utime),
                secondsOf(usage.ru_stime), failures.load());
    return failures.load() == 0 ? 0 : 1;
  }
  if (mode == "startstop" && argc == 3) {
    // startstop N: the first start/stop pair, then the mean of N more.
    const int n = std::atoi(argv[2]);
    auto start = Clock::now();
    kRecInitU8("Vellumcore", "Vellumcore");
    kRecQuit();
    std::printf("first_pair_ms=%.4f\n", seconds(start) * 1000);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      kRecInitU8("Vellumcore", "Vellumcore");
      kRecQuit();
    }
    std::printf("later_pair_ms=%.6f\n", seconds(start) * 1000 / n);
    int32_t version = 0;
    start = Clock::now();
    for (int i = 0; i < n; ++i) getCsdkVersion(&version);
    std::printf("bridge_version_query_ms=%.6f\n", seconds(start) * 1000 / n);
    return 0;
  }
  std::fprintf(stderr,
               "usage: ocr_bench_tool export COUNT IMAGE PDF | session PAGES IMAGE PDF |"
               " threads N COUNT IMAGE DIR | startstop N\n");
  return 2;
}
