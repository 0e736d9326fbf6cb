// Platform-neutral core of the console command runner: the working directory
// that a command line implies, the non-blocking drain of the output pipe and
// the polling loop that collects a child's output until it has ended.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "poll_clock.h"

namespace qv::install {

// Exit code that the library writes when no process could be started.
inline constexpr std::uint32_t kNotStartedExitCode = 2727;

// Which bytes end the directory part of a program path.
enum class PathSeparators {
  // Backslash and colon; a byte that trails a double-byte lead byte is part
  // of that character and never a separator.
  BackslashColonDoubleByte,
  // Backslash, slash and colon, byte by byte.
  BackslashSlashColon,
};

// The lead bytes of the system's double-byte code page (all false for a
// single-byte code page).
struct LeadByteTable {
  std::array<bool, 256> lead{};
  bool isLead(unsigned char byte) const { return lead[byte]; }
};

// The program part of a command line: a leading double-quoted path up to its
// closing quote (or the rest if there is none), else the text before the
// first space (or the whole line).
std::string_view programPart(std::string_view commandLine);

// Everything up to and including the last separator of `path`; empty when it
// holds none.
std::string directoryPart(std::string_view path, PathSeparators separators,
                          const LeadByteTable& leadBytes);

// The working directory for a command line: directoryPart of programPart.
std::string deriveWorkingDirectory(std::string_view commandLine, PathSeparators separators,
                                   const LeadByteTable& leadBytes);

// The read end of the child's output pipe, as DrainPipe sees it.
class OutputPipe {
 public:
  virtual ~OutputPipe() = default;
  // Bytes that can be read now without waiting.
  virtual std::uint32_t available() = 0;
  // Reads at most `size` bytes into `buffer`; returns how many were read.
  virtual std::uint32_t read(char* buffer, std::uint32_t size) = 0;
  // Converts the zero-terminated `text` in place from the OEM to the ANSI
  // code page.
  virtual void oemToAnsi(char* text) = 0;
};

// Reads everything that is available now, in reads of at most 1000 bytes,
// and returns it converted to the ANSI code page. A read is only made after
// the pipe reported bytes, so the drain never blocks. Each read is taken up to
// its first zero byte: the bytes after a zero byte within one read are
// dropped.
std::string DrainPipe(OutputPipe& pipe);

// A started child process, as the polling loop sees it.
class RunningChild {
 public:
  virtual ~RunningChild() = default;
  // Whether the process has ended (its handle is signalled); this, not its
  // exit code, ends the polling, so that a child whose own exit code is 259
  // is recognised as ended.
  virtual bool hasEnded() = 0;
  // The process's current exit code (259 while it runs).
  virtual std::uint32_t exitCode() = 0;
};

// Polls the child every cycle: sleep, see whether it has ended, read its exit
// code into `exitCode`, drain the pipe and hand a non-empty chunk first to
// `onChunk` (if given) and then to `resultText`. The cycle that first sees the
// child ended still drains the pipe, so everything written before the end is
// collected. Finally reads the exit code once more.
void collectOutput(RunningChild& child, OutputPipe& pipe, PollClock& clock, std::uint32_t& exitCode,
                   std::string& resultText,
                   const std::function<void(const std::string& chunk)>& onChunk);

}  // namespace qv::install
