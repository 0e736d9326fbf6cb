/* Barcode reading bridge QVDTKHLPR: has the barcode engine library find all
 * barcodes of an image held in memory and returns them as one JSON array in
 * a new zero-terminated UTF-8 text, which the caller gives back through
 * FreePChar. Calls may come from any number of threads at once. */
#ifndef QVDTKHLPR_H
#define QVDTKHLPR_H

#include <stdint.h>

#if defined(_WIN32)
#define QVDTK_EXPORT
#else
#define QVDTK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Windows: a failed read does not return; it raises a non-continuable
 * structured exception with one of these codes and five parameters:
 *   [0] const char*  message, UTF-8, zero-terminated
 *   [1] HRESULT of the failed engine operation (zero-extended), 0 for
 *       general errors
 *   [2] const char*  source of the engine's error information, UTF-8
 *   [3] const char*  help file of the engine's error information, UTF-8
 *   [4] help context of the engine's error information
 * The texts stay valid until the next failed read on the same thread. */
#define QVDTK_EXCEPTION_GENERAL 0xE0515601u /* engine not loadable, no factory or reader, no memory */
#define QVDTK_EXCEPTION_ENGINE 0xE0515602u  /* an engine operation returned a failing HRESULT */
#define QVDTK_EXCEPTION_PARAMETERS 5

/* Reads the barcodes of `image`. `enginePath` names the engine library to
 * load (null or empty: the default name); only the first successful load of a
 * process counts. The image pointer and the four integers after it go to the
 * engine's read operation unchanged; the reader settings and the scan
 * rectangle are applied as documented in the README. Returns the JSON text,
 * never null on success. Linux: returns null on failure, see
 * DTKQVX_LastError. */
QVDTK_EXPORT char* DTKQVX_ReadFromBuffer(const char* enginePath, void* image, int32_t arg1,
                                         int32_t arg2, int32_t arg3, int32_t arg4,
                                         int32_t setting7, int32_t setting8, int32_t setting9,
                                         int32_t setting10, int32_t setting11, int32_t setting12,
                                         int32_t scanLeft, int32_t scanTop, int32_t scanRight,
                                         int32_t scanBottom, int32_t setting17, int32_t setting18,
                                         int32_t setting19, int32_t setting20, int32_t setting21);

/* Gives back a text returned by DTKQVX_ReadFromBuffer; null does nothing. */
QVDTK_EXPORT void FreePChar(char* text);

#ifndef _WIN32
/* Linux: the message (UTF-8) of the calling thread's last failed read, or ""
 * after a successful one. If `status` is not null it receives the failing
 * HRESULT, or 0 for general errors and after success. The text stays valid
 * until the thread's next read. */
QVDTK_EXPORT const char* DTKQVX_LastError(int32_t* status);
#endif

#ifdef __cplusplus
}
#endif

#endif
