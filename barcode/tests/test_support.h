// Shared helpers of the bridge's tests: where the built libraries are, the
// scripted engine's control exports, and child runs of barcode_probe.
#pragma once

#include <cstdint>
#include <string>

#include "scripted_engine.h"

namespace qv::barcode::test {

// Folder of the running test program, with a trailing separator.
std::string binDir();
std::string scriptedEnginePath();
std::string noFactoryPath();
std::string missingEnginePath();

// The scripted engine, loaded once by its full path (the same module the
// bridge loads from that path).
class ScriptedEngine {
 public:
  static ScriptedEngine& instance();
  void configure(const char* script) const { configure_(script); }
  std::string journal() const { return journal_(); }
  int32_t liveObjects() const { return liveObjects_(); }

 private:
  ScriptedEngine();
  ScriptedEngineConfigureFunction configure_;
  ScriptedEngineJournalFunction journal_;
  ScriptedEngineLiveObjectsFunction liveObjects_;
};

struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

// Runs barcode_probe with one scenario in a process of its own.
ProbeRun runProbe(const std::string& scenario);

}  // namespace qv::barcode::test
