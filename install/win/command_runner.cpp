// Console command runner on Windows: an anonymous pipe for the child's
// standard output, a hidden console process, and the core's polling loop.
#include <windows.h>

#include <vector>

#include "install_ops.h"

namespace qv::install {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* receive() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

class PipeReadEnd final : public OutputPipe {
 public:
  explicit PipeReadEnd(HANDLE handle) : handle_(handle) {}
  std::uint32_t available() override {
    DWORD total = 0;
    PeekNamedPipe(handle_, nullptr, 0, nullptr, &total, nullptr);
    return total;
  }
  std::uint32_t read(char* buffer, std::uint32_t size) override {
    DWORD got = 0;
    ReadFile(handle_, buffer, size, &got, nullptr);
    return got;
  }
  void oemToAnsi(char* text) override { OemToCharA(text, text); }

 private:
  HANDLE handle_;
};

class ChildProcess final : public RunningChild {
 public:
  explicit ChildProcess(HANDLE handle) : handle_(handle) {}
  bool hasEnded() override { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
  std::uint32_t exitCode() override {
    DWORD code = lastCode_;
    if (GetExitCodeProcess(handle_, &code)) lastCode_ = code;
    return lastCode_;
  }

 private:
  HANDLE handle_;
  DWORD lastCode_ = STILL_ACTIVE;
};

LeadByteTable systemLeadBytes() {
  LeadByteTable table;
  for (int byte = 0; byte < 256; ++byte) {
    table.lead[byte] = IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE;
  }
  return table;
}

}  // namespace

bool runDosCmd(const char* commandLine, PathSeparators separators, std::uint32_t& exitCode,
               std::string& resultText,
               const std::function<void(const std::string& chunk)>& onChunk) {
  if (commandLine == nullptr || *commandLine == '\0') {
    exitCode = kNotStartedExitCode;
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof(inheritable);
  inheritable.lpSecurityDescriptor = nullptr;
  inheritable.bInheritHandle = TRUE;

  // Declaration order gives the closing order: process, thread, the pipe's
  // read end, its write end.
  OwnedHandle writeEnd;
  OwnedHandle readEnd;
  if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &inheritable, 0)) return false;
  // Only the write end goes to the child; the read end stays ours.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  // Standard input is the null device: a child that reads input gets end of
  // file at once instead of reading its own output or blocking.
  OwnedHandle nullInput(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writeEnd.get();
  startup.hStdInput = nullInput.get() == INVALID_HANDLE_VALUE ? nullptr : nullInput.get();
  startup.hStdError = nullptr;  // standard error is not collected

  // A program part without a directory runs in the caller's current
  // directory: the platform refuses an empty working-directory text.
  const std::string workingDirectory =
      deriveWorkingDirectory(commandLine, separators, systemLeadBytes());
  std::vector<char> mutableCommandLine(commandLine, commandLine + strlen(commandLine) + 1);

  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, mutableCommandLine.data(), &inheritable, &inheritable, TRUE,
                      NORMAL_PRIORITY_CLASS, nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                      &info)) {
    exitCode = kNotStartedExitCode;
    return false;
  }
  OwnedHandle thread(info.hThread);
  OwnedHandle process(info.hProcess);

  ChildProcess child(process.get());
  PipeReadEnd pipe(readEnd.get());
  SystemPollClock clock;
  collectOutput(child, pipe, clock, exitCode, resultText, onChunk);
  return true;
}

}  // namespace qv::install
