// Language and version queries of the OCR bridge.
#include "queries.h"

#include <cstring>

#include "engine_resources.h"

namespace qv::nuance {
namespace {

// Copies a text field with its terminating zero; a field that the engine
// left unterminated is cut at its last character.
size_t copyField(char* out, const char* field, size_t fieldSize) {
  const size_t length = strnlen(field, fieldSize - 1);
  std::memcpy(out, field, length);
  out[length] = '\0';
  return length;
}

}  // namespace

Outcome languageInfo(int langId, char* langName, int* langNameLength, char* langCode) {
  if (langName == nullptr || langNameLength == nullptr || langCode == nullptr) {
    return Outcome{REC_OK, RC_OTHER_ERROR};
  }
  EngineQuit engine;
  if (const RECERR re = ignoreWarnings(startEngine())) return Outcome{re, RC_INIT_ERROR};
  LANGUAGE_INFO info{};
  if (const RECERR re = ignoreWarnings(kRecGetLanguageInfo(LANGUAGES(langId), &info))) {
    return Outcome{re, RC_OTHER_ERROR};
  }
  *langNameLength =
      static_cast<int>(copyField(langName, info.EnglishName, sizeof info.EnglishName));
  copyField(langCode, info.Name_639_2B, sizeof info.Name_639_2B);
  return kSuccess;
}

Outcome csdkVersion(int* versionNum) {
  if (versionNum == nullptr) return Outcome{REC_OK, RC_OTHER_ERROR};
  EngineQuit engine;
  if (const RECERR re = ignoreWarnings(startEngine())) return Outcome{re, RC_INIT_ERROR};
  *versionNum = kRecGetVersion();
  return kSuccess;
}

}  // namespace qv::nuance
