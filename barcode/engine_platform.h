// The platform seam of the engine binding: library loading, symbol lookup
// and the calling thread's error information. One implementation per
// platform (engine_platform_win32.cpp, engine_platform_posix.cpp).
#pragma once

#include "barcode_engine.h"

namespace qv::barcode::platform {

// The engine file loaded when the caller names none.
const char* defaultEngineFile();

// Loads `file` (for Windows with LOAD_WITH_ALTERED_SEARCH_PATH); null on failure.
void* loadLibrary(const char* file);

// Address of an export of a loaded library, or null.
void* findSymbol(void* module, const char* name);

// Hands over the calling thread's error object, or stores null if there is none.
void takeErrorInfo(void* module, IErrorInfo** info);

}  // namespace qv::barcode::platform
