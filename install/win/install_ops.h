// The installation helper's operations on Windows, one per export; the
// export boundary only converts arguments and results around them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command_core.h"

namespace qv::install {

bool serviceExists(const char* serviceName);
bool serviceRunning(const char* serviceName);
bool startStopService(const char* serviceName, bool start, bool wait);

// Runs `commandLine` as a hidden console process and appends its standard
// output to `resultText`; `onChunk` (may be empty) sees each piece first.
// Returns false, with no output, when no process could be started; then
// `exitCode` holds 2727, or its old value if the pipe could not be made.
bool runDosCmd(const char* commandLine, PathSeparators separators, std::uint32_t& exitCode,
               std::string& resultText,
               const std::function<void(const std::string& chunk)>& onChunk);

// Sets `resultText` to the local host name; leaves it empty on failure.
void queryHostName(std::string& resultText);

}  // namespace qv::install
