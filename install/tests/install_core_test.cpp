// Working-directory derivation, pipe drain, output polling and the bounded
// service wait, against scripted pipes, children and clocks.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "command_core.h"
#include "service_wait.h"

using namespace qv::install;
using namespace std::chrono_literals;

namespace {

// A double-byte code page in which 0x81..0x9F and 0xE0..0xFC lead (the
// Shift-JIS ranges): 0x5C after such a byte is a trail byte, not a backslash.
LeadByteTable shiftJisLeadBytes() {
  LeadByteTable table;
  for (int b = 0x81; b <= 0x9F; ++b) table.lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) table.lead[b] = true;
  return table;
}

struct DirectoryCase {
  const char* name;
  std::string commandLine;
  std::string first;   // backslash and colon, double-byte aware
  std::string second;  // backslash, slash and colon
};

class WorkingDirectoryTable : public testing::TestWithParam<DirectoryCase> {};

TEST_P(WorkingDirectoryTable, DerivesDirectoryOfProgramPart) {
  const DirectoryCase& c = GetParam();
  const LeadByteTable dbcs = shiftJisLeadBytes();
  EXPECT_EQ(deriveWorkingDirectory(c.commandLine, PathSeparators::BackslashColonDoubleByte, dbcs),
            c.first)
      << "first build, command line [" << c.commandLine << "]";
  EXPECT_EQ(deriveWorkingDirectory(c.commandLine, PathSeparators::BackslashSlashColon, dbcs),
            c.second)
      << "second build, command line [" << c.commandLine << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Install, WorkingDirectoryTable,
    testing::Values(
        DirectoryCase{"quoted_with_spaces", "\"C:\\Program Files\\Tool\\tool.exe\" /q",
                      "C:\\Program Files\\Tool\\", "C:\\Program Files\\Tool\\"},
        // Without a closing quote the arguments belong to the program part.
        DirectoryCase{"quoted_unclosed", "\"C:\\Program Files\\Tool\\tool.exe /q",
                      "C:\\Program Files\\Tool\\", "C:\\Program Files\\Tool\\tool.exe /"},
        DirectoryCase{"quoted_unclosed_separator_in_argument", "\"C:\\A B\\t.exe /d:x\\y",
                      "C:\\A B\\t.exe /d:x\\", "C:\\A B\\t.exe /d:x\\"},
        DirectoryCase{"unquoted_with_argument", "C:\\Tools\\run.bat arg", "C:\\Tools\\",
                      "C:\\Tools\\"},
        DirectoryCase{"unquoted_without_space", "C:\\Tools\\run.bat", "C:\\Tools\\", "C:\\Tools\\"},
        DirectoryCase{"separator_only_in_arguments", "cmd /c C:\\x\\y.bat", "", ""},
        DirectoryCase{"bare_name", "cmd", "", ""},
        DirectoryCase{"slashes", "C:/Tools/run.bat x", "C:", "C:/Tools/"},
        DirectoryCase{"drive_relative", "D:run.exe", "D:", "D:"},
        DirectoryCase{"leading_space", " C:\\x\\y.exe", "", ""},
        DirectoryCase{"empty_quotes", "\"\" C:\\x\\", "", ""},
        // 0x95 0x5C is one double-byte character whose second byte is 0x5C.
        DirectoryCase{"trail_byte_is_not_a_backslash", "C:\\dir\\\x95\\name.exe", "C:\\dir\\",
                      "C:\\dir\\\x95\\"},
        DirectoryCase{"separator_after_double_byte_character", "C:\\\x95\\\\x.exe", "C:\\\x95\\\\",
                      "C:\\\x95\\\\"},
        // 0xA0 is no lead byte in this table: the following backslash counts.
        DirectoryCase{"single_byte_high_character", "C:\\\xA0\\x.exe", "C:\\\xA0\\", "C:\\\xA0\\"},
        // A lead byte as the last byte has no trail byte to swallow.
        DirectoryCase{"lead_byte_at_end", "C:\\x\\\x95", "C:\\x\\", "C:\\x\\"}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return std::string(info.param.name); });

TEST(WorkingDirectory, SingleByteCodePageTreatsEveryBackslashAsSeparator) {
  const LeadByteTable singleByte;
  EXPECT_EQ(deriveWorkingDirectory("C:\\dir\\\x95\\name.exe",
                                   PathSeparators::BackslashColonDoubleByte, singleByte),
            "C:\\dir\\\x95\\");
}

// A pipe fed by a script of writes; each cycle of the child may add some.
class ScriptedPipe final : public OutputPipe {
 public:
  std::string pending;
  std::vector<std::uint32_t> readSizes;
  std::uint32_t available() override { return static_cast<std::uint32_t>(pending.size()); }
  std::uint32_t read(char* buffer, std::uint32_t size) override {
    readSizes.push_back(size);
    const std::size_t n = std::min<std::size_t>(size, pending.size());
    pending.copy(buffer, n);
    pending.erase(0, n);
    return static_cast<std::uint32_t>(n);
  }
  // A stand-in code page conversion: OEM 0x81 is ANSI 0xFC.
  void oemToAnsi(char* text) override {
    for (; *text != '\0'; ++text) {
      if (static_cast<unsigned char>(*text) == 0x81) *text = static_cast<char>(0xFC);
    }
  }
};

TEST(DrainPipe, ReadsEverythingAvailableInReadsOfAtMost1000Bytes) {
  ScriptedPipe pipe;
  pipe.pending = std::string(2500, 'x');
  EXPECT_EQ(DrainPipe(pipe), std::string(2500, 'x'));
  EXPECT_EQ(pipe.readSizes, (std::vector<std::uint32_t>{1000, 1000, 1000}));
  EXPECT_EQ(DrainPipe(pipe), "") << "an empty pipe gives an empty chunk without reading";
  EXPECT_EQ(pipe.readSizes.size(), 3u);
}

TEST(DrainPipe, ConvertsEachReadAndDropsTheRestOfAReadAfterAZeroByte) {
  ScriptedPipe pipe;
  // First read: 1000 bytes with a zero at 3; the second read starts at 1000.
  std::string data = "ab\x81";
  data += '\0';
  data += std::string(996, 'z');
  data += "next\x81";
  pipe.pending = data;
  EXPECT_EQ(DrainPipe(pipe), "ab\xFCnext\xFC");
}

// A child that ends after a given number of cycles, writing into the pipe on
// the way; `exitCodeAtEnd` may itself be 259.
class ScriptedChild final : public RunningChild {
 public:
  ScriptedChild(ScriptedPipe& pipe, std::deque<std::string> writesPerCycle,
                std::uint32_t exitCodeAtEnd)
      : pipe_(pipe), writes_(std::move(writesPerCycle)), exitCodeAtEnd_(exitCodeAtEnd) {}
  // Called first in each cycle: the child writes its next piece, and ends
  // with its last one.
  bool hasEnded() override {
    ++cycles;
    if (!writes_.empty()) {
      pipe_.pending += writes_.front();
      writes_.pop_front();
    }
    ended_ = writes_.empty();
    return ended_;
  }
  std::uint32_t exitCode() override { return ended_ ? exitCodeAtEnd_ : 259; }
  int cycles = 0;

 private:
  ScriptedPipe& pipe_;
  std::deque<std::string> writes_;
  std::uint32_t exitCodeAtEnd_;
  bool ended_ = false;
};

class FakeClock final : public PollClock {
 public:
  void sleep(std::chrono::milliseconds duration) override {
    time += duration;
    sleeps.push_back(duration);
  }
  std::chrono::steady_clock::time_point now() override { return time; }
  std::chrono::steady_clock::time_point time{};
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST(CollectOutput, HandsEachNonEmptyChunkToTheCallbackAndCollectsUpToTheEnd) {
  ScriptedPipe pipe;
  ScriptedChild child(pipe, {"one", "", "two", "last"}, 0);
  FakeClock clock;
  std::uint32_t exitCode = 12345;
  std::string result = "";
  std::vector<std::string> chunks;
  collectOutput(child, pipe, clock, exitCode, result,
                [&](const std::string& chunk) { chunks.push_back(chunk); });
  EXPECT_EQ(result, "onetwolast") << "output of the cycle that saw the end is kept";
  EXPECT_EQ(chunks, (std::vector<std::string>{"one", "two", "last"}));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(child.cycles, 4);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(4, 50ms))
      << "every cycle, also the first, sleeps 50 ms";
}

TEST(CollectOutput, ChildEndingWithStillActiveCodeEndsThePolling) {
  ScriptedPipe pipe;
  ScriptedChild child(pipe, {"a", "b"}, 259);
  FakeClock clock;
  std::uint32_t exitCode = 0;
  std::string result;
  collectOutput(child, pipe, clock, exitCode, result, {});
  EXPECT_EQ(result, "ab");
  EXPECT_EQ(exitCode, 259u);
  EXPECT_EQ(child.cycles, 2);
}

TEST(ServiceWait, StateNotPendingEndsWithoutSleeping) {
  FakeClock clock;
  int reads = 0;
  EXPECT_EQ(waitWhilePending(
                kServiceStartPending, [&] { return ++reads, kServiceRunning; }, clock),
            kServiceRunning);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(ServiceWait, PollsEvery50msWhilePending) {
  FakeClock clock;
  std::deque<std::uint32_t> states{3, 3, 3, 1};
  auto next = [&] {
    const std::uint32_t s = states.front();
    states.pop_front();
    return s;
  };
  EXPECT_EQ(waitWhilePending(kServiceStopPending, next, clock), 1u);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(3, 50ms));
}

TEST(ServiceWait, GivesUpAfterFiveMinutesOfPending) {
  FakeClock clock;
  const auto start = clock.time;
  EXPECT_EQ(waitWhilePending(
                kServiceStartPending, [] { return kServiceStartPending; }, clock),
            kServiceStartPending);
  EXPECT_EQ(clock.time - start, std::chrono::minutes(5));
  EXPECT_EQ(clock.sleeps.size(), 6000u);
}

}  // namespace
