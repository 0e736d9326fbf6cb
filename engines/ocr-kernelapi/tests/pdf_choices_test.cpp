// The host's PDF choices, end to end: NuancePdfConfig records through the
// bridge qv-nuance on the real engine, and the files read back with the tools
// people check PDF files with (qpdf, poppler) and with the qpdf library.
#include <gtest/gtest.h>
#include <qv-nuance.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "test_pages.h"

using namespace qv::kernel::test;

namespace {

// The fixed fields of a NuancePdfConfig (no languages).
struct Choices {
  BwCompression bw = BW_COMP_DEFAULT;
  ColorCompression colour = COL_COMP_DEFAULT;
  BwQuality bwQuality = BW_QUAL_DEFAULT;
  ColorQuality colourQuality = COL_QUAL_DEFAULT;
  Compression compression = COMP_DEFAULT;
  PdfA pdfA = PDFA_DEFAULT;
};

NuancePdfConfig record(const Choices& c) {
  NuancePdfConfig config{};
  config.bwCompression = c.bw;
  config.colorCompression = c.colour;
  config.bwQuality = c.bwQuality;
  config.colorQuality = c.colourQuality;
  config.compression = c.compression;
  config.pdfA = c.pdfA;
  config.ocrLangsCount = 0;
  return config;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Value of an XMP property written either as an attribute (pdfaid:part="1")
// or as an element (<pdfaid:part>1</pdfaid:part>); empty when absent.
std::string xmpValue(const std::string& xmp, const std::string& name) {
  const auto at = xmp.find(name);
  if (at == std::string::npos) return {};
  auto start = at + name.size();
  while (start < xmp.size() &&
         (xmp[start] == '=' || xmp[start] == '"' || xmp[start] == '\'' || xmp[start] == '>'))
    ++start;
  const auto end = xmp.find_first_of("\"'<", start);
  return end == std::string::npos ? std::string() : xmp.substr(start, end - start);
}

// What the tools and the qpdf library say about one PDF file.
struct Facts {
  long long size = 0;
  int checkStatus = -1;  // qpdf --check: 0 clean, 2 errors, 3 warnings
  std::string check;
  std::string version;  // pdfinfo "PDF version"
  bool optimized = false;
  int linearizationStatus = -1;
  std::string linearization;
  int pages = -1;
  std::vector<std::string> filters;  // pdfimages -list "enc", one per image
  std::vector<int> ppi;              // and its x-ppi
  int fonts = 0;
  std::vector<std::string> unembeddedFonts;
  std::string text;
  // Read with the qpdf library.
  std::string pdfaPart, pdfaConformance;  // XMP pdfaid, empty without
  bool srgbOutputIntent = false;          // GTS_PDFA1 with an RGB ICC profile
  bool documentId = false;
  bool encrypted = true;
  int flateContents = 0, plainContents = 0;  // page content streams
};

std::string describe(const Facts& f) {
  std::ostringstream out;
  out << "version " << f.version << ", optimized " << f.optimized << ", pages " << f.pages
      << ", filters";
  for (const auto& filter : f.filters) out << " " << filter;
  out << ", pdfaid " << f.pdfaPart << f.pdfaConformance << ", " << f.size
      << " bytes\nqpdf --check (" << f.checkStatus << "):\n"
      << f.check << "qpdf --check-linearization (" << f.linearizationStatus << "):\n"
      << f.linearization;
  return out.str();
}

Facts inspect(const std::string& pdf) {
  Facts f;
  struct stat st {};
  if (stat(pdf.c_str(), &st) == 0) f.size = st.st_size;
  f.check = run("qpdf --check " + quoted(pdf) + " 2>&1", &f.checkStatus);
  f.linearization =
      run("qpdf --check-linearization " + quoted(pdf) + " 2>&1", &f.linearizationStatus);
  for (const auto& line : lines(run("pdfinfo " + quoted(pdf) + " 2>/dev/null"))) {
    if (line.rfind("PDF version:", 0) == 0) f.version = line.substr(line.find_last_of(' ') + 1);
    if (line.rfind("Optimized:", 0) == 0) f.optimized = line.find("yes") != std::string::npos;
  }
  f.pages = pdfPageCount(pdf);

  // page num type width height color comp bpc enc interp object ID x-ppi ...
  const auto images = lines(run("pdfimages -list " + quoted(pdf) + " 2>/dev/null"));
  for (std::size_t i = 2; i < images.size(); ++i) {
    std::istringstream row(images[i]);
    std::vector<std::string> cells;
    for (std::string cell; row >> cell;) cells.push_back(cell);
    if (cells.size() < 14) continue;
    f.filters.push_back(cells[8]);
    f.ppi.push_back(std::atoi(cells[12].c_str()));
  }

  // The columns of pdffonts are fixed width; the line of dashes under the
  // header gives them. "emb" is the fourth.
  const auto fonts = lines(run("pdffonts " + quoted(pdf) + " 2>/dev/null"));
  if (fonts.size() >= 2) {
    std::size_t start = 0;
    for (int column = 0; column < 3; ++column) start = fonts[1].find(' ', start) + 1;
    const std::size_t end = fonts[1].find(' ', start);
    for (std::size_t i = 2; i < fonts.size(); ++i) {
      ++f.fonts;
      const std::string emb = fonts[i].substr(start, end - start);
      if (emb.find("yes") == std::string::npos) f.unembeddedFonts.push_back(fonts[i]);
    }
  }
  f.text = pdfText(pdf);

  try {
    QPDF doc;
    doc.processFile(pdf.c_str());
    f.encrypted = doc.isEncrypted();
    QPDFObjectHandle id = doc.getTrailer().getKey("/ID");
    f.documentId = id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
                   !id.getArrayItem(0).getStringValue().empty();
    QPDFObjectHandle root = doc.getRoot();
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isStream()) {
      const auto data = metadata.getStreamData(qpdf_dl_all);
      const std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      f.pdfaPart = xmpValue(xmp, "pdfaid:part");
      f.pdfaConformance = xmpValue(xmp, "pdfaid:conformance");
    }
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    if (intents.isArray() && intents.getArrayNItems() > 0) {
      QPDFObjectHandle intent = intents.getArrayItem(0);
      QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
      if (intent.getKey("/S").isNameAndEquals("/GTS_PDFA1") && profile.isStream() &&
          profile.getDict().getKey("/N").isInteger() &&
          profile.getDict().getKey("/N").getIntValue() == 3) {
        const auto icc = profile.getStreamData(qpdf_dl_all);
        const std::string bytes(reinterpret_cast<const char*>(icc->getBuffer()), icc->getSize());
        // An ICC profile: "acsp" at offset 36, colour space "RGB " at 16.
        f.srgbOutputIntent = bytes.size() > 128 && bytes.compare(36, 4, "acsp") == 0 &&
                             bytes.compare(16, 4, "RGB ") == 0;
      }
    }
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
      for (auto& stream :
           page.getObjectHandle().getKey("/Contents").isArray()
               ? page.getObjectHandle().getKey("/Contents").getArrayAsVector()
               : std::vector<QPDFObjectHandle>{page.getObjectHandle().getKey("/Contents")}) {
        if (stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"))
          ++f.flateContents;
        else if (stream.getDict().getKey("/Filter").isNull())
          ++f.plainContents;
      }
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << pdf << ": qpdf cannot read it: " << e.what();
  }
  return f;
}

// Checks that every file the bridge writes passes, whatever the settings: a
// clean, linearised file whose fonts are all embedded, whose text layer reads
// `pages` copies of the fixture, and whose PDF/A marks match `pdfaPart`.
void expectSoundFile(const Facts& f, const std::string& version, const std::string& pdfaPart,
                     int pages) {
  EXPECT_EQ(f.checkStatus, 0) << "qpdf --check is not clean";
  EXPECT_NE(f.check.find("No syntax or stream encoding errors found"), std::string::npos);
  EXPECT_EQ(f.version, version);
  EXPECT_TRUE(f.optimized) << "pdfinfo does not report a linearised file";
  EXPECT_EQ(f.linearizationStatus, 0);
  EXPECT_NE(f.linearization.find("no linearization errors"), std::string::npos);
  EXPECT_EQ(f.pages, pages);
  EXPECT_GT(f.fonts, 0) << "no font: no text layer";
  for (const auto& font : f.unembeddedFonts) ADD_FAILURE() << "font not embedded: " << font;
  std::string reference;
  for (int i = 0; i < pages; ++i) reference += fixtureText();
  EXPECT_LE(characterErrorRate(reference, f.text), 5.0) << f.text;
  EXPECT_FALSE(f.encrypted);
  if (pdfaPart.empty()) {
    EXPECT_EQ(f.pdfaPart, "") << "a plain PDF file claims PDF/A";
  } else {
    EXPECT_EQ(f.pdfaPart, pdfaPart);
    EXPECT_EQ(f.pdfaConformance, "B");
    EXPECT_TRUE(f.srgbOutputIntent) << "no GTS_PDFA1 output intent with an RGB ICC profile";
    EXPECT_TRUE(f.documentId) << "no document ID";
  }
}

// The two test pages: the fixture as a bilevel G4 TIFF and on a tinted colour
// page (PNG), both 300 dpi.
class PdfChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    writeVariant({}, bwPage());
    writeVariant({0, 0, 0, 32, 0, true}, colourPage());
  }
  std::string bwPage() const { return dir_.file("bw.tif"); }
  std::string colourPage() const { return dir_.file("colour.png"); }
  TempDir dir_;
};

struct Row {
  const char* name;
  Choices choices;
  const char* bwFilter;  // image filter expected on the bilevel page; null: not run
  // On the colour page; null: not run. A flat synthetic page whose colour
  // format the host left open is stored losslessly ("image": Flate).
  const char* colourFilter;
  const char* version;
  const char* pdfaPart;  // "" for plain PDF 1.6
  int bwPpi;             // resolution of the stored bilevel image
};

// clang-format off
const Row kRows[] = {
    {"default",         {},                                  "ccitt", "image", "1.6", "",  300},
    {"jbig2",           {.bw = BW_COMP_JBIG2},               "jbig2", nullptr, "1.6", "",  300},
    {"g4",              {.bw = BW_COMP_TIF_G4},              "ccitt", nullptr, "1.6", "",  300},
    {"bw-min",          {.bwQuality = BW_QUAL_MIN},          "ccitt", nullptr, "1.6", "",  200},
    {"jpeg",            {.colour = COL_COMP_JPEG},           nullptr, "jpeg",  "1.6", "",  0},
    {"jpx",             {.colour = COL_COMP_JPG2000},        nullptr, "jpx",   "1.6", "",  0},
    {"colour-min",      {.colourQuality = COL_QUAL_MIN},     nullptr, "image", "1.6", "",  0},
    {"colour-good",     {.colourQuality = COL_QUAL_GOOD},    nullptr, "image", "1.6", "",  0},
    {"colour-lossless", {.colourQuality = COL_QUAL_LOSSLESS}, nullptr, "image", "1.6", "", 0},
    {"uncompressed",    {.compression = COMP_DISABLED},      "ccitt", "image", "1.6", "",  300},
    {"pdfa-jpeg",       {.colour = COL_COMP_JPEG, .pdfA = PDFA_ENABLED},    "ccitt", "jpeg", "1.4", "1", 300},
    {"pdfa-jpx",        {.colour = COL_COMP_JPG2000, .pdfA = PDFA_ENABLED}, "ccitt", "jpx",  "1.7", "2", 300},
};
// clang-format on

TEST_F(PdfChoices, EveryConfigurationWritesTheChosenFile) {
  std::ostringstream sizes;
  for (const Row& row : kRows) {
    for (const bool bilevel : {true, false}) {
      const char* filter = bilevel ? row.bwFilter : row.colourFilter;
      if (filter == nullptr) continue;
      const std::string label =
          std::string(row.name) + (bilevel ? " on the bilevel page" : " on the colour page");
      SCOPED_TRACE(label);
      const std::string pdf =
          dir_.file(std::string(row.name) + (bilevel ? "-bw.pdf" : "-colour.pdf"));
      const NuancePdfConfig config = record(row.choices);
      const ReturnStatus s = singlePageExportPdf((bilevel ? bwPage() : colourPage()).c_str(),
                                                 pdf.c_str(), 1, &config, 0, 0);
      ASSERT_EQ(s.returnCode, RC_OK) << (s.recApiErrCode ? s.recApiErrCode : "");
      const Facts f = inspect(pdf);
      SCOPED_TRACE(describe(f));
      expectSoundFile(f, row.version, row.pdfaPart, 1);
      EXPECT_EQ(f.filters, std::vector<std::string>{filter});
      if (bilevel && !f.ppi.empty()) {
        EXPECT_EQ(f.ppi[0], row.bwPpi);
      }
      if (row.choices.compression == COMP_DISABLED) {
        EXPECT_EQ(f.flateContents, 0) << "content stream compressed against the settings";
        EXPECT_GT(f.plainContents, 0);
      } else {
        EXPECT_EQ(f.plainContents, 0) << "content stream left uncompressed";
        EXPECT_GT(f.flateContents, 0);
      }
      sizes << "  " << label << ": " << f.size << " bytes (" << filter << ")\n";
    }
  }
  std::printf("File sizes:\n%s", sizes.str().c_str());
}

// Runs one multi-page session on `pdf` with `choices` and `images`.
void runSession(const std::string& pdf, int32_t deleteExisting, const Choices& choices,
                const std::vector<std::string>& images) {
  char* mpid = nullptr;
  ASSERT_EQ(multiPageStart(&mpid, pdf.c_str(), deleteExisting).returnCode, RC_OK);
  const NuancePdfConfig config = record(choices);
  ReturnStatus s = multiPageConfigure(mpid, &config);
  for (std::size_t i = 0; i < images.size() && s.returnCode == RC_OK; ++i) {
    s = multiPageAddPage(mpid, images[i].c_str(), 0, 0);
  }
  if (s.returnCode != RC_OK) multiPageAbort(mpid);
  ASSERT_EQ(s.returnCode, RC_OK) << (s.recApiErrCode ? s.recApiErrCode : "");
  ASSERT_EQ(multiPageFinish(mpid).returnCode, RC_OK);
}

TEST_F(PdfChoices, SessionsStayLinearisedAndFollowTheCurrentSettings) {
  const Choices pdfa2{.colour = COL_COMP_JPG2000, .pdfA = PDFA_ENABLED};
  const std::string pdfa = dir_.file("pdfa.pdf");
  {
    SCOPED_TRACE("new PDF/A-2b file, three pages");
    ASSERT_NO_FATAL_FAILURE(runSession(pdfa, 1, pdfa2, {bwPage(), colourPage(), bwPage()}));
    const Facts f = inspect(pdfa);
    SCOPED_TRACE(describe(f));
    expectSoundFile(f, "1.7", "2", 3);
    EXPECT_EQ(f.filters, (std::vector<std::string>{"ccitt", "jpx", "ccitt"}));
  }
  const std::string same = dir_.file("same.pdf");
  const std::string plain = dir_.file("plain.pdf");
  writeFile(same, readFile(pdfa));
  writeFile(plain, readFile(pdfa));
  {
    SCOPED_TRACE("a page added to the PDF/A-2b file with the same settings");
    ASSERT_NO_FATAL_FAILURE(runSession(same, 0, pdfa2, {colourPage()}));
    const Facts f = inspect(same);
    SCOPED_TRACE(describe(f));
    expectSoundFile(f, "1.7", "2", 4);
    EXPECT_EQ(f.filters, (std::vector<std::string>{"ccitt", "jpx", "ccitt", "jpx"}));
  }
  {
    SCOPED_TRACE("three pages added to the PDF/A-2b file with plain PDF 1.6 settings");
    const std::vector<std::string> added{bwPage(), colourPage(), bwPage()};
    const std::vector<std::string> filters{"ccitt", "jpx", "ccitt", "ccitt", "image", "ccitt"};
    ASSERT_NO_FATAL_FAILURE(runSession(plain, 0, Choices{}, added));
    const Facts f = inspect(plain);
    SCOPED_TRACE(describe(f));
    expectSoundFile(f, "1.6", "", static_cast<int>(filters.size()));
    EXPECT_EQ(f.filters, filters);
  }
}

}  // namespace
