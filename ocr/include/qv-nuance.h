/* OCR-to-PDF bridge qv-nuance: turns image files into searchable PDF files
 * with the OCR engine, one page per call or several pages over a multi-page
 * session, and answers language and version queries. Every function returns a
 * ReturnStatus by value; its text belongs to the engine and is never freed by
 * the caller. Compiles as C (C11) and as C++. */
#ifndef QV_NUANCE_H
#define QV_NUANCE_H

#include <stdint.h>

#ifdef _WIN32
#define QV_NUANCE_API __declspec(dllexport)
#else
#define QV_NUANCE_API __attribute__((visibility("default")))
#endif

/* Every enumeration is 32 bits wide with an unsigned underlying type. */
#ifdef __cplusplus
#define QV_NUANCE_ENUM(name) enum name : uint32_t
extern "C" {
#else
#define QV_NUANCE_ENUM(name) enum name
#endif

/* Configuration enumerations. In all of them but PdfA, 0 leaves the engine's
 * setting as it is. */
typedef QV_NUANCE_ENUM(OcrEngine){OCR_ENGINE_DEFAULT = 0, OCR_ENGINE_ACCURATE = 1} OcrEngine;

typedef QV_NUANCE_ENUM(BwCompression){BW_COMP_DEFAULT = 0, BW_COMP_JBIG2 = 1,
                                      BW_COMP_TIF_G4 = 2} BwCompression;

typedef QV_NUANCE_ENUM(ColorCompression){COL_COMP_DEFAULT = 0, COL_COMP_JPG2000 = 1,
                                         COL_COMP_JPEG = 2} ColorCompression;

typedef QV_NUANCE_ENUM(BwQuality){BW_QUAL_DEFAULT = 0, BW_QUAL_MIN = 1,
                                  BW_QUAL_LOSSLESS = 2} BwQuality;

typedef QV_NUANCE_ENUM(ColorQuality){COL_QUAL_DEFAULT = 0, COL_QUAL_MIN = 1, COL_QUAL_GOOD = 2,
                                     COL_QUAL_LOSSLESS = 3} ColorQuality;

typedef QV_NUANCE_ENUM(Compression){COMP_DEFAULT = 0, COMP_ENABLED = 1,
                                    COMP_DISABLED = 2} Compression;

/* PDFA_DEFAULT writes the same as PDFA_DISABLED. */
typedef QV_NUANCE_ENUM(PdfA){PDFA_DEFAULT = 0, PDFA_DISABLED = 1, PDFA_ENABLED = 2} PdfA;

typedef QV_NUANCE_ENUM(OcrMode){ALL_LANGS = 0, AUTO_DETECT = 1} OcrMode;

/* Language constants for the host's own use; the library gives them no
 * meaning and passes every ocrLangs entry to the engine unchanged. */
static const int32_t LANG_DEFAULT = -15000;
static const int32_t LANG_NONE = -16000;

/* Configuration record, filled by the host and only read during the call
 * that receives it. The host allocates it with room for ocrLangsCount
 * entries of ocrLangs behind the fixed fields. */
typedef struct NuancePdfConfig {
  OcrEngine ocrEngine;
  BwCompression bwCompression;
  ColorCompression colorCompression;
  BwQuality bwQuality;
  ColorQuality colorQuality;
  Compression compression;
  PdfA pdfA;
  OcrMode ocrMode;
  int32_t ocrLangsCount; /* 0 or less: the engine's language list is left alone */
  int32_t ocrLangs[];    /* engine language numbers, ocrLangsCount of them */
} NuancePdfConfig;

/* Outcome of a call. The numbers never change; 1 and 11 are never returned. */
typedef QV_NUANCE_ENUM(ReturnCode){RC_OK = 0,
                                   RC_INIT_ERROR = 2,
                                   RC_LOAD_IMAGE_ERROR = 3,
                                   RC_CONFIGURE_ERROR = 4,
                                   RC_IMG_PREPROCESS_ERROR = 5,
                                   RC_IMG_LOCATEZONES_ERROR = 6,
                                   RC_IMG_RECOGNIZE_ERROR = 7,
                                   RC_PDF_GENERATION_ERROR = 8,
                                   RC_OUTPUT_FILE_ERROR = 9,
                                   RC_PDF_SET_FORMAT_ERROR = 10,
                                   RC_INVALID_MPID_ERROR = 12,
                                   RC_NULL_CONFIG_ERROR = 13,
                                   RC_OTHER_ERROR = 14} ReturnCode;

/* recApiErrCode: the engine's text for the engine code that caused the
 * failure, or null (always null with RC_OK). The text belongs to the engine,
 * stays valid while the library is loaded and must not be freed. */
typedef struct ReturnStatus {
  ReturnCode returnCode;
  const char* recApiErrCode;
} ReturnStatus;

/* One image file to one PDF file. deleteExisting 0: an existing pdfFile makes
 * the call fail with RC_OUTPUT_FILE_ERROR; nonzero: it is removed first.
 * config may be null. dpiX/dpiY (both > 0) are applied only to an image
 * whose file gives no usable resolution. */
QV_NUANCE_API ReturnStatus singlePageExportPdf(const char* imageFile, const char* pdfFile,
                                               int32_t deleteExisting,
                                               const NuancePdfConfig* config, int32_t dpiX,
                                               int32_t dpiY);

/* Opens a session writing pdfFile and stores its id text through mpid. The
 * id text belongs to the library and stays valid until multiPageFinish or
 * multiPageAbort; it must be neither changed nor freed. */
QV_NUANCE_API ReturnStatus multiPageStart(char** mpid, const char* pdfFile, int32_t deleteExisting);

/* Applies config to the session's settings; config must not be null. */
QV_NUANCE_API ReturnStatus multiPageConfigure(const char* mpid, const NuancePdfConfig* config);

/* Loads and recognises one image as the session's next page. Pages are
 * written to the file two at a time; the rest at multiPageFinish. */
QV_NUANCE_API ReturnStatus multiPageAddPage(const char* mpid, const char* imageFile, int32_t dpiX,
                                            int32_t dpiY);

/* Writes the pages still held and ends the session. */
QV_NUANCE_API ReturnStatus multiPageFinish(const char* mpid);

/* Ends the session without writing the held pages. */
QV_NUANCE_API ReturnStatus multiPageAbort(const char* mpid);

/* English name (langName, 28 characters of room), its length and ISO 639-2
 * code (langCode, 4 characters of room) of an engine language. */
QV_NUANCE_API ReturnStatus getLanguageInfo(int32_t langId, char* langName, int32_t* langNameLength,
                                           char* langCode);

/* The engine's version number. */
QV_NUANCE_API ReturnStatus getCsdkVersion(int32_t* versionNum);

#ifdef __cplusplus
}
#endif

#undef QV_NUANCE_ENUM

#endif
