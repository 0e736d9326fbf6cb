// Helper of bench/ocr_noise_bench.sh: makes the noisy page classes from a
// clean rendered page, writes the page as the engine cleans it for
// recognition, and computes character error rates.
//   make OPS IN OUT       OPS: comma-separated steps applied in order to the
//                         grey page IN, e.g. "skew:3,flip:0.2"; OUT ending in
//                         .tif is thresholded and written 1-bit G4, else grey
//   prepare IN OUT.tif [READ.png]
//                         the engine's cleaned page (noise removed, upright,
//                         straight); prints the noise level; READ.png: the
//                         image recognition reads (the smoothed grey page of
//                         a noisy bilevel page)
//   cer REF HYP           character error rate in percent (runs of white
//                         space count as one space)
//   read REF PAGE...      reads each page in this process as an export does
//                         and prints its character error rate
// Steps: seed:N (another draw of the random noise), turn:Q (clockwise quarter turns), skew:DEG,
// flip:P (share of pixels inverted), gauss:SIGMA (grey noise), specks:N (clusters of dust), border
// (dark scanner border), holes (two punch holes), fax[:LINES] (sampled at 204 dpi across and
// LINES, 98 unless given, down: a fax in standard or fine mode).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "page_image.h"
#include "preprocess.h"
#include "recognizer.h"
#include "test_pages.h"

using qv::kernel::PixPtr;

namespace {

constexpr double kPi = 3.14159265358979323846;

PixPtr toGrey8(Pix* pix) {
  if (pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr) return PixPtr(pixClone(pix));
  PixPtr noMap(pixRemoveColormap(pix, REMOVE_CMAP_TO_GRAYSCALE));
  Pix* p = noMap ? noMap.get() : pix;
  if (pixGetDepth(p) == 32) return PixPtr(pixConvertRGBToLuminance(p));
  return PixPtr(pixConvertTo8(p, 0));
}

void fillDisc(Pix* grey, int cx, int cy, double radius, int value) {
  const int r = static_cast<int>(std::ceil(radius));
  for (int y = cy - r; y <= cy + r; ++y) {
    for (int x = cx - r; x <= cx + r; ++x) {
      if (x < 0 || y < 0 || x >= pixGetWidth(grey) || y >= pixGetHeight(grey)) continue;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) {
        pixSetPixel(grey, x, y, value);
      }
    }
  }
}

PixPtr applyStep(PixPtr page, const std::string& name, double value, std::mt19937& random) {
  Pix* p = page.get();
  const int w = pixGetWidth(p), h = pixGetHeight(p), res = std::max(1, pixGetXRes(p));
  if (name == "seed") {
    // Another draw of the same noise classes: pages to check the clean-up
    // on that it was not tuned with.
    random.seed(static_cast<unsigned>(value));
    return page;
  }
  if (name == "turn") {
    return PixPtr(pixRotateOrth(p, static_cast<int>(value) % 4));
  }
  if (name == "skew") {
    return PixPtr(pixRotate(p, static_cast<float>(value * kPi / 180.0), L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, 0, 0));
  }
  if (name == "flip") {
    // Salt and pepper as a thresholded scan of a dusty glass shows it.
    std::bernoulli_distribution flip(value);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!flip(random)) continue;
        l_uint32 v = 0;
        pixGetPixel(p, x, y, &v);
        pixSetPixel(p, x, y, v < 128 ? 255 : 0);
      }
    }
    return page;
  }
  if (name == "gauss") {
    // Sensor noise, spatially a little correlated (as a scanner's optics
    // blur it), then the page as the scanner thresholds it.
    std::normal_distribution<double> noise(0.0, value);
    PixPtr field(pixCreate(w, h, 8));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        pixSetPixel(field.get(), x, y,
                    static_cast<l_uint32>(std::clamp(128.0 + noise(random), 0.0, 255.0)));
      }
    }
    PixPtr blurred(pixBlockconv(field.get(), 1, 1));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        l_uint32 v = 0, n = 0;
        pixGetPixel(p, x, y, &v);
        pixGetPixel(blurred.get(), x, y, &n);
        // The 3 x 3 mean has a third of the spread: scale it back.
        const double s = static_cast<double>(v) + 3.0 * (static_cast<double>(n) - 128.0);
        pixSetPixel(p, x, y, static_cast<l_uint32>(std::clamp(s, 0.0, 255.0)));
      }
    }
    return page;
  }
  if (name == "specks") {
    // Dust: clusters of specks of 1 to 5 pixels across.
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), spread(-40, 40);
    std::uniform_real_distribution<double> size(0.5, 2.6);
    for (int cluster = 0; cluster < static_cast<int>(value); ++cluster) {
      const int cx = px(random), cy = py(random);
      for (int i = 0; i < 25; ++i)
        fillDisc(p, cx + spread(random), cy + spread(random), size(random), 0);
    }
    return page;
  }
  if (name == "border") {
    // The scanner lid beyond the paper: a dark band on the left and at the
    // top, uneven where the sheet lay crooked.
    for (int y = 0; y < h; ++y) {
      const int band = res / 6 + static_cast<int>(res / 20.0 * std::sin(y * 3.0 / h));
      for (int x = 0; x < band && x < w; ++x) pixSetPixel(p, x, y, 25);
    }
    for (int y = 0; y < res / 8 && y < h; ++y) {
      for (int x = 0; x < w; ++x) pixSetPixel(p, x, y, 25);
    }
    return page;
  }
  if (name == "fax") {
    // A fax: 204 dots per inch across; down, 98 lines per inch in standard
    // mode, or as many as given (fax:196, fine mode).
    const int lines = value > 0 ? static_cast<int>(value) : 98;
    PixPtr fax(
        pixScale(p, 204.0f / static_cast<float>(res),
                 static_cast<float>(lines) / static_cast<float>(std::max(1, pixGetYRes(p)))));
    if (fax) pixSetResolution(fax.get(), 204, lines);
    return fax;
  }
  if (name == "holes") {
    // Two 6 mm holes, 80 mm apart, 12 mm from the left edge.
    const double mm = res / 25.4;
    fillDisc(p, static_cast<int>(12 * mm), h / 2 - static_cast<int>(40 * mm), 3 * mm, 10);
    fillDisc(p, static_cast<int>(12 * mm), h / 2 + static_cast<int>(40 * mm), 3 * mm, 10);
    return page;
  }
  std::fprintf(stderr, "unknown step %s\n", name.c_str());
  return nullptr;
}

int makePage(const std::string& ops, const char* in, const std::string& out) {
  PixPtr loaded(pixRead(in));
  if (!loaded) return std::fprintf(stderr, "cannot read %s\n", in), 1;
  PixPtr page = toGrey8(loaded.get());
  if (!page) return 1;
  pixCopyResolution(page.get(), loaded.get());
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(ops + out)));
  std::stringstream steps(ops);
  std::string step;
  while (std::getline(steps, step, ',')) {
    if (step.empty() || step == "clean") continue;
    const auto colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const double value = colon == std::string::npos ? 0 : std::atof(step.c_str() + colon + 1);
    int xres = pixGetXRes(page.get()), yres = pixGetYRes(page.get());
    page = applyStep(std::move(page), name, value, random);
    if (!page) return 1;
    if (name == "fax") xres = pixGetXRes(page.get()), yres = pixGetYRes(page.get());
    pixSetResolution(page.get(), xres, yres);
  }
  const bool bilevel = out.size() > 4 && out.substr(out.size() - 4) == ".tif";
  if (bilevel) {
    const int xres = pixGetXRes(page.get()), yres = pixGetYRes(page.get());
    page.reset(pixThresholdToBinary(page.get(), 128));
    pixSetResolution(page.get(), xres, yres);
  }
  return pixWrite(out.c_str(), page.get(), bilevel ? IFF_TIFF_G4 : IFF_PNG) == 0 ? 0 : 1;
}

int preparePage(const char* in, const char* out, const char* greyOut) {
  qv::kernel::LoadedImage loaded;
  const RECERR rc = qv::kernel::loadImageFile(in, 0, loaded);
  if (rc != REC_OK && rc != IMG_DPI_WARN) return std::fprintf(stderr, "cannot load %s\n", in), 1;
  qv::kernel::PreparedImage prepared;
  const auto start = std::chrono::steady_clock::now();
  if (qv::kernel::preparePage(loaded.pix.get(), {}, prepared) != REC_OK) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pixSetResolution(prepared.binary.get(), pixGetXRes(loaded.pix.get()),
                   pixGetYRes(loaded.pix.get()));
  const auto& c = prepared.cleanup;
  std::printf(
      "noise_level=%.4f grade=%d votes=%d border=%d holes=%d turns=%d skew_deg=%.2f "
      "prepare_s=%.3f\n",
      c.noiseLevel, static_cast<int>(c.grade), c.votes, c.borderRemoved ? 1 : 0, c.punchHoles,
      prepared.quarterTurns, prepared.skewRadians * 180 / kPi, seconds);
  if (greyOut != nullptr) {
    Pix* image = prepared.grey ? prepared.grey.get() : prepared.binary.get();
    pixSetResolution(image, pixGetXRes(loaded.pix.get()), pixGetYRes(loaded.pix.get()));
    if (pixWrite(greyOut, image, IFF_PNG) != 0) return 1;
  }
  return pixWrite(out, prepared.binary.get(), IFF_TIFF_G4) == 0 ? 0 : 1;
}

std::string fileText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

// Prints the character error rate (%) of the text in hypPath against refPath.
int errorRate(const char* refPath, const char* hypPath) {
  std::printf("%.2f\n", qv::kernel::test::characterErrorRate(fileText(refPath), fileText(hypPath)));
  return 0;
}

// Reads each page in this process as an export does (preparation, layout,
// recognition of the lines) and prints its character error rate against
// REF: the quick check while tuning the clean-up, with the models loaded
// once.
int readPages(const char* refPath, int count, char** pages) {
  const std::string reference = fileText(refPath);
  for (int i = 0; i < count; ++i) {
    qv::kernel::LoadedImage loaded;
    const RECERR rc = qv::kernel::loadImageFile(pages[i], 0, loaded);
    if (rc != REC_OK && rc != IMG_DPI_WARN)
      return std::fprintf(stderr, "cannot load %s\n", pages[i]), 1;
    qv::kernel::PreparedImage prepared;
    const auto start = std::chrono::steady_clock::now();
    if (qv::kernel::preparePage(loaded.pix.get(), {}, prepared) != REC_OK) return 1;
    const double prepareSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Pix* image = prepared.grey ? prepared.grey.get() : prepared.binary.get();
    // The resolution recognition sees, as an export gives it: the one the
    // page was scaled to for reading, or the loaded one, turned.
    const int res = std::max(1, prepared.scaledResolution != 0   ? prepared.scaledResolution
                                : prepared.quarterTurns % 2 != 0 ? pixGetYRes(loaded.pix.get())
                                                                 : pixGetXRes(loaded.pix.get()));
    qv::kernel::PageLayout layout;
    qv::kernel::Recognition result;
    std::string text;
    if (qv::kernel::analyseLayout("eng", image, res, layout, {}, prepared.linelessNoise) ==
            REC_OK &&
        qv::kernel::recognise("eng", image, res, layout, 0, result) == REC_OK) {
      qv::kernel::dropWordsInNoiseFields(prepared, result.words);
      for (const auto& w : result.words) text += w.text + (w.lineEnd ? "\n" : " ");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %6.2f  noise=%.4f grade=%d prep=%.2fs all=%.2fs\n", pages[i],
                qv::kernel::test::characterErrorRate(reference, text), prepared.cleanup.noiseLevel,
                static_cast<int>(prepared.cleanup.grade), prepareSeconds, seconds);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) return makePage(argv[2], argv[3], argv[4]);
  if (mode == "prepare" && (argc == 4 || argc == 5))
    return preparePage(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "cer" && argc == 4) return errorRate(argv[2], argv[3]);
  if (mode == "read" && argc >= 4) return readPages(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr,
               "usage: %s make OPS IN OUT | prepare IN OUT.tif [READ.png] | cer REF HYP | read REF "
               "PAGE...\n",
               argv[0]);
  return 2;
}
