/* Installation helper: qvinst.dll (first build) and QVINST2.dll (second
 * build), 32-bit Windows. Every export and the progress callback use the
 * __stdcall convention. Booleans are returned in one byte (1 true, 0 false);
 * a boolean argument takes a whole 32-bit slot of which only the low byte is
 * read (non-zero means true).
 *
 * Returned texts are zero-terminated, in the ANSI code page, never null:
 * - qvinst.dll: a pointer into a text that the library owns, valid until the
 *   next call of RunDosCmd or QVGetHostName (or until the library is
 *   unloaded). Copy it to keep it; never free it.
 * - QVINST2.dll: a new block per call, owned by the caller, given back
 *   exactly once through this library's FreePChar.
 */
#ifndef QVINST_H
#define QVINST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#ifdef _WIN32
#define QVINST_CALL __stdcall
#else
#define QVINST_CALL
#endif

/* RunDosCmd's exit code when the command could not be started. */
#define QVINST_NOT_STARTED 2727u

/* A boolean argument: only the low byte counts. */
typedef uint32_t QvInstBool;

/* Progress callback of qvinst.dll's RunDosCmd: receives each newly read
 * piece of output, valid only during the call. An address below 65536 counts
 * as no callback. */
typedef void(QVINST_CALL* QvInstOutputProc)(void* outputContext, const char* chunk);

bool QVINST_CALL ServiceExists(const char* serviceName);
bool QVINST_CALL ServiceRunning(const char* serviceName);
bool QVINST_CALL StartStopService(const char* serviceName, QvInstBool start, QvInstBool wait);
char* QVINST_CALL QVGetHostName(void);

#if defined(QVINST_SECOND_BUILD) && QVINST_SECOND_BUILD
char* QVINST_CALL RunDosCmd(const char* commandLine, uint32_t* exitCode);
void QVINST_CALL FreePChar(char* text);
#else
char* QVINST_CALL RunDosCmd(const char* commandLine, QvInstOutputProc outputProc,
                            void* outputContext, uint32_t* exitCode);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QVINST_H */
