// ocr2pdf: turns page images into one searchable PDF file through the
// OCR-to-PDF bridge, one page per image in order, in one multi-page session.
#include <qv-nuance.h>

#include <strings.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: ocr2pdf -o OUT.pdf [options] IMAGE...\n"
    "Recognises the text of each IMAGE (PNG, JPEG, TIFF, BMP, PNM, WebP, JPEG 2000)\n"
    "and writes them, one page per image in the order given, as one searchable\n"
    "PDF file: the page image with the recognised text as an invisible layer.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the PDF file to write (required). If it exists, the\n"
    "                        pages are added behind its pages, unless --replace.\n"
    "  --replace             replace an existing output file instead of adding to it\n"
    "  --lang LIST           languages of the text, joined by '+', as ISO 639-2\n"
    "                        codes or English names (eng+deu, fre, german);\n"
    "                        default: the engine's default (English)\n"
    "  --detect-language     recognise each page in the one language of LIST that\n"
    "                        reads best\n"
    "  --dpi X[xY]           resolution for images that carry none (default: the\n"
    "                        engine assumes 300 dpi)\n"
    "  --accurate            prefer the most accurate recognition\n"
    "  --jbig2               black-and-white pages as JBIG2 (default CCITT G4)\n"
    "  --jpeg2000            colour and grey pages as JPEG 2000 (default JPEG)\n"
    "  --pdfa                write a PDF/A file (PDF/A-2b with --jpeg2000, else PDF/A-1b)\n"
    "  -q, --quiet           no progress lines\n"
    "  -h, --help            this text\n"
    "\n"
    "A progress line per page goes to standard error. On failure the bridge's\n"
    "return code and the engine's text are printed and the exit status is 1\n"
    "(2 for a usage error). Pages that were already written stay in the file.\n";

const char* codeName(ReturnCode code) {
  switch (code) {
    case RC_OK:
      return "RC_OK";
    case RC_INIT_ERROR:
      return "RC_INIT_ERROR";
    case RC_LOAD_IMAGE_ERROR:
      return "RC_LOAD_IMAGE_ERROR";
    case RC_CONFIGURE_ERROR:
      return "RC_CONFIGURE_ERROR";
    case RC_IMG_PREPROCESS_ERROR:
      return "RC_IMG_PREPROCESS_ERROR";
    case RC_IMG_LOCATEZONES_ERROR:
      return "RC_IMG_LOCATEZONES_ERROR";
    case RC_IMG_RECOGNIZE_ERROR:
      return "RC_IMG_RECOGNIZE_ERROR";
    case RC_PDF_GENERATION_ERROR:
      return "RC_PDF_GENERATION_ERROR";
    case RC_OUTPUT_FILE_ERROR:
      return "RC_OUTPUT_FILE_ERROR";
    case RC_PDF_SET_FORMAT_ERROR:
      return "RC_PDF_SET_FORMAT_ERROR";
    case RC_INVALID_MPID_ERROR:
      return "RC_INVALID_MPID_ERROR";
    case RC_NULL_CONFIG_ERROR:
      return "RC_NULL_CONFIG_ERROR";
    case RC_OTHER_ERROR:
      return "RC_OTHER_ERROR";
  }
  return "unknown return code";
}

int fail(const char* what, const ReturnStatus& status) {
  std::fprintf(stderr, "ocr2pdf: %s failed: %s (%u)%s%s\n", what, codeName(status.returnCode),
               static_cast<unsigned>(status.returnCode), status.recApiErrCode ? ": " : "",
               status.recApiErrCode ? status.recApiErrCode : "");
  return 1;
}

// ISO 639-2 terminology codes that differ from the bibliographic codes the
// engine reports, so that the codes Tesseract users know work too.
struct Alias {
  const char* terminology;
  const char* bibliographic;
};
constexpr Alias kAliases[] = {{"deu", "ger"}, {"fra", "fre"}, {"nld", "dut"}, {"isl", "ice"},
                              {"ell", "gre"}, {"ces", "cze"}, {"slk", "slo"}, {"ron", "rum"},
                              {"sqi", "alb"}, {"cym", "wel"}};

// Finds the engine language number for a code or English name by asking the
// bridge about each language number.
bool languageNumber(std::string name, int32_t& number) {
  for (const Alias& a : kAliases) {
    if (strcasecmp(name.c_str(), a.terminology) == 0) name = a.bibliographic;
  }
  for (int32_t id = 0; id < 256; ++id) {
    char english[28] = {};
    char code[4] = {};
    int32_t length = 0;
    const ReturnStatus s = getLanguageInfo(id, english, &length, code);
    if (s.returnCode != RC_OK) break;
    if (strcasecmp(name.c_str(), code) == 0 || strcasecmp(name.c_str(), english) == 0) {
      number = id;
      return true;
    }
  }
  return false;
}

bool parseDpi(const char* text, int32_t& x, int32_t& y) {
  char* end = nullptr;
  const long a = std::strtol(text, &end, 10);
  long b = a;
  if (*end == 'x' || *end == 'X') b = std::strtol(end + 1, &end, 10);
  if (*end != '\0' || a <= 0 || b <= 0 || a > 100000 || b > 100000) return false;
  x = static_cast<int32_t>(a);
  y = static_cast<int32_t>(b);
  return true;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string languages;
  bool replace = false, quiet = false, detect = false, accurate = false;
  bool jbig2 = false, jpeg2000 = false, pdfa = false;
  int32_t dpiX = 0, dpiY = 0;
  std::vector<std::string> images;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ocr2pdf: %s needs a value\n", option);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      output = value("-o");
    } else if (arg == "--lang") {
      languages = value("--lang");
    } else if (arg == "--dpi") {
      if (!parseDpi(value("--dpi"), dpiX, dpiY)) {
        std::fprintf(stderr, "ocr2pdf: --dpi wants X or XxY with positive numbers\n");
        return 2;
      }
    } else if (arg == "--replace") {
      replace = true;
    } else if (arg == "--detect-language") {
      detect = true;
    } else if (arg == "--accurate") {
      accurate = true;
    } else if (arg == "--jbig2") {
      jbig2 = true;
    } else if (arg == "--jpeg2000") {
      jpeg2000 = true;
    } else if (arg == "--pdfa") {
      pdfa = true;
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) images.emplace_back(argv[i]);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "ocr2pdf: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else {
      images.push_back(arg);
    }
  }
  if (output.empty() || images.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::vector<int32_t> langs;
  std::size_t start = 0;
  while (!languages.empty() && start <= languages.size()) {
    const std::size_t plus = languages.find('+', start);
    const std::string name =
        languages.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    int32_t number = 0;
    if (!languageNumber(name, number)) {
      std::fprintf(stderr, "ocr2pdf: unknown language '%s'\n", name.c_str());
      return 2;
    }
    langs.push_back(number);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }

  std::unique_ptr<NuancePdfConfig, FreeDeleter> config(static_cast<NuancePdfConfig*>(
      std::calloc(1, sizeof(NuancePdfConfig) + langs.size() * sizeof(int32_t))));
  if (!config) return 1;
  config->ocrEngine = accurate ? OCR_ENGINE_ACCURATE : OCR_ENGINE_DEFAULT;
  config->bwCompression = jbig2 ? BW_COMP_JBIG2 : BW_COMP_DEFAULT;
  config->colorCompression = jpeg2000 ? COL_COMP_JPG2000 : COL_COMP_DEFAULT;
  config->pdfA = pdfa ? PDFA_ENABLED : PDFA_DISABLED;
  config->ocrMode = detect ? AUTO_DETECT : ALL_LANGS;
  config->ocrLangsCount = static_cast<int32_t>(langs.size());
  for (std::size_t i = 0; i < langs.size(); ++i) config->ocrLangs[i] = langs[i];

  char* mpid = nullptr;
  ReturnStatus status = multiPageStart(&mpid, output.c_str(), replace ? 1 : 0);
  if (status.returnCode != RC_OK) return fail("starting the session", status);
  status = multiPageConfigure(mpid, config.get());
  if (status.returnCode != RC_OK) {
    multiPageAbort(mpid);
    return fail("configuring the session", status);
  }
  const std::size_t total = images.size();
  for (std::size_t i = 0; i < total; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    status = multiPageAddPage(mpid, images[i].c_str(), dpiX, dpiY);
    if (status.returnCode != RC_OK) {
      std::fprintf(stderr, "ocr2pdf: page %zu/%zu: %s\n", i + 1, total, images[i].c_str());
      multiPageAbort(mpid);
      return fail("adding the page", status);
    }
    if (!quiet) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      std::fprintf(stderr, "ocr2pdf: page %zu/%zu: %s (%.2f s)\n", i + 1, total, images[i].c_str(),
                   seconds);
    }
  }
  status = multiPageFinish(mpid);
  if (status.returnCode != RC_OK) return fail("writing the PDF file", status);
  if (!quiet) std::fprintf(stderr, "ocr2pdf: wrote %zu page(s) to %s\n", total, output.c_str());
  return 0;
}
