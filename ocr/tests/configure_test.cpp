// The configuration step: which settings each record writes, in which order,
// and where a failure stops it.
#include <functional>

#include "configure.h"
#include "engine_fixture.h"

namespace qv::nuance::test {
namespace {

using Calls = std::vector<std::string>;
// The expected call texts below spell this number out as 7, so the two must change together.
constexpr int kSid = 7;

// The two calls that write one named setting into collection kSid.
Calls setting(const std::string& name, int value) {
  // The handle lookup names no collection (null); only the write carries the collection number. A
  // value of 3 for Kernel.DTxt.PDF.BWFormat therefore shows up in the second text alone.
  return {"kRecSettingGetHandle(null, " + name + ", out, null)",
          "kRecSettingSetInt(7, " + name + ", " + std::to_string(value) + ")"};
}

// Flattens the parts in argument order and keeps repeats. The tests compare whole vectors, so a
// missing, extra or swapped call makes them unequal.
Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What a record without PDF/A writes after its own image and compression settings, even when every
// field is zero. Cases with PDF/A can't use it, because their Compatibility value is 8 or 11
// instead of 9, so they list both settings themselves.
const Calls kAlways =
    join({setting("Kernel.Imf.PDF.Compatibility", 9), setting("Kernel.DTxt.PDF.Linearized", 1)});

using ConfigureTest = EngineTest;

// Each case changes at most two fields of a zeroed record, so the expected list is the setting of
// those fields followed by the two closing writes. Zero in a field means that its setting is not
// written at all, which is why a chosen value of 0, as for JPEG or minimum quality, must still
// appear as a write.
TEST_F(ConfigureTest, EachFieldWritesItsEngineValueInOrder) {
  struct Case {
    const char* name;
    std::function<void(NuancePdfConfig&)> fill;
    Calls expected;
  };
  // Unlisted values are not treated alike: engine value 2 writes nothing, while compression value
  // 7 writes 0 just as COMP_DISABLED does. A language count of -3 behaves like 0 and leads to no
  // kRecManageLanguages call.
  const Case cases[] = {
      {"all zero", [](NuancePdfConfig&) {}, kAlways},
      {"accurate engine", [](NuancePdfConfig& c) { c.ocrEngine = OCR_ENGINE_ACCURATE; },
       join({setting("Kernel.OcrMgr.PreferAccurateEngine", 1), kAlways})},
      {"other engine value", [](NuancePdfConfig& c) { c.ocrEngine = OcrEngine(2); }, kAlways},
      {"JBIG2", [](NuancePdfConfig& c) { c.bwCompression = BW_COMP_JBIG2; },
       join({setting("Kernel.DTxt.PDF.BWFormat", 3), kAlways})},
      {"TIFF G4", [](NuancePdfConfig& c) { c.bwCompression = BW_COMP_TIF_G4; },
       join({setting("Kernel.DTxt.PDF.BWFormat", 2), kAlways})},
      {"bw minimum", [](NuancePdfConfig& c) { c.bwQuality = BW_QUAL_MIN; },
       join({setting("Kernel.DTxt.PDF.BWQuality", 0), kAlways})},
      {"bw lossless", [](NuancePdfConfig& c) { c.bwQuality = BW_QUAL_LOSSLESS; },
       join({setting("Kernel.DTxt.PDF.BWQuality", 2), kAlways})},
      {"JPEG", [](NuancePdfConfig& c) { c.colorCompression = COL_COMP_JPEG; },
       join({setting("Kernel.DTxt.PDF.ColorFormat", 0), kAlways})},
      {"JPEG 2000", [](NuancePdfConfig& c) { c.colorCompression = COL_COMP_JPG2000; },
       join({setting("Kernel.DTxt.PDF.ColorFormat", 1), kAlways})},
      {"colour minimum", [](NuancePdfConfig& c) { c.colorQuality = COL_QUAL_MIN; },
       join({setting("Kernel.DTxt.PDF.ColorQuality", 0), kAlways})},
      {"colour good", [](NuancePdfConfig& c) { c.colorQuality = COL_QUAL_GOOD; },
       join({setting("Kernel.DTxt.PDF.ColorQuality", 1), kAlways})},
      {"colour lossless", [](NuancePdfConfig& c) { c.colorQuality = COL_QUAL_LOSSLESS; },
       join({setting("Kernel.DTxt.PDF.ColorQuality", 2), kAlways})},
      {"content compressed", [](NuancePdfConfig& c) { c.compression = COMP_ENABLED; },
       join({setting("Kernel.DTxt.PDF.CompressContentStream", 1), kAlways})},
      {"content uncompressed", [](NuancePdfConfig& c) { c.compression = COMP_DISABLED; },
       join({setting("Kernel.DTxt.PDF.CompressContentStream", 0), kAlways})},
      {"other compression value", [](NuancePdfConfig& c) { c.compression = Compression(7); },
       join({setting("Kernel.DTxt.PDF.CompressContentStream", 0), kAlways})},
      {"PDF/A disabled", [](NuancePdfConfig& c) { c.pdfA = PDFA_DISABLED; }, kAlways},
      {"PDF/A", [](NuancePdfConfig& c) { c.pdfA = PDFA_ENABLED; },
       join(
           {setting("Kernel.Imf.PDF.Compatibility", 8), setting("Kernel.DTxt.PDF.Linearized", 1)})},
      {"PDF/A with JPEG",
       [](NuancePdfConfig& c) {
         // JPEG keeps the plain PDF/A value: ColorFormat 0, then Compatibility 8.
         c.pdfA = PDFA_ENABLED;
         c.colorCompression = COL_COMP_JPEG;
       },
       join({setting("Kernel.DTxt.PDF.ColorFormat", 0), setting("Kernel.Imf.PDF.Compatibility", 8),
             setting("Kernel.DTxt.PDF.Linearized", 1)})},
      {"PDF/A with JPEG 2000",
       [](NuancePdfConfig& c) {
         // The one combination that changes Compatibility through two fields: PDF/A alone gives 8,
         // JPEG 2000 alone leaves 9, and both together give 11.
         c.pdfA = PDFA_ENABLED;
         c.colorCompression = COL_COMP_JPG2000;
       },
       join({setting("Kernel.DTxt.PDF.ColorFormat", 1), setting("Kernel.Imf.PDF.Compatibility", 11),
             setting("Kernel.DTxt.PDF.Linearized", 1)})},
      {"JPEG 2000 without PDF/A", [](NuancePdfConfig& c) { c.colorCompression = COL_COMP_JPG2000; },
       join({setting("Kernel.DTxt.PDF.ColorFormat", 1), kAlways})},
      {"auto detect", [](NuancePdfConfig& c) { c.ocrMode = AUTO_DETECT; },
       join({kAlways, {"kRecSetSingleLanguageDetection(7, 1)"}})},
      {"negative language count", [](NuancePdfConfig& c) { c.ocrLangsCount = -3; }, kAlways},
  };
  for (const Case& c : cases) {
    // All cases share one scripted engine, so the calls recorded for the previous case must be
    // gone before this one is compared.
    qv::scripted::reset();
    Config config;
    c.fill(*config.get());
    StderrCapture capture;
    EXPECT_EQ(configureSid(kSid, config.get()), REC_OK) << c.name;
    EXPECT_EQ(capture.text(), "") << c.name;
    // With true the kRecGetErrorInfo calls stay in the list, so equality also proves that no error
    // text was requested on a clean run.
    EXPECT_EQ(engineCalls(true), c.expected) << c.name;
  }
}

// The assignments below deliberately differ from the expected order: bwQuality is set after
// colorCompression, yet its write comes right after BWFormat. Language detection follows the PDF
// settings, and the languages come last.
TEST_F(ConfigureTest, FullRecordRunsInTheApplyingOrderNotTheFieldOrder) {
  // The first language goes out with SET_LANG and each later one with ADD_LANG, giving 1, 0, 1 and
  // -2. The second LANG_GER is sent again, not merged with the first.
  Config config({LANG_GER, LANG_ENG, LANG_GER, -2});
  config->ocrEngine = OCR_ENGINE_ACCURATE;
  config->bwCompression = BW_COMP_TIF_G4;
  config->colorCompression = COL_COMP_JPG2000;
  config->bwQuality = BW_QUAL_LOSSLESS;
  config->colorQuality = COL_QUAL_GOOD;
  config->compression = COMP_ENABLED;
  config->pdfA = PDFA_ENABLED;
  config->ocrMode = AUTO_DETECT;
  EXPECT_EQ(configureSid(kSid, config.get()), REC_OK);
  // Languages go to the engine unchanged: duplicates and special values too.
  EXPECT_EQ(engineCalls(),
            join({setting("Kernel.OcrMgr.PreferAccurateEngine", 1),
                  setting("Kernel.DTxt.PDF.BWFormat", 2),
                  setting("Kernel.DTxt.PDF.BWQuality", 2),
                  setting("Kernel.DTxt.PDF.ColorFormat", 1),
                  setting("Kernel.DTxt.PDF.ColorQuality", 1),
                  setting("Kernel.DTxt.PDF.CompressContentStream", 1),
                  setting("Kernel.Imf.PDF.Compatibility", 11),
                  setting("Kernel.DTxt.PDF.Linearized", 1),
                  {"kRecSetSingleLanguageDetection(7, 1)", "kRecManageLanguages(7, SET_LANG, 1)",
                   "kRecManageLanguages(7, ADD_LANG, 0)", "kRecManageLanguages(7, ADD_LANG, 1)",
                   "kRecManageLanguages(7, ADD_LANG, -2)"}}));
}

// Covers a failure at three depths: the handle lookup, the write, and the language list. A failed
// lookup leaves no write for that setting, a failed write is itself the last call, and nothing is
// undone, so PreferAccurateEngine stays written in all three cases.
TEST_F(ConfigureTest, FirstFailureStopsTheSequenceAndEarlierSettingsStay) {
  struct Case {
    const char* match;
    int occurrence;
    RECERR code;
    Calls expected;
  };
  // Occurrence 2 makes the second matching call fail: SET_LANG 0 succeeds, ADD_LANG 1 returns
  // LANG_ERR, and the third language is never sent.
  const Case cases[] = {
      {"kRecSettingGetHandle(null, Kernel.DTxt.PDF.BWFormat", 0, STS_NAME_ERR,
       join({setting("Kernel.OcrMgr.PreferAccurateEngine", 1),
             {"kRecSettingGetHandle(null, Kernel.DTxt.PDF.BWFormat, out, null)"}})},
      {"kRecSettingSetInt(7, Kernel.DTxt.PDF.BWFormat", 0, API_ERROR_ERR,
       join({setting("Kernel.OcrMgr.PreferAccurateEngine", 1),
             setting("Kernel.DTxt.PDF.BWFormat", 3)})},
      {"kRecManageLanguages", 2, LANG_ERR,
       join({setting("Kernel.OcrMgr.PreferAccurateEngine", 1),
             setting("Kernel.DTxt.PDF.BWFormat", 3),
             kAlways,
             {"kRecManageLanguages(7, SET_LANG, 0)", "kRecManageLanguages(7, ADD_LANG, 1)"}})},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    // Programmed after the reset, so that each case has just its own failure. A BWFormat failure
    // left over from an earlier case would stop the language case before its first language.
    qv::scripted::program(c.match, c.code, c.occurrence);
    Config config({LANG_ENG, LANG_GER, LANG_FRE});
    config->ocrEngine = OCR_ENGINE_ACCURATE;
    config->bwCompression = BW_COMP_JBIG2;
    StderrCapture capture;
    EXPECT_EQ(configureSid(kSid, config.get()), c.code) << c.match;
    EXPECT_EQ(capture.text().find("Non-OK Error Code: "), 0u) << c.match;
    // Logging the failure asks the engine for its text through kRecGetErrorInfo; that call is left
    // out here because the expected lists hold only configuration calls.
    EXPECT_EQ(engineCalls(), c.expected) << c.match;
  }
}

TEST_F(ConfigureTest, WarningsAreLoggedAndTheSequenceGoesOn) {
  qv::scripted::program("kRecSettingSetInt(7, Kernel.Imf.PDF.Compatibility", NO_TXT_WARN);
  // The text matches both the SET_LANG and the ADD_LANG call, so two languages produce two
  // LANG_WARN lines after the single NO_TXT_WARN.
  qv::scripted::program("kRecManageLanguages", LANG_WARN);
  Config config({LANG_ENG, LANG_GER});
  StderrCapture capture;
  EXPECT_EQ(configureSid(kSid, config.get()), REC_OK);
  EXPECT_EQ(capture.text(), errorLines({"NO_TXT_WARN", "LANG_WARN", "LANG_WARN"}));
  EXPECT_EQ(engineCalls(),
            join({kAlways,
                  {"kRecManageLanguages(7, SET_LANG, 0)", "kRecManageLanguages(7, ADD_LANG, 1)"}}));
}

// A bad enumerator is rejected before its handle is looked up. The result is API_ERROR_ERR with no
// engine call for that field, and the closing Compatibility and Linearized writes are not reached
// either.
TEST_F(ConfigureTest, ValueOutsideTheEnumeratorsFailsItsStepWithoutWriting) {
  struct Case {
    const char* name;
    std::function<void(NuancePdfConfig&)> fill;
    Calls expected;
  };
  // The accurate engine is switched on in every case, so its two calls show that settings before
  // the bad field were applied.
  const Calls accurate = setting("Kernel.OcrMgr.PreferAccurateEngine", 1);
  const Case cases[] = {
      {"bw compression 3", [](NuancePdfConfig& c) { c.bwCompression = BwCompression(3); },
       accurate},
      {"bw quality 3", [](NuancePdfConfig& c) { c.bwQuality = BwQuality(3); }, accurate},
      {"colour compression 3", [](NuancePdfConfig& c) { c.colorCompression = ColorCompression(3); },
       accurate},
      {"colour quality 4", [](NuancePdfConfig& c) { c.colorQuality = ColorQuality(4); }, accurate},
      {"bw quality after a valid format",
       [](NuancePdfConfig& c) {
         // The valid format is written first as BWFormat 3; only then does the quality step fail,
         // so a record is not checked as a whole up front.
         c.bwCompression = BW_COMP_JBIG2;
         // All bits set reads as -1 in a signed comparison, so a check against the upper limit
         // alone could let it pass.
         c.bwQuality = BwQuality(0xFFFFFFFFu);
       },
       join({accurate, setting("Kernel.DTxt.PDF.BWFormat", 3)})},
  };
  for (const Case& c : cases) {
    qv::scripted::reset();
    Config config;
    config->ocrEngine = OCR_ENGINE_ACCURATE;
    c.fill(*config.get());
    StderrCapture capture;
    EXPECT_EQ(configureSid(kSid, config.get()), API_ERROR_ERR) << c.name;
    // Nothing is logged because this error code does not come from an engine answer, unlike the
    // failures programmed in the tests above.
    EXPECT_EQ(capture.text(), "") << c.name;
    EXPECT_EQ(engineCalls(true), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv::nuance::test
