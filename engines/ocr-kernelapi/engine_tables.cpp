// Fixed tables of the engine. Texts are string literals, so every pointer
// handed out stays valid for as long as the library is loaded.
#include "engine_tables.h"

#include <algorithm>

namespace qv::kernel {
namespace {

// Each row pairs a return code with its severity and a text for the host. Row order carries no
// meaning, because errorInfo searches by code and takes the first match, so a second row with the
// same code would never be reached. The _WARN codes carry RET_WARNING and MEMORY_ERR has a
// severity of its own; every other failure is RET_ERROR. A new code needs a row here, or it is
// reported as kUnknownError.
constexpr ErrorInfo kErrors[] = {
    {REC_OK, RET_OK, "No error"},
    {API_ERROR_ERR, RET_ERROR, "The engine call failed"},
    {API_INIT_ERR, RET_ERROR, "The engine is not started"},
    {API_PARAM_ERR, RET_ERROR, "A parameter is missing or out of range"},
    {API_HANDLE_ERR, RET_ERROR, "Unknown settings collection or page handle"},
    {API_LICENSE_ERR, RET_ERROR, "The engine was started with unknown product words"},
    {MEMORY_ERR, RET_MEMORY_ERR, "Out of memory"},
    {FILE_ACCESS_ERR, RET_ERROR, "The file cannot be accessed or replaced"},
    {FILE_NOTFOUND_ERR, RET_ERROR, "The input file does not exist"},
    {FILE_WRITE_ERR, RET_ERROR, "Writing the output file failed"},
    {IMG_FORMAT_ERR, RET_ERROR,
     "Unknown, unsupported or malformed image file, or an encrypted or empty PDF file"},
    {IMG_PAGE_ERR, RET_ERROR, "The image file has no page with that number"},
    {IMG_PREPROCESS_ERR, RET_ERROR, "Preprocessing the page image failed"},
    {IMG_RESOLUTION_ERR, RET_ERROR, "The resolution must be greater than 0"},
    {IMG_DPI_WARN, RET_WARNING,
     "The image file gives no usable resolution; 300 dpi, or an A4 sheet's, was assumed"},
    {LANG_ERR, RET_ERROR, "Not a language number of this engine"},
    {LANG_WARN, RET_WARNING, "The language has no recognition data installed"},
    {STS_NAME_ERR, RET_ERROR, "No setting of that name"},
    {STS_TYPE_ERR, RET_ERROR, "The setting is not of the type written"},
    {STS_VALUE_ERR, RET_ERROR, "The value is outside the setting's range"},
    {CODEPAGE_ERR, RET_ERROR, "Unknown code page"},
    {DTXT_FORMAT_ERR, RET_ERROR, "Unsupported output format"},
    {DTXT_NOFORMAT_ERR, RET_ERROR, "No output format selected"},
    {DTXT_APPEND_ERR, RET_ERROR,
     "The existing output file is not a PDF file that pages can be added to"},
    {ZONE_LOCATE_ERR, RET_ERROR, "Locating the zones of the page failed"},
    {OCR_ERR, RET_ERROR, "Recognition failed"},
    {OCR_TIMEOUT_ERR, RET_ERROR, "Recognition exceeded the time-out"},
    {OCR_NOZONE_ERR, RET_ERROR, "Recognition needs the zones of the page first"},
    {NO_TXT_WARN, RET_WARNING, "The page holds no recognisable text"},
};

// Fallback for codes without a row in kErrors. Its code field is -1, not the code that was asked
// for, so a caller that wants to report the original number must keep it. The severity is
// RET_ERROR, so an unlisted code counts as a failure and not as a warning.
constexpr ErrorInfo kUnknownError{-1, RET_ERROR, "Unknown engine error code"};

// A setting's position here is its id: findSetting returns the index, settingValueAllowed takes
// it, and SettingsCollection uses the same numbers to index its arrays. Rows must therefore stay
// in SettingId order, and inserting one in the middle shifts every id after it. The first two
// numbers are the inclusive limits, and the third lies within them in every row. The compatibility
// range is wider than what is accepted, since settingValueAllowed takes one level out of it.
constexpr std::array<SettingDef, kSettingCount> kSettings{{
    {KREC_STS_PREFER_ACCURATE_ENGINE, 0, 1, 0,
     "1: recognise from the grey page image instead of the cleaned bilevel one"},
    {KREC_STS_PDF_BW_FORMAT, 2, 3, 2, "bilevel page images: 2 CCITT G4, 3 JBIG2"},
    {KREC_STS_PDF_BW_QUALITY, 0, 2, 2, "bilevel images: 0 smallest readable .. 2 lossless"},
    {KREC_STS_PDF_COLOR_FORMAT, 0, 1, 0, "grey and colour page images: 0 JPEG, 1 JPEG 2000"},
    {KREC_STS_PDF_COLOR_QUALITY, 0, 2, 1, "grey and colour images: 0 minimum, 1 good, 2 lossless"},
    {KREC_STS_PDF_COMPRESS_CONTENT, 0, 1, 1, "1: Flate-compressed page content streams"},
    {KREC_STS_PDF_COMPATIBILITY, IMF_PDFA1B, IMF_PDFA2B, IMF_PDF16,
     "9: PDF 1.6; 8: PDF/A-1b; 11: PDF/A-2b"},
    {KREC_STS_PDF_LINEARIZED, 0, 1, 0, "1: linearised (fast web view) file"},
    {"Kernel.Img.Despeckle", 0, 1, 1, "1: remove specks and pinholes before recognition"},
    {"Kernel.Img.Deskew", 0, 1, 1, "1: straighten skewed pages before recognition"},
    {"Kernel.Img.AutoRotate", 0, 1, 1, "1: turn sideways and upside-down pages upright"},
}};

// Rows must follow the LANG_ numbers, as findLanguage indexes by number without searching. The
// three ISO codes are no unique key: German and German (Fraktur) share de, ger and deu, and differ
// only in number, name and Tesseract data (deu, frk). The data name often equals the second
// three-letter code but not always, as with zho and chi_sim, so neither can be derived from the
// other. An empty two-letter code marks a language that has none, such as Cebuano. The closing
// flag is true for languages in Latin script and false for the others.
constexpr std::array<LanguageDef, LANG_COUNT> kLanguages{{
    {LANG_ENG, "English", "en", "eng", "eng", "eng", true},
    {LANG_GER, "German", "de", "ger", "deu", "deu", true},
    {LANG_FRE, "French", "fr", "fre", "fra", "fra", true},
    {LANG_DUT, "Dutch", "nl", "dut", "nld", "nld", true},
    {LANG_NOR, "Norwegian", "no", "nor", "nor", "nor", true},
    {LANG_SWE, "Swedish", "sv", "swe", "swe", "swe", true},
    {LANG_FIN, "Finnish", "fi", "fin", "fin", "fin", true},
    {LANG_DAN, "Danish", "da", "dan", "dan", "dan", true},
    {LANG_ICE, "Icelandic", "is", "ice", "isl", "isl", true},
    {LANG_POR, "Portuguese", "pt", "por", "por", "por", true},
    {LANG_SPA, "Spanish", "es", "spa", "spa", "spa", true},
    {LANG_CAT, "Catalan", "ca", "cat", "cat", "cat", true},
    {LANG_GAL, "Galician", "gl", "glg", "glg", "glg", true},
    {LANG_ITA, "Italian", "it", "ita", "ita", "ita", true},
    {LANG_MLT, "Maltese", "mt", "mlt", "mlt", "mlt", true},
    {LANG_GRE, "Greek", "el", "gre", "ell", "ell", false},
    {LANG_POL, "Polish", "pl", "pol", "pol", "pol", true},
    {LANG_CZE, "Czech", "cs", "cze", "ces", "ces", true},
    {LANG_SLO, "Slovak", "sk", "slo", "slk", "slk", true},
    {LANG_HUN, "Hungarian", "hu", "hun", "hun", "hun", true},
    {LANG_SLV, "Slovenian", "sl", "slv", "slv", "slv", true},
    {LANG_CRO, "Croatian", "hr", "hrv", "hrv", "hrv", true},
    {LANG_ROM, "Romanian", "ro", "rum", "ron", "ron", true},
    {LANG_ALB, "Albanian", "sq", "alb", "sqi", "sqi", true},
    {LANG_TUR, "Turkish", "tr", "tur", "tur", "tur", true},
    {LANG_EST, "Estonian", "et", "est", "est", "est", true},
    {LANG_LAV, "Latvian", "lv", "lav", "lav", "lav", true},
    {LANG_LIT, "Lithuanian", "lt", "lit", "lit", "lit", true},
    {LANG_RUS, "Russian", "ru", "rus", "rus", "rus", false},
    {LANG_UKR, "Ukrainian", "uk", "ukr", "ukr", "ukr", false},
    {LANG_BUL, "Bulgarian", "bg", "bul", "bul", "bul", false},
    {LANG_SRP, "Serbian (Cyrillic)", "sr", "srp", "srp", "srp", false},
    {LANG_LAT, "Latin", "la", "lat", "lat", "lat", true},
    {LANG_IND, "Indonesian", "id", "ind", "ind", "ind", true},
    {LANG_WEL, "Welsh", "cy", "wel", "cym", "cym", true},
    {LANG_IRI, "Irish", "ga", "gle", "gle", "gle", true},
    {LANG_AFR, "Afrikaans", "af", "afr", "afr", "afr", true},
    {LANG_AMH, "Amharic", "am", "amh", "amh", "amh", false},
    {LANG_ARA, "Arabic", "ar", "ara", "ara", "ara", false},
    {LANG_ASM, "Assamese", "as", "asm", "asm", "asm", false},
    {LANG_AZE, "Azerbaijani (Latin)", "az", "aze", "aze", "aze", true},
    {LANG_AZE_CYRL, "Azerbaijani (Cyrillic)", "az", "aze", "aze", "aze_cyrl", false},
    {LANG_BEL, "Belarusian", "be", "bel", "bel", "bel", false},
    {LANG_BEN, "Bengali", "bn", "ben", "ben", "ben", false},
    {LANG_TIB, "Tibetan", "bo", "tib", "bod", "bod", false},
    {LANG_BOS, "Bosnian", "bs", "bos", "bos", "bos", true},
    {LANG_BRE, "Breton", "br", "bre", "bre", "bre", true},
    {LANG_CEB, "Cebuano", "", "ceb", "ceb", "ceb", true},
    {LANG_CHI_SIM, "Chinese (Simplified)", "zh", "chi", "zho", "chi_sim", false},
    {LANG_CHI_TRA, "Chinese (Traditional)", "zh", "chi", "zho", "chi_tra", false},
    {LANG_CHR, "Cherokee", "", "chr", "chr", "chr", false},
    {LANG_COS, "Corsican", "co", "cos", "cos", "cos", true},
    {LANG_DIV, "Divehi", "dv", "div", "div", "div", false},
    {LANG_DZO, "Dzongkha", "dz", "dzo", "dzo", "dzo", false},
    {LANG_ENM, "Middle English", "", "enm", "enm", "enm", true},
    {LANG_EPO, "Esperanto", "eo", "epo", "epo", "epo", true},
    {LANG_BAQ, "Basque", "eu", "baq", "eus", "eus", true},
    {LANG_FAO, "Faroese", "fo", "fao", "fao", "fao", true},
    {LANG_PER, "Persian", "fa", "per", "fas", "fas", false},
    {LANG_FIL, "Filipino", "", "fil", "fil", "fil", true},
    {LANG_FRK, "German (Fraktur)", "de", "ger", "deu", "frk", true},
    {LANG_FRM, "Middle French", "", "frm", "frm", "frm", true},
    {LANG_FRY, "Western Frisian", "fy", "fry", "fry", "fry", true},
    {LANG_GLA, "Scottish Gaelic", "gd", "gla", "gla", "gla", true},
    {LANG_GRC, "Ancient Greek", "", "grc", "grc", "grc", false},
    {LANG_GUJ, "Gujarati", "gu", "guj", "guj", "guj", false},
    {LANG_HAT, "Haitian Creole", "ht", "hat", "hat", "hat", true},
    {LANG_HEB, "Hebrew", "he", "heb", "heb", "heb", false},
    {LANG_HIN, "Hindi", "hi", "hin", "hin", "hin", false},
    {LANG_ARM, "Armenian", "hy", "arm", "hye", "hye", false},
    {LANG_IKU, "Inuktitut", "iu", "iku", "iku", "iku", false},
    {LANG_ITA_OLD, "Old Italian", "it", "ita", "ita", "ita_old", true},
    {LANG_JAV, "Javanese", "jv", "jav", "jav", "jav", true},
    {LANG_JPN, "Japanese", "ja", "jpn", "jpn", "jpn", false},
    {LANG_KAN, "Kannada", "kn", "kan", "kan", "kan", false},
    {LANG_GEO, "Georgian", "ka", "geo", "kat", "kat", false},
    {LANG_GEO_OLD, "Old Georgian", "ka", "geo", "kat", "kat_old", false},
    {LANG_KAZ, "Kazakh", "kk", "kaz", "kaz", "kaz", false},
    {LANG_KHM, "Khmer", "km", "khm", "khm", "khm", false},
    {LANG_KIR, "Kyrgyz", "ky", "kir", "kir", "kir", false},
    {LANG_KMR, "Kurdish (Kurmanji)", "ku", "kur", "kur", "kmr", true},
    {LANG_KOR, "Korean", "ko", "kor", "kor", "kor", false},
    {LANG_LAO, "Lao", "lo", "lao", "lao", "lao", false},
    {LANG_LTZ, "Luxembourgish", "lb", "ltz", "ltz", "ltz", true},
    {LANG_MAL, "Malayalam", "ml", "mal", "mal", "mal", false},
    {LANG_MAR, "Marathi", "mr", "mar", "mar", "mar", false},
    {LANG_MAC, "Macedonian", "mk", "mac", "mkd", "mkd", false},
    {LANG_MON, "Mongolian", "mn", "mon", "mon", "mon", false},
    {LANG_MAO, "Maori", "mi", "mao", "mri", "mri", true},
    {LANG_MAY, "Malay", "ms", "may", "msa", "msa", true},
    {LANG_BUR, "Burmese", "my", "bur", "mya", "mya", false},
    {LANG_NEP, "Nepali", "ne", "nep", "nep", "nep", false},
    {LANG_OCI, "Occitan", "oc", "oci", "oci", "oci", true},
    {LANG_ORI, "Oriya", "or", "ori", "ori", "ori", false},
    {LANG_PAN, "Punjabi", "pa", "pan", "pan", "pan", false},
    {LANG_PUS, "Pashto", "ps", "pus", "pus", "pus", false},
    {LANG_QUE, "Quechua", "qu", "que", "que", "que", true},
    {LANG_SAN, "Sanskrit", "sa", "san", "san", "san", false},
    {LANG_SIN, "Sinhala", "si", "sin", "sin", "sin", false},
    {LANG_SND, "Sindhi", "sd", "snd", "snd", "snd", false},
    {LANG_SPA_OLD, "Old Spanish", "es", "spa", "spa", "spa_old", true},
    {LANG_SRP_LATN, "Serbian (Latin)", "sr", "srp", "srp", "srp_latn", true},
    {LANG_SUN, "Sundanese", "su", "sun", "sun", "sun", true},
    {LANG_SWA, "Swahili", "sw", "swa", "swa", "swa", true},
    {LANG_SYR, "Syriac", "", "syr", "syr", "syr", false},
    {LANG_TAM, "Tamil", "ta", "tam", "tam", "tam", false},
    {LANG_TAT, "Tatar", "tt", "tat", "tat", "tat", false},
    {LANG_TEL, "Telugu", "te", "tel", "tel", "tel", false},
    {LANG_TGK, "Tajik", "tg", "tgk", "tgk", "tgk", false},
    {LANG_THA, "Thai", "th", "tha", "tha", "tha", false},
    {LANG_TIR, "Tigrinya", "ti", "tir", "tir", "tir", false},
    {LANG_TON, "Tongan", "to", "ton", "ton", "ton", true},
    {LANG_UIG, "Uyghur", "ug", "uig", "uig", "uig", false},
    {LANG_URD, "Urdu", "ur", "urd", "urd", "urd", false},
    {LANG_UZB, "Uzbek (Latin)", "uz", "uzb", "uzb", "uzb", true},
    {LANG_UZB_CYRL, "Uzbek (Cyrillic)", "uz", "uzb", "uzb", "uzb_cyrl", false},
    {LANG_VIE, "Vietnamese", "vi", "vie", "vie", "vie", true},
    {LANG_YID, "Yiddish", "yi", "yid", "yid", "yid", false},
    {LANG_YOR, "Yoruba", "yo", "yor", "yor", "yor", true},
}};

// Counts characters before the terminating zero, in a form that can run at compile time for the
// static_assert below, which std::strlen is not guaranteed to do. The text must not be null.
constexpr std::size_t textLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// True only when the code has exactly the given length and consists of the letters a to z. With
// length 3, "ger" passes, while "en" fails on its length and "Ger" on its capital.
constexpr bool lowerCaseCode(const char* code, std::size_t length) {
  // Checking the length first keeps the loop from reading past the end of a shorter text.
  if (textLength(code) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (code[i] < 'a' || code[i] > 'z') return false;
  }
  return true;
}

// Compares content, not addresses, since equal string literals need not share one address.
constexpr bool sameText(const char* a, const char* b) {
  std::size_t i = 0;
  while (a[i] != '\0' && a[i] == b[i]) ++i;
  // The loop stops at the first difference or at the end of both texts, so equality here means
  // both ended together. For "aze" and "aze_cyrl" it stops at index 3, where a zero meets an
  // underscore, and the result is false. A shorter second text also stops it, because its zero
  // differs from the letter opposite.
  return a[i] == b[i];
}

// The table is indexed by language number, the records' fixed-size fields
// must hold every text with its terminating zero (names are never cut), and
// no two numbers share Tesseract data.
constexpr bool languageTableSound() {
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    const LanguageDef& def = kLanguages[i];
    // Tested before any text is touched: a row that is missing or out of place is caught here by
    // its number.
    if (static_cast<std::size_t>(def.number) != i) return false;
    const std::size_t nameLength = textLength(def.englishName);
    // The field size includes the terminating zero, so a name may be at most one character shorter
    // than the field; a length equal to the size is already too long.
    if (nameLength == 0 || nameLength >= sizeof(LANGUAGE_INFO{}.EnglishName)) return false;
    // Only the two-letter code may be empty; when present it must be two lower-case letters.
    if (def.iso639_1[0] != '\0' && !lowerCaseCode(def.iso639_1, 2)) return false;
    if (!lowerCaseCode(def.iso639_2B, 3) || !lowerCaseCode(def.iso639_2T, 3)) return false;
    if (textLength(def.tessdata) == 0) return false;
    // Looking only at earlier rows compares each pair once: row 2 is checked against rows 0 and 1.
    // The work still grows with the square of the table and counts towards the compiler's limit on
    // constant evaluation.
    for (std::size_t j = 0; j < i; ++j) {
      if (sameText(kLanguages[j].tessdata, def.tessdata)) return false;
    }
  }
  return true;
}
// A broken row stops the build, which is why findLanguage needs no check of the row's number at
// run time.
static_assert(languageTableSound(), "language table out of order or a text does not fit");

}  // namespace

// Always yields a valid reference to a static record, so callers need no null check and must not
// free anything.
const ErrorInfo& errorInfo(RECERR code) {
  for (const ErrorInfo& info : kErrors) {
    if (info.code == code) return info;
  }
  return kUnknownError;
}

const std::array<SettingDef, kSettingCount>& settingTable() { return kSettings; }

// The match is exact and case-sensitive over the whole name. The result is the setting's id, or -1
// when no row has that name.
int findSetting(std::string_view name) {
  for (int i = 0; i < kSettingCount; ++i) {
    if (name == kSettings[i].name) return i;
  }
  return -1;
}

bool settingValueAllowed(int id, int value) {
  // This also rejects the -1 that findSetting gives for an unknown name, before it can be used as
  // an index.
  if (id < 0 || id >= kSettingCount) return false;
  const SettingDef& def = kSettings[id];
  // Of the compatibility levels between PDF/A-1b and PDF/A-2b, the writer
  // makes only these three.
  if (id == kPdfCompatibility && value == IMF_PDF17) return false;
  // Both limits are allowed values. The bilevel format, with limits 2 and 3, accepts 2 and 3 but
  // refuses 0, 1 and 4.
  return value >= def.minValue && value <= def.maxValue;
}

const LanguageDef* findLanguage(int number) {
  // LANG_COUNT itself is one past the last row, hence the >=. Negative numbers must be refused
  // before the cast below, which would turn them into huge indexes.
  if (number < 0 || number >= LANG_COUNT) return nullptr;
  // The number is the index, as the static_assert guarantees. The pointer refers to the static
  // table, so the caller does not own it.
  return &kLanguages[static_cast<std::size_t>(number)];
}

// Iterating over the result visits the languages in the order of their numbers, starting at 0.
const std::array<LanguageDef, LANG_COUNT>& languageTable() { return kLanguages; }

}  // namespace qv::kernel
