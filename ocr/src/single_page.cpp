// Single-page export: start, configure, load, recognise, write, and release
// everything again within the one call.
#include "single_page.h"

#include <cstdio>
#include <optional>

#include "configure.h"
#include "engine_resources.h"

namespace qv::nuance {

RECERR loadImageFile(int sid, const char* imageFile, HPAGE* hpage, int dpiX, int dpiY) {
  const RECERR re = kRecLoadImgFU8(sid, imageFile, hpage, 0);
  if (re == IMG_DPI_WARN && dpiX > 0 && dpiY > 0) {
    kRecSetImgResolution(*hpage, dpiX, dpiY);
    return REC_OK;
  }
  return ignoreWarnings(re);
}

Outcome singlePageExport(const char* imageFile, const char* pdfFile, int deleteExisting,
                         const NuancePdfConfig* config, int dpiX, int dpiY) {
  // Null paths are refused before anything else, without an engine call: a
  // stop without a start could end the engine under an open session.
  if (pdfFile == nullptr) return Outcome{REC_OK, RC_OUTPUT_FILE_ERROR};
  if (imageFile == nullptr) return Outcome{REC_OK, RC_LOAD_IMAGE_ERROR};

  // Released in reverse order on every way out: page, collection, and last
  // the engine stop. The stop is owed once a start has been attempted (a
  // failed start is balanced too), never before: an unmatched stop would end
  // the start that an open multi-page session holds.
  std::optional<EngineQuit> engine;
  SettingsCollection collection;
  PageImage page;

  StepChain chain;
  chain.step(RC_OUTPUT_FILE_ERROR, [&]() -> RECERR {
    if (std::FILE* existing = std::fopen(pdfFile, "r")) {
      std::fclose(existing);
      if (deleteExisting == 0 || std::remove(pdfFile) != 0) return FILE_ACCESS_ERR;
    }
    return REC_OK;
  });
  chain.step(RC_INIT_ERROR, [&] {
    engine.emplace();
    return ignoreWarnings(startEngine());
  });
  chain.step(RC_CONFIGURE_ERROR,
             [&]() -> RECERR { return collection.create() ? REC_OK : API_ERROR_ERR; });
  const int sid = collection.sid();
  if (config != nullptr) {
    chain.step(RC_CONFIGURE_ERROR, [&] { return ignoreWarnings(configureSid(sid, config)); });
  }
  chain.step(RC_CONFIGURE_ERROR, [&] { return ignoreWarnings(kRecSetCodePageU8(sid, kCodePage)); });
  // These two answers are taken as they are: a warning stops the export too.
  chain.step(RC_CONFIGURE_ERROR, [&] { return kRecSetPreserveOriginalImg(sid, 1); });
  chain.step(RC_CONFIGURE_ERROR, [&] { return kRecSetTimeOut(sid, kTimeOut); });
  chain.step(RC_LOAD_IMAGE_ERROR,
             [&] { return loadImageFile(sid, imageFile, page.address(), dpiX, dpiY); });
  chain.step(RC_IMG_PREPROCESS_ERROR,
             [&] { return ignoreWarnings(kRecPreprocessImg(sid, page.handle())); });
  chain.step(RC_IMG_LOCATEZONES_ERROR,
             [&] { return ignoreWarnings(kRecLocateZones(sid, page.handle())); });
  chain.step(RC_IMG_RECOGNIZE_ERROR,
             [&] { return ignoreWarnings(kRecRecognizeU8(sid, page.handle(), nullptr)); });
  chain.step(RC_PDF_SET_FORMAT_ERROR,
             [&] { return ignoreWarnings(kRecSetDTXTFormat(sid, DTXT_PDFIOT)); });
  chain.step(RC_PDF_GENERATION_ERROR, [&] {
    const HPAGE pages[1] = {page.handle()};
    return ignoreWarnings(kRecConvert2DTXTU8(sid, pages, 1, pdfFile));
  });
  return chain.outcome();
}

}  // namespace qv::nuance
