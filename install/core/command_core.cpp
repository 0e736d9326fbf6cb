// Working-directory derivation, pipe drain and output polling of the console
// command runner.
#include "command_core.h"

#include <cstring>
#include <vector>

namespace qv::install {

std::string_view programPart(std::string_view commandLine) {
  if (!commandLine.empty() && commandLine.front() == '"') {
    const std::string_view rest = commandLine.substr(1);
    return rest.substr(0, rest.find('"'));  // npos keeps the whole rest
  }
  return commandLine.substr(0, commandLine.find(' '));
}

std::string directoryPart(std::string_view path, PathSeparators separators,
                          const LeadByteTable& leadBytes) {
  std::size_t end = 0;  // one past the last separator seen
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (separators == PathSeparators::BackslashColonDoubleByte) {
      if (leadBytes.isLead(byte)) {
        ++i;  // the next byte belongs to this character
        continue;
      }
      if (byte == '\\' || byte == ':') end = i + 1;
    } else if (byte == '\\' || byte == '/' || byte == ':') {
      end = i + 1;
    }
  }
  return std::string(path.substr(0, end));
}

std::string deriveWorkingDirectory(std::string_view commandLine, PathSeparators separators,
                                   const LeadByteTable& leadBytes) {
  return directoryPart(programPart(commandLine), separators, leadBytes);
}

std::string DrainPipe(OutputPipe& pipe) {
  constexpr std::uint32_t kReadSize = 1000;
  std::string chunk;
  std::vector<char> scratch(kReadSize + 1);
  while (pipe.available() != 0) {
    std::uint32_t got = pipe.read(scratch.data(), kReadSize);
    if (got > kReadSize) got = kReadSize;
    scratch[got] = '\0';
    pipe.oemToAnsi(scratch.data());
    chunk.append(scratch.data(), std::strlen(scratch.data()));
    if (got == 0) break;  // a reported byte that cannot be read: try next cycle
  }
  return chunk;
}

void collectOutput(RunningChild& child, OutputPipe& pipe, PollClock& clock, std::uint32_t& exitCode,
                   std::string& resultText,
                   const std::function<void(const std::string& chunk)>& onChunk) {
  bool ended = false;
  do {
    clock.sleep(kPollCycle);
    // Whether it has ended is decided before the drain, so the drain of the
    // last cycle collects everything written before the end.
    ended = child.hasEnded();
    exitCode = child.exitCode();
    const std::string chunk = DrainPipe(pipe);
    if (!chunk.empty()) {
      if (onChunk) onChunk(chunk);
      resultText += chunk;
    }
  } while (!ended);
  exitCode = child.exitCode();
}

}  // namespace qv::install
