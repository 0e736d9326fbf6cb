// Tests of libkernelapi.so through its C interface: starts and stops,
// settings, languages, error texts, image loading, preparation and
// recognition of turned, skewed and noisy pages, and PDF output.
#include <KernelApi.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_pages.h"

using namespace qv::kernel::test;

namespace {

struct PixFree {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

constexpr const char* kWord = "Vellumcore";

// One engine start and one collection set up as the bridge sets it up.
class Session {
 public:
  Session() {
    init = kRecInitU8(kWord, kWord);
    sid = kRecCreateSettingsCollection(-1);
    kRecSetPreserveOriginalImg(sid, 1);
    kRecSetDTXTFormat(sid, DTXT_PDFIOT);
  }
  ~Session() {
    for (HPAGE page : pages) kRecFreeImg(page);
    kRecDeleteSettingsCollection(sid);
    kRecQuit();
  }
  void set(const char* name, int value) {
    HSETTING handle = nullptr;
    ASSERT_EQ(kRecSettingGetHandle(nullptr, name, &handle, nullptr), REC_OK) << name;
    ASSERT_EQ(kRecSettingSetInt(sid, handle, value), REC_OK) << name << " = " << value;
  }
  // Loads, prepares, locates and recognises; returns the first failure.
  RECERR recognise(const std::string& image, HPAGE* out = nullptr) {
    HPAGE page = nullptr;
    RECERR rc = kRecLoadImgFU8(sid, image.c_str(), &page, 0);
    if (rc != REC_OK && rc != IMG_DPI_WARN) return rc;
    pages.push_back(page);
    if (out != nullptr) *out = page;
    if ((rc = kRecPreprocessImg(sid, page)) != REC_OK) return rc;
    if ((rc = kRecLocateZones(sid, page)) != REC_OK) return rc;
    return kRecRecognizeU8(sid, page, nullptr);
  }
  RECERR write(const std::string& pdf) {
    return kRecConvert2DTXTU8(sid, pages.data(), static_cast<int>(pages.size()), pdf.c_str());
  }

  RECERR init;
  int sid;
  std::vector<HPAGE> pages;
};

TEST(KernelLifecycle, StartsNestAndTheLastStopReleasesEverything) {
  EXPECT_EQ(kRecQuit(), API_INIT_ERR) << "a stop without a start";
  EXPECT_EQ(kRecCreateSettingsCollection(-1), -1) << "no collection while stopped";

  ASSERT_EQ(kRecInitU8(kWord, kWord), REC_OK);
  ASSERT_EQ(kRecInitU8(kWord, kWord), REC_OK);
  const int sid = kRecCreateSettingsCollection(-1);
  ASSERT_GT(sid, 0);
  const int copy = kRecCreateSettingsCollection(sid);
  EXPECT_GT(copy, sid) << "a copy of an existing collection";
  EXPECT_EQ(kRecCreateSettingsCollection(9999), -1) << "copy of an unknown collection";
  EXPECT_EQ(kRecDeleteSettingsCollection(copy), REC_OK);
  EXPECT_EQ(kRecDeleteSettingsCollection(copy), API_HANDLE_ERR) << "deleted twice";

  EXPECT_EQ(kRecQuit(), REC_OK);
  EXPECT_EQ(kRecSetTimeOut(sid, 10), REC_OK) << "still started once";
  EXPECT_EQ(kRecQuit(), REC_OK);
  EXPECT_EQ(kRecSetTimeOut(sid, 10), API_INIT_ERR) << "stopped";

  ASSERT_EQ(kRecInitU8(kWord, kWord), REC_OK);
  EXPECT_EQ(kRecSetTimeOut(sid, 10), API_HANDLE_ERR) << "collections go with the last stop";
  EXPECT_EQ(kRecQuit(), REC_OK);

  // A refused start still counts as a start and needs its stop.
  EXPECT_EQ(kRecInitU8("Other", kWord), API_LICENSE_ERR);
  EXPECT_EQ(kRecInitU8(nullptr, nullptr), API_PARAM_ERR);
  EXPECT_EQ(kRecQuit(), REC_OK);
  EXPECT_EQ(kRecQuit(), REC_OK);
  EXPECT_EQ(kRecQuit(), API_INIT_ERR);
}

TEST(KernelSettings, BridgeSettingsExistWithTheirRanges) {
  Session s;
  struct Case {
    const char* name;
    int good;
    int bad;
  };
  const Case cases[] = {
      {KREC_STS_PREFER_ACCURATE_ENGINE, 1, 2},
      {KREC_STS_PDF_BW_FORMAT, 3, 1},
      {KREC_STS_PDF_BW_FORMAT, 2, 4},
      {KREC_STS_PDF_BW_QUALITY, 0, 3},
      {KREC_STS_PDF_COLOR_FORMAT, 1, 2},
      {KREC_STS_PDF_COLOR_QUALITY, 2, -1},
      {KREC_STS_PDF_COMPRESS_CONTENT, 0, 2},
      {KREC_STS_PDF_COMPATIBILITY, IMF_PDFA1B, 12},
      {KREC_STS_PDF_COMPATIBILITY, IMF_PDFA2B, IMF_PDF17},
      {KREC_STS_PDF_COMPATIBILITY, IMF_PDF16, IMF_PDF15},
      {KREC_STS_PDF_LINEARIZED, 1, 2},
  };
  for (const Case& c : cases) {
    HSETTING handle = nullptr;
    STSTYPES type = STS_UNDEFINED;
    ASSERT_EQ(kRecSettingGetHandle(nullptr, c.name, &handle, &type), REC_OK) << c.name;
    EXPECT_EQ(type, STS_INT) << c.name;
    EXPECT_EQ(kRecSettingSetInt(s.sid, handle, c.good), REC_OK) << c.name << " = " << c.good;
    EXPECT_EQ(kRecSettingSetInt(s.sid, handle, c.bad), STS_VALUE_ERR) << c.name << " = " << c.bad;
    EXPECT_EQ(kRecSettingSetInt(s.sid + 100, handle, c.good), API_HANDLE_ERR) << c.name;
  }
  HSETTING handle = nullptr;
  EXPECT_EQ(kRecSettingGetHandle(nullptr, "Kernel.DTxt.PDF.NoSuchThing", &handle, nullptr),
            STS_NAME_ERR);
  EXPECT_EQ(kRecSettingGetHandle(nullptr, "kernel.dtxt.pdf.bwformat", &handle, nullptr),
            STS_NAME_ERR)
      << "names are case-sensitive";
  EXPECT_EQ(kRecSettingGetHandle(nullptr, nullptr, &handle, nullptr), API_PARAM_ERR);
  EXPECT_EQ(kRecSettingSetInt(s.sid, reinterpret_cast<HSETTING>(&handle), 1), API_PARAM_ERR)
      << "a pointer that is no setting handle";

  EXPECT_EQ(kRecSetCodePageU8(s.sid, "UTF-8"), REC_OK);
  EXPECT_EQ(kRecSetCodePageU8(s.sid, "EBCDIC-Klingon"), CODEPAGE_ERR);
  EXPECT_EQ(kRecSetTimeOut(s.sid, -1), API_PARAM_ERR);
  EXPECT_EQ(kRecSetDTXTFormat(s.sid, DTXT_TXTS), DTXT_FORMAT_ERR);
  EXPECT_EQ(kRecSetSingleLanguageDetection(s.sid, 1), REC_OK);
}

bool lowerCaseLetters(const char* text, std::size_t length) {
  if (std::strlen(text) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < 'a' || text[i] > 'z') return false;
  }
  return true;
}

TEST(KernelLanguages, EveryLanguageHasANameAndCodes) {
  for (int n = 0; n < LANG_COUNT; ++n) {
    LANGUAGE_INFO info{};
    std::memset(&info, 'x', sizeof info);
    ASSERT_EQ(kRecGetLanguageInfo(static_cast<LANGUAGES>(n), &info), REC_OK) << n;
    EXPECT_EQ(info.Language, n);
    const std::size_t nameLength = strnlen(info.EnglishName, sizeof info.EnglishName);
    EXPECT_GT(nameLength, 0u) << n;
    EXPECT_LT(nameLength, sizeof info.EnglishName) << n << ": name not terminated in its field";
    EXPECT_TRUE(lowerCaseLetters(info.Name_639_2B, 3)) << n;
    EXPECT_TRUE(lowerCaseLetters(info.Name_639_2T, 3)) << n;
    EXPECT_TRUE(info.Name_639_1[0] == '\0' || lowerCaseLetters(info.Name_639_1, 2)) << n;
  }

  // Base languages, a script variant, a historic form and a language whose
  // bibliographic and terminological codes differ; the first and last new
  // numbers pin the numbering.
  const struct {
    LANGUAGES number;
    const char* name;
    const char* code2B;
    const char* code2T;
  } spots[] = {
      {LANG_ENG, "English", "eng", "eng"},
      {LANG_GER, "German", "ger", "deu"},
      {LANG_WEL, "Welsh", "wel", "cym"},
      {LANG_IRI, "Irish", "gle", "gle"},
      {LANG_AFR, "Afrikaans", "afr", "afr"},
      {LANG_CHI_SIM, "Chinese (Simplified)", "chi", "zho"},
      {LANG_CHI_TRA, "Chinese (Traditional)", "chi", "zho"},
      {LANG_SRP_LATN, "Serbian (Latin)", "srp", "srp"},
      {LANG_FRK, "German (Fraktur)", "ger", "deu"},
      {LANG_GRC, "Ancient Greek", "grc", "grc"},
      {LANG_ARM, "Armenian", "arm", "hye"},
      {LANG_YOR, "Yoruba", "yor", "yor"},
  };
  EXPECT_EQ(LANG_AFR, 36);
  EXPECT_EQ(LANG_YOR, LANG_COUNT - 1);
  for (const auto& spot : spots) {
    LANGUAGE_INFO info{};
    ASSERT_EQ(kRecGetLanguageInfo(spot.number, &info), REC_OK) << spot.name;
    EXPECT_STREQ(info.EnglishName, spot.name);
    EXPECT_STREQ(info.Name_639_2B, spot.code2B) << spot.name;
    EXPECT_STREQ(info.Name_639_2T, spot.code2T) << spot.name;
  }

  LANGUAGE_INFO info{};
  for (int bad : {-1, -2, -3, -4, static_cast<int>(LANG_COUNT), 5000, -15000, -16000}) {
    EXPECT_EQ(kRecGetLanguageInfo(static_cast<LANGUAGES>(bad), &info), LANG_ERR) << bad;
  }
  EXPECT_EQ(kRecGetLanguageInfo(LANG_ENG, nullptr), API_PARAM_ERR);

  Session s;
  // Every number is a known language; one without installed data is accepted
  // with a warning.
  for (int n = 0; n < LANG_COUNT; ++n) {
    const RECERR rc = kRecManageLanguages(s.sid, SET_LANG, static_cast<LANGUAGES>(n));
    EXPECT_TRUE(rc == REC_OK || rc == LANG_WARN) << n << ": " << rc;
  }
  EXPECT_EQ(kRecManageLanguages(s.sid, SET_LANG, LANG_GER), REC_OK);
  EXPECT_EQ(kRecManageLanguages(s.sid, ADD_LANG, LANG_ENG), REC_OK);
  EXPECT_EQ(kRecManageLanguages(s.sid, ADD_LANG, LANG_ALL_LATIN), REC_OK);
  EXPECT_EQ(kRecManageLanguages(s.sid, ADD_LANG, static_cast<LANGUAGES>(-15000)), LANG_ERR);
  EXPECT_EQ(kRecManageLanguages(s.sid, static_cast<MANAGE_LANG>(7), LANG_ENG), API_PARAM_ERR);
}

TEST(KernelErrors, EveryCodeHasACategoryAndAStaticText) {
  const RECERR codes[] = {
      REC_OK,          API_ERROR_ERR,   API_INIT_ERR,       API_PARAM_ERR,      API_HANDLE_ERR,
      API_LICENSE_ERR, MEMORY_ERR,      FILE_ACCESS_ERR,    FILE_NOTFOUND_ERR,  FILE_WRITE_ERR,
      IMG_FORMAT_ERR,  IMG_PAGE_ERR,    IMG_PREPROCESS_ERR, IMG_RESOLUTION_ERR, IMG_DPI_WARN,
      LANG_ERR,        LANG_WARN,       STS_NAME_ERR,       STS_TYPE_ERR,       STS_VALUE_ERR,
      CODEPAGE_ERR,    DTXT_FORMAT_ERR, DTXT_NOFORMAT_ERR,  DTXT_APPEND_ERR,    ZONE_LOCATE_ERR,
      OCR_ERR,         OCR_TIMEOUT_ERR, OCR_NOZONE_ERR,     NO_TXT_WARN};
  const char* unknown = nullptr;
  EXPECT_EQ(kRecGetErrorInfo(0x7fff1234, &unknown), RET_ERROR);
  ASSERT_NE(unknown, nullptr);
  for (RECERR code : codes) {
    const char* text = nullptr;
    const ERRCATEGORY category = kRecGetErrorInfo(code, &text);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_STRNE(text, unknown) << code;
    const bool warning = code == IMG_DPI_WARN || code == LANG_WARN || code == NO_TXT_WARN;
    EXPECT_EQ(category, code == REC_OK       ? RET_OK
                        : warning            ? RET_WARNING
                        : code == MEMORY_ERR ? RET_MEMORY_ERR
                                             : RET_ERROR)
        << code;
  }
  EXPECT_EQ(kRecGetErrorInfo(IMG_DPI_WARN, nullptr), RET_WARNING) << "text address may be null";
  EXPECT_EQ(IMG_DPI_WARN, 313105);
  EXPECT_GT(kRecGetVersion(), 0);
}

TEST(KernelImages, LoadsEveryFormatAndReportsMissingResolution) {
  TempDir dir;
  Session s;
  struct Case {
    const char* name;
    int depth;
    int format;
    bool resolution;
    RECERR expected;
  };
  const Case cases[] = {
      {"g4.tif", 1, IFF_TIFF_G4, true, REC_OK},
      {"grey.tif", 8, IFF_TIFF_ZIP, true, REC_OK},
      {"colour.tif", 32, IFF_TIFF_LZW, true, REC_OK},
      {"grey.png", 8, IFF_PNG, true, REC_OK},
      {"bare.png", 8, IFF_PNG, false, IMG_DPI_WARN},
      {"colour.jpg", 32, IFF_JFIF_JPEG, true, REC_OK},
      {"bilevel.bmp", 1, IFF_BMP, false, IMG_DPI_WARN},
      {"grey.pgm", 8, IFF_PNM, false, IMG_DPI_WARN},
      {"colour.webp", 32, IFF_WEBP, false, IMG_DPI_WARN},
      {"colour.jp2", 32, IFF_JP2, false, IMG_DPI_WARN},
  };
  for (const Case& c : cases) {
    Variant v;
    v.depth = c.depth;
    v.format = c.format;
    v.resolution = c.resolution;
    writeVariant(v, dir.file(c.name));
    HPAGE page = nullptr;
    EXPECT_EQ(kRecLoadImgFU8(s.sid, dir.file(c.name).c_str(), &page, 0), c.expected) << c.name;
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_EQ(kRecSetImgResolution(page, 0, 300), IMG_RESOLUTION_ERR) << c.name;
    EXPECT_EQ(kRecSetImgResolution(page, 300, 300), REC_OK) << c.name;
    EXPECT_EQ(kRecFreeImg(page), REC_OK) << c.name;
    EXPECT_EQ(kRecFreeImg(page), API_HANDLE_ERR) << c.name << " freed twice";
  }
}

TEST(KernelImages, FailuresHaveTheirOwnCodes) {
  TempDir dir;
  Session s;
  Variant v;
  v.format = IFF_PNG;
  writeVariant(v, dir.file("page.png"));
  const std::string png = readFile(dir.file("page.png"));
  writeFile(dir.file("truncated.png"), png.substr(0, png.size() / 2));
  writeFile(dir.file("empty.png"), "");
  writeFile(dir.file("notes.txt"), "This is not an image, only some words.\n");
  writeFile(dir.file("header-only.png"), png.substr(0, 40));
  mkdir(dir.file("folder.png").c_str(), 0755);

  // Three pages in one TIFF file.
  for (int i = 0; i < 3; ++i) {
    Pix* pix = pixRead(fixturePath("text_page.tif").c_str());
    pixWriteTiff(dir.file("three.tif").c_str(), pix, IFF_TIFF_G4, i == 0 ? "w" : "a");
    pixDestroy(&pix);
  }
  // Scanned PDF files: two pages, an encrypted copy, a truncated one.
  int status = 0;
  run("img2pdf -o '" + dir.file("two.pdf") + "' '" + dir.file("page.png") + "' '" +
          dir.file("page.png") + "' && qpdf --encrypt user owner 256 -- '" + dir.file("two.pdf") +
          "' '" + dir.file("encrypted.pdf") + "'",
      &status);
  ASSERT_EQ(status, 0) << "img2pdf and qpdf are needed";
  const std::string pdf = readFile(dir.file("two.pdf"));
  writeFile(dir.file("truncated.pdf"), pdf.substr(0, pdf.size() / 2));

  struct Case {
    std::string path;
    int pageIndex;
    RECERR expected;
  };
  const Case cases[] = {
      {dir.file("missing.png"), 0, FILE_NOTFOUND_ERR},
      {dir.file("folder.png"), 0, FILE_ACCESS_ERR},
      {dir.file("empty.png"), 0, IMG_FORMAT_ERR},
      {dir.file("truncated.png"), 0, IMG_FORMAT_ERR},
      {dir.file("header-only.png"), 0, IMG_FORMAT_ERR},
      {dir.file("notes.txt"), 0, IMG_FORMAT_ERR},
      {dir.file("page.png"), 1, IMG_PAGE_ERR},
      {dir.file("page.png"), -1, API_PARAM_ERR},
      {dir.file("three.tif"), 2, REC_OK},
      {dir.file("three.tif"), 3, IMG_PAGE_ERR},
      {dir.file("two.pdf"), 1, REC_OK},
      {dir.file("two.pdf"), 2, IMG_PAGE_ERR},
      {dir.file("encrypted.pdf"), 0, IMG_FORMAT_ERR},
      {dir.file("truncated.pdf"), 0, IMG_FORMAT_ERR},
  };
  for (const Case& c : cases) {
    HPAGE page = reinterpret_cast<HPAGE>(&s);
    const RECERR rc = kRecLoadImgFU8(s.sid, c.path.c_str(), &page, c.pageIndex);
    EXPECT_EQ(rc, c.expected) << c.path << " page " << c.pageIndex;
    if (rc == REC_OK) {
      kRecFreeImg(page);
    } else {
      EXPECT_EQ(page, nullptr) << c.path;
    }
  }
  HPAGE page = nullptr;
  EXPECT_EQ(kRecLoadImgFU8(s.sid, nullptr, &page, 0), API_PARAM_ERR);
  EXPECT_EQ(kRecLoadImgFU8(s.sid, dir.file("page.png").c_str(), nullptr, 0), API_PARAM_ERR);
  EXPECT_EQ(kRecLoadImgFU8(s.sid + 50, dir.file("page.png").c_str(), &page, 0), API_HANDLE_ERR);
}

// Inputs that once upset the image loader (found by the fuzz target) must
// load or fail cleanly.
TEST(KernelImages, RegressionCorpusLoadsOrFailsCleanly) {
  Session s;
  DIR* dir = opendir(QV_KERNEL_CORPUS);
  ASSERT_NE(dir, nullptr);
  int files = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string(QV_KERNEL_CORPUS) + "/" + entry->d_name;
    HPAGE page = nullptr;
    const RECERR rc = kRecLoadImgFU8(s.sid, path.c_str(), &page, 0);
    if (page != nullptr) kRecFreeImg(page);
    EXPECT_TRUE(rc == REC_OK || rc == IMG_DPI_WARN || rc == IMG_FORMAT_ERR || rc == IMG_PAGE_ERR)
        << entry->d_name << " gave " << rc;
    ++files;
  }
  closedir(dir);
  EXPECT_GT(files, 0);
}

// The main promise of preparation: pages fed sideways, upside down, skewed
// (up to 9 degrees here) or noisy (up to a fifth of the pixels flipped) read
// like the clean page, and the PDF shows them upright.
TEST(KernelRecognition, TurnedSkewedAndNoisyPagesReadUpright) {
  struct Case {
    const char* name;
    Variant variant;
    double maxErrorPercent;
    int rotate;             // expected page rotation in the PDF
    bool accurate = false;  // "Kernel.OcrMgr.PreferAccurateEngine"
  };
  const Case cases[] = {
      {"clean", {}, 1.0, 0},
      {"upside-down", {2, 0, 0, 1, 0, true}, 1.0, 180},
      {"sideways", {1, 0, 0, 8, 0, true}, 1.0, 270},
      {"sideways-other-way", {3, 0, 0, 32, 0, true}, 1.0, 90},
      {"skewed-noisy", {0, 3.0, 0.03, 1, 0, true}, 5.0, 0},
      // A fifth of the pixels flipped: noise clusters as large as the
      // punctuation, the skew only measurable once they are gone.
      {"heavy-noise-skewed", {0, 5.0, 0.20, 1, 0, true}, 2.0, 0},
      {"heavy-noise-upside-down", {2, 2.0, 0.20, 1, 0, true}, 2.0, 180},
      {"heavy-noise-grey", {0, 0, 0.20, 8, 0, true}, 2.0, 0},
      // Fed crooked: beyond 7 degrees the page read as empty, or was
      // straightened by a wrong angle.
      {"skewed-far", {0, 8.5, 0, 1, 0, true}, 1.0, 0},
      {"skewed-far-noisy", {0, -9.0, 0.05, 1, 0, true}, 2.0, 0},
      {"grey-accurate", {2, 1.5, 0, 8, 0, true}, 1.0, 180, true},
      // Faxes in standard mode: pixels twice as tall as wide, letters
      // squashed to half their height unless the page is read with square
      // pixels.
      {"fax", {.fax = true}, 1.0, 0},
      {"fax-sideways", {.quarterTurns = 1, .fax = true}, 1.0, 270},
      {"fax-skewed-noisy", {.skewDegrees = 2.0, .noise = 0.05, .fax = true}, 3.0, 0},
      {"fax-grey", {.depth = 8, .fax = true}, 1.0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Session s;
    if (c.accurate) s.set(KREC_STS_PREFER_ACCURATE_ENGINE, 1);
    const std::string image =
        dir.file(std::string(c.name) + (c.variant.depth == 1 ? ".tif" : ".png"));
    writeVariant(c.variant, image);
    ASSERT_EQ(s.recognise(image), REC_OK) << c.name;
    const std::string pdf = dir.file(std::string(c.name) + ".pdf");
    ASSERT_EQ(s.write(pdf), REC_OK) << c.name;
    const std::string text = pdfText(pdf);
    EXPECT_LE(characterErrorRate(fixtureText(), text), c.maxErrorPercent) << c.name << " read as:\n"
                                                                          << text;
    const std::string info = run("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Page rot:        " + std::to_string(c.rotate)), std::string::npos)
        << c.name << ":\n"
        << info;
  }
}

// Small print in a thin face (8 pt Times, strokes of one or two pixels),
// scanned grey with heavy sensor noise, or bilevel with a fifth of the
// pixels flipped. Grain: the grain is smoothed away without paling the
// hairlines until they vanish, or thresholding the page so near the paper
// that the letters swell and close up (read at 25 to 35 % when it was).
// Flipped: the clean-up spares the strokes a second vote would break (22 to
// 25 % with it). The same flipped scan stored as grey reads as the bilevel
// one (at 70 % when it was blurred as grey). A single line on a page of
// grain: too little ink to measure the ink level by, and the threshold must
// still clear the grain (read as grain at 37 to 137 % when it did not). The
// print on a half page in grey ink on grey paper under lighter grain: the
// grain of paper that white does not cut off is measured no wider than it
// is (30 % when it was). Heavier grain that the scanner thresholded: the
// page recognition reads is lightened, so that the grain between the
// letters fades (16.6 and 17.5 % when it was not). Light grain with the grey
// page kept for recognition (the accurate setting): its paper is white away
// from the ink (9.7 % when it kept its grain).
TEST(KernelRecognition, ThinSmallPrintReadsThroughNoise) {
  PixPtr fixture(pixRead(fixturePath("thin_print.tif").c_str()));
  ASSERT_TRUE(fixture);
  const std::string text = readFile(fixturePath("thin_print.txt"));
  const int fw = pixGetWidth(fixture.get()), fh = pixGetHeight(fixture.get());
  // The first line of the print alone, and the whole print, on pages of
  // 2480 x 1754 pixels.
  PixPtr alone(pixCreate(2480, 1754, 1));
  PixPtr onPage(pixCreate(2480, 1754, 1));
  ASSERT_TRUE(alone && onPage);
  pixRasterop(alone.get(), 700, 800, fw, 50, PIX_SRC, fixture.get(), 0, 0);
  pixRasterop(onPage.get(), 700, 600, fw, fh, PIX_SRC, fixture.get(), 0, 0);
  // The print on the page below a dark band across it (a tenth of the page):
  // the noise is measured, and the paper's grey taken, away from the band,
  // whose grain thresholds to solid black (taken with the band, the page
  // read at 9.0 % for 2.7 %).
  PixPtr belowBand(pixCopy(nullptr, onPage.get()));
  ASSERT_TRUE(belowBand);
  pixRasterop(belowBand.get(), 0, 200, 2480, 180, PIX_SET, nullptr, 0, 0);
  enum Noise { kGrain, kFlipped, kFlippedGrey, kGreyPaper, kHeavyGrain, kLightGrain };
  enum Layout { kPrint, kFirstLine, kPrintOnPage, kPrintBelowBand };
  struct Case {
    Noise noise;
    Layout layout;
    unsigned seed;
    double maxErrorPercent;
    bool accurate = false;  // "Kernel.OcrMgr.PreferAccurateEngine": the grey page is read
  };
  TempDir dir;
  for (const Case& c : {Case{kGrain, kPrint, 1, 18.0}, Case{kGrain, kPrint, 2, 18.0},
                        Case{kFlipped, kPrint, 1, 20.5}, Case{kFlipped, kPrint, 2, 20.5},
                        Case{kFlippedGrey, kPrint, 1, 20.5}, Case{kGrain, kFirstLine, 1, 15.0},
                        Case{kGrain, kFirstLine, 2, 15.0}, Case{kGreyPaper, kPrintOnPage, 1, 24.0},
                        Case{kGreyPaper, kPrintOnPage, 2, 24.0}, Case{kHeavyGrain, kPrint, 1, 15.5},
                        Case{kHeavyGrain, kPrint, 2, 17.0}, Case{kLightGrain, kPrint, 1, 5.0, true},
                        Case{kGrain, kPrintBelowBand, 1, 5.0}}) {
    const char* kinds[] = {"grain",      "flipped",     "flipped-grey",
                           "grey-paper", "heavy-grain", "light-grain"};
    const std::string name = kinds[c.noise] + std::string(c.layout == kFirstLine ? "-line" : "") +
                             std::string(c.layout == kPrintBelowBand ? "-band" : "") +
                             std::string(c.accurate ? "-accurate" : "") + std::to_string(c.seed);
    Pix* print = c.layout == kFirstLine        ? alone.get()
                 : c.layout == kPrintOnPage    ? onPage.get()
                 : c.layout == kPrintBelowBand ? belowBand.get()
                                               : fixture.get();
    const std::string expected =
        c.layout == kFirstLine ? text.substr(0, text.find('\n') + 1) : text;
    const int w = pixGetWidth(print), h = pixGetHeight(print);
    std::mt19937 random(c.seed);
    PixPtr page;
    if (c.noise != kFlipped && c.noise != kFlippedGrey) {
      // Paper 255 and ink 0 (grey paper: 204 and 64), plus noise of spread
      // 70 (grey paper and light: 40; heavy: 100) a little correlated
      // between neighbours (as a scanner's optics blur it).
      const bool greyPaper = c.noise == kGreyPaper;
      page.reset(pixConvert1To8(nullptr, print, greyPaper ? 204 : 255, greyPaper ? 64 : 0));
      PixPtr field(pixCreate(w, h, 8));
      std::normal_distribution<double> noise(0.0, greyPaper || c.noise == kLightGrain ? 40.0
                                                  : c.noise == kHeavyGrain            ? 100.0
                                                                                      : 70.0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          pixSetPixel(field.get(), x, y,
                      static_cast<l_uint32>(std::clamp(128.0 + noise(random), 0.0, 255.0)));
        }
      }
      field.reset(pixBlockconv(field.get(), 1, 1));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          l_uint32 v = 0, n = 0;
          pixGetPixel(page.get(), x, y, &v);
          pixGetPixel(field.get(), x, y, &n);
          const double grey = v + 3.0 * (static_cast<double>(n) - 128.0);  // the mean's spread
          pixSetPixel(page.get(), x, y, static_cast<l_uint32>(std::clamp(grey, 0.0, 255.0)));
        }
      }
    } else {
      page.reset(pixCopy(nullptr, print));
      flipPixels(page.get(), 0.20, c.seed);
      if (c.noise == kFlippedGrey) page.reset(pixConvert1To8(nullptr, page.get(), 255, 0));
    }
    // Heavy grain: thresholded by the scanner.
    if (c.noise == kHeavyGrain) page.reset(pixThresholdToBinary(page.get(), 128));
    const bool grey = c.noise != kFlipped && c.noise != kHeavyGrain;
    pixSetResolution(page.get(), 300, 300);
    const std::string image = dir.file(name + (grey ? ".png" : ".tif"));
    ASSERT_EQ(pixWrite(image.c_str(), page.get(), grey ? IFF_PNG : IFF_TIFF_G4), 0);
    Session s;
    if (c.accurate) s.set(KREC_STS_PREFER_ACCURATE_ENGINE, 1);
    ASSERT_EQ(s.recognise(image), REC_OK) << name;
    const std::string pdf = dir.file(name + ".pdf");
    ASSERT_EQ(s.write(pdf), REC_OK) << name;
    const std::string read = pdfText(pdf);
    EXPECT_LE(characterErrorRate(expected, read), c.maxErrorPercent) << name << " read as:\n"
                                                                     << read;
  }
}

constexpr int kA4Width = 2480, kA4Height = 3508;  // pixels at 300 dpi

// The fixture's print at the top left of an A4 page, grey (ink 0, paper 255).
PixPtr greyPrintOnA4() {
  PixPtr fixture(pixRead(fixturePath("text_page.tif").c_str()));
  PixPtr print(pixCreate(kA4Width, kA4Height, 1));
  if (!fixture || !print) return nullptr;
  pixRasterop(print.get(), 0, 0, pixGetWidth(fixture.get()), pixGetHeight(fixture.get()), PIX_SRC,
              fixture.get(), 0, 0);
  return PixPtr(pixConvert1To8(nullptr, print.get(), 255, 0));
}

// A page of grey 128 with Gaussian noise of `spread` drawn from a
// generator seeded with `seed`, each pixel on its own, clipped to 0..255.
PixPtr noiseField(int w, int h, double spread, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, spread);
  PixPtr field(pixCreate(w, h, 8));
  if (!field) return nullptr;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixSetPixel(field.get(), x, y,
                  static_cast<l_uint32>(std::clamp(128.0 + noise(random), 0.0, 255.0)));
    }
  }
  return field;
}

// The text layer of the PDF page the engine makes of `page` (at
// `resolution`, 300 dpi unless given), the files named after `name` in
// `dir`; empty when a step fails.
std::string exportedText(const TempDir& dir, const std::string& name, Pix* page,
                         int resolution = 300) {
  pixSetResolution(page, resolution, resolution);
  const std::string image = dir.file(name + ".png"), pdf = dir.file(name + ".pdf");
  if (pixWrite(image.c_str(), page, IFF_PNG) != 0) return "";
  Session s;
  if (s.recognise(image) != REC_OK || s.write(pdf) != REC_OK) return "";
  return pdfText(pdf);
}

// A grey scan whose light falls off across the page (white to grey 90) or
// towards its corners (a sheet lifted off the glass) reads as the evenly
// lit page: one global threshold dropped the text where the light fell off
// (read at 92 % and 81 % when it did).
TEST(KernelRecognition, UnevenlyLitPagesReadAsEvenlyLit) {
  enum Light { kAcross, kCorners };
  const PixPtr ink = greyPrintOnA4();
  ASSERT_TRUE(ink);
  constexpr int w = kA4Width, h = kA4Height;
  TempDir dir;
  for (const Light light : {kAcross, kCorners}) {
    const std::string name = light == kAcross ? "across" : "corners";
    PixPtr page(pixCopy(nullptr, ink.get()));
    ASSERT_TRUE(page);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
        const double share =
            light == kAcross ? 1.0 - static_cast<double>(x) / w : (dx * dx + dy * dy) / 2;
        l_uint32 v = 0;
        pixGetPixel(page.get(), x, y, &v);
        pixSetPixel(page.get(), x, y, static_cast<l_uint32>(v * (1.0 - share * (165.0 / 255))));
      }
    }
    const std::string text = exportedText(dir, name, page.get());
    EXPECT_LE(characterErrorRate(fixtureText(), text), 1.0) << name << " read as:\n" << text;
  }
}

// A grey scan of print above a grey area (a shaded box, a photocopy's grey)
// under grain: the threshold makes the area's grain a field of noise, which
// the clean-up of an otherwise quiet page leaves, and the words read in it
// (marks: "oN, pega gt") are dropped. The print reads as it is.
TEST(KernelRecognition, GrainOfAGreyAreaGivesNoWords) {
  PixPtr page = greyPrintOnA4();
  ASSERT_TRUE(page);
  constexpr int w = kA4Width, h = kA4Height;
  // The area grey 153, and grain of spread 40 over the whole page, a little
  // correlated between neighbours (a scanner's optics blur it).
  PixPtr field = noiseField(w, h, 40.0, 1);
  ASSERT_TRUE(field);
  field.reset(pixBlockconv(field.get(), 1, 1));
  ASSERT_TRUE(field);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0, n = 0;
      pixGetPixel(page.get(), x, y, &v);
      pixGetPixel(field.get(), x, y, &n);
      const double base = y >= 2000 ? 153.0 : static_cast<double>(v);
      const double grey = base + 3.0 * (static_cast<double>(n) - 128.0);
      pixSetPixel(page.get(), x, y, static_cast<l_uint32>(std::clamp(grey, 0.0, 255.0)));
    }
  }
  TempDir dir;
  const std::string text = exportedText(dir, "grey-area", page.get());
  EXPECT_LE(characterErrorRate(fixtureText(), text), 2.0) << "read as:\n" << text;
}

// A grey scan of print on grainy paper, the grain coarse (blurred over 5
// to 7 pixels, so that a vote hardly changes it) and in places as dark as
// the print, reads as its print: the page's threshold fell among the
// paper's grain, and recognition read the blots it made as lines of
// letters (3,600 and 4,100 % of the characters wrong, a minute a page).
TEST(KernelRecognition, CoarseGrainOfThePaperStaysPaper) {
  struct Case {
    int passes, halfWidth;  // of the box blur
  };
  const PixPtr print = greyPrintOnA4();
  ASSERT_TRUE(print);
  constexpr int w = kA4Width, h = kA4Height;
  constexpr double kSpread = 45;  // of the grain's grey values
  TempDir dir;
  for (const Case c : {Case{2, 3}, Case{3, 2}}) {
    PixPtr field = noiseField(w, h, 60.0, 2);
    for (int i = 0; i < c.passes && field; ++i)
      field.reset(pixBlockconv(field.get(), c.halfWidth, c.halfWidth));
    PixPtr page(pixCopy(nullptr, print.get()));
    ASSERT_TRUE(field && page);
    // The blur narrows the spread: scaled back to kSpread.
    double sum = 0, squares = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        l_uint32 n = 0;
        pixGetPixel(field.get(), x, y, &n);
        sum += n, squares += static_cast<double>(n) * n;
      }
    }
    const double mean = sum / (w * h), spread = std::sqrt(squares / (w * h) - mean * mean);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        l_uint32 v = 0, n = 0;
        pixGetPixel(page.get(), x, y, &v);
        pixGetPixel(field.get(), x, y, &n);
        const double grey = v + kSpread / spread * (static_cast<double>(n) - mean);
        pixSetPixel(page.get(), x, y, static_cast<l_uint32>(std::clamp(grey, 0.0, 255.0)));
      }
    }
    const std::string name = "grain" + std::to_string(c.passes) + "x" + std::to_string(c.halfWidth);
    const std::string text = exportedText(dir, name, page.get());
    EXPECT_LE(characterErrorRate(fixtureText(), text), 3.0) << name << " read as:\n" << text;
  }
}

// Small print out of focus (8 pt Times under a Gaussian blur of 3 pixels)
// reads from its grey: thresholded, its blurred strokes thinned and broke
// (19.7 % when they were).
TEST(KernelRecognition, BlurredSmallPrintReadsFromItsGrey) {
  PixPtr fixture(pixRead(fixturePath("thin_print.tif").c_str()));
  PixPtr print(pixCreate(kA4Width, kA4Height, 1));
  ASSERT_TRUE(fixture && print);
  pixRasterop(print.get(), 200, 200, pixGetWidth(fixture.get()), pixGetHeight(fixture.get()),
              PIX_SRC, fixture.get(), 0, 0);
  PixPtr grey(pixConvert1To8(nullptr, print.get(), 255, 0));
  L_KERNEL* gauss = makeGaussianKernel(9, 9, 3.0f, 1.0f);
  PixPtr blurred(grey && gauss ? pixConvolve(grey.get(), gauss, 8, 1) : nullptr);
  kernelDestroy(&gauss);
  ASSERT_TRUE(blurred);
  TempDir dir;
  const std::string text = exportedText(dir, "blurred", blurred.get());
  EXPECT_LE(characterErrorRate(readFile(fixturePath("thin_print.txt")), text), 8.0) << "read as:\n"
                                                                                    << text;
}

// A grey scan at 150 dpi of 8 pt print in three faces reads from its grey,
// as an accurate-engine reading would: thresholded, its periods read as
// commas and its small letters ran together (1.3 % when they were).
TEST(KernelRecognition, CoarseGreyScanReadsFromItsGrey) {
  TempDir dir;
  const std::string pdf = dir.file("coarse.pdf");
  Session s;
  ASSERT_EQ(s.recognise(fixturePath("coarse_grey.png")), REC_OK);
  ASSERT_EQ(s.write(pdf), REC_OK);
  const std::string text = pdfText(pdf);
  EXPECT_LE(characterErrorRate(readFile(fixturePath("coarse_grey.txt")), text), 0.8) << "read as:\n"
                                                                                     << text;
}

// Grey print made bilevel as dots reads as solid print: Bayer's 4 x 4
// ordered dither (a scanner's or a fax's) of grey 170, and a 6 x 6
// halftone screen of round dots (a printer's) of grey 100. The clean-up
// took the dots for specks, and broken into dots neither page read at
// all.
TEST(KernelRecognition, DitheredPrintReadsAsSolidPrint) {
  const PixPtr ink = greyPrintOnA4();
  ASSERT_TRUE(ink);
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  struct Case {
    const char* name;
    bool screened;
    int grey;  // the print's
    double maxErrorPercent;
  };
  TempDir dir;
  for (const Case& c : {Case{"dithered", false, 170, 1.0}, Case{"screened", true, 100, 2.0}}) {
    PixPtr page(pixCreate(kA4Width, kA4Height, 1));
    ASSERT_TRUE(page);
    for (int y = 0; y < kA4Height; ++y) {
      for (int x = 0; x < kA4Width; ++x) {
        l_uint32 v = 0;
        pixGetPixel(ink.get(), x, y, &v);
        if (v != 0) continue;
        // A pixel turns black where the grey is darker than its place in
        // the pattern: in the screen, nearer its cell's centre.
        const double dx = x % 6 - 2.5, dy = y % 6 - 2.5;
        const double place = c.screened ? 1.0 - std::sqrt(dx * dx + dy * dy) / std::sqrt(12.5)
                                        : (kBayer[y % 4][x % 4] + 0.5) / 16;
        if (c.grey / 255.0 < place) pixSetPixel(page.get(), x, y, 1);
      }
    }
    const std::string text = exportedText(dir, c.name, page.get());
    EXPECT_LE(characterErrorRate(fixtureText(), text), c.maxErrorPercent) << c.name << " read as:\n"
                                                                          << text;
  }
}

// Print of 5 pt, and print whose resolution tag is twice what it was
// scanned at (a scan scaled down that kept its tag), read as they are:
// their closings grow as much as dots do, and they were taken for dithered
// print and blurred into blots (17 % and 57 % read wrong), and the dust
// removal judged their letters by the tag's size, the size of dust.
TEST(KernelRecognition, FinePrintReadsAsItIs) {
  struct Case {
    const char* fixture;
    int resolution;  // the tag's
  };
  TempDir dir;
  for (const Case& c : {Case{"fine_print", 300}, Case{"thin_print", 600}}) {
    PixPtr print(pixRead(fixturePath(std::string(c.fixture) + ".tif").c_str()));
    PixPtr page(pixCreate(kA4Width, kA4Height, 1));
    ASSERT_TRUE(print && page) << c.fixture;
    pixRasterop(page.get(), 240, 360, pixGetWidth(print.get()), pixGetHeight(print.get()), PIX_SRC,
                print.get(), 0, 0);
    const std::string text = exportedText(dir, c.fixture, page.get(), c.resolution);
    EXPECT_LE(characterErrorRate(readFile(fixturePath(std::string(c.fixture) + ".txt")), text), 1.0)
        << c.fixture << " read as:\n"
        << text;
  }
}

// A screenshot of 9 pt text (a 12-pixel font at 96 dpi: letters 6 to 7
// pixels high) reads as its text: letters that small were turned upside
// down and read at 89 %.
TEST(KernelRecognition, ScreenshotOfSmallTextReads) {
  PixPtr shot(pixRead(fixturePath("screen_text.png").c_str()));
  ASSERT_TRUE(shot);
  TempDir dir;
  const std::string text = exportedText(dir, "screen_text", shot.get(), 96);
  EXPECT_LE(characterErrorRate(readFile(fixturePath("screen_text.txt")), text), 1.0) << "read as:\n"
                                                                                     << text;
}

// A grey scan at 150 dpi of small print under noise: a thirtieth of its
// pixels inverted, or grain of spread 40 on each pixel, reads nearly as
// clean; a tenth inverted reads at last. Read at 150 dpi the clean-up's
// sizes and the recogniser found too few pixels to tell the noise from the
// strokes (11.5 %, 8.3 % and 75 %).
TEST(KernelRecognition, NoiseOnACoarseScanReads) {
  struct Case {
    const char* name;
    double flipped, spread, maxErrorPercent;
  };
  PixPtr print(pixRead(fixturePath("small_print.tif").c_str()));
  PixPtr sheet(pixCreate(kA4Width, kA4Height, 1));
  ASSERT_TRUE(print && sheet);
  pixRasterop(sheet.get(), 200, 200, pixGetWidth(print.get()), pixGetHeight(print.get()), PIX_SRC,
              print.get(), 0, 0);
  const PixPtr scan(pixScaleToGray2(sheet.get()));  // 150 dpi
  ASSERT_TRUE(scan);
  const std::string expected = readFile(fixturePath("small_print.txt"));
  TempDir dir;
  for (const Case& c : {Case{"flipped", 1.0 / 30, 0, 3.0}, Case{"grain", 0, 40, 2.5},
                        Case{"heavy", 0.1, 0, 40.0}}) {
    std::mt19937 random(7);
    std::bernoulli_distribution flip(c.flipped);
    std::normal_distribution<double> grain(0.0, c.spread > 0 ? c.spread : 1.0);
    PixPtr page(pixCopy(nullptr, scan.get()));
    ASSERT_TRUE(page);
    for (int y = 0; y < pixGetHeight(page.get()); ++y) {
      for (int x = 0; x < pixGetWidth(page.get()); ++x) {
        l_uint32 v = 0;
        pixGetPixel(page.get(), x, y, &v);
        double grey = v;
        if (c.flipped > 0 && flip(random)) grey = 255 - grey;
        if (c.spread > 0) grey += grain(random);
        pixSetPixel(page.get(), x, y, static_cast<l_uint32>(std::clamp(grey, 0.0, 255.0)));
      }
    }
    const std::string text = exportedText(dir, c.name, page.get(), 150);
    EXPECT_LE(characterErrorRate(expected, text), c.maxErrorPercent) << c.name << " read as:\n"
                                                                     << text;
  }
}

// A negative (white print on black, as from microfilm or a copier's inverse
// mode) reads as its positive, grey, and bilevel under a tenth of its
// pixels flipped: the clean-up took the negative for a page of noise (read
// at 3600 % in 80 s), and the orientation count could take it for upside
// down.
TEST(KernelRecognition, NegativesReadAsTheirPositive) {
  PixPtr grey = greyPrintOnA4();
  ASSERT_TRUE(grey);
  pixInvert(grey.get(), grey.get());
  PixPtr bilevel(pixThresholdToBinary(grey.get(), 128));
  ASSERT_TRUE(bilevel);
  flipPixels(bilevel.get(), 0.10, 3);
  TempDir dir;
  for (Pix* page : {grey.get(), bilevel.get()}) {
    const std::string name = pixGetDepth(page) == 1 ? "noisy-bilevel" : "grey";
    const std::string text = exportedText(dir, name, page);
    EXPECT_LE(characterErrorRate(fixtureText(), text), 1.0) << name << " read as:\n" << text;
  }
}

// Only recognition reads the cleaned page: with preserve-original on (as the
// bridge sets it) the PDF holds the noisy scan pixel for pixel.
TEST(KernelRecognition, PdfKeepsTheNoisyScanAsItCame) {
  TempDir dir;
  writeVariant({0, 2.0, 0.20, 1, 0, true}, dir.file("noisy.tif"));
  Session s;
  ASSERT_EQ(s.recognise(dir.file("noisy.tif")), REC_OK);
  ASSERT_EQ(s.write(dir.file("noisy.pdf")), REC_OK);
  int status = -1;
  run("pdfimages -png '" + dir.file("noisy.pdf") + "' '" + dir.file("image") + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  Pix* scan = pixRead(dir.file("noisy.tif").c_str());
  Pix* shown = pixRead(dir.file("image-000.png").c_str());
  ASSERT_NE(scan, nullptr);
  ASSERT_NE(shown, nullptr) << "no page image in the PDF";
  // The page is a stencil mask; pdfimages writes its raw bits, so the
  // painted pixels may come out as white: either polarity is the scan.
  Pix* shown1 = pixConvertTo1(shown, 128);
  l_int32 same = 0, inverse = 0;
  pixEqual(scan, shown1, &same);
  pixInvert(shown1, shown1);
  pixEqual(scan, shown1, &inverse);
  EXPECT_TRUE(same || inverse) << "the PDF shows other pixels than the scan";
  pixDestroy(&shown1);
  pixDestroy(&shown);
  pixDestroy(&scan);
}

// The invisible words lie over the words of the page image as the viewer
// shows it: a turned and skewed scan gives the same word boxes as the
// straight one, for the page's first word and for its last, which is placed
// by the moves from word to word after the first.
// The share of dark pixels within `box` on the first page of `pdf` rendered
// at 72 dpi.
double inkIn(const std::string& pdf, const PdfWord& box) {
  run("pdftoppm -r 72 -gray -singlefile '" + pdf + "' '" + pdf + "'");
  PixPtr page(pixRead((pdf + ".pgm").c_str()));
  if (!page || pixGetDepth(page.get()) != 8) return 0;
  int dark = 0, all = 0;
  for (int y = static_cast<int>(box.yMin); y <= static_cast<int>(box.yMax); ++y) {
    for (int x = static_cast<int>(box.xMin); x <= static_cast<int>(box.xMax); ++x) {
      l_uint32 v = 255;
      if (pixGetPixel(page.get(), x, y, &v) != 0) continue;
      ++all;
      dark += v < 128;
    }
  }
  return all > 0 ? static_cast<double>(dark) / all : 0;
}

TEST(KernelRecognition, TextLayerLiesOverThePrintedWords) {
  TempDir dir;
  auto boxOf = [&](const Variant& v, const std::string& name, bool preserve = true) {
    Session s;
    kRecSetPreserveOriginalImg(s.sid, preserve ? 1 : 0);
    writeVariant(v, dir.file(name + ".tif"));
    EXPECT_EQ(s.recognise(dir.file(name + ".tif")), REC_OK) << name;
    EXPECT_EQ(s.write(dir.file(name + ".pdf")), REC_OK) << name;
    std::pair<PdfWord, PdfWord> found;
    for (const PdfWord& w : pdfWords(dir.file(name + ".pdf"))) {
      if (w.text == "Invoice") found.first = w;
      if (w.text == "reply.") found.second = w;
    }
    EXPECT_EQ(found.first.text, "Invoice") << name;
    EXPECT_EQ(found.second.text, "reply.") << name;
    return found;
  };
  const auto [straight, straightLast] = boxOf({}, "straight");
  // The skew is removed by turning the image about its centre, so positions
  // agree to a few points (1 pt = 4 pixels at 300 dpi); a skewed fax's
  // pixels, twice as tall as wide, turn as true as square ones, and so does
  // the cleaned page shown instead of the original.
  struct Case {
    Variant variant;
    const char* name;
    bool preserve;
  };
  for (const auto& [variant, name, preserve] :
       {Case{{1, 2.0, 0, 1, 0, true}, "turned", true},
        Case{{.skewDegrees = 2.0, .fax = true}, "fax", true},
        Case{{.quarterTurns = 1, .skewDegrees = 2.0, .fax = true}, "fax-cleaned", false}}) {
    const auto [turned, turnedLast] = boxOf(variant, name, preserve);
    for (const auto& [a, b] : {std::pair{turned, straight}, {turnedLast, straightLast}}) {
      EXPECT_NEAR(a.xMin, b.xMin, 4.0) << name << " " << b.text;
      EXPECT_NEAR(a.xMax, b.xMax, 4.0) << name << " " << b.text;
      EXPECT_NEAR(a.yMin, b.yMin, 4.0) << name << " " << b.text;
      EXPECT_NEAR(a.yMax, b.yMax, 4.0) << name << " " << b.text;
    }
    // The page image is drawn straight under the word: rendered at 72 dpi
    // (a pixel a point), its box holds about as much ink as the straight
    // page's.
    EXPECT_GT(inkIn(dir.file(std::string(name) + ".pdf"), turned),
              0.6 * inkIn(dir.file("straight.pdf"), straight))
        << name;
  }
  // And the straight page's word sits where it is printed: from 120 px
  // (28.8 pt) from the left edge, with its baseline 150 px (36 pt) down.
  EXPECT_NEAR(straight.xMin, 28.8, 2.0);
  EXPECT_NEAR(straight.yMax, 36.0, 4.0);
  // The last word's box holds its ink too.
  EXPECT_GT(inkIn(dir.file("straight.pdf"), straightLast), 0.05);
}

// With single-language detection each page is read in the one configured
// language that reads it best: the German page in German, where English
// alone loses the umlauts.
TEST(KernelRecognition, SingleLanguageDetectionPicksTheBestLanguage) {
  TempDir dir;
  const std::string german = readFile(fixturePath("german_page.txt"));
  auto errorRate = [&](bool detect, std::vector<LANGUAGES> languages) {
    Session s;
    EXPECT_EQ(kRecManageLanguages(s.sid, SET_LANG, languages[0]), REC_OK);
    for (std::size_t i = 1; i < languages.size(); ++i) {
      EXPECT_EQ(kRecManageLanguages(s.sid, ADD_LANG, languages[i]), REC_OK);
    }
    EXPECT_EQ(kRecSetSingleLanguageDetection(s.sid, detect ? 1 : 0), REC_OK);
    EXPECT_EQ(s.recognise(fixturePath("german_page.tif")), REC_OK);
    const std::string pdf =
        dir.file(std::to_string(languages.size()) + (detect ? "d" : "") + ".pdf");
    EXPECT_EQ(s.write(pdf), REC_OK);
    return characterErrorRate(german, pdfText(pdf));
  };
  const double englishOnly = errorRate(false, {LANG_ENG});
  const double detected = errorRate(true, {LANG_ENG, LANG_FRE, LANG_GER});
  EXPECT_LE(detected, 1.0);
  EXPECT_LT(detected, englishOnly);
}

// Two threads on their own collections and pages at the same time: each gets
// a recogniser of its own from the pool and reads its page correctly.
TEST(KernelRecognition, ThreadsRecogniseTheirOwnPagesAtOnce) {
  TempDir dir;
  writeVariant({}, dir.file("upright.tif"));
  writeVariant({2, 0, 0, 8, 0, true}, dir.file("upside-down.png"));
  ASSERT_EQ(kRecInitU8(kWord, kWord), REC_OK);
  double errors[2] = {100, 100};
  auto work = [&](int i, const std::string& image) {
    Session s;
    if (s.recognise(image) != REC_OK) return;
    const std::string pdf = dir.file("thread" + std::to_string(i) + ".pdf");
    if (s.write(pdf) != REC_OK) return;
    errors[i] = characterErrorRate(fixtureText(), pdfText(pdf));
  };
  std::thread first(work, 0, dir.file("upright.tif"));
  std::thread second(work, 1, dir.file("upside-down.png"));
  first.join();
  second.join();
  kRecQuit();
  EXPECT_LE(errors[0], 1.0);
  EXPECT_LE(errors[1], 1.0);
}

TEST(KernelRecognition, StepsInOrderAndTimeOut) {
  TempDir dir;
  writeVariant({}, dir.file("page.tif"));
  Session s;
  HPAGE page = nullptr;
  ASSERT_EQ(kRecLoadImgFU8(s.sid, dir.file("page.tif").c_str(), &page, 0), REC_OK);
  s.pages.push_back(page);
  EXPECT_EQ(kRecRecognizeU8(s.sid, page, nullptr), OCR_NOZONE_ERR) << "zones first";
  ASSERT_EQ(kRecLocateZones(s.sid, page), REC_OK) << "without preprocessing";
  EXPECT_EQ(kRecRecognizeU8(s.sid, page, "x"), API_PARAM_ERR) << "reserved must be null";
  ASSERT_EQ(kRecSetTimeOut(s.sid, 1), REC_OK);
  EXPECT_EQ(kRecRecognizeU8(s.sid, page, nullptr), OCR_TIMEOUT_ERR);
  ASSERT_EQ(kRecSetTimeOut(s.sid, 0), REC_OK);
  ASSERT_EQ(kRecLocateZones(s.sid, page), REC_OK);
  EXPECT_EQ(kRecRecognizeU8(s.sid, page, nullptr), REC_OK);

  // A page without language: image only, with a warning.
  ASSERT_EQ(kRecManageLanguages(s.sid, SET_LANG, LANG_NO), REC_OK);
  ASSERT_EQ(kRecLocateZones(s.sid, page), REC_OK);
  EXPECT_EQ(kRecRecognizeU8(s.sid, page, nullptr), NO_TXT_WARN);
}

TEST(KernelPdf, AddsPagesToAnExistingPdfAndRefusesOtherFiles) {
  TempDir dir;
  writeVariant({}, dir.file("page.tif"));
  Session s;
  ASSERT_EQ(s.recognise(dir.file("page.tif")), REC_OK);
  const std::string pdf = dir.file("out.pdf");
  ASSERT_EQ(s.write(pdf), REC_OK);
  ASSERT_EQ(s.write(pdf), REC_OK);
  EXPECT_EQ(pdfPageCount(pdf), 2);
  int status = -1;
  run("qpdf --check '" + pdf + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0) << "qpdf --check";

  const std::string notPdf = dir.file("notes.pdf");
  writeFile(notPdf, "Meeting notes, not a PDF file.\n");
  EXPECT_EQ(s.write(notPdf), DTXT_APPEND_ERR);
  EXPECT_EQ(readFile(notPdf), "Meeting notes, not a PDF file.\n") << "left as it was";

  const std::string damaged = dir.file("damaged.pdf");
  writeFile(damaged, "%PDF-1.4\n%garbage that no reader can repair\n");
  EXPECT_EQ(s.write(damaged), DTXT_APPEND_ERR);
  EXPECT_EQ(readFile(damaged), "%PDF-1.4\n%garbage that no reader can repair\n");

  EXPECT_EQ(s.write(dir.path()), FILE_ACCESS_ERR) << "a folder";
  EXPECT_EQ(s.write(dir.file("no/such/folder.pdf")), FILE_ACCESS_ERR);
  HPAGE stale = reinterpret_cast<HPAGE>(&s);
  EXPECT_EQ(kRecConvert2DTXTU8(s.sid, &stale, 1, pdf.c_str()), API_HANDLE_ERR);
  const int other = kRecCreateSettingsCollection(-1);
  EXPECT_EQ(kRecConvert2DTXTU8(other, s.pages.data(), 1, pdf.c_str()), DTXT_NOFORMAT_ERR);
  kRecDeleteSettingsCollection(other);
  EXPECT_EQ(pdfPageCount(pdf), 2) << "failed writes left the file alone";
}

// A process killed while it writes leaves a valid file with at least the
// pages it had before: pages are appended in an order of writes that keeps
// the file valid at every instant (pdfoutput/appender.h).
TEST(KernelPdf, KilledWriterLeavesThePreviousFileIntact) {
  TempDir dir;
  writeVariant({}, dir.file("page.tif"));
  const std::string pdf = dir.file("out.pdf");
  {
    Session s;
    ASSERT_EQ(s.recognise(dir.file("page.tif")), REC_OK);
    ASSERT_EQ(s.write(pdf), REC_OK);
  }
  for (int round = 0; round < 4; ++round) {
    const int before = pdfPageCount(pdf);
    ASSERT_GE(before, 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Session s;
      if (s.recognise(dir.file("page.tif")) != REC_OK) _exit(1);
      for (;;) s.write(pdf);  // keeps adding pages until killed
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 170 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    int check = -1;
    run("qpdf --check '" + pdf + "' >/dev/null 2>&1", &check);
    EXPECT_EQ(check, 0) << "round " << round;
    EXPECT_GE(pdfPageCount(pdf), before) << "round " << round;
  }
}

}  // namespace
