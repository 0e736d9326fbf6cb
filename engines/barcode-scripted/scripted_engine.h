/* Control exports of the scripted barcode engine used by the bridge's tests.
 *
 * The engine reads a script from the image buffer at its read operation, and
 * a control script (set through ScriptedEngine_Configure) when a reader is
 * created. One directive per line:
 *   barcode TYPE ORIENTATION X1 Y1 X2 Y2 X3 Y3 X4 Y4 TEXT
 *       a barcode of the collection; TEXT runs to the end of the line, UTF-8
 *       with \uXXXX for any UTF-16 code unit (unpaired surrogates too) and \\
 *   count N            the collection's count reports N
 *   status OP[#K] HRESULT [DESCRIPTION]
 *       the K-th call (default: every call) of operation OP returns HRESULT;
 *       a negative one fails the operation and, with a description, sets the
 *       thread's error information; a non-negative one lets it run
 *   factory RESULT [reader|none]
 *       CreateBarcodeReader returns RESULT (control script only); with
 *       "reader" it stores a reader even when RESULT is not 0, with "none"
 *       it stores null even when RESULT is 0
 *   null OP            Barcodes or Item succeeds but hands out null
 * Operation names: Setting7 ... Setting21, ScanRectangle, Read, Barcodes,
 * Count, Item, Text, Type, Orientation, Corner1X ... Corner4Y.
 * Every operation is appended to the engine's journal, e.g.
 * "Setting8(0) Setting7(5) ScanRectangle(0,0,1,1) Read(1,2,3,4) Barcodes
 * Count Item(0) Corner1X ... Text Type Orientation". */
#ifndef SCRIPTED_ENGINE_H
#define SCRIPTED_ENGINE_H

#include <stdint.h>

#ifdef _WIN32
#define SCRIPTED_ENGINE_API __declspec(dllexport)
#else
#define SCRIPTED_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the control script for readers created later and clears the
 * journal. Null or "" sets no directives. */
SCRIPTED_ENGINE_API void ScriptedEngine_Configure(const char* script);
/* The operations received since the last configuration; valid until the
 * next operation or configuration. */
SCRIPTED_ENGINE_API const char* ScriptedEngine_Journal(void);
/* Engine objects (readers, collections, items, error objects) still alive. */
SCRIPTED_ENGINE_API int32_t ScriptedEngine_LiveObjects(void);

typedef void (*ScriptedEngineConfigureFunction)(const char*);
typedef const char* (*ScriptedEngineJournalFunction)(void);
typedef int32_t (*ScriptedEngineLiveObjectsFunction)(void);

#ifdef __cplusplus
}
#endif

#endif
