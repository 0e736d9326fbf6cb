// Helpers of the PDF output tests: Leptonica images owned by a smart
// pointer, and shell commands (the PDF tools that check the files) run with
// their exit status and output.
#pragma once

#include <leptonica/allheaders.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace qv::kernel::pdf::test {

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct ToolRun {
  int status;
  std::string output;
};

// Runs a shell command and returns its exit status and combined output.
inline ToolRun run(const std::string& command) {
  ToolRun result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A path as one single-quoted shell word.
inline std::string shellArg(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace qv::kernel::pdf::test
