// Runs reads through the bridge in a fresh process and writes what each read
// gave to a file: barcode_probe SCENARIO OUTPUT-FILE. On Windows a failed read
// raises a structured exception; a vectored handler writes its code and
// parameters and ends the process with exit code 3.
#include <cstdio>
#include <string>
#include <vector>

#include "qvdtkhlpr.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

FILE* out = nullptr;

#ifdef _WIN32
const char* kScripted = "DTKBarReader.dll";
const char* kNoFactory = "DTKNoFactory.dll";

LONG CALLBACK reportException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* r = pointers->ExceptionRecord;
  if (r->ExceptionCode != QVDTK_EXCEPTION_GENERAL && r->ExceptionCode != QVDTK_EXCEPTION_ENGINE) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const ULONG_PTR* p = r->ExceptionInformation;
  std::fprintf(
      out, "exception %08lx flags=%lu params=%lu hr=%08llx %s|%s|%s|%llu\n",
      static_cast<unsigned long>(r->ExceptionCode), static_cast<unsigned long>(r->ExceptionFlags),
      static_cast<unsigned long>(r->NumberParameters), static_cast<unsigned long long>(p[1]),
      reinterpret_cast<const char*>(p[0]), reinterpret_cast<const char*>(p[2]),
      reinterpret_cast<const char*>(p[3]), static_cast<unsigned long long>(p[4]));
  std::fflush(out);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
const char* kScripted = "libDTKBarReader-scripted.so";
const char* kNoFactory = "libDTKNoFactory.so";
#endif

void read(const std::string& enginePath, const char* script) {
  char* json = DTKQVX_ReadFromBuffer(enginePath.c_str(), const_cast<char*>(script), 1, 2, 3, 4, 0,
                                     -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  if (json != nullptr) {
    std::fprintf(out, "ok %s\n", json);
    FreePChar(json);
  } else {
#ifndef _WIN32
    int32_t status = 0;
    const char* message = DTKQVX_LastError(&status);
    std::fprintf(out, "failed hr=%08x %s\n", static_cast<unsigned>(status), message);
#endif
  }
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 2;
  std::string dir = argv[0];
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
#ifdef _WIN32
  AddVectoredExceptionHandler(1, reportException);
#endif
  const std::string scenario = argv[1];
  if (scenario == "missing") {
    // A missing engine fails; a later valid path loads and stays in use.
    read(dir + "no-such-engine-library", "");
    read(dir + kScripted, "barcode 4 0 10 20 110 20 110 60 10 60 AB/1");
    read(dir + kNoFactory, "");
  } else if (scenario == "engine-error") {
    read(dir + kScripted, "status Count 0x80004005 Count refused: \\u00e9");
  } else {
    return 2;
  }
  std::fclose(out);
  return 0;
}
