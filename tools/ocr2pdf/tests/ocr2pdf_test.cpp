// Tests of the ocr2pdf command: every page of multi-page TIFF and PDF inputs
// in order, the sidecar text, a page that cannot be read, usage errors, and
// the private temporary folder removed on success, failure and Ctrl-C.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_pages.h"

using namespace qv::kernel::test;

namespace {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs ocr2pdf with `args` and TMPDIR set to `tmp`; `interruptWhen`, if
// given, is polled and the command gets SIGINT once it returns true.
Result ocr2pdf(const std::vector<std::string>& args, const std::string& tmp,
               const std::string& work, bool (*interruptWhen)(const std::string&) = nullptr) {
  const std::string outFile = work + "/stdout", errFile = work + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr)) _exit(99);
    std::vector<char*> argv{const_cast<char*>(QV_OCR2PDF)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QV_OCR2PDF, argv.data());
    _exit(98);
  }
  int status = 0;
  if (interruptWhen != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!interruptWhen(tmp) && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGINT);
  }
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(outFile);
  r.err = readFile(errFile);
  return r;
}

bool folderEmpty(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

// A page file exists in some ocr2pdf folder under `tmp`.
bool pageFileExists(const std::string& tmp) {
  for (const auto& dir : std::filesystem::directory_iterator(tmp)) {
    if (dir.is_directory() && !std::filesystem::is_empty(dir.path())) return true;
  }
  return false;
}

std::string pageText(const std::string& pdf, int page) {
  const std::string n = std::to_string(page);
  return run("pdftotext -f " + n + " -l " + n + " '" + pdf + "' - 2>/dev/null");
}

// Multi-page inputs: a three-page G4 TIFF (English, German, English) and a
// two-page scanned PDF (German, English), one after the other.
class Ocr2pdf : public ::testing::Test {
 protected:
  void SetUp() override {
    english = fixturePath("text_page.tif");
    german = fixturePath("german_page.tif");
    int status = 0;
    run("tiffcp '" + english + "' '" + german + "' '" + english + "' '" + dir.file("three.tif") +
            "' && img2pdf -o '" + dir.file("two.pdf") + "' '" + german + "' '" + english + "'",
        &status);
    ASSERT_EQ(status, 0) << "tiffcp and img2pdf (libtiff-tools, img2pdf) are needed";
    std::filesystem::create_directory(tmp());
  }
  std::string tmp() const { return dir.file("tmp"); }

  TempDir dir;
  std::string english, german;
};

TEST_F(Ocr2pdf, EveryPageOfEveryInputInOrderWithItsText) {
  const std::string out = dir.file("out.pdf");
  const Result r = ocr2pdf({"-o", out, "--lang", "eng+deu", "--sidecar", dir.file("text.txt"),
                            dir.file("three.tif"), dir.file("two.pdf")},
                           tmp(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("page 2/5: " + dir.file("three.tif") + " [page 2]"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("page 5/5: " + dir.file("two.pdf") + " [page 2]"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wrote 5 page(s)"), std::string::npos) << r.err;
  ASSERT_EQ(pdfPageCount(out), 5);

  // Each page reads as its source page read on its own.
  const std::string englishText = fixtureText();
  const std::string germanText = readFile(fixturePath("german_page.txt"));
  const bool isEnglish[] = {true, false, true, false, true};
  std::vector<std::string> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(pageText(out, i + 1));
    const double cer = characterErrorRate(isEnglish[i] ? englishText : germanText, pages.back());
    EXPECT_LT(cer, 3.0) << "page " << i + 1 << ":\n" << pages.back();
  }

  // The sidecar: the same texts, a form feed between pages.
  const std::string sidecar = readFile(dir.file("text.txt"));
  std::vector<std::string> parts;
  std::size_t start = 0, ff;
  while ((ff = sidecar.find('\f', start)) != std::string::npos) {
    parts.push_back(sidecar.substr(start, ff - start));
    start = ff + 1;
  }
  parts.push_back(sidecar.substr(start));
  ASSERT_EQ(parts.size(), 5u) << sidecar;
  for (int i = 0; i < 5; ++i) {
    EXPECT_LT(characterErrorRate(pages[i], parts[i]), 1.0) << "sidecar page " << i + 1;
  }
  EXPECT_TRUE(folderEmpty(tmp())) << "the temporary folder was left behind";
}

// The page image of a scanned G4 page comes out pixel for pixel.
TEST_F(Ocr2pdf, ScannedG4PageKeepsItsPixels) {
  const std::string out = dir.file("out.pdf");
  const Result r = ocr2pdf({"-q", "-o", out, dir.file("two.pdf")}, tmp(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  int status = 0;
  run("pdfimages -f 2 -l 2 -png '" + out + "' '" + dir.file("img") + "'", &status);
  ASSERT_EQ(status, 0);
  Pix* written = pixRead(dir.file("img-000.png").c_str());
  Pix* source = pixRead(english.c_str());
  ASSERT_NE(written, nullptr);
  ASSERT_NE(source, nullptr);
  // The page image is a stencil mask; pdfimages gives its samples, 1 where
  // the page stays white.
  pixInvert(written, written);
  int same = 0;
  pixEqual(written, source, &same);
  EXPECT_TRUE(same);
  pixDestroy(&written);
  pixDestroy(&source);
}

TEST_F(Ocr2pdf, UnreadablePageIsNamedAndEarlierPagesAreKept) {
  writeFile(dir.file("broken.png"), "\x89PNG\r\n\x1a\n but nothing after it");
  const std::string out = dir.file("out.pdf");
  const Result r = ocr2pdf({"-o", out, dir.file("three.tif"), dir.file("broken.png"), english},
                           tmp(), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("page 4/5: " + dir.file("broken.png")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("RC_LOAD_IMAGE_ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(pdfPageCount(out), 3) << r.err;
  EXPECT_TRUE(folderEmpty(tmp())) << "the temporary folder was left behind";

  // A PDF file that cannot be used at all stops the job before it starts.
  run("qpdf --encrypt user owner 256 -- '" + dir.file("two.pdf") + "' '" + dir.file("locked.pdf") +
      "'");
  const Result locked =
      ocr2pdf({"-o", dir.file("locked-out.pdf"), dir.file("locked.pdf")}, tmp(), dir.path());
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("encrypted"), std::string::npos) << locked.err;
}

TEST_F(Ocr2pdf, InterruptRemovesTheTemporaryFolder) {
  const Result r = ocr2pdf({"-q", "-o", dir.file("out.pdf"), dir.file("three.tif")}, tmp(),
                           dir.path(), pageFileExists);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_TRUE(folderEmpty(tmp())) << "the temporary folder was left behind";
}

TEST(Ocr2pdfUsage, OneLineAndAPointerToHelp) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"page.png"},
      {"-o", "out.pdf"},
      {"-o"},
      {"-o", "out.pdf", "--frobnicate", "page.png"},
      {"-o", "out.pdf", "--dpi", "zero", "page.png"},
      {"-o", "out.pdf", "--lang", "klingon", "page.png"},
  };
  for (const auto& args : cases) {
    const Result r = ocr2pdf(args, dir.path(), dir.path());
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 2) << joined;
    const std::size_t firstLine = r.err.find('\n');
    ASSERT_NE(firstLine, std::string::npos) << joined;
    EXPECT_EQ(r.err.substr(0, 9), "ocr2pdf: ") << joined;
    EXPECT_EQ(r.err.substr(firstLine + 1), "Try 'ocr2pdf --help'.\n") << joined;
  }
}

}  // namespace
