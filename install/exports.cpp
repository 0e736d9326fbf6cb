// Export boundary of the installation helper. One source, two builds: with
// QVINST_SECOND_BUILD set it is QVINST2 (no progress callback, a copy of
// every returned text given back through FreePChar, slashes count as path
// separators); without it, qvinst.
#include "qvinst.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "install_ops.h"

using namespace qv::install;

namespace {

// The text behind the returned results: empty at load, emptied (and its old
// storage released) at the start of every RunDosCmd and QVGetHostName call,
// released at unload.
std::string ResultText;

void emptyResultText() { std::string().swap(ResultText); }

// Reads a boolean argument from the low byte of its slot.
bool lowByte(QvInstBool slot) { return (slot & 0xFFu) != 0; }

#if QVINST_SECOND_BUILD
constexpr PathSeparators kSeparators = PathSeparators::BackslashSlashColon;

// A new block of the text's length plus one, from the library's allocator;
// null only when memory is exhausted.
char* CopyForCaller(const std::string& text) {
  auto* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

char* returnedText() { return CopyForCaller(ResultText); }
#else
constexpr PathSeparators kSeparators = PathSeparators::BackslashColonDoubleByte;

char* returnedText() { return ResultText.data(); }
#endif

// Runs one command into ResultText. The callback, if any, sees each piece
// first; addresses below 64 KiB are never code, so such a callback counts as
// absent. An exception (memory exhausted) ends the call with the output
// collected so far.
void runCommand(const char* commandLine, std::uint32_t* exitCode, QvInstOutputProc outputProc,
                void* outputContext) {
  emptyResultText();
  std::uint32_t ignored = 0;  // a null exit-code pointer is not written
  std::uint32_t& code = exitCode != nullptr ? *exitCode : ignored;
  try {
    std::function<void(const std::string&)> onChunk;
    if (reinterpret_cast<std::uintptr_t>(outputProc) >= 0x10000) {
      onChunk = [outputProc, outputContext](const std::string& chunk) {
        outputProc(outputContext, chunk.c_str());
      };
    }
    runDosCmd(commandLine, kSeparators, code, ResultText, onChunk);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

bool QVINST_CALL ServiceExists(const char* serviceName) {
  try {
    return serviceName != nullptr && serviceExists(serviceName);
  } catch (...) {
    return false;
  }
}

bool QVINST_CALL ServiceRunning(const char* serviceName) {
  try {
    return serviceName != nullptr && serviceRunning(serviceName);
  } catch (...) {
    return false;
  }
}

bool QVINST_CALL StartStopService(const char* serviceName, QvInstBool start, QvInstBool wait) {
  try {
    return serviceName != nullptr && startStopService(serviceName, lowByte(start), lowByte(wait));
  } catch (...) {
    return false;
  }
}

char* QVINST_CALL QVGetHostName(void) {
  emptyResultText();
  try {
    queryHostName(ResultText);
  } catch (...) {
  }
  return returnedText();
}

#if QVINST_SECOND_BUILD

char* QVINST_CALL RunDosCmd(const char* commandLine, std::uint32_t* exitCode) {
  runCommand(commandLine, exitCode, nullptr, nullptr);
  return returnedText();
}

void QVINST_CALL FreePChar(char* text) { std::free(text); }

#else

char* QVINST_CALL RunDosCmd(const char* commandLine, QvInstOutputProc outputProc,
                            void* outputContext, std::uint32_t* exitCode) {
  runCommand(commandLine, exitCode, outputProc, outputContext);
  return returnedText();
}

#endif

}  // extern "C"
