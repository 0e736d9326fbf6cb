// Throughput of the pixel statistics helper: 1-bit counting, 8-bit counting
// and inversion on an A4 page at 300 dpi (2480 x 3508) and on a 256 MiB
// buffer, for every kernel set this CPU runs and the scalar reference, beside
// a plain memory-read pass over the same bytes and, for 1-bit counting of the
// A4 page, Leptonica's pixCountPixels. Every case reports GB/s (10^9 bytes of
// the buffer per second).
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pixel_counts.h"

namespace qv::pixelstats {
namespace {

struct Page {
  std::string name;
  std::int32_t width, height, pitch;
  std::vector<std::uint8_t> bytes;
};

// Random bytes: about half the bits set, every grey value equally often.
std::vector<std::uint8_t> randomBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

void reportBytes(benchmark::State& state, std::size_t bytes) {
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// The memory-read baseline: OR of all bytes, four 32-byte loads a step.
__attribute__((target("avx2"))) std::uint64_t readAll(const std::uint8_t* p, std::size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  std::uint64_t result = 0;
  std::size_t i = 0;
  // Bytes up to the next 32-byte boundary first, so no load splits a line.
  for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 31) != 0; ++i) result |= p[i];
  for (; i + 128 <= n; i += 128) {
    a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    c = _mm256_or_si256(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    d = _mm256_or_si256(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  result |= static_cast<std::uint64_t>(_mm256_extract_epi64(all, 0)) |
            static_cast<std::uint64_t>(_mm256_extract_epi64(all, 1)) |
            static_cast<std::uint64_t>(_mm256_extract_epi64(all, 2)) |
            static_cast<std::uint64_t>(_mm256_extract_epi64(all, 3));
  for (; i < n; ++i) result |= p[i];
  return result;
}

// The same read with 64-byte loads, where the CPU has AVX-512: on some CPUs
// wider loads stream faster, and the kernels are held to the faster baseline.
__attribute__((target("avx512f"))) std::uint64_t readAllWide(const std::uint8_t* p, std::size_t n) {
  __m512i a = _mm512_setzero_si512(), b = a, c = a, d = a;
  std::uint64_t result = 0;
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 63) != 0; ++i) result |= p[i];
  for (; i + 256 <= n; i += 256) {
    a = _mm512_or_si512(a, _mm512_loadu_si512(p + i));
    b = _mm512_or_si512(b, _mm512_loadu_si512(p + i + 64));
    c = _mm512_or_si512(c, _mm512_loadu_si512(p + i + 128));
    d = _mm512_or_si512(d, _mm512_loadu_si512(p + i + 192));
  }
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d)));
  for (std::uint64_t lane : lanes) result |= lane;
  for (; i < n; ++i) result |= p[i];
  return result;
}

bool hasAvx512() { return __builtin_cpu_supports("avx512f"); }

void registerReads(const std::string& prefix, const std::uint8_t* data, std::size_t size) {
  benchmark::RegisterBenchmark((prefix + "/memory_read").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readAll(data, size));
    reportBytes(state, size);
  });
  if (hasAvx512()) {
    benchmark::RegisterBenchmark((prefix + "/memory_read_avx512").c_str(),
                                 [=](benchmark::State& state) {
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(readAllWide(data, size));
                                   }
                                   reportBytes(state, size);
                                 });
  }
}

void registerPage(Page& page, bool bilevel) {
  const std::string prefix = std::string(bilevel ? "count_1bit/" : "count_8bit/") + page.name;
  const std::size_t size = page.bytes.size();
  const PixelRows rows{page.bytes.data(), page.width, page.height, page.pitch};
  const std::int32_t threshold = 127;

  registerReads(prefix, rows.data, size);
  for (const Kernels* kernels : availableKernels()) {
    benchmark::RegisterBenchmark(
        (prefix + "/" + kernels->name).c_str(), [=](benchmark::State& state) {
          for (auto _ : state) {
            benchmark::DoNotOptimize(bilevel ? countBilevel(rows, *kernels)
                                             : countGrey(rows, threshold, *kernels));
          }
          reportBytes(state, size);
        });
  }
  benchmark::RegisterBenchmark((prefix + "/reference").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(bilevel ? countBilevelReference(rows)
                                       : countGreyReference(rows, threshold));
    }
    reportBytes(state, size);
  });
}

void registerInversion(Page& page) {
  const std::string prefix = "invert/" + page.name;
  std::uint8_t* data = page.bytes.data();
  const auto length = static_cast<std::int32_t>(page.bytes.size());
  const std::size_t size = page.bytes.size();
  registerReads(prefix, data, size);
  for (const Kernels* kernels : availableKernels()) {
    benchmark::RegisterBenchmark((prefix + "/" + kernels->name).c_str(),
                                 [=](benchmark::State& state) {
                                   for (auto _ : state) {
                                     invert(data, length, *kernels);
                                     benchmark::ClobberMemory();
                                   }
                                   reportBytes(state, size);
                                 });
  }
  benchmark::RegisterBenchmark((prefix + "/reference").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      invertReference(data, length);
      benchmark::ClobberMemory();
    }
    reportBytes(state, size);
  });
}

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct TableDeleter {
  void operator()(l_int32* table) const { lept_free(table); }
};

// Leptonica's count of the same A4 bytes. Its rows are 32-bit words with the
// first pixel in the highest bit, so the bits it counts per row differ from
// ours in the last partial word; the work (every byte of every row) is the same.
void registerLeptonica(const Page& page) {
  std::shared_ptr<PIX> pix(pixCreate(page.width, page.height, 1), PixDeleter{});
  std::shared_ptr<l_int32> table(makePixelSumTab8(), TableDeleter{});
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(pixGetWpl(pix.get()));
  auto* words = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
  for (std::int32_t r = 0; r < page.height; ++r) {
    std::memcpy(words + r * rowBytes, page.bytes.data() + static_cast<std::size_t>(r) * page.pitch,
                std::min<std::size_t>(rowBytes, page.pitch));
  }
  const std::size_t size = page.bytes.size();
  benchmark::RegisterBenchmark(("count_1bit/" + page.name + "/leptonica_pixCountPixels").c_str(),
                               [=](benchmark::State& state) {
                                 for (auto _ : state) {
                                   l_int32 count = 0;
                                   pixCountPixels(pix.get(), &count, table.get());
                                   benchmark::DoNotOptimize(count);
                                 }
                                 reportBytes(state, size);
                               });
}

// The console report, followed by the targets: for each case the kernels the
// library uses against the memory-read pass, and on the A4 page the 1-bit
// count against Leptonica. Uses the medians when repetitions ran.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  TargetReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const auto counter = run.counters.find("GB/s");
      if (counter == run.counters.end() || (run.run_type == Run::RT_Aggregate && !median)) {
        continue;
      }
      if (median || !medians_.count(run.run_name.str())) {
        rates_[run.run_name.str()] = counter->second.value;
        if (median) medians_[run.run_name.str()] = true;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string fast = fastestKernels().name;
    std::printf("\nTargets (GB/s; library kernels: %s)\n", fast.c_str());
    for (const char* c : {"count_1bit/a4_300dpi", "count_8bit/a4_300dpi", "invert/a4_300dpi_8bit",
                          "count_1bit/256MiB", "count_8bit/256MiB", "invert/256MiB"}) {
      const std::string name = c;
      if (!rates_.count(name + "/" + fast) || !rates_.count(name + "/memory_read")) continue;
      // The faster of the two reads is the baseline.
      const double rate = rates_[name + "/" + fast];
      const double read = std::max(
          rates_[name + "/memory_read"],
          rates_.count(name + "/memory_read_avx512") ? rates_[name + "/memory_read_avx512"] : 0.0);
      std::printf("%-24s %s %6.2f  memory read %6.2f  = %5.1f%% of memory read%s\n", c,
                  fast.c_str(), rate, read, 100 * rate / read,
                  name.find("256MiB") != std::string::npos ? " (target 80%)" : "");
    }
    const std::string lept = "count_1bit/a4_300dpi/leptonica_pixCountPixels";
    if (rates_.count(lept) && rates_.count("count_1bit/a4_300dpi/" + fast)) {
      const double rate = rates_["count_1bit/a4_300dpi/" + fast];
      std::printf("%-24s %s %6.2f  pixCountPixels %6.2f  = %.1fx pixCountPixels (target 2x)\n",
                  "count_1bit/a4_300dpi", fast.c_str(), rate, rates_[lept], rate / rates_[lept]);
    }
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, bool> medians_;
};

// Side by side: each round times one pass of the library's kernels and one
// pass of each memory read over the same buffer, in thread CPU time, and
// takes the ratio of the kernels' rate to the faster read's. Both sides of a
// ratio see the same machine load, so the median ratio over the rounds holds
// steadier than separate medians do when other work shares the machine.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

template <typename Pass>
double timed(Pass pass) {
  const double start = threadSeconds();
  pass();
  return threadSeconds() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void comparePaired(Page& page) {
  constexpr int rounds = 21;
  const Kernels& kernels = fastestKernels();
  const std::size_t size = page.bytes.size();
  std::uint8_t* data = page.bytes.data();
  const PixelRows rows{data, page.width, page.height, page.pitch};
  std::printf("\nSide by side on %s, %d rounds (median rate in GB/s, median ratio):\n",
              page.name.c_str(), rounds);
  const char* names[] = {"count_1bit", "count_8bit", "invert"};
  for (int op = 0; op < 3; ++op) {
    std::vector<double> rates, reads, ratios;
    for (int round = 0; round < rounds; ++round) {
      const double kernelTime = timed([&] {
        if (op == 0) benchmark::DoNotOptimize(countBilevel(rows, kernels));
        if (op == 1) benchmark::DoNotOptimize(countGrey(rows, 127, kernels));
        if (op == 2) invert(data, static_cast<std::int32_t>(size), kernels);
        benchmark::ClobberMemory();
      });
      double readTime = timed([&] { benchmark::DoNotOptimize(readAll(data, size)); });
      if (hasAvx512()) {
        readTime =
            std::min(readTime, timed([&] { benchmark::DoNotOptimize(readAllWide(data, size)); }));
      }
      rates.push_back(static_cast<double>(size) / kernelTime / 1e9);
      reads.push_back(static_cast<double>(size) / readTime / 1e9);
      ratios.push_back(readTime / kernelTime);
    }
    std::printf("%-12s %s %6.2f  memory read %6.2f  = %5.1f%% of memory read (target 80%%)\n",
                names[op], kernels.name, median(rates), median(reads), 100 * median(ratios));
  }
}

}  // namespace
}  // namespace qv::pixelstats

int main(int argc, char** argv) {
  using namespace qv::pixelstats;
  // Five repetitions in random order, reported as mean, median and spread:
  // memory bandwidth drifts with whatever else the machine runs, and
  // interleaving spreads that drift over all cases alike. Flags given on the
  // command line come later and win.
  std::vector<char*> args{argv[0]};
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {interleave, repetitions, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // A4 at 300 dpi: 1-bit rows of 310 bytes padded to 312 (32-bit aligned, as
  // bitmaps keep them); 8-bit rows of 2480 bytes.
  static Page a4Bilevel{"a4_300dpi", 2480, 3508, 312, randomBytes(312u * 3508)};
  static Page a4Grey{"a4_300dpi", 2480, 3508, 2480, randomBytes(2480u * 3508)};
  static Page a4Invert{"a4_300dpi_8bit", 2480, 3508, 2480, randomBytes(2480u * 3508)};
  // 256 MiB: 16384 rows of 16384 bytes. In 1-bit mode each row ends 5 pixels
  // before its last byte does, so the partial-byte path runs on every row; with
  // about half the bits set each count stays near 2^30, inside the 32-bit limit.
  static Page big{"256MiB", 8 * 16384 - 5, 16384, 16384, randomBytes(std::size_t{1} << 28)};
  registerPage(a4Bilevel, true);
  registerLeptonica(a4Bilevel);
  registerPage(a4Grey, false);
  registerInversion(a4Invert);
  registerPage(big, true);
  registerPage(big, false);
  registerInversion(big);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  comparePaired(big);
  benchmark::Shutdown();
  return 0;
}
