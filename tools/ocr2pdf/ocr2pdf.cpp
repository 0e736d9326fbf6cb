// ocr2pdf: turns page images and scanned PDF files into one searchable PDF
// file through the OCR-to-PDF bridge, every page of every input in order, in
// one multi-page session.
#include <fcntl.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qv-nuance.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input_pages.h"

namespace {

// Printed in full only for --help; a usage error just points to it. The text has to be kept in
// step with the option chain in main by hand.
constexpr const char* kUsage =
    "Usage: ocr2pdf -o OUT.pdf [options] FILE...\n"
    "Recognises the text of every page of each FILE (PNG, JPEG, TIFF, BMP, PNM,\n"
    "WebP, JPEG 2000 images, multi-page TIFF and PDF files) and writes them, in\n"
    "the order given, as one searchable PDF file: each page image with the\n"
    "recognised text as an invisible layer. Scanned PDF pages keep their image\n"
    "as stored; other PDF pages are rendered at 300 dpi.\n"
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
    "  --sidecar FILE        also write the recognised text of the pages to FILE\n"
    "                        (UTF-8, a form feed between pages; '-': standard output)\n"
    "  -q, --quiet           no progress lines\n"
    "  -h, --help            this text\n"
    "\n"
    "A progress line per page goes to standard error. When a page fails, the\n"
    "page, the bridge's return code and the engine's text are printed, the pages\n"
    "before it are kept in the file and the exit status is 1 (2 for a usage\n"
    "error).\n";

// There is no default label, so a compiler that checks switches over enums can point out a code
// added later. A value outside the list reaches the return at the end.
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

// A usage error: one line on what is wrong, and where to look.
[[noreturn]] void usageError(const char* format, ...) {
  // std::exit does not run the destructors of main's local objects. Every call therefore comes
  // before main creates its InputPages, whose destructor removes the temporary folder; keep it so
  // when adding checks.
  std::fputs("ocr2pdf: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\nTry 'ocr2pdf --help'.\n", stderr);
  std::exit(2);
}

// Returns the exit status 1, so that main can report and leave in one statement. The engine's text
// is optional and is left out, with its colon, when the pointer is null.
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
  // No code on the right of the table also stands on the left, so a name is rewritten at most once
  // although the loop runs on: "DEU" becomes "ger" and matches nothing after that.
  for (const Alias& a : kAliases) {
    if (strcasecmp(name.c_str(), a.terminology) == 0) name = a.bibliographic;
  }
  // The search ends at the first number the engine does not know; the
  // bridge logs that refusal on standard error, which is silenced meanwhile
  // so that an unknown name gives one line.
  std::fflush(stderr);
  // Works on the descriptor, not on the stdio stream, so it also silences code that writes to
  // descriptor 2 directly. The flush before it lets text that is already buffered still appear.
  // The destructor runs on both ways out of the function, so the caller's error message is visible
  // again.
  struct StderrSilenced {
    // Member initialisers run before the constructor body, so the copy is taken while descriptor 2
    // still leads to the real standard error.
    int saved = ::dup(STDERR_FILENO);
    StderrSilenced() {
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
      }
    }
    ~StderrSilenced() {
      if (saved >= 0) {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
      }
    }
  } silenced;
  // The bound ends the search even if the engine never refuses a number.
  for (int32_t id = 0; id < 256; ++id) {
    char english[28] = {};
    char code[4] = {};
    int32_t length = 0;
    const ReturnStatus s = getLanguageInfo(id, english, &length, code);
    if (s.returnCode != RC_OK) break;
    // Either form matches regardless of case. `number` is written only here, so it keeps its value
    // when the name is unknown.
    if (strcasecmp(name.c_str(), code) == 0 || strcasecmp(name.c_str(), english) == 0) {
      number = id;
      return true;
    }
  }
  return false;
}

// "300" gives 300 by 300, and "300x600" gives 300 by 600. "300x" is refused because the second
// number reads as 0, and so is text without digits. The upper limit also makes the narrowing to 32
// bits lossless. The outputs change only on success.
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

// The configuration comes from calloc, so it has to be released with free rather than delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Installed as poppler's message handler, so that probing an unreadable output file prints nothing
// of its own.
void popplerQuiet(const std::string&, void*) {}

// Pages already in the PDF file at `path` (0 when there is none or it
// cannot be read; the bridge then decides what happens to it).
int existingPages(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  return doc && !doc->is_locked() ? doc->pages() : 0;
}

// The text layer of pages `first` .. end of the written file, read back as a
// PDF viewer reads it: UTF-8, a form feed between pages.
bool writeSidecar(const std::string& pdf, int first, std::FILE* out) {
  // Works only on a finished file, so main calls it after the session has ended. A page that
  // cannot be opened stops it with false, and the text of the pages before it has by then been
  // written.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
  if (!doc || doc->is_locked()) return false;
  for (int i = first; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return false;
    const std::vector<char> utf8 = page->text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // poppler ends a page with its own form feed.
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    // The trimmed text gets exactly one newline back; a page without text stays empty.
    if (!text.empty()) text += '\n';
    // The separator is written for empty pages too, so the sections stay aligned with the pages:
    // three pages with nothing on the second give "A\n\f\fC\n".
    if (i > first) std::fputc('\f', out);
    std::fwrite(text.data(), 1, text.size(), out);
  }
  // Buffered text may fail only when it reaches the disk, so the flush comes before the verdict;
  // ferror catches failures of the earlier writes.
  return std::fflush(out) == 0 && !std::ferror(out);
}

// One page of the job: which file, which of its pages.
struct JobPage {
  // An index into main's list of inputs. `index` counts from 0, and `pagesInFile` tells
  // InputPages::page whether it can hand out the file itself.
  std::size_t input;
  int index;
  int pagesInFile;
};

}  // namespace

// Runs in a fixed order: options, languages, page counts, sidecar file, then the bridge session,
// and last the text read back from the result. Everything that can be refused cheaply is checked
// before the session starts and the output file is involved.
int main(int argc, char** argv) {
  std::string output, languages, sidecar;
  bool replace = false, quiet = false, detect = false, accurate = false;
  bool jbig2 = false, jpeg2000 = false, pdfa = false;
  int32_t dpiX = 0, dpiY = 0;
  std::vector<std::string> inputs;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own `i`, so the value is not parsed again as an option. It is taken as
    // it stands, even with a leading dash, which is what makes "--sidecar -" work.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usageError("option %s needs a value", arg.c_str());
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      output = value();
    } else if (arg == "--lang") {
      languages = value();
    } else if (arg == "--dpi") {
      const char* text = value();
      if (!parseDpi(text, dpiX, dpiY)) {
        usageError("--dpi wants X or XxY with positive numbers, not '%s'", text);
      }
    } else if (arg == "--sidecar") {
      sidecar = value();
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
      // Takes all the remaining arguments as files, even those starting with a dash, and leaves
      // `i` at argc, which also ends the outer loop.
      for (++i; i < argc; ++i) inputs.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option %s", arg.c_str());
    } else {
      // A lone "-" is too short for the option test above and is taken as a file name.
      inputs.push_back(arg);
    }
  }
  if (output.empty()) usageError("no output file given (-o OUT.pdf)");
  if (inputs.empty()) usageError("no input files given");

  std::vector<int32_t> langs;
  std::size_t start = 0;
  // For "eng+deu" the first pass takes "eng" and moves `start` to 4; the second finds no further
  // plus, takes "deu" and stops. Comparing with <= lets a trailing plus produce one last, empty
  // name, which is looked up like the others. Without --lang the loop is skipped and the list
  // stays empty.
  while (!languages.empty() && start <= languages.size()) {
    const std::size_t plus = languages.find('+', start);
    const std::string name =
        languages.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    int32_t number = 0;
    if (!languageNumber(name, number)) usageError("unknown language '%s'", name.c_str());
    langs.push_back(number);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }

  // Every page of every input, counted before the first is read, so that
  // progress can name the page of the whole job.
  ocr2pdf::InputPages pages;
  std::vector<JobPage> job;
  for (std::size_t f = 0; f < inputs.size(); ++f) {
    std::string error;
    const int count = pages.count(inputs[f], error);
    // One unusable input ends the whole job here, while the output file is still untouched.
    if (count <= 0) {
      std::fprintf(stderr, "ocr2pdf: %s: %s\n", inputs[f].c_str(), error.c_str());
      return 1;
    }
    for (int p = 0; p < count; ++p) job.push_back({f, p, count});
  }

  // The sidecar is opened before any work, so that a wrong path fails early.
  poppler::set_debug_error_function(popplerQuiet, nullptr);
  // Stays null when the text goes to standard output, which must not be closed here; otherwise the
  // file is closed on every return from main.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sidecarFile(nullptr, std::fclose);
  int pagesBefore = 0;
  if (!sidecar.empty()) {
    if (sidecar != "-") {
      sidecarFile.reset(std::fopen(sidecar.c_str(), "w"));
      if (!sidecarFile) {
        std::fprintf(stderr, "ocr2pdf: cannot write %s: %s\n", sidecar.c_str(),
                     std::strerror(errno));
        return 1;
      }
    }
    // Has to be counted before the session adds pages. If the file holds 3 pages, they have the
    // indexes 0 to 2 and the sidecar starts at index 3; with --replace it starts at 0.
    if (!replace) pagesBefore = existingPages(output);
  }

  // The language numbers lie in the same block, so space for them is added to the size of the
  // struct: 8 more bytes for two languages. calloc leaves every field not set below at zero.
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
  // `mpid` identifies the session in every later call. Once the start has succeeded, each way out
  // must end the session: by abort if the configuration is refused, by finish after that.
  ReturnStatus status = multiPageStart(&mpid, output.c_str(), replace ? 1 : 0);
  if (status.returnCode != RC_OK) return fail("starting the session", status);
  status = multiPageConfigure(mpid, config.get());
  if (status.returnCode != RC_OK) {
    multiPageAbort(mpid);
    return fail("configuring the session", status);
  }

  const std::size_t total = job.size();
  for (std::size_t i = 0; i < total; ++i) {
    const JobPage& p = job[i];
    const std::string& file = inputs[p.input];
    // People count pages from 1: index 1 of a longer file is shown as "scan.tif [page 2]".
    const std::string label =
        p.pagesInFile > 1 ? file + " [page " + std::to_string(p.index + 1) + "]" : file;
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    const std::string path = pages.page(file, p.index, p.pagesInFile, error);
    // An empty path means that the page could not be extracted, and the bridge is not called.
    // `status` then still holds the RC_OK of an earlier call, which is why the test below looks at
    // the path as well.
    if (!path.empty()) status = multiPageAddPage(mpid, path.c_str(), dpiX, dpiY);
    // Only now may the temporary page file go, since the bridge has to load it first. When the
    // path is the input file itself, nothing is removed.
    pages.release();
    if (path.empty() || status.returnCode != RC_OK) {
      // The pages before this one are written, then the job stops.
      if (path.empty()) {
        std::fprintf(stderr, "ocr2pdf: page %zu/%zu: %s: %s\n", i + 1, total, label.c_str(),
                     error.c_str());
      } else {
        std::fprintf(stderr, "ocr2pdf: page %zu/%zu: %s: cannot be added\n", i + 1, total,
                     label.c_str());
        fail("adding the page", status);
      }
      // Finish instead of abort is what keeps the earlier pages. `i` is also the number of pages
      // added: a failure on the third page leaves 2. The exit status is 1 even if finishing
      // succeeds.
      const ReturnStatus finished = multiPageFinish(mpid);
      if (finished.returnCode != RC_OK) return fail("writing the PDF file", finished);
      if (i > 0) {
        std::fprintf(stderr, "ocr2pdf: the %zu page(s) before it are in %s\n", i, output.c_str());
      }
      return 1;
    }
    if (!quiet) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      std::fprintf(stderr, "ocr2pdf: page %zu/%zu: %s (%.2f s)\n", i + 1, total, label.c_str(),
                   seconds);
    }
  }
  status = multiPageFinish(mpid);
  if (status.returnCode != RC_OK) return fail("writing the PDF file", status);
  if (!quiet) std::fprintf(stderr, "ocr2pdf: wrote %zu page(s) to %s\n", total, output.c_str());

  // The text is read from the written PDF, so this has to follow multiPageFinish. A job that
  // stopped at a failing page has already returned and writes no text.
  if (!sidecar.empty() &&
      !writeSidecar(output, pagesBefore, sidecarFile ? sidecarFile.get() : stdout)) {
    std::fprintf(stderr, "ocr2pdf: writing the text to %s failed\n", sidecar.c_str());
    return 1;
  }
  return 0;
}
