// The engine's fixed tables: result code texts and categories, the integer
// settings a collection holds (names, ranges, defaults), and the languages.
#pragma once

#include <KernelApi.h>

#include <array>
#include <string_view>

namespace qv::kernel {

struct ErrorInfo {
  RECERR code;
  ERRCATEGORY category;
  const char* text;
};
// Category and static text of `code`; unknown codes are errors with a generic
// text.
const ErrorInfo& errorInfo(RECERR code);

// The integer settings, in table order; their index is the slot in a
// collection's value array.
enum SettingId : int {
  kPreferAccurate,
  kPdfBwFormat,
  kPdfBwQuality,
  kPdfColorFormat,
  kPdfColorQuality,
  kPdfCompressContent,
  kPdfCompatibility,
  kPdfLinearized,
  kDespeckle,
  kDeskew,
  kAutoRotate,
  kSettingCount
};

struct SettingDef {
  const char* name;
  int minValue;
  int maxValue;
  int defaultValue;
  const char* meaning;
};

const std::array<SettingDef, kSettingCount>& settingTable();
// Index of the setting named `name` (exact, case-sensitive), or -1.
int findSetting(std::string_view name);
// Whether `value` is allowed for `id` (within range and, for the PDF
// compatibility, one of the levels written).
bool settingValueAllowed(int id, int value);

struct LanguageDef {
  LANGUAGES number;
  const char* englishName;
  const char* iso639_1;
  const char* iso639_2B;
  const char* iso639_2T;
  const char* tessdata;  // Tesseract data name
  bool latin;
};
// The language with this number, or null.
const LanguageDef* findLanguage(int number);
const std::array<LanguageDef, LANG_COUNT>& languageTable();

// Engine version: major * 10000 + minor * 100 + patch.
inline constexpr int kEngineVersion = 10000;

}  // namespace qv::kernel
