// Throughput of RunDosCmd on a child that writes a given amount of output,
// beside the child's own run time and a reader that drains the same pipe
// without the polling cycle.
//   qvinst_bench.exe [MiB...]      (default: 1 10)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using OutputProc = void(__stdcall*)(void* context, const char* chunk);
using RunFirst = char*(__stdcall*)(const char*, OutputProc, void*, std::uint32_t*);
using RunSecond = char*(__stdcall*)(const char*, std::uint32_t*);
using Free = void(__stdcall*)(char*);

// Cuts the running program's path at its last backslash, so C:\\b\\x.exe gives C:\\b. The DLLs and
// the child are thus found whatever the current directory is.
std::string binDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir = path;
  return dir.substr(0, dir.find_last_of('\\'));
}

// Counter ticks divided by ticks per second; the starting point is arbitrary, so only differences
// between two calls mean anything.
double seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// T must carry the export's exact parameters and calling convention, because the casts check
// neither.
template <typename T>
T exportOf(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The file holds microseconds: 1500000 becomes 1.5. If it cannot be opened, micros stays -1 and
// the row shows a child time of about zero. Every run names the same file, so it has to be read
// before the next child starts.
double childSeconds(const std::string& timingFile) {
  std::ifstream in(timingFile);
  long long micros = -1;
  in >> micros;
  return static_cast<double>(micros) / 1e6;
}

// Totals for one RunDosCmd call, handed through its context pointer to countChunk.
struct Chunks {
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// Measures with strlen, so a chunk must end in a null byte and counts only up to the first one.
void __stdcall countChunk(void* context, const char* chunk) {
  auto* chunks = static_cast<Chunks*>(context);
  ++chunks->count;
  chunks->bytes += std::strlen(chunk);
}

// The same child with its output drained by blocking reads as fast as it
// comes: the pipe without the polling cycle.
double drainedDirectly(const std::string& commandLine, std::size_t& received) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inheritable, 0);
  // The pipe was created with both ends inheritable; this leaves the child just the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  PROCESS_INFORMATION info{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  const double start = seconds();
  CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                 &info);
  // The parent's copy must go once the child has its own: while any write handle is open, the
  // blocking ReadFile below never sees the end of the pipe.
  CloseHandle(writeEnd);
  std::vector<char> buffer(1 << 16);
  DWORD got = 0;
  received = 0;
  while (ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
         got > 0) {
    received += got;
  }
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  WaitForSingleObject(info.hProcess, INFINITE);
  const double elapsed = seconds() - start;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(readEnd);
  return elapsed;
}

// The same child drained the way RunDosCmd drains it (peek, then reads of at
// most 1000 bytes) but without the 50 ms sleep: the cost of the small reads
// alone.
double drainedInSmallReads(const std::string& commandLine, std::size_t& received) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inheritable, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  PROCESS_INFORMATION info{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  const double start = seconds();
  CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                 &info);
  char buffer[1001];
  received = 0;
  bool ended = false;
  do {
    // Sampled before the drain, so the pass that sees the exit still collects what the child wrote
    // last. Checking afterwards could lose output written between the final peek and the exit.
    ended = WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0;
    DWORD available = 0, got = 0;
    // The peek keeps ReadFile from blocking on an empty pipe. The parent still holds writeEnd
    // here, so the loop ends by the child's exit and not by a broken pipe.
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(readEnd, buffer, 1000, &got, nullptr) && got > 0) {
      received += got;
    }
  } while (!ended);
  const double elapsed = seconds() - start;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  return elapsed;
}

void row(const char* what, double mib, double wall, double child, std::size_t bytes,
         const char* note) {
  std::printf("%-28s %6.0f MiB  wall %8.3f s  %9.1f KiB/s  child %8.3f s  bytes %10zu  %s\n", what,
              mib, wall, bytes / 1024.0 / wall, child, bytes, note);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = binDirectory();
  HMODULE first = LoadLibraryA((bin + "\\qvinst.dll").c_str());
  HMODULE second = LoadLibraryA((bin + "\\QVINST2.dll").c_str());
  if (first == nullptr || second == nullptr) {
    std::fprintf(stderr, "qvinst.dll or QVINST2.dll not found beside the program\n");
    return 1;
  }
  const auto runFirst = exportOf<RunFirst>(first, "RunDosCmd");
  const auto runSecond = exportOf<RunSecond>(second, "RunDosCmd");
  const auto freeText = exportOf<Free>(second, "FreePChar");

  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {1, 10};

  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string timing = std::string(temp) + "qvinst_bench_timing.txt";
  for (const double mib : sizes) {
    // Fractions work too: an argument of 0.5 asks the child for 524288 bytes.
    const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);
    const std::string commandLine =
        bin + "\\qvinst_child.exe bytes:" + std::to_string(bytes) + " timing:" + timing;

    std::size_t received = 0;
    const double direct = drainedDirectly(commandLine, received);
    row("pipe drained by blocking reads", mib, direct, childSeconds(timing), received, "");
    const double small = drainedInSmallReads(commandLine, received);
    row("1000-byte reads, no sleep", mib, small, childSeconds(timing), received, "");

    std::uint32_t exitCode = 0;
    Chunks chunks;
    double start = seconds();
    const char* text = runFirst(commandLine.c_str(), countChunk, &chunks, &exitCode);
    double wall = seconds() - start;
    char note[128];
    // The average is callback bytes over callbacks, so 1048576 bytes in 16 calls give 65536; with
    // no callback it is 0 instead of a division by zero.
    std::snprintf(note, sizeof(note), "%zu callbacks, %.0f bytes per polling cycle", chunks.count,
                  chunks.count ? static_cast<double>(chunks.bytes) / chunks.count : 0.0);
    // The wall time is already taken, so the strlen over the whole text is not part of it.
    row("RunDosCmd qvinst (callback)", mib, wall, childSeconds(timing), std::strlen(text), note);

    start = seconds();
    char* copy = runSecond(commandLine.c_str(), &exitCode);
    wall = seconds() - start;
    row("RunDosCmd QVINST2", mib, wall, childSeconds(timing), std::strlen(copy), "");
    // The text goes back through an export of the DLL that returned it, and only after its length
    // has been read.
    freeText(copy);
    std::fflush(stdout);
  }
  DeleteFileA(timing.c_str());
  return 0;
}
