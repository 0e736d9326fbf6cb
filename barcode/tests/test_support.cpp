// Platform parts of the tests: module paths, library loading, child processes.
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#endif

namespace qv::barcode::test {

namespace {

#ifdef _WIN32
const char* kScripted = "DTKBarReader.dll";
const char* kNoFactory = "DTKNoFactory.dll";
const char* kProbe = "barcode_probe.exe";
void* openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
const char* kScripted = "libDTKBarReader-scripted.so";
const char* kNoFactory = "libDTKNoFactory.so";
const char* kProbe = "barcode_probe";
// RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL keeps
// the library's symbols out of the lookup for libraries loaded afterwards.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* symbol(void* module, const char* name) { return dlsym(module, name); }
#endif

// Returns the bytes unchanged, or an empty string if the file cannot be opened, so a probe that
// wrote nothing looks the same as one that wrote an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string binDir() {
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string exe(path, n);
  return exe.substr(0, exe.find_last_of("\\/") + 1);
#else
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating null, so the string is built from the returned length; a failure
  // (-1) becomes an empty string.
  std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  // Adding 1 keeps the slash: "/a/b/test" gives "/a/b/". With no slash, npos + 1 wraps to 0 and
  // the result is empty, which makes the paths built from it relative.
  return exe.substr(0, exe.find_last_of('/') + 1);
#endif
}

std::string scriptedEnginePath() { return binDir() + kScripted; }
std::string noFactoryPath() { return binDir() + kNoFactory; }
std::string missingEnginePath() { return binDir() + "no-such-engine-library"; }

ScriptedEngine& ScriptedEngine::instance() {
  // Built on the first call, and that initialisation is thread-safe. If the constructor throws,
  // the next call tries again.
  static ScriptedEngine engine;
  return engine;
}

ScriptedEngine::ScriptedEngine() {
  // The handle is not kept or closed: the module stays loaded for the life of the process, so the
  // function pointers taken from it stay valid.
  void* module = openLibrary(scriptedEnginePath());
  if (module == nullptr) throw std::runtime_error("cannot load " + scriptedEnginePath());
  configure_ =
      reinterpret_cast<ScriptedEngineConfigureFunction>(symbol(module, "ScriptedEngine_Configure"));
  journal_ =
      reinterpret_cast<ScriptedEngineJournalFunction>(symbol(module, "ScriptedEngine_Journal"));
  liveObjects_ = reinterpret_cast<ScriptedEngineLiveObjectsFunction>(
      symbol(module, "ScriptedEngine_LiveObjects"));
}

ProbeRun runProbe(const std::string& scenario) {
  const std::string probe = binDir() + kProbe;
  const std::string outFile = binDir() + "barcode_probe_" + scenario + ".txt";
  // A file left by an earlier run of the same scenario would otherwise be read back as this run's
  // output if the probe died before writing.
  std::remove(outFile.c_str());
  ProbeRun run;
#ifdef _WIN32
  // The paths are quoted because they may contain spaces. CreateProcessA takes a writable command
  // line, hence data() on a non-const string.
  std::string commandLine = "\"" + probe + "\" " + scenario + " \"" + outFile + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(probe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return run;
  }
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.exitCode = static_cast<int>(code);
#else
  std::string arg0 = probe, arg1 = scenario, arg2 = outFile;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = 0;
  // A failed spawn returns the default exitCode of -1, which tells it apart from the codes formed
  // below.
  if (posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is mapped as shells do it: SIGABRT (6) gives 134, SIGSEGV (11) gives 139.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  run.output = readFile(outFile);
  return run;
}

}  // namespace qv::barcode::test
