// Child process for the command runner's tests and benchmark. Each argument
// is one step, done in order:
//   out:TEXT   write TEXT to standard output      err:TEXT  ... to standard error
//   zero       write "ab", a zero byte, "cd" at once  oem    write OEM bytes 0x81 0x84 0x94
//   bytes:N    write N bytes of text               sleep:MS  sleep
//   cwd        write the current directory         stdin     read standard input to its
//   exit:N     end with exit code N                          end, write "stdin:<count>"
//   timing:FILE  write this process's run time in microseconds to FILE at the end
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void writeAll(HANDLE handle, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD wrote = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 16));
    if (!WriteFile(handle, data.data() + done, size, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::string timingFile;
  unsigned exitCode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      writeAll(out, value);
    } else if (verb == "err") {
      writeAll(err, value);
    } else if (verb == "zero") {
      writeAll(out, std::string("ab\0cd", 5));
    } else if (verb == "oem") {
      writeAll(out, "\x81\x84\x94");
    } else if (verb == "bytes") {
      const std::size_t total = std::strtoull(value.c_str(), nullptr, 10);
      std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\r\n";
      std::string block;
      while (block.size() < (1 << 16)) block += line;
      for (std::size_t done = 0; done < total; done += block.size()) {
        writeAll(out, block.substr(0, std::min(block.size(), total - done)));
      }
    } else if (verb == "sleep") {
      Sleep(static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10)));
    } else if (verb == "cwd") {
      char dir[MAX_PATH + 1] = {};
      GetCurrentDirectoryA(sizeof(dir), dir);
      writeAll(out, dir);
    } else if (verb == "stdin") {
      std::size_t count = 0;
      char buffer[256];
      DWORD got = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) &&
             got > 0) {
        count += got;
      }
      writeAll(out, "stdin:" + std::to_string(count));
    } else if (verb == "exit") {
      exitCode = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (verb == "timing") {
      timingFile = value;
    }
  }
  if (!timingFile.empty()) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    if (FILE* f = std::fopen(timingFile.c_str(), "w")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(micros));
      std::fclose(f);
    }
  }
  return static_cast<int>(exitCode);
}
