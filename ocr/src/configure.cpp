// The configuration step: each selected field of the record becomes one
// engine setting (or language call), in a fixed order, stopping at the first
// failure.
#include "configure.h"

#include <optional>

#include "status.h"

namespace qv::nuance {
namespace {

// Looks up the named setting and writes `value` into collection `sid`.
RECERR writeSetting(int sid, const char* name, int value) {
  HSETTING handle = nullptr;
  RECERR re = ignoreWarnings(kRecSettingGetHandle(nullptr, name, &handle, nullptr));
  if (re == REC_OK) re = ignoreWarnings(kRecSettingSetInt(sid, handle, value));
  return re;
}

// Writes the engine value of a listed enumerator; a value outside the
// enumerators has no engine value and fails the step.
RECERR writeMapped(int sid, const char* name, std::optional<int> value) {
  return value ? writeSetting(sid, name, *value) : API_ERROR_ERR;
}

std::optional<int> bwFormat(BwCompression value) {
  switch (value) {
    case BW_COMP_JBIG2:
      return 3;
    case BW_COMP_TIF_G4:
      return 2;
    default:
      return std::nullopt;
  }
}

std::optional<int> bwQuality(BwQuality value) {
  switch (value) {
    case BW_QUAL_MIN:
      return 0;
    case BW_QUAL_LOSSLESS:
      return 2;
    default:
      return std::nullopt;
  }
}

std::optional<int> colorFormat(ColorCompression value) {
  switch (value) {
    case COL_COMP_JPG2000:
      return 1;
    case COL_COMP_JPEG:
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<int> colorQuality(ColorQuality value) {
  switch (value) {
    case COL_QUAL_MIN:
      return 0;
    case COL_QUAL_GOOD:
      return 1;
    case COL_QUAL_LOSSLESS:
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace

RECERR configureSid(int sid, const NuancePdfConfig* config) {
  const NuancePdfConfig& c = *config;
  bool isJP2K = false;
  RECERR re = REC_OK;
  // Each step runs only while every earlier one returned 0.
  auto run = [&re](bool condition, auto&& step) {
    if (re == REC_OK && condition) re = step();
  };

  run(c.ocrEngine == OCR_ENGINE_ACCURATE,
      [&] { return writeSetting(sid, KREC_STS_PREFER_ACCURATE_ENGINE, 1); });
  run(c.bwCompression != BW_COMP_DEFAULT,
      [&] { return writeMapped(sid, KREC_STS_PDF_BW_FORMAT, bwFormat(c.bwCompression)); });
  run(c.bwQuality != BW_QUAL_DEFAULT,
      [&] { return writeMapped(sid, KREC_STS_PDF_BW_QUALITY, bwQuality(c.bwQuality)); });
  run(c.colorCompression != COL_COMP_DEFAULT, [&] {
    isJP2K = c.colorCompression == COL_COMP_JPG2000;
    return writeMapped(sid, KREC_STS_PDF_COLOR_FORMAT, colorFormat(c.colorCompression));
  });
  run(c.colorQuality != COL_QUAL_DEFAULT,
      [&] { return writeMapped(sid, KREC_STS_PDF_COLOR_QUALITY, colorQuality(c.colorQuality)); });
  run(c.compression != COMP_DEFAULT, [&] {
    return writeSetting(sid, KREC_STS_PDF_COMPRESS_CONTENT, c.compression == COMP_ENABLED ? 1 : 0);
  });
  run(true, [&] {
    const int compatibility =
        c.pdfA == PDFA_ENABLED ? (isJP2K ? IMF_PDFA2B : IMF_PDFA1B) : IMF_PDF16;
    return writeSetting(sid, KREC_STS_PDF_COMPATIBILITY, compatibility);
  });
  run(true, [&] { return writeSetting(sid, KREC_STS_PDF_LINEARIZED, 1); });
  run(c.ocrMode == AUTO_DETECT,
      [&] { return ignoreWarnings(kRecSetSingleLanguageDetection(sid, 1)); });
  run(c.ocrLangsCount > 0, [&] {
    RECERR result = ignoreWarnings(kRecManageLanguages(sid, SET_LANG, LANGUAGES(c.ocrLangs[0])));
    for (int i = 1; result == REC_OK && i < c.ocrLangsCount; ++i) {
      result = ignoreWarnings(kRecManageLanguages(sid, ADD_LANG, LANGUAGES(c.ocrLangs[i])));
    }
    return result;
  });
  return re;
}

}  // namespace qv::nuance
