// The whole path: the bridge qv-nuance on top of the real engine. Failing
// image files, multi-page sessions (pages behind an existing file, pairs on
// disk as they are added, an abort), and 200 exports in one process that
// leave no file descriptor (and, under the leak sanitizer, no memory) behind.
#include <gtest/gtest.h>
#include <qv-nuance.h>

#include <dirent.h>
#include <sys/stat.h>

#include <leptonica/allheaders.h>

#include <memory>
#include <string>

#include "test_pages.h"

using namespace qv::kernel::test;

namespace {

// Drives the bridge's exported calls against real image files in a fresh temporary folder per
// test, then judges the PDF from outside by its extracted text, page count and qpdf's verdict.
// Single-page tests make one call per image. Session tests start with multiPageStart, pass the id
// it hands back to each add, and end with finish or abort. Every call reports through a
// ReturnStatus, whose code is compared and whose recApiErrCode is used for failure messages.
struct PixFree {
  // pixDestroy takes the address of the pointer and nulls it; here that clears only the by-value
  // parameter, which is enough because unique_ptr drops its own copy.
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// Counts the entries of /proc/self/fd except "." and "..". The descriptor that opendir itself
// holds is counted too, so only the difference between two calls means anything. Gives 0 if the
// folder cannot be opened.
int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

TEST(BridgeOnEngine, SinglePageExportWritesASearchablePdf) {
  TempDir dir;
  writeVariant({0, 2.0, 0.02, 1, 0, true}, dir.file("page.tif"));
  const std::string pdf = dir.file("page.pdf");
  const ReturnStatus s =
      singlePageExportPdf(dir.file("page.tif").c_str(), pdf.c_str(), 0, nullptr, 0, 0);
  // recApiErrCode may be null, so the message falls back to an empty string.
  ASSERT_EQ(s.returnCode, RC_OK) << (s.recApiErrCode ? s.recApiErrCode : "");
  EXPECT_LE(characterErrorRate(fixtureText(), pdfText(pdf)), 5.0) << pdfText(pdf);
}

// Blank sheets come in every batch (separator sheets, the backs of pages
// scanned on both sides): each becomes a page of the PDF without text.
TEST(BridgeOnEngine, BlankPagesExportAsPagesWithoutText) {
  TempDir dir;
  PixPtr white(pixCreate(1240, 1754, 1));
  PixPtr paper(pixCreate(1240, 1754, 8));
  ASSERT_TRUE(white && paper);
  // A new Pix is all zero bits, which is white at 1 bit per pixel but black at 8. Only the grey
  // sheet therefore has to be filled, to 255.
  pixSetAll(paper.get());
  pixSetResolution(white.get(), 150, 150);
  pixSetResolution(paper.get(), 150, 150);
  ASSERT_EQ(pixWrite(dir.file("white.tif").c_str(), white.get(), IFF_TIFF_G4), 0);
  ASSERT_EQ(pixWrite(dir.file("paper.png").c_str(), paper.get(), IFF_PNG), 0);
  for (const char* name : {"white.tif", "paper.png"}) {
    const std::string pdf = dir.file(std::string(name) + ".pdf");
    const ReturnStatus s =
        singlePageExportPdf(dir.file(name).c_str(), pdf.c_str(), 0, nullptr, 0, 0);
    ASSERT_EQ(s.returnCode, RC_OK) << name << ": " << (s.recApiErrCode ? s.recApiErrCode : "");
    EXPECT_EQ(pdfPageCount(pdf), 1) << name;
    // The text extract still holds a form feed per page, so blank means nothing beyond spaces,
    // newlines and form feeds.
    EXPECT_EQ(pdfText(pdf).find_first_not_of(" \n\f"), std::string::npos) << name;
  }
}

TEST(BridgeOnEngine, BadImageFilesGiveLoadImageError) {
  TempDir dir;
  writeVariant({0, 0, 0, 8, IFF_PNG, true}, dir.file("page.png"));
  const std::string png = readFile(dir.file("page.png"));
  // The first third keeps the PNG signature, so this file starts as a real image and fails only
  // when its data runs out.
  writeFile(dir.file("truncated.png"), png.substr(0, png.size() / 3));
  writeFile(dir.file("zero.png"), "");
  writeFile(dir.file("words.png"), "words, not pixels\n");
  mkdir(dir.file("folder.png").c_str(), 0755);
  // none.png is never created, which covers the missing file beside the unreadable ones.
  for (const char* name : {"truncated.png", "zero.png", "words.png", "folder.png", "none.png"}) {
    const std::string pdf = dir.file(std::string(name) + ".pdf");
    const ReturnStatus s =
        singlePageExportPdf(dir.file(name).c_str(), pdf.c_str(), 1, nullptr, 300, 300);
    EXPECT_EQ(s.returnCode, RC_LOAD_IMAGE_ERROR) << name;
    EXPECT_NE(s.recApiErrCode, nullptr) << name;
    struct stat st {};
    EXPECT_NE(stat(pdf.c_str(), &st), 0) << name << ": no PDF file written";
  }
}

TEST(BridgeOnEngine, SessionWritesAllPagesInOrderBehindAnExistingFile) {
  TempDir dir;
  writeVariant({}, dir.file("a.tif"));
  writeVariant({2, 0, 0, 8, 0, true}, dir.file("b.png"));
  writeVariant({0, 0, 0, 32, IFF_JFIF_JPEG, true}, dir.file("c.jpg"));
  const std::string pdf = dir.file("out.pdf");
  ASSERT_EQ(
      singlePageExportPdf(dir.file("a.tif").c_str(), pdf.c_str(), 0, nullptr, 0, 0).returnCode,
      RC_OK);

  char* mpid = nullptr;
  ASSERT_EQ(multiPageStart(&mpid, pdf.c_str(), 0).returnCode, RC_OK);
  for (const char* image : {"b.png", "c.jpg", "a.tif"}) {
    const ReturnStatus s = multiPageAddPage(mpid, dir.file(image).c_str(), 0, 0);
    EXPECT_EQ(s.returnCode, RC_OK) << image << ": " << (s.recApiErrCode ? s.recApiErrCode : "");
  }
  // A failed add must not end the session: the finish below still has to succeed, and the failed
  // page must not be counted.
  EXPECT_EQ(multiPageAddPage(mpid, dir.file("none.png").c_str(), 0, 0).returnCode,
            RC_LOAD_IMAGE_ERROR);
  ASSERT_EQ(multiPageFinish(mpid).returnCode, RC_OK);
  // Three added pages are an odd number, so the last one has no partner and the count of 4 also
  // shows that finish writes a page left over.
  EXPECT_EQ(pdfPageCount(pdf), 4) << "one page before the session, three added";
  const std::string text = pdfText(pdf);
  std::size_t pages = 0;
  // Each page's text ends in a form feed, so counting them counts the pages in the extracted text.
  for (char c : text) pages += c == '\f';
  EXPECT_EQ(pages, 4u);
  EXPECT_LE(characterErrorRate(fixtureText() + fixtureText() + fixtureText() + fixtureText(), text),
            2.0)
      << text;
}

// A small page that keeps many recognitions quick: the first line of the
// fixture, written to `path`.
void writeFirstLine(const std::string& path) {
  Pix* page = pixRead(fixturePath("text_page.tif").c_str());
  ASSERT_NE(page, nullptr);
  // Spans x 100 to 1400 and y 90 to 180, which leaves a margin around a line that starts at x 120
  // with its baseline at y 150.
  Box* box = boxCreate(100, 90, 1300, 90);
  Pix* line = pixClipRectangle(page, box, nullptr);
  pixWrite(path.c_str(), line, IFF_TIFF_G4);
  pixDestroy(&line);
  boxDestroy(&box);
  pixDestroy(&page);
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& word) {
  int count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// The pairs of a session are in the file on disk, readable, as soon as the
// add that completes them returns; an abort keeps them, in a file that is
// linearised as the host's settings ask (the bridge always asks).
TEST(BridgeOnEngine, PairsAreOnDiskWhenTheirAddReturnsAndAnAbortKeepsThem) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeFirstLine(dir.file("line.tif")));
  const std::string pdf = dir.file("session.pdf");
  char* mpid = nullptr;
  ASSERT_EQ(multiPageStart(&mpid, pdf.c_str(), 1).returnCode, RC_OK);
  const NuancePdfConfig config{};
  ASSERT_EQ(multiPageConfigure(mpid, &config).returnCode, RC_OK);
  for (int added = 1; added <= 5; ++added) {
    const ReturnStatus s = multiPageAddPage(mpid, dir.file("line.tif").c_str(), 0, 0);
    ASSERT_EQ(s.returnCode, RC_OK) << added << ": " << (s.recApiErrCode ? s.recApiErrCode : "");
    // Integer division rounds down to whole pairs: after adds 1 to 5 the file should hold 0, 2, 2,
    // 4 and 4 pages.
    const int written = added / 2 * 2;
    struct stat st {};
    if (written == 0) {
      EXPECT_NE(stat(pdf.c_str(), &st), 0) << "nothing written before the first pair";
      continue;
    }
    // Starts at -1 so that the check below cannot pass unless run() stores a real exit status.
    int check = -1;
    const std::string report = run("qpdf --check '" + pdf + "' 2>&1", &check);
    EXPECT_EQ(check, 0) << "after page " << added << ":\n" << report;
    EXPECT_EQ(pdfPageCount(pdf), written) << "after page " << added;
    // The clipped line contains the word once, so its count equals the number of pages whose text
    // was written.
    EXPECT_EQ(occurrences(pdfText(pdf), "Northwind"), written) << "after page " << added;
  }
  ASSERT_EQ(multiPageAbort(mpid).returnCode, RC_OK);
  EXPECT_EQ(pdfPageCount(pdf), 4) << "the held fifth page is dropped";
  int check = -1, linearization = -1;
  const std::string report = run("qpdf --check '" + pdf + "' 2>&1", &check);
  EXPECT_EQ(check, 0) << report;
  const std::string linear = run("qpdf --check-linearization '" + pdf + "' 2>&1", &linearization);
  EXPECT_EQ(linearization, 0) << linear;
  EXPECT_EQ(occurrences(pdfText(pdf), "Northwind"), 4);
  // The listing is compared whole, so any extra file left in the folder fails the test.
  EXPECT_EQ(run("ls '" + dir.path() + "'"), "line.tif\nsession.pdf\n") << "no temporary file left";
}

TEST(BridgeOnEngine, TwoHundredExportsLeaveNoDescriptorsBehind) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeFirstLine(dir.file("line.tif")));

  const std::string pdf = dir.file("line.pdf");
  // One export runs before the baseline is taken, so descriptors that the first use opens and
  // keeps for the life of the process are not mistaken for a leak.
  ASSERT_EQ(
      singlePageExportPdf(dir.file("line.tif").c_str(), pdf.c_str(), 1, nullptr, 0, 0).returnCode,
      RC_OK);
  const int before = openDescriptors();
  for (int i = 0; i < 200; ++i) {
    const ReturnStatus s =
        singlePageExportPdf(dir.file("line.tif").c_str(), pdf.c_str(), 1, nullptr, 0, 0);
    ASSERT_EQ(s.returnCode, RC_OK) << "export " << i;
  }
  // Must match exactly: even one descriptor kept per export would raise the count by 200.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_NE(pdfText(pdf).find("Northwind"), std::string::npos) << pdfText(pdf);
}

}  // namespace
