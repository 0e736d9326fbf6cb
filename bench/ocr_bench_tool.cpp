// Measurements for bench/ocr_bench.sh, through the bridge's exports on the
// real engine: one export, repeated exports in one process, a multi-page
// session, a long session beside the same pages as single exports, single-page
// exports from several host threads at once, and the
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

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
  if (mode == "longsession" && argc == 7) {
    // longsession PAGES BILEVEL COLOUR PDF SINGLE: one session of PAGES pages
    // alternating the two images, each add timed, and beside every add the
    // same page as a single-page export into SINGLE (interleaved, so that
    // both see the same load of the machine). Both with the host's default
    // configuration (the bridge asks for a linearised file).
    const int pages = std::atoi(argv[2]);
    const char* images[2] = {argv[3], argv[4]};
    const char* pdf = argv[5];
    const char* single = argv[6];
    const NuancePdfConfig config{};
    std::vector<double> adds, singles, addsCpu;
    auto start = Clock::now();
    char* mpid = nullptr;
    ReturnStatus s = multiPageStart(&mpid, pdf, 1);
    if (s.returnCode != RC_OK) return failed("start", s);
    s = multiPageConfigure(mpid, &config);
    if (s.returnCode != RC_OK) return failed("configure", s);
    double session = seconds(start);
    for (int i = 0; i < pages; ++i) {
      start = Clock::now();
      const double cpu = cpuSeconds();
      s = multiPageAddPage(mpid, images[i % 2], 0, 0);
      if (s.returnCode != RC_OK) return failed("add page", s);
      adds.push_back(seconds(start));
      addsCpu.push_back(cpuSeconds() - cpu);
      session += adds.back();
      start = Clock::now();
      s = singlePageExportPdf(images[i % 2], single, 1, &config, 0, 0);
      if (s.returnCode != RC_OK) return failed("export", s);
      singles.push_back(seconds(start));
      if ((i + 1) % 10 == 0) {
        double add10 = 0, cpu10 = 0, single10 = 0;
        for (int j = i - 9; j <= i; ++j) {
          add10 += adds[j];
          cpu10 += addsCpu[j];
          single10 += singles[j];
        }
        std::printf("pages %3d-%3d: add %.3f s/page (CPU %.3f)  single export %.3f s/page\n", i - 8,
                    i + 1, add10 / 10, cpu10 / 10, single10 / 10);
        std::fflush(stdout);
      }
    }
    start = Clock::now();
    s = multiPageFinish(mpid);
    if (s.returnCode != RC_OK) return failed("finish", s);
    const double finish = seconds(start);
    session += finish;
    double singleSum = 0;
    for (double t : singles) singleSum += t;
    auto mean = [](const std::vector<double>& times, int from, int to) {  // pages from..to
      double sum = 0;
      for (int j = from; j <= to; ++j) sum += times[j - 1];
      return sum / (to - from + 1);
    };
    std::printf("finish_s=%.3f\nsession_s=%.3f\nsingles_s=%.3f\n", finish, session, singleSum);
    if (pages >= 300) {
      // The single exports of the same pages show how the machine's load
      // moved between the two stretches.
      std::printf("mean_add_11_30_s=%.4f\nmean_add_281_300_s=%.4f\n", mean(adds, 11, 30),
                  mean(adds, 281, 300));
      std::printf("mean_single_11_30_s=%.4f\nmean_single_281_300_s=%.4f\n", mean(singles, 11, 30),
                  mean(singles, 281, 300));
      // CPU time of the process (user + system) during the adds: what the
      // adds cost, whatever else runs on the machine.
      std::printf("mean_add_cpu_11_30_s=%.4f\nmean_add_cpu_281_300_s=%.4f\n", mean(addsCpu, 11, 30),
                  mean(addsCpu, 281, 300));
    }
    std::printf("peak_rss_kb=%ld\n", peakRssKb());
    return 0;
  }
  if (mode == "threads" && argc == 6) {
    // threads N COUNT IMAGE DIR: N host threads, each making COUNT
    // single-page exports of IMAGE into files of its own in DIR. One export
    // before them loads the recognition models, as in a host that has been
    // running for a while; its time is not counted.
    const int threads = std::atoi(argv[2]), count = std::atoi(argv[3]);
    std::atomic<int> failures{0};
    const std::string warm = std::string(argv[5]) + "/warm-up.pdf";
    if (singlePageExportPdf(argv[4], warm.c_str(), 1, nullptr, 0, 0).returnCode != RC_OK) {
      ++failures;
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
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
                threads * count, wall, threads * count / wall,
                secondsOf(usage.ru_utime) - secondsOf(before.ru_utime),
                secondsOf(usage.ru_stime) - secondsOf(before.ru_stime), failures.load());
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
               " longsession PAGES BILEVEL COLOUR PDF SINGLE | threads N COUNT IMAGE DIR |"
               " startstop N\n");
  return 2;
}
