// Language and version queries: each starts the engine, asks, and stops it.
#pragma once

#include "status.h"

namespace qv::nuance {

// Language name (28 characters of room), its length and its three-letter
// code (4 characters of room); the outputs are written only on success.
Outcome languageInfo(int langId, char* langName, int* langNameLength, char* langCode);

Outcome csdkVersion(int* versionNum);

}  // namespace qv::nuance
