// The C interface of libkernelapi.so: each function passes its arguments to
// the engine core and returns its result. No exception leaves this file.
#include <KernelApi.h>

#include <cstring>
#include <new>

#include "engine.h"
#include "engine_tables.h"

using qv::kernel::Engine;

namespace {

// Runs `call` at once and hands back its result code, so the lambdas below may capture their
// function's parameters by reference. An exception becomes a result code here because C callers
// cannot catch one; with `noexcept`, one that got past the handlers would end the process.
template <class Call>
RECERR guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // Has to come before the catch-all handler, which must be last and would otherwise report
    // running out of memory as a general API error.
    return MEMORY_ERR;
  } catch (...) {
    return API_ERROR_ERR;
  }
}

}  // namespace

extern "C" {

KRECAPI RECERR kRecInitU8(const char* company, const char* product) {
  // `Engine::instance()` is called inside the lambda, so an exception thrown while obtaining the
  // engine is turned into a code as well.
  return guarded([&] { return Engine::instance().init(company, product); });
}

KRECAPI RECERR kRecQuit(void) {
  return guarded([&] { return Engine::instance().quit(); });
}

// Has its own handlers because it returns a collection number, not a RECERR: a code from `guarded`
// could be mistaken for a collection. Any exception, out of memory included, gives -1.
KRECAPI int kRecCreateSettingsCollection(int baseSid) {
  try {
    return Engine::instance().createCollection(baseSid);
  } catch (...) {
    return -1;
  }
}

KRECAPI RECERR kRecDeleteSettingsCollection(int sid) {
  return guarded([&] { return Engine::instance().deleteCollection(sid); });
}

KRECAPI RECERR kRecSettingGetHandle(HSETTING parent, const char* name, HSETTING* phSetting,
                                    STSTYPES* pType) {
  return guarded([&] { return Engine::instance().settingHandle(parent, name, phSetting, pType); });
}

KRECAPI RECERR kRecSettingSetInt(int sid, HSETTING hSetting, int value) {
  return guarded([&] { return Engine::instance().setInt(sid, hSetting, value); });
}

KRECAPI RECERR kRecSetSingleLanguageDetection(int sid, int enable) {
  return guarded([&] { return Engine::instance().setSingleLanguageDetection(sid, enable); });
}

KRECAPI RECERR kRecManageLanguages(int sid, MANAGE_LANG action, LANGUAGES language) {
  return guarded([&] { return Engine::instance().manageLanguages(sid, action, language); });
}

KRECAPI RECERR kRecSetCodePageU8(int sid, const char* codePage) {
  return guarded([&] { return Engine::instance().setCodePage(sid, codePage); });
}

KRECAPI RECERR kRecSetPreserveOriginalImg(int sid, int preserve) {
  return guarded([&] { return Engine::instance().setPreserveOriginal(sid, preserve); });
}

KRECAPI RECERR kRecSetTimeOut(int sid, int milliseconds) {
  return guarded([&] { return Engine::instance().setTimeOut(sid, milliseconds); });
}

KRECAPI RECERR kRecLoadImgFU8(int sid, const char* path, HPAGE* phPage, int pageIndex) {
  return guarded([&] { return Engine::instance().loadImage(sid, path, phPage, pageIndex); });
}

KRECAPI RECERR kRecSetImgResolution(HPAGE hPage, int xDpi, int yDpi) {
  return guarded([&] { return Engine::instance().setResolution(hPage, xDpi, yDpi); });
}

KRECAPI RECERR kRecPreprocessImg(int sid, HPAGE hPage) {
  return guarded([&] { return Engine::instance().preprocess(sid, hPage); });
}

KRECAPI RECERR kRecLocateZones(int sid, HPAGE hPage) {
  return guarded([&] { return Engine::instance().locateZones(sid, hPage); });
}

KRECAPI RECERR kRecRecognizeU8(int sid, HPAGE hPage, const char* reserved) {
  return guarded([&] { return Engine::instance().recognise(sid, hPage, reserved); });
}

KRECAPI RECERR kRecSetDTXTFormat(int sid, DTXTOUTPUTFORMATS format) {
  return guarded([&] { return Engine::instance().setOutputFormat(sid, format); });
}

// The caller's array of handles is passed on as it is, not copied here, so it must stay valid
// until the call returns.
KRECAPI RECERR kRecConvert2DTXTU8(int sid, const HPAGE* pages, int count, const char* path) {
  return guarded([&] { return Engine::instance().convert(sid, pages, count, path); });
}

KRECAPI RECERR kRecFreeImg(HPAGE hPage) {
  return guarded([&] { return Engine::instance().freePage(hPage); });
}

KRECAPI ERRCATEGORY kRecGetErrorInfo(RECERR code, const char** pText) {
  const qv::kernel::ErrorInfo& info = qv::kernel::errorInfo(code);
  // The text is static and belongs to the engine, so the caller must not free it. A null `pText`
  // asks for the category alone.
  if (pText != nullptr) *pText = info.text;
  return info.category;
}

KRECAPI RECERR kRecGetLanguageInfo(LANGUAGES language, LANGUAGE_INFO* info) {
  // Checked before the language, so a null `info` together with an unknown language gives
  // API_PARAM_ERR, not LANG_ERR.
  if (info == nullptr) return API_PARAM_ERR;
  const qv::kernel::LanguageDef* def = qv::kernel::findLanguage(language);
  if (def == nullptr) return LANG_ERR;
  // Filled apart from `*info`, which stays untouched when the language is unknown. The zeroing
  // also ends the strings: each `strncpy` stops one byte short of its field, so a name that is too
  // long is cut and still terminated. The table's strings must not be null.
  LANGUAGE_INFO out{};
  out.Language = def->number;
  std::strncpy(out.EnglishName, def->englishName, sizeof out.EnglishName - 1);
  std::strncpy(out.Name_639_1, def->iso639_1, sizeof out.Name_639_1 - 1);
  std::strncpy(out.Name_639_2B, def->iso639_2B, sizeof out.Name_639_2B - 1);
  std::strncpy(out.Name_639_2T, def->iso639_2T, sizeof out.Name_639_2T - 1);
  *info = out;
  return REC_OK;
}

// The number packs three parts: 10000 is 1 * 10000 + 0 * 100 + 0, version 1.0.0, and 1.2.3 would
// be 10203.
KRECAPI int kRecGetVersion(void) { return qv::kernel::kEngineVersion; }

}  // extern "C"
