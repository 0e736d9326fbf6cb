// Page expansion of ocr2pdf: TIFF pages through Leptonica (decoded and
// written as an uncompressed single-page TIFF file, which keeps every pixel
// and the resolution), PDF pages through qpdf (the page copied into a
// single-page PDF file with its streams as they are stored, so the engine
// decodes the very same image data).
#include "input_pages.h"

#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ocr2pdf {
namespace {

enum class Kind { Image, Tiff, Pdf };

Kind kindOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[1024] = {};
  in.read(head, sizeof head);
  const std::size_t n = static_cast<std::size_t>(in.gcount());
  if (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                 std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
    return Kind::Tiff;
  }
  for (std::size_t i = 0; i + 5 <= n; ++i) {
    if (std::memcmp(head + i, "%PDF-", 5) == 0) return Kind::Pdf;
  }
  return Kind::Image;
}

// What the signal handler removes: the temporary folder and the page file in
// it. Written only while `cleanupArmed` is 0, read by the handler only while
// it is 1.
char tempFolder[PATH_MAX];
char tempFile[PATH_MAX];
volatile sig_atomic_t cleanupArmed = 0;
volatile sig_atomic_t tempFileSet = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempAndDie(int sig) {
  if (cleanupArmed) {
    if (tempFileSet) unlink(tempFile);
    rmdir(tempFolder);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

}  // namespace

struct InputPages::State {
  std::string folder;  // created at the first page file
  std::string file;    // the page file handed out last
  int serial = 0;
  struct sigaction previous[std::size(kSignals)] = {};

  // The open PDF file whose pages are handed out.
  std::string pdfPath;
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pdfPages;

  bool makeFolder(std::string& error) {
    if (!folder.empty()) return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ocr2pdf-XXXXXX";
    if (pattern.size() >= PATH_MAX || mkdtemp(pattern.data()) == nullptr) {
      error = "cannot create a temporary folder (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    folder = pattern;
    std::memcpy(tempFolder, folder.c_str(), folder.size() + 1);
    struct sigaction action = {};
    action.sa_handler = removeTempAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &action, &previous[i]);
    }
    cleanupArmed = 1;
    return true;
  }

  // The next page file's name, known to the signal handler before the file
  // is created.
  std::string nextFile(const char* extension) {
    removeFile();
    file = folder + "/page-" + std::to_string(++serial) + extension;
    if (file.size() < PATH_MAX) {
      std::memcpy(tempFile, file.c_str(), file.size() + 1);
      tempFileSet = 1;
    }
    return file;
  }

  void removeFile() {
    if (file.empty()) return;
    std::remove(file.c_str());
    tempFileSet = 0;
    file.clear();
  }

  bool openPdf(const std::string& path, std::string& error) {
    if (pdf && pdfPath == path) return true;
    pdf.reset();
    pdfPages.clear();
    try {
      auto doc = std::make_unique<QPDF>();
      doc->setSuppressWarnings(true);
      doc->processFile(path.c_str());
      if (doc->isEncrypted()) {
        error = "the PDF file is encrypted; remove the protection first";
        return false;
      }
      QPDFPageDocumentHelper pages(*doc);
      // Each page then carries its own resources, size and rotation.
      pages.pushInheritedAttributesToPage();
      pdfPages = pages.getAllPages();
      pdf = std::move(doc);
      pdfPath = path;
    } catch (const QPDFExc& e) {
      error = e.getErrorCode() == qpdf_e_password
                  ? "the PDF file is encrypted with a password; remove the protection first"
                  : std::string("not a readable PDF file (") + e.getMessageDetail() + ")";
      return false;
    } catch (const std::exception& e) {
      error = std::string("not a readable PDF file (") + e.what() + ")";
      return false;
    }
    if (pdfPages.empty()) {
      error = "the PDF file has no pages";
      return false;
    }
    return true;
  }
};

InputPages::InputPages() : state_(std::make_unique<State>()) {
  // Unreadable pages are reported by this program, not by Leptonica.
  setMsgSeverity(L_SEVERITY_NONE);
}

InputPages::~InputPages() {
  state_->removeFile();
  if (!state_->folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state_->folder, ec);
    cleanupArmed = 0;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &state_->previous[i], nullptr);
    }
  }
}

int InputPages::count(const std::string& path, std::string& error) {
  switch (kindOf(path)) {
    case Kind::Pdf:
      return state_->openPdf(path, error) ? static_cast<int>(state_->pdfPages.size()) : 0;
    case Kind::Tiff: {
      int pages = 0;
      if (std::FILE* fp = std::fopen(path.c_str(), "rb")) {
        if (tiffGetCount(fp, &pages) != 0) pages = 0;
        std::fclose(fp);
      }
      // A TIFF file Leptonica cannot count goes to the engine as it is,
      // which reports what is wrong with it.
      return pages > 0 ? pages : 1;
    }
    case Kind::Image:
      break;
  }
  return 1;
}

std::string InputPages::page(const std::string& path, int index, int pages, std::string& error) {
  release();
  if (pages <= 1) return path;
  if (!state_->makeFolder(error)) return {};
  if (kindOf(path) == Kind::Tiff) {
    std::unique_ptr<Pix, PixDeleter> pix(pixReadTiff(path.c_str(), index));
    if (!pix) {
      error = "the page cannot be read";
      return {};
    }
    const std::string out = state_->nextFile(".tif");
    if (pixWriteTiff(out.c_str(), pix.get(), IFF_TIFF, "w") != 0) {
      error = "cannot write the page to " + out;
      return {};
    }
    return out;
  }
  if (!state_->openPdf(path, error)) return {};
  if (index < 0 || static_cast<std::size_t>(index) >= state_->pdfPages.size()) {
    error = "no such page";
    return {};
  }
  const std::string out = state_->nextFile(".pdf");
  try {
    QPDF single;
    single.emptyPDF();
    QPDFPageDocumentHelper(single).addPage(state_->pdfPages[static_cast<std::size_t>(index)],
                                           false);
    QPDFWriter writer(single, out.c_str());
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setSuppressOriginalObjectIDs(true);
    writer.write();
  } catch (const std::exception& e) {
    error = std::string("the page cannot be copied (") + e.what() + ")";
    return {};
  }
  return out;
}

void InputPages::release() { state_->removeFile(); }

}  // namespace ocr2pdf
