/* C interface of the OCR engine library libkernelapi.so, as the OCR-to-PDF
 * bridge and the engines built here see it: result codes, settings, image
 * loading, recognition, document output and the language and version
 * queries. Every engine implementation in this tree is built against this one
 * header, so the numbers fixed here are the engine's numbers. */
#ifndef QV_KERNELAPI_H
#define QV_KERNELAPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's functions are exported from libkernelapi.so; the project
 * compiles with hidden visibility by default. */
#if defined(__GNUC__) && !defined(_WIN32)
#define KRECAPI __attribute__((visibility("default")))
#else
#define KRECAPI
#endif

/* The enumerations are int-sized; C++ fixes int as their underlying type so
 * that every int value the caller passes (for instance a language number
 * straight from a host record) is a valid value of the type. */
#ifdef __cplusplus
#define KREC_ENUM(name) enum name : int
#else
#define KREC_ENUM(name) enum name
#endif

/* ---------------------------------------------------------------------
 * Result codes
 * RECERR is a signed 32-bit code; REC_OK (0) is success. Every other code
 * is a warning or an error; kRecGetErrorInfo tells which (RET_WARNING) and
 * gives its text. The codes are grouped by the area that reports them.
 * --------------------------------------------------------------------- */
typedef int RECERR;

enum RECERR_CODES {
  REC_OK = 0,

  /* Calling the interface */
  API_ERROR_ERR = 0x00010001,   /* general failure of an API call */
  API_INIT_ERR = 0x00010002,    /* the engine is not started */
  API_PARAM_ERR = 0x00010003,   /* a parameter is null or out of range */
  API_HANDLE_ERR = 0x00010004,  /* unknown settings collection or page handle */
  API_LICENSE_ERR = 0x00010005, /* kRecInitU8 was given unknown product words */

  /* Memory */
  MEMORY_ERR = 0x00020001, /* out of memory */

  /* Files */
  FILE_ACCESS_ERR = 0x00030001,   /* a file cannot be accessed or replaced */
  FILE_NOTFOUND_ERR = 0x00030002, /* an input file does not exist */
  FILE_WRITE_ERR = 0x00030003,    /* writing an output file failed */

  /* Images (IMG_DPI_WARN is fixed at 313105 = 0x0004C711) */
  IMG_FORMAT_ERR = 0x0004C701,     /* unknown or malformed image file */
  IMG_PAGE_ERR = 0x0004C702,       /* the image file has no such page */
  IMG_PREPROCESS_ERR = 0x0004C703, /* preprocessing the page failed */
  IMG_RESOLUTION_ERR = 0x0004C704, /* a resolution of 0 or less was given */
  IMG_DPI_WARN = 313105,           /* warning: the image file gives no usable resolution */

  /* Languages */
  LANG_ERR = 0x00050001,  /* not a language number of this engine */
  LANG_WARN = 0x00050002, /* warning: the language is accepted but has no recognition data */

  /* Settings */
  STS_NAME_ERR = 0x00060001,  /* no setting of that name */
  STS_TYPE_ERR = 0x00060002,  /* the setting is not of the type written */
  STS_VALUE_ERR = 0x00060003, /* the value is outside the setting's range */
  CODEPAGE_ERR = 0x00060004,  /* unknown code page name */

  /* Document output */
  DTXT_FORMAT_ERR = 0x00070001,   /* unsupported output format */
  DTXT_NOFORMAT_ERR = 0x00070002, /* no output format selected in the collection */
  DTXT_APPEND_ERR = 0x00070003,   /* the existing output file cannot be added to */

  /* Zoning and recognition */
  ZONE_LOCATE_ERR = 0x00080001, /* locating the zones of the page failed */
  OCR_ERR = 0x00080002,         /* recognition failed */
  OCR_TIMEOUT_ERR = 0x00080003, /* recognition exceeded the collection's time-out */
  OCR_NOZONE_ERR = 0x00080004,  /* recognition asked for before zones were located */
  NO_TXT_WARN = 0x00080005      /* warning: the page holds no recognisable text */
};

/* Category of a result code, as kRecGetErrorInfo reports it. */
typedef KREC_ENUM(ERRCATEGORY){
    RET_OK = 0,         /* REC_OK */
    RET_WARNING = 1,    /* a warning: the call did its work */
    RET_MEMORY_ERR = 2, /* out of memory */
    RET_ERROR = 3       /* any other error: the call did not do its work */
} ERRCATEGORY;

/* ---------------------------------------------------------------------
 * Handles and enumerations
 * --------------------------------------------------------------------- */

/* A named setting, looked up once with kRecSettingGetHandle; the handle is
 * the same for every settings collection and stays valid while the library
 * is loaded. */
typedef struct RECSETTING_S* HSETTING;

/* A loaded page image with its recognition data, from kRecLoadImgFU8 until
 * kRecFreeImg. */
typedef struct RECPAGE_S* HPAGE;

/* Type of a setting, reported through kRecSettingGetHandle's last argument. */
typedef KREC_ENUM(STSTYPES){STS_UNDEFINED = 0, STS_INT = 1, STS_STRING = 2} STSTYPES;

/* Language numbers. The special values lie between -1024 and -1. */
typedef KREC_ENUM(LANGUAGES){
    LANG_ALL_LATIN = -3, /* every Latin-script language the engine has */
    LANG_ALL = -2,       /* every language the engine has */
    LANG_NO = -1,        /* no language */
    LANG_ENG = 0,        /* English */
    LANG_GER = 1,        /* German */
    LANG_FRE = 2,        /* French */
    LANG_DUT = 3,        /* Dutch */
    LANG_NOR = 4,        /* Norwegian */
    LANG_SWE = 5,        /* Swedish */
    LANG_FIN = 6,        /* Finnish */
    LANG_DAN = 7,        /* Danish */
    LANG_ICE = 8,        /* Icelandic */
    LANG_POR = 9,        /* Portuguese */
    LANG_SPA = 10,       /* Spanish */
    LANG_CAT = 11,       /* Catalan */
    LANG_GAL = 12,       /* Galician */
    LANG_ITA = 13,       /* Italian */
    LANG_MLT = 14,       /* Maltese */
    LANG_GRE = 15,       /* Greek */
    LANG_POL = 16,       /* Polish */
    LANG_CZE = 17,       /* Czech */
    LANG_SLO = 18,       /* Slovak */
    LANG_HUN = 19,       /* Hungarian */
    LANG_SLV = 20,       /* Slovenian */
    LANG_CRO = 21,       /* Croatian */
    LANG_ROM = 22,       /* Romanian */
    LANG_ALB = 23,       /* Albanian */
    LANG_TUR = 24,       /* Turkish */
    LANG_EST = 25,       /* Estonian */
    LANG_LAV = 26,       /* Latvian */
    LANG_LIT = 27,       /* Lithuanian */
    LANG_RUS = 28,       /* Russian */
    LANG_UKR = 29,       /* Ukrainian */
    LANG_BUL = 30,       /* Bulgarian */
    LANG_SRP = 31,       /* Serbian (Cyrillic) */
    LANG_LAT = 32,       /* Latin */
    LANG_IND = 33,       /* Indonesian */
    LANG_WEL = 34,       /* Welsh */
    LANG_IRI = 35,       /* Irish */
    LANG_AFR = 36,       /* Afrikaans */
    LANG_AMH = 37,       /* Amharic */
    LANG_ARA = 38,       /* Arabic */
    LANG_ASM = 39,       /* Assamese */
    LANG_AZE = 40,       /* Azerbaijani (Latin) */
    LANG_AZE_CYRL = 41,  /* Azerbaijani (Cyrillic) */
    LANG_BEL = 42,       /* Belarusian */
    LANG_BEN = 43,       /* Bengali */
    LANG_TIB = 44,       /* Tibetan */
    LANG_BOS = 45,       /* Bosnian */
    LANG_BRE = 46,       /* Breton */
    LANG_CEB = 47,       /* Cebuano */
    LANG_CHI_SIM = 48,   /* Chinese (Simplified) */
    LANG_CHI_TRA = 49,   /* Chinese (Traditional) */
    LANG_CHR = 50,       /* Cherokee */
    LANG_COS = 51,       /* Corsican */
    LANG_DIV = 52,       /* Divehi */
    LANG_DZO = 53,       /* Dzongkha */
    LANG_ENM = 54,       /* Middle English */
    LANG_EPO = 55,       /* Esperanto */
    LANG_BAQ = 56,       /* Basque */
    LANG_FAO = 57,       /* Faroese */
    LANG_PER = 58,       /* Persian */
    LANG_FIL = 59,       /* Filipino */
    LANG_FRK = 60,       /* German (Fraktur) */
    LANG_FRM = 61,       /* Middle French */
    LANG_FRY = 62,       /* Western Frisian */
    LANG_GLA = 63,       /* Scottish Gaelic */
    LANG_GRC = 64,       /* Ancient Greek */
    LANG_GUJ = 65,       /* Gujarati */
    LANG_HAT = 66,       /* Haitian Creole */
    LANG_HEB = 67,       /* Hebrew */
    LANG_HIN = 68,       /* Hindi */
    LANG_ARM = 69,       /* Armenian */
    LANG_IKU = 70,       /* Inuktitut */
    LANG_ITA_OLD = 71,   /* Old Italian */
    LANG_JAV = 72,       /* Javanese */
    LANG_JPN = 73,       /* Japanese */
    LANG_KAN = 74,       /* Kannada */
    LANG_GEO = 75,       /* Georgian */
    LANG_GEO_OLD = 76,   /* Old Georgian */
    LANG_KAZ = 77,       /* Kazakh */
    LANG_KHM = 78,       /* Khmer */
    LANG_KIR = 79,       /* Kyrgyz */
    LANG_KMR = 80,       /* Kurdish (Kurmanji) */
    LANG_KOR = 81,       /* Korean */
    LANG_LAO = 82,       /* Lao */
    LANG_LTZ = 83,       /* Luxembourgish */
    LANG_MAL = 84,       /* Malayalam */
    LANG_MAR = 85,       /* Marathi */
    LANG_MAC = 86,       /* Macedonian */
    LANG_MON = 87,       /* Mongolian */
    LANG_MAO = 88,       /* Maori */
    LANG_MAY = 89,       /* Malay */
    LANG_BUR = 90,       /* Burmese */
    LANG_NEP = 91,       /* Nepali */
    LANG_OCI = 92,       /* Occitan */
    LANG_ORI = 93,       /* Oriya */
    LANG_PAN = 94,       /* Punjabi */
    LANG_PUS = 95,       /* Pashto */
    LANG_QUE = 96,       /* Quechua */
    LANG_SAN = 97,       /* Sanskrit */
    LANG_SIN = 98,       /* Sinhala */
    LANG_SND = 99,       /* Sindhi */
    LANG_SPA_OLD = 100,  /* Old Spanish */
    LANG_SRP_LATN = 101, /* Serbian (Latin) */
    LANG_SUN = 102,      /* Sundanese */
    LANG_SWA = 103,      /* Swahili */
    LANG_SYR = 104,      /* Syriac */
    LANG_TAM = 105,      /* Tamil */
    LANG_TAT = 106,      /* Tatar */
    LANG_TEL = 107,      /* Telugu */
    LANG_TGK = 108,      /* Tajik */
    LANG_THA = 109,      /* Thai */
    LANG_TIR = 110,      /* Tigrinya */
    LANG_TON = 111,      /* Tongan */
    LANG_UIG = 112,      /* Uyghur */
    LANG_URD = 113,      /* Urdu */
    LANG_UZB = 114,      /* Uzbek (Latin) */
    LANG_UZB_CYRL = 115, /* Uzbek (Cyrillic) */
    LANG_VIE = 116,      /* Vietnamese */
    LANG_YID = 117,      /* Yiddish */
    LANG_YOR = 118,      /* Yoruba */
    LANG_COUNT = 119     /* number of ordinary language numbers (0 .. LANG_COUNT-1) */
} LANGUAGES;

/* Description of one language, filled by kRecGetLanguageInfo. Every text is
 * zero-terminated within its field. */
typedef struct LANGUAGE_INFO {
  LANGUAGES Language;   /* the language number asked for */
  char EnglishName[28]; /* English name, at most 27 characters */
  char Name_639_1[4];   /* ISO 639-1 two-letter code, empty if none */
  char Name_639_2B[4];  /* ISO 639-2 bibliographic three-letter code */
  char Name_639_2T[4];  /* ISO 639-2 terminological three-letter code */
} LANGUAGE_INFO;

/* How kRecManageLanguages changes a collection's language list. */
typedef KREC_ENUM(MANAGE_LANG){
    SET_LANG = 0,   /* the list becomes this one language */
    ADD_LANG = 1,   /* the language is added to the list */
    REMOVE_LANG = 2 /* the language is taken off the list */
} MANAGE_LANG;

/* Document output formats of kRecSetDTXTFormat / kRecConvert2DTXTU8. */
typedef KREC_ENUM(DTXTOUTPUTFORMATS){
    DTXT_TXTS = 0,   /* plain text */
    DTXT_TXTCSV = 1, /* text with one line per zone line, comma separated */
    DTXT_PDF = 2,    /* PDF with the recognised text only */
    DTXT_PDFIOT = 3  /* PDF with the page image on top of the invisible recognised text */
} DTXTOUTPUTFORMATS;

/* Values of the setting "Kernel.Imf.PDF.Compatibility". */
typedef KREC_ENUM(IMF_PDFCOMPATIBILITY){
    IMF_PDF13 = 5, IMF_PDF14 = 6,  IMF_PDF15 = 7,  IMF_PDFA1B = 8, /* PDF/A-1b */
    IMF_PDF16 = 9, IMF_PDF17 = 10, IMF_PDFA2B = 11                 /* PDF/A-2b */
} IMF_PDFCOMPATIBILITY;

/* Names of the integer settings that the OCR bridge writes. */
#define KREC_STS_PREFER_ACCURATE_ENGINE "Kernel.OcrMgr.PreferAccurateEngine" /* 0 or 1 */
#define KREC_STS_PDF_BW_FORMAT "Kernel.DTxt.PDF.BWFormat"         /* 2 CCITT G4, 3 JBIG2 */
#define KREC_STS_PDF_BW_QUALITY "Kernel.DTxt.PDF.BWQuality"       /* 0 minimum .. 2 lossless */
#define KREC_STS_PDF_COLOR_FORMAT "Kernel.DTxt.PDF.ColorFormat"   /* 0 JPEG, 1 JPEG 2000 */
#define KREC_STS_PDF_COLOR_QUALITY "Kernel.DTxt.PDF.ColorQuality" /* 0 min, 1 good, 2 lossless */
#define KREC_STS_PDF_COMPRESS_CONTENT "Kernel.DTxt.PDF.CompressContentStream" /* 0 or 1 */
#define KREC_STS_PDF_COMPATIBILITY "Kernel.Imf.PDF.Compatibility" /* IMF_PDFCOMPATIBILITY */
#define KREC_STS_PDF_LINEARIZED "Kernel.DTxt.PDF.Linearized"      /* 0 or 1 */

/* ---------------------------------------------------------------------
 * Calls
 *
 * Starts and stops: every call of kRecInitU8, a failed one too, counts as one
 * start, and each start is balanced by exactly one kRecQuit. Starts nest: the
 * engine stays started while any start is unbalanced. Callers may use the
 * engine from several threads at once (different collections and pages);
 * calls on one collection or page do not overlap.
 * --------------------------------------------------------------------- */

/* Starts the engine. The bridge passes its product word "Vellumcore" as both
 * the company and the product name. */
KRECAPI RECERR kRecInitU8(const char* company, const char* product);

/* Balances one kRecInitU8. When the last start is balanced the engine stops
 * and releases every collection and page still alive. A kRecQuit with no
 * start outstanding does nothing and returns API_INIT_ERR: the bridge's
 * single-page export calls kRecQuit on every path, also when it gave up
 * before starting the engine. */
KRECAPI RECERR kRecQuit(void);

/* Creates a settings collection and returns its id (greater than 0), or -1 on
 * failure. `baseSid` -1 starts from the engine defaults; an existing id
 * starts from a copy of that collection. */
KRECAPI int kRecCreateSettingsCollection(int baseSid);

KRECAPI RECERR kRecDeleteSettingsCollection(int sid);

/* Looks up the setting `name` (full dotted name) below `parent` (null: the
 * root) and stores its handle through `phSetting`; stores its type through
 * `pType` unless that is null. */
KRECAPI RECERR kRecSettingGetHandle(HSETTING parent, const char* name, HSETTING* phSetting,
                                    STSTYPES* pType);

/* Writes an integer setting of collection `sid`. */
KRECAPI RECERR kRecSettingSetInt(int sid, HSETTING hSetting, int value);

/* Switches the detection of one language per page on (nonzero) or off. */
KRECAPI RECERR kRecSetSingleLanguageDetection(int sid, int enable);

/* Changes the collection's language list (see MANAGE_LANG). */
KRECAPI RECERR kRecManageLanguages(int sid, MANAGE_LANG action, LANGUAGES language);

/* Sets the code page of the recognised text, e.g. "UTF-8". */
KRECAPI RECERR kRecSetCodePageU8(int sid, const char* codePage);

/* Nonzero: recognition keeps the page's original image for the output. */
KRECAPI RECERR kRecSetPreserveOriginalImg(int sid, int preserve);

/* Time limit of one recognition in milliseconds (0: none). */
KRECAPI RECERR kRecSetTimeOut(int sid, int milliseconds);

/* Loads page number `pageIndex` (from 0) of the image file `path` and stores
 * the page handle through `phPage`. IMG_DPI_WARN: the page was loaded but the
 * file gives no usable resolution; the engine assumed one. */
KRECAPI RECERR kRecLoadImgFU8(int sid, const char* path, HPAGE* phPage, int pageIndex);

/* Sets a page's resolution in dots per inch. */
KRECAPI RECERR kRecSetImgResolution(HPAGE hPage, int xDpi, int yDpi);

KRECAPI RECERR kRecPreprocessImg(int sid, HPAGE hPage);

KRECAPI RECERR kRecLocateZones(int sid, HPAGE hPage);

/* Recognises the page's zones. `reserved` must be null. */
KRECAPI RECERR kRecRecognizeU8(int sid, HPAGE hPage, const char* reserved);

/* Selects the collection's document output format. */
KRECAPI RECERR kRecSetDTXTFormat(int sid, DTXTOUTPUTFORMATS format);

/* Writes `count` recognised pages, in array order, in the collection's
 * output format to `path`. If `path` already holds a document of that format
 * the pages are added behind the pages already in it; otherwise the file is
 * created (or replaced). */
KRECAPI RECERR kRecConvert2DTXTU8(int sid, const HPAGE* pages, int count, const char* path);

KRECAPI RECERR kRecFreeImg(HPAGE hPage);

/* Category and text of a result code. Works whether or not the engine is
 * started; the text is static and stays valid while the library is loaded.
 * `pText` may be null. Unknown codes are errors with a generic text. */
KRECAPI ERRCATEGORY kRecGetErrorInfo(RECERR code, const char** pText);

/* Fills `info` for `language`; LANG_ERR for a number the engine lacks. */
KRECAPI RECERR kRecGetLanguageInfo(LANGUAGES language, LANGUAGE_INFO* info);

/* The engine's version number (engine-defined encoding). */
KRECAPI int kRecGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* QV_KERNELAPI_H */
