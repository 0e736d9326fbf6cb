// Pages appended to PDF files: each addition is on disk when it returns and
// leaves the bytes before it untouched; the file is valid at every instant
// of an addition and whenever the writer is killed; files of other
// programs keep their pages; a finished file is linearised when asked.
// Files are read back with qpdf, poppler (pdfinfo, pdftotext) and
// Ghostscript.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appender.h"
#include "pdf_output.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using qv::kernel::pdf::AddStatus;
using qv::kernel::pdf::PageMaker;
using qv::kernel::pdf::PdfAppender;
using qv::kernel::pdf::PdfOptions;
using qv::kernel::pdf::SharedObjects;
using qv::kernel::pdf::WriteKind;
using qv::kernel::pdf::test::PixPtr;
using qv::kernel::pdf::test::ToolRun;
using qv::kernel::pdf::test::run;
using qv::kernel::pdf::test::shellArg;

namespace {

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Colour noise: an image that does not compress, so that an addition takes
// several writes.
PixPtr noise(int width, int height, unsigned seed) {
  PixPtr pix(pixCreate(width, height, 32));
  pixSetResolution(pix.get(), 100, 100);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      l_uint32 value;
      composeRGBPixel(random() & 255, random() & 255, random() & 255, &value);
      pixSetPixel(pix.get(), x, y, value);
    }
  }
  return pix;
}

// Pages showing `labels` (one page each) in Helvetica over `image`; the font
// is one shared object per file.
PageMaker pagesShowing(std::vector<std::string> labels, const PIX* image,
                       const PdfOptions& options) {
  return [labels, image, options](QPDF& doc, SharedObjects& shared) {
    QPDFObjectHandle font = shared.get("helvetica", [](QPDF& d) {
      return d.makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    });
    std::vector<QPDFObjectHandle> pages;
    for (const std::string& label : labels) {
      QPDFObjectHandle page = doc.makeIndirectObject(QPDFObjectHandle::parse(
          "<< /Type /Page /MediaBox [0 0 300 200] /Resources << /Font << >> /XObject << >> >> >>"));
      page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
      std::string content = "BT /F1 18 Tf 20 100 Td (" + label + ") Tj ET\n";
      if (image != nullptr) {
        page.getKey("/Resources")
            .getKey("/XObject")
            .replaceKey("/Im0", qv::kernel::pdf::addPageImage(doc, image, options));
        content = "q 100 0 0 50 0 0 cm /Im0 Do Q\n" + content;
      }
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, content));
      pages.push_back(page);
    }
    return pages;
  };
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Inspection {
  int check = -1;  // qpdf --check: 0 clean, and Ghostscript reads every page without error
  std::string checkOutput;
  int pages = -1;    // pdfinfo
  std::string text;  // pdftotext
};

Inspection inspect(const fs::path& pdf, bool text = true) {
  Inspection i;
  const ToolRun check = run("qpdf --check " + shellArg(pdf));
  i.check = check.status;
  i.checkOutput = check.output;
  // Ghostscript is stricter than qpdf about how cross-reference sections
  // follow each other.
  const ToolRun gs = run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + shellArg(pdf));
  if (gs.status != 0 || contains(gs.output, "Error")) {
    i.check = i.check == 0 ? 1 : i.check;
    i.checkOutput += "Ghostscript:\n" + gs.output;
  }
  const ToolRun info = run("pdfinfo " + shellArg(pdf));
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pages:", 0) == 0) i.pages = std::atoi(line.c_str() + 6);
  }
  if (text) i.text = run("pdftotext " + shellArg(pdf) + " -").output;
  return i;
}

class AppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "appender-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    qv::kernel::pdf::setAppendWriteHookForTesting(nullptr, nullptr);
    if (!getenv("PDFOUTPUT_KEEP")) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Additions through one appender: from the second on, each leaves every
// byte of the file before it as it was (nothing is written again), and
// each is complete on disk when it returns. The bytes an addition writes do
// not grow with the pages before it, and the shared font is written once.
TEST_F(AppenderTest, EachAdditionIsOnDiskAndLeavesTheFileBeforeItUntouched) {
  const fs::path pdf = dir_ / "session.pdf";
  PixPtr image = noise(120, 80, 1);
  PdfOptions options;
  PdfAppender appender;
  std::string before;
  std::vector<long long> growth;
  constexpr int kAdditions = 70;
  for (int i = 1; i <= kAdditions; ++i) {
    const std::string label = "Page" + std::to_string(i);
    ASSERT_EQ(appender.addPages(pdf.string(), options, pagesShowing({label}, image.get(), options)),
              AddStatus::kOk)
        << label;
    EXPECT_EQ(appender.lastWrite(), i == 1 ? WriteKind::kNewFile : WriteKind::kIncremental);
    const std::string after = readBytes(pdf);
    if (i > 1) {
      ASSERT_GT(after.size(), before.size());
      EXPECT_EQ(after.compare(0, before.size(), before), 0) << label << ": earlier bytes changed";
      growth.push_back(static_cast<long long>(after.size() - before.size()));
    }
    before = after;
    if (i <= 3 || i % 23 == 0 || i == kAdditions) {
      const Inspection f = inspect(pdf);
      EXPECT_EQ(f.check, 0) << label << ":\n" << f.checkOutput;
      EXPECT_EQ(f.pages, i) << label;
      EXPECT_TRUE(contains(f.text, label + "\n")) << label << ":\n" << f.text;
      EXPECT_TRUE(contains(f.text, "Page1\n")) << label;
    }
  }
  // Bytes of the additions 61..69 against 2..10: the page tree, catalog and
  // metadata of an update have the same size whatever the page count (up to
  // the padding that keeps the end of file inside one memory page).
  long long early = 0, late = 0;
  for (int i = 0; i < 9; ++i) {
    early += growth[i];
    late += growth[growth.size() - 9 + i];
  }
  EXPECT_LE(late, early + 9 * 200) << "early " << early << ", late " << late;

  QPDF doc;
  doc.processFile(pdf.string().c_str());
  int fonts = 0;
  for (auto& object : doc.getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font")) ++fonts;
  }
  // Once by the first write, which writes the file whole, and once by the
  // first addition, which does not know the object numbers of that write.
  EXPECT_LE(fonts, 2) << "the shared font is written once per session";
  auto pages = QPDFPageDocumentHelper(doc).getAllPages();
  ASSERT_EQ(pages.size(), static_cast<size_t>(kAdditions));
  std::size_t widest = 0;
  for (auto& object : doc.getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Pages")) {
      widest = std::max<std::size_t>(widest, object.getKey("/Kids").getArrayNItems());
    }
  }
  EXPECT_LE(widest, 32u) << "page tree nodes stay short";
}

struct Snapshots {
  std::string path;
  std::vector<std::string> files;
};

void snapshot(const std::string& path, void* context) {
  auto* s = static_cast<Snapshots*>(context);
  s->files.push_back(readBytes(path));
}

// The file between every two writes of an addition (the new end of file
// behind a gap, the update written part by part, the switch to it) is a
// valid file that holds the pages before the addition or, after the
// switch, those with it.
TEST_F(AppenderTest, TheFileIsValidBetweenEveryTwoWritesOfAnAddition) {
  const fs::path pdf = dir_ / "steps.pdf";
  PixPtr large = noise(600, 500, 2);  // about a megabyte as lossless JPEG
  PdfOptions options;
  options.colorQuality = 2;
  PdfAppender appender;
  ASSERT_EQ(appender.addPages(pdf.string(), options, pagesShowing({"First"}, nullptr, options)),
            AddStatus::kOk);
  Snapshots snapshots{pdf.string(), {}};
  qv::kernel::pdf::setAppendWriteHookForTesting(snapshot, &snapshots);
  for (int addition = 0; addition < 2; ++addition) {
    snapshots.files.clear();
    const int before = 1 + 2 * addition;
    ASSERT_EQ(appender.addPages(pdf.string(), options,
                                pagesShowing({"Big" + std::to_string(addition) + "a",
                                              "Big" + std::to_string(addition) + "b"},
                                             large.get(), options)),
              AddStatus::kOk);
    ASSERT_GE(snapshots.files.size(), 4u) << "end of file, update in parts, switch";
    for (std::size_t i = 0; i < snapshots.files.size(); ++i) {
      const fs::path copy = dir_ / ("instant" + std::to_string(i) + ".pdf");
      writeBytes(copy, snapshots.files[i]);
      const Inspection f = inspect(copy);
      const bool last = i + 1 == snapshots.files.size();
      EXPECT_EQ(f.check, 0) << "addition " << addition << ", instant " << i << ":\n"
                            << f.checkOutput;
      EXPECT_EQ(f.pages, last ? before + 2 : before)
          << "addition " << addition << ", instant " << i;
    }
  }
}

// A writer killed at 20 random moments while it adds page after page (most
// of its time is spent appending) leaves a valid file every time, holding
// every page whose addition had returned. The moments are drawn in units of
// the time one addition takes on this build and machine (a sanitizer build
// on a busy machine is many times slower), from a tenth of one addition to
// four of them, so that the kills fall while pages are being written. A
// writer slower than that (a machine busier than when the time was taken)
// returned nothing before its kill: the moments of the next rounds are then
// drawn twice as late, until pages come back.
TEST_F(AppenderTest, AWriterKilledAtRandomMomentsLeavesAValidFileWithEveryReturnedPage) {
  const fs::path pdf = dir_ / "killed.pdf";
  PixPtr large = noise(300, 250, 3);
  PdfOptions options;
  options.colorQuality = 2;
  std::int64_t additionUs = 0;
  {
    const fs::path timed = dir_ / "timed.pdf";
    PdfAppender appender;
    for (const char* label : {"First", "Second"}) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(
          appender.addPages(timed.string(), options, pagesShowing({label}, large.get(), options)),
          AddStatus::kOk);
      additionUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    }
  }
  const std::int64_t firstKillUs = std::max<std::int64_t>(100, additionUs / 10);
  std::uniform_int_distribution<std::int64_t> killAfterUs(
      firstKillUs, firstKillUs + 4 * std::max<std::int64_t>(additionUs, 1000));
  std::mt19937 random(20);
  std::int64_t later = 1;
  int pages = 0;
  for (int round = 0; round < 20; ++round) {
    int reported[2];
    ASSERT_EQ(pipe(reported), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(reported[0]);
      PdfAppender appender;  // a new process knows nothing of the file
      for (int i = 0;; ++i) {
        if (appender.addPages(pdf.string(), options,
                              pagesShowing({"Round" + std::to_string(i)}, large.get(), options)) !=
            AddStatus::kOk) {
          _exit(1);
        }
        if (write(reported[1], "+", 1) != 1) _exit(1);
      }
    }
    close(reported[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs(random) * later));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    int returned = 0;
    char mark;
    while (read(reported[0], &mark, 1) == 1) ++returned;
    close(reported[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer failed";
    const int before = pages;
    pages += returned;
    if (pages == 0 && later < 64) later *= 2;
    if (!fs::exists(pdf)) {
      EXPECT_EQ(returned, 0) << "round " << round;
      continue;
    }
    const Inspection f = inspect(pdf, false);
    EXPECT_EQ(f.check, 0) << "round " << round << ":\n" << f.checkOutput;
    // The addition under way at the kill may have been switched on already.
    EXPECT_GE(f.pages, before + returned) << "round " << round;
    EXPECT_LE(f.pages, before + returned + 1) << "round " << round;
    pages = f.pages;
  }
  EXPECT_GT(pages, 0) << "the kills came too early to test anything";
}

// Linearisation asked for: the appended file is made linearised once, when
// the writing is over, and replaces the file whole.
TEST_F(AppenderTest, FinishLinearisesAFileThatWasAppendedTo) {
  const fs::path pdf = dir_ / "linear.pdf";
  PixPtr image = noise(60, 40, 4);
  PdfOptions options;
  options.linearized = true;
  PdfAppender appender;
  for (const char* label : {"One", "Two", "Three"}) {
    ASSERT_EQ(appender.addPages(pdf.string(), options, pagesShowing({label}, image.get(), options)),
              AddStatus::kOk);
    const Inspection f = inspect(pdf);
    EXPECT_EQ(f.check, 0) << label << ":\n" << f.checkOutput;
  }
  appender.finish();
  const ToolRun linearization = run("qpdf --check-linearization " + shellArg(pdf));
  EXPECT_EQ(linearization.status, 0) << linearization.output;
  const Inspection f = inspect(pdf);
  EXPECT_EQ(f.check, 0) << f.checkOutput;
  EXPECT_EQ(f.pages, 3);
  EXPECT_TRUE(contains(f.text, "One\n") && contains(f.text, "Three\n")) << f.text;
  EXPECT_TRUE(contains(run("pdfinfo " + shellArg(pdf)).output, "Optimized:       yes"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left";
}

// Files of other programs (qpdf, MuPDF, img2pdf), and of other kinds (with
// object streams, linearised, damaged), keep their pages: most get
// the new pages appended (their bytes untouched), a damaged one or one of
// another PDF/A level is written whole.
TEST_F(AppenderTest, FilesOfOtherProgramsKeepTheirPages) {
  // A hand-written file with a visible text and a page tree that passes a
  // rotation to its pages; qpdf gives it correct offsets.
  const std::string handMade =
      "%PDF-1.3\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
      "4 0 obj << /Length 44 >> stream\nBT /F1 18 Tf 20 100 Td (Foreign page) Tj ET\nendstream "
      "endobj\n5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
      "trailer << /Root 1 0 R /Size 6 >>\n%%EOF\n";
  writeBytes(dir_ / "hand.pdf", handMade);
  writeBytes(dir_ / "damaged.pdf", handMade);  // wrong offsets: readers must repair it
  ASSERT_EQ(run("qpdf " + shellArg(dir_ / "hand.pdf") + " " + shellArg(dir_ / "qpdf.pdf")).status,
            3);
  ASSERT_EQ(
      run("qpdf --linearize " + shellArg(dir_ / "qpdf.pdf") + " " + shellArg(dir_ / "lin.pdf"))
          .status,
      0);
  ASSERT_EQ(run("qpdf --object-streams=generate " + shellArg(dir_ / "qpdf.pdf") + " " +
                shellArg(dir_ / "objstm.pdf"))
                .status,
            0);
  writeBytes(dir_ / "page.txt",
             "%%MediaBox 0 0 300 200\n%%Font F1 Helvetica\n"
             "BT /F1 18 Tf 20 100 Td (Foreign page) Tj ET\n");
  ASSERT_EQ(
      run("mutool create -o " + shellArg(dir_ / "mupdf.pdf") + " " + shellArg(dir_ / "page.txt"))
          .status,
      0);
  PixPtr scan = noise(200, 100, 6);
  ASSERT_EQ(pixWrite((dir_ / "scan.png").string().c_str(), scan.get(), IFF_PNG), 0);
  ASSERT_EQ(run("img2pdf " + shellArg(dir_ / "scan.png") + " -o " + shellArg(dir_ / "img2pdf.pdf"))
                .status,
            0);
  PdfOptions pdfa;
  pdfa.compatibility = 8;
  {
    QPDF plain;
    plain.processFile((dir_ / "qpdf.pdf").string().c_str());
    qv::kernel::pdf::writeDocument(plain, PdfOptions{}, (dir_ / "plain16.pdf").string());
  }

  const struct {
    const char* name;
    PdfOptions options;
    WriteKind kind;
    bool foreignText;
  } cases[] = {
      {"qpdf.pdf", {}, WriteKind::kIncremental, true},
      {"lin.pdf", {}, WriteKind::kIncremental, true},
      {"objstm.pdf", {}, WriteKind::kIncremental, true},
      {"mupdf.pdf", {}, WriteKind::kIncremental, true},
      {"img2pdf.pdf", {}, WriteKind::kIncremental, false},
      {"damaged.pdf", {}, WriteKind::kWhole, true},
      {"plain16.pdf", pdfa, WriteKind::kWhole, true},  // made PDF/A-1b whole, then appended
  };
  PixPtr image = noise(60, 40, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = dir_ / c.name;
    const int foreignPages = inspect(pdf).pages;
    ASSERT_EQ(foreignPages, 1);
    const std::string original = readBytes(pdf);
    PdfAppender appender;
    ASSERT_EQ(appender.addPages(pdf.string(), c.options,
                                pagesShowing({"AddedA", "AddedB"}, image.get(), c.options)),
              AddStatus::kOk);
    EXPECT_EQ(appender.lastWrite(), c.kind);
    if (c.kind == WriteKind::kIncremental) {
      EXPECT_EQ(readBytes(pdf).compare(0, original.size(), original), 0) << "bytes kept";
    }
    ASSERT_EQ(appender.addPages(pdf.string(), c.options,
                                pagesShowing({"AddedC"}, image.get(), c.options)),
              AddStatus::kOk);
    EXPECT_EQ(appender.lastWrite(), WriteKind::kIncremental);
    const Inspection f = inspect(pdf);
    EXPECT_EQ(f.check, 0) << f.checkOutput;
    EXPECT_EQ(f.pages, 4);
    EXPECT_EQ(contains(f.text, "Foreign page"), c.foreignText) << f.text;
    EXPECT_TRUE(contains(f.text, "AddedA\n") && contains(f.text, "AddedC\n")) << f.text;
    // The new pages do not take over the rotation the foreign tree passes on.
    const ToolRun last = run("pdfinfo -f 4 -l 4 " + shellArg(pdf));
    EXPECT_TRUE(contains(last.output, "Page    4 rot:   0")) << last.output;
    if (c.options.compatibility == 8) {
      QPDF doc;
      doc.processFile(pdf.string().c_str());
      const auto xmp = doc.getRoot().getKey("/Metadata").getStreamData(qpdf_dl_all);
      EXPECT_TRUE(
          contains(std::string(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize()),
                   "<pdfaid:part>1</pdfaid:part>"));
      EXPECT_EQ(doc.getRoot().getKey("/OutputIntents").getArrayNItems(), 1);
      EXPECT_EQ(doc.getTrailer().getKey("/ID").getArrayNItems(), 2);
    }
  }

  // Not a PDF file, or an encrypted one: refused, left as it was.
  writeBytes(dir_ / "notes.pdf", "Meeting notes.\n");
  ASSERT_EQ(run("qpdf --encrypt u o 256 -- " + shellArg(dir_ / "qpdf.pdf") + " " +
                shellArg(dir_ / "locked.pdf"))
                .status,
            0);
  for (const char* name : {"notes.pdf", "locked.pdf"}) {
    const std::string original = readBytes(dir_ / name);
    PdfAppender appender;
    EXPECT_EQ(appender.addPages((dir_ / name).string(), PdfOptions{},
                                pagesShowing({"X"}, nullptr, PdfOptions{})),
              AddStatus::kNotAppendable)
        << name;
    EXPECT_EQ(readBytes(dir_ / name), original) << name;
  }
}

}  // namespace
