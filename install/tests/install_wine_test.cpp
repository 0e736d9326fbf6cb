// Both builds of the installation helper, loaded by their export names, under
// Wine: services registered with the real service manager, real child
// processes, the host name and the returned-text rules.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using OutputProc = void(__stdcall*)(void* context, const char* chunk);
using NameQuery = bool(__stdcall*)(const char* serviceName);
using StartStop = bool(__stdcall*)(const char* serviceName, std::uint32_t start,
                                   std::uint32_t wait);
using HostName = char*(__stdcall*)();
using RunFirst = char*(__stdcall*)(const char* commandLine, OutputProc outputProc,
                                   void* outputContext, std::uint32_t* exitCode);
using RunSecond = char*(__stdcall*)(const char* commandLine, std::uint32_t* exitCode);
using Free = void(__stdcall*)(char* text);

// Cuts the test program's own path before its last backslash, so "Z:\t\bin\x.exe" gives
// "Z:\t\bin". No separator is left at the end, and callers add their own.
std::string binDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir = path;
  return dir.substr(0, dir.find_last_of('\\'));
}

std::string currentDirectory() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, dir);
  return dir;
}

// The cast to unsigned char matters because std::tolower is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A missing export is recorded as a failure, yet the null pointer is still returned and the caller
// goes on.
template <typename T>
T exportOf(HMODULE module, const char* name) {
  const FARPROC proc = GetProcAddress(module, name);
  EXPECT_NE(proc, nullptr) << "missing export " << name;
  // The step through void (*)() keeps compilers from warning about a cast between unlike function
  // types.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(proc));
}

// One loaded build with its exports.
struct Build {
  // Decides which RunDosCmd signature applies and whether returned texts must be given back.
  bool second = false;
  // Nothing unloads the module, so copies of a Build, such as those the vector in builds() makes
  // from its list, can share the handle and the pointers.
  HMODULE module = nullptr;
  NameQuery ServiceExists = nullptr;
  NameQuery ServiceRunning = nullptr;
  StartStop StartStopService = nullptr;
  HostName QVGetHostName = nullptr;
  // Both builds export RunDosCmd under the same name but with different parameters. Only the
  // pointer that fits the build is set; under __stdcall the callee removes its arguments, so a
  // call through the wrong type would upset the stack.
  RunFirst RunDosCmdFirst = nullptr;
  RunSecond RunDosCmdSecond = nullptr;
  Free FreePChar = nullptr;

  // The comparison is exact, including case: any spelling other than "QVINST2.dll" is handled as
  // the first build.
  explicit Build(const char* dll) : second(std::string(dll) == "QVINST2.dll") {
    module = LoadLibraryA((binDirectory() + "\\" + dll).c_str());
    EXPECT_NE(module, nullptr) << dll << " not loaded, error " << GetLastError();
    ServiceExists = exportOf<NameQuery>(module, "ServiceExists");
    ServiceRunning = exportOf<NameQuery>(module, "ServiceRunning");
    StartStopService = exportOf<StartStop>(module, "StartStopService");
    QVGetHostName = exportOf<HostName>(module, "QVGetHostName");
    if (second) {
      RunDosCmdSecond = exportOf<RunSecond>(module, "RunDosCmd");
      FreePChar = exportOf<Free>(module, "FreePChar");
    } else {
      RunDosCmdFirst = exportOf<RunFirst>(module, "RunDosCmd");
      EXPECT_EQ(GetProcAddress(module, "FreePChar"), nullptr) << "first build has no FreePChar";
    }
  }
  const char* name() const { return second ? "QVINST2" : "qvinst"; }

  // Holds a copy of the text, so it stays valid after the library's own text is replaced or given
  // back.
  struct Run {
    std::string text;
    std::uint32_t exitCode;
  };
  // Runs a command through either build and takes the text by that build's
  // rule (the second build's block is given back).
  Run run(const char* commandLine) const {
    // The exit code starts at a value no test expects, so one that the library never wrote cannot
    // pass for 0.
    Run result{"", 0xDEADBEEF};
    char* text = second ? RunDosCmdSecond(commandLine, &result.exitCode)
                        : RunDosCmdFirst(commandLine, nullptr, nullptr, &result.exitCode);
    EXPECT_NE(text, nullptr) << name() << ": null text for ["
                             << (commandLine ? commandLine : "null") << "]";
    // The copy has to come before FreePChar, after which the second build's block may no longer be
    // read.
    if (text != nullptr) result.text = text;
    if (second) FreePChar(text);
    return result;
  }
  // The same for a command that must start: Wine now and then fails to
  // start a child process on a busy machine (2727 for a program that is
  // there), so a run that did not start is tried twice more.
  Run runStarted(const char* commandLine) const {
    Run result = run(commandLine);
    // At most three runs, 200 ms apart. A child that itself ends with 2727 would be run again too,
    // so commands passed here should avoid that code and be repeatable.
    for (int retry = 0; retry < 2 && result.exitCode == 2727u; ++retry) {
      Sleep(200);
      result = run(commandLine);
    }
    return result;
  }
  std::string hostName() const {
    char* text = QVGetHostName();
    EXPECT_NE(text, nullptr);
    std::string name = text != nullptr ? text : "";
    if (second) FreePChar(text);
    return name;
  }
};

// The libraries are loaded once, at the first call, and stay loaded for all later tests. A load
// failure is therefore reported in whichever test calls this first. The order is fixed:
// firstBuild() and secondBuild() pick by index.
const std::vector<Build>& builds() {
  static const std::vector<Build> loaded{Build("qvinst.dll"), Build("QVINST2.dll")};
  return loaded;
}
const Build& firstBuild() { return builds()[0]; }
const Build& secondBuild() { return builds()[1]; }

std::string child() { return binDirectory() + "\\qvinst_child.exe"; }

// ---------------------------------------------------------------- services

constexpr const char* kService = "QvInstTestService";
constexpr const char* kUnknownService = "QvInstNoSuchService";

// Asks the service manager directly instead of the library under test, so the two can be checked
// against each other. If the query fails, the zeroed status gives 0, which is no real state, as
// SERVICE_STOPPED is 1.
DWORD serviceState(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

// Polls up to 200 times with 50 ms pauses, about 10 seconds, and returns silently if the state
// never comes. Callers check the state themselves afterwards.
void waitForState(DWORD state) {
  for (int i = 0; i < 200 && serviceState(kService) != state; ++i) Sleep(50);
}

// Points the test service's binary path at the given arguments.
void configureService(const std::string& arguments) {
  // The program path is quoted because the directory may contain spaces. The new arguments apply
  // from the next start; the other settings are left as they are through SERVICE_NO_CHANGE and
  // null.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
  const std::string path = "\"" + binDirectory() + "\\qvinst_test_service.exe\" " + arguments;
  ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr))
      << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// One service is registered for the whole suite and shared by its tests. Each test must leave it
// stopped and set to "1500 400", since the others count on both.
class Services : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    // A run that was cut short may have left the service behind, and CreateServiceA fails for a
    // name that is already registered.
    removeService(manager);
    // Start pending lasts 1500 ms and stop pending 400 ms, long enough for the tests to tell a
    // call that waits from one that does not.
    const std::string path = "\"" + binDirectory() + "\\qvinst_test_service.exe\" 1500 400";
    SC_HANDLE service =
        CreateServiceA(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, path.c_str(), nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << "CreateServiceA failed: " << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  static void TearDownTestSuite() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    removeService(manager);
    CloseServiceHandle(manager);
    EXPECT_FALSE(firstBuild().ServiceExists(kService)) << "test service left behind";
  }
  // Does nothing when the service is not registered, so it serves both the cleanup before the
  // suite and the one after it.
  static void removeService(SC_HANDLE manager) {
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
    if (service == nullptr) return;
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    // Waits up to about 5 seconds for the stop. DeleteService only marks a service for deletion;
    // the entry goes once the service has stopped and its open handles are closed. If it was
    // already stopped, the first query ends the loop.
    for (int i = 0; i < 100 && QueryServiceStatus(service, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
      Sleep(50);
    }
    DeleteService(service);
    CloseServiceHandle(service);
  }
};

TEST_F(Services, ExistsOnlyForARegisteredService) {
  for (const Build& build : builds()) {
    EXPECT_TRUE(build.ServiceExists(kService)) << build.name();
    EXPECT_FALSE(build.ServiceExists(kUnknownService)) << build.name();
    // The open fails here and its result is not looked at; the state query on the null handle then
    // gives 0, which does not count as running.
    EXPECT_FALSE(build.ServiceRunning(kUnknownService)) << build.name();
    // A failed open returns before any request or wait, so asking for the wait costs no time here.
    EXPECT_FALSE(build.StartStopService(kUnknownService, 1, 1)) << build.name();
    EXPECT_FALSE(build.ServiceExists(nullptr)) << build.name();
    EXPECT_FALSE(build.ServiceRunning(nullptr)) << build.name();
    EXPECT_FALSE(build.StartStopService(nullptr, 1, 0)) << build.name();
  }
}

TEST_F(Services, StartAndStopWithWaitEndAfterThePendingStates) {
  const Build& build = firstBuild();
  EXPECT_FALSE(build.ServiceRunning(kService));
  EXPECT_FALSE(build.StartStopService(kService, 0, 1)) << "stop of a stopped service";

  // The service sleeps 1500 ms before it reports running, so a call that returned early would find
  // it still pending in the next check.
  EXPECT_TRUE(build.StartStopService(kService, 1, 1));
  EXPECT_EQ(serviceState(kService), static_cast<DWORD>(SERVICE_RUNNING))
      << "the wait ends only after START_PENDING";
  EXPECT_TRUE(build.ServiceRunning(kService));
  EXPECT_FALSE(build.StartStopService(kService, 1, 1)) << "start of a running service";

  // The control handler reports stop pending at once, and the service reports stopped only 400 ms
  // later; the wait has to cover that gap.
  EXPECT_TRUE(build.StartStopService(kService, 0, 1));
  EXPECT_EQ(serviceState(kService), static_cast<DWORD>(SERVICE_STOPPED))
      << "the wait ends only after STOP_PENDING";
  EXPECT_FALSE(build.ServiceRunning(kService));
}

TEST_F(Services, StartWithoutWaitReturnsWhilePendingAndBooleansUseTheLowByte) {
  const Build& build = secondBuild();
  // Upper bytes of a boolean slot are garbage: 0x00000101 is true, 0xABCDEF00 false.
  EXPECT_TRUE(build.StartStopService(kService, 0x00000101, 0xABCDEF00));
  // The 1500 ms of start pending leave time for this query and the next check before the service
  // turns to running.
  EXPECT_EQ(serviceState(kService), static_cast<DWORD>(SERVICE_START_PENDING));
  EXPECT_FALSE(build.ServiceRunning(kService)) << "pending is not running";
  // The test service accepts the stop control only while running, so the stop below would be
  // refused if it were sent during start pending.
  waitForState(SERVICE_RUNNING);
  EXPECT_TRUE(build.ServiceRunning(kService));

  // The low byte of the first value is 0, a stop, and that of the second is 1, with wait.
  EXPECT_TRUE(build.StartStopService(kService, 0xABCDEF00, 0x00000101));
  EXPECT_EQ(serviceState(kService), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Services, StartWithWaitIsAcceptedEvenIfTheServiceStopsAgain) {
  configureService("300 0 fail");
  // Wine now and then fails to start the service's process on a busy
  // machine, as it does a child's (the start is then refused): a start that
  // was not accepted is tried twice more.
  bool accepted = secondBuild().StartStopService(kService, 1, 1);
  for (int retry = 0; retry < 2 && !accepted; ++retry) {
    waitForState(SERVICE_STOPPED);
    Sleep(200);
    accepted = secondBuild().StartStopService(kService, 1, 1);
  }
  EXPECT_TRUE(accepted);
  waitForState(SERVICE_STOPPED);
  EXPECT_EQ(serviceState(kService), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(secondBuild().ServiceRunning(kService));
  configureService("1500 400");
}

// ---------------------------------------------------------------- commands

struct CommandCase {
  const char* name;
  std::string steps;  // arguments of the child program
  std::string text;
  std::uint32_t exitCode;
};

// Converts with the same platform call as the library's pipe reader, so the expected text follows
// the code pages of the machine rather than fixed bytes. Converting in place is allowed for the
// ANSI form of the call.
std::string oemAsAnsi() {
  char text[] = "\x81\x84\x94";
  OemToCharA(text, text);
  return text;
}

TEST(Commands, ChildOutputAndExitCodeInBothBuilds) {
  std::string big;
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\r\n";
  while (big.size() < 300000) big += line;
  // A line has 65 characters, so the loop stops after 4616 lines, at 300040. The cut leaves 25
  // characters of the last line, "0123456789abcdefghijklmno".
  big.resize(300000);
  // 259 equals STILL_ACTIVE, the code the platform gives for a live process; runDosCmd tells the
  // end by waiting on the process handle, so 259 comes back like any other code. The 300000 bytes
  // need reading while the child runs, as a child blocked on a full pipe would never end.
  const std::vector<CommandCase> cases{
      {"nothing written", "", "", 0},
      {"text and exit code", "out:abc exit:7", "abc", 7},
      {"standard error not collected", "err:hidden out:shown", "shown", 0},
      {"zero byte drops the rest of its read", "zero", "ab", 0},
      {"standard input reads end of file", "stdin out:.", "stdin:0.", 0},
      {"own exit code 259 still ends", "out:x exit:259", "x", 259},
      {"output beyond the pipe size", "bytes:300000", big, 0},
      {"OEM output arrives converted", "oem", oemAsAnsi(), 0},
  };
  for (const Build& build : builds()) {
    for (const CommandCase& c : cases) {
      const auto run = build.runStarted((child() + " " + c.steps).c_str());
      // The size is compared separately, and the text through EXPECT_TRUE, so that a mismatch in
      // the 300000-character case prints two numbers and 80 characters instead of both texts.
      EXPECT_EQ(run.text.size(), c.text.size()) << build.name() << ": " << c.name;
      EXPECT_TRUE(run.text == c.text)
          << build.name() << ": " << c.name << ": got [" << run.text.substr(0, 80) << "]";
      EXPECT_EQ(run.exitCode, c.exitCode) << build.name() << ": " << c.name;
    }
  }
  // Shows that the conversion changes the bytes, without which the OEM case would prove nothing.
  // With equal code pages there may be no change to see.
  if (GetOEMCP() != GetACP()) {
    EXPECT_NE(oemAsAnsi(), "\x81\x84\x94") << "OEM and ANSI code pages differ here";
  }
}

TEST(Commands, ShellCommandWithBareProgramName) {
  for (const Build& build : builds()) {
    // "cmd" has no directory part, so the child gets the caller's directory and the platform
    // searches for the program. The line break that echo writes is part of the result.
    const auto run = build.runStarted("cmd /c echo hello");
    EXPECT_EQ(run.text, "hello\r\n") << build.name();
    EXPECT_EQ(run.exitCode, 0u) << build.name();
  }
}

TEST(Commands, ProgramThatCannotStartGives2727AndEmptyText) {
  const std::string missing = binDirectory() + "\\qvinst_no_such_program.exe";
  for (const Build& build : builds()) {
    for (const char* commandLine :
         std::vector<const char*>{missing.c_str(), "qvinst_no_such_program /x", "", nullptr}) {
      // Uses run() because 2727 is the expected result here; runStarted() would add two retries
      // and 400 ms to each case. The empty and null command lines are turned down before any
      // process is created.
      const auto run = build.run(commandLine);
      EXPECT_EQ(run.exitCode, 2727u)
          << build.name() << ": [" << (commandLine ? commandLine : "null") << "]";
      EXPECT_EQ(run.text, "") << build.name();
    }
    // No exit-code variable: the command still runs and nothing is written.
    char* text = build.second ? build.RunDosCmdSecond("cmd /c echo x", nullptr)
                              : build.RunDosCmdFirst("cmd /c echo x", nullptr, nullptr, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x\r\n") << build.name();
    if (build.second) build.FreePChar(text);
  }
}

// The child prints its current directory, which RunDosCmd derived from the
// program path.
TEST(Commands, WorkingDirectoryFollowsTheProgramPath) {
  const std::string bin = binDirectory();
  // A copy of the child in a directory whose name has spaces.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  // GetTempPathA ends its path with a backslash, so the name is appended directly.
  const std::string spaced = std::string(temp) + "qv inst dir";
  // The result is not checked: a directory left by an earlier run will do, and the copy below
  // overwrites an existing file.
  CreateDirectoryA(spaced.c_str(), nullptr);
  const std::string spacedChild = spaced + "\\child with space.exe";
  ASSERT_TRUE(CopyFileA(child().c_str(), spacedChild.c_str(), FALSE)) << GetLastError();
  std::string slashed = bin;
  for (char& c : slashed) c = c == '\\' ? '/' : c;

  struct DirCase {
    const char* name;
    std::string commandLine;
    std::string first, second;  // expected working directory per build
  };
  const std::string here = currentDirectory();
  // Drops the final backslash, so "C:\tmp\" becomes "C:\tmp", the form in which a current
  // directory is printed.
  const std::string tempDir = std::string(temp).substr(0, std::strlen(temp) - 1);
  const std::vector<DirCase> cases{
      {"unquoted path", child() + " cwd", bin, bin},
      {"quoted path with spaces", "\"" + spacedChild + "\" cwd", spaced, spaced},
      // Unquoted, the program part ends at the first space: the directory of
      // "...\\qv"; the platform still finds the program by trying the spaces.
      {"unquoted path with spaces", spacedChild + " cwd", tempDir, tempDir},
      // The first build takes only "Z:" from a slashed path: the drive's
      // current directory, here the caller's.
      {"slashed path", slashed + "/qvinst_child.exe cwd", here, bin},
      {"bare program name", "cmd /c cd", here, here},
  };
  for (const Build& build : builds()) {
    for (const DirCase& c : cases) {
      auto run = build.runStarted(c.commandLine.c_str());
      // Only the line breaks at the end are removed; the rest of the output must be exactly the
      // directory.
      while (!run.text.empty() && (run.text.back() == '\n' || run.text.back() == '\r')) {
        run.text.pop_back();
      }
      EXPECT_EQ(run.exitCode, 0u) << build.name() << ": " << c.name;
      // Windows paths ignore case, and the same directory may be reported with different capitals,
      // for example in the drive letter.
      EXPECT_EQ(lower(run.text), lower(build.second ? c.second : c.first))
          << build.name() << ": " << c.name;
    }
  }
  // The file has to go first, as RemoveDirectoryA removes only an empty directory.
  DeleteFileA(spacedChild.c_str());
  RemoveDirectoryA(spaced.c_str());
}

struct Collected {
  std::vector<std::string> chunks;
};

// The context is the pointer handed to RunDosCmd. Storing the piece as a std::string copies it, so
// nothing here depends on the chunk pointer after the callback returns.
void __stdcall collect(void* context, const char* chunk) {
  static_cast<Collected*>(context)->chunks.push_back(chunk);
}

TEST(Commands, FirstBuildCallbackSeesEachNewPieceOnce) {
  Collected seen;
  std::uint32_t exitCode = 0;
  const std::string commandLine = child() + " out:one sleep:400 out:two sleep:400 out:three";
  const std::string text =
      firstBuild().RunDosCmdFirst(commandLine.c_str(), collect, &seen, &exitCode);
  EXPECT_EQ(text, "onetwothree");
  // Two is the lower limit instead of three, since on a slow machine two of the pieces may be
  // picked up in one cycle.
  ASSERT_GE(seen.chunks.size(), 2u) << "pieces written 400 ms apart arrive in separate cycles";
  std::string joined;
  for (const std::string& chunk : seen.chunks) {
    EXPECT_FALSE(chunk.empty()) << "the callback never sees an empty piece";
    joined += chunk;
  }
  // Equality with the returned text shows that no piece was lost, repeated or passed out of order.
  EXPECT_EQ(joined, text);

  Collected none;
  firstBuild().RunDosCmdFirst((child() + " exit:3").c_str(), collect, &none, &exitCode);
  EXPECT_TRUE(none.chunks.empty()) << "no output, no callback";
  EXPECT_EQ(exitCode, 3u);
  // A routine address below 65536 counts as no callback.
  const char* lowAddress = firstBuild().RunDosCmdFirst(
      (child() + " out:x").c_str(), reinterpret_cast<OutputProc>(std::uintptr_t{0xFFFF}), &none,
      &exitCode);
  // 65535 is the highest address still ignored. Windows maps nothing that low, so a call through
  // it would crash; the output must still arrive in full.
  EXPECT_STREQ(lowAddress, "x");
}

// ---------------------------------------------------------- returned texts

std::string platformHostName() {
  // Gets the expected name straight from the platform, without the library. Sockets must be
  // started before gethostname works, and the start is paired with its own cleanup.
  WSADATA data;
  EXPECT_EQ(WSAStartup(0x0101, &data), 0);
  char name[256] = {};
  EXPECT_EQ(gethostname(name, sizeof(name)), 0);
  WSACleanup();
  return name;
}

TEST(ReturnedTexts, HostNameInBothBuilds) {
  const std::string expected = platformHostName();
  // Without this check, a lookup that failed on both sides would compare two empty names as equal.
  ASSERT_FALSE(expected.empty());
  for (const Build& build : builds()) EXPECT_EQ(build.hostName(), expected) << build.name();
}

TEST(ReturnedTexts, FirstBuildPointsIntoTheLibraryText) {
  const Build& build = firstBuild();
  std::uint32_t exitCode = 0;
  const char* output =
      build.RunDosCmdFirst((child() + " out:first").c_str(), nullptr, nullptr, &exitCode);
  ASSERT_NE(output, nullptr);
  EXPECT_STREQ(output, "first") << "valid until the next call";
  // From this call on, the output pointer must not be read again, as the library text behind it
  // has been replaced.
  const char* host = build.QVGetHostName();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(std::string(host), platformHostName()) << "the next call replaces the library text";
  const char* empty = build.RunDosCmdFirst((child()).c_str(), nullptr, nullptr, &exitCode);
  ASSERT_NE(empty, nullptr) << "an empty result is an empty text, never null";
  EXPECT_STREQ(empty, "");
}

TEST(ReturnedTexts, SecondBuildGivesDistinctBlocksUntilGivenBack) {
  const Build& build = secondBuild();
  std::uint32_t exitCode = 0;
  // All four texts are requested before any is checked, so a buffer shared between calls would
  // show up as a changed first text.
  char* one = build.RunDosCmdSecond((child() + " out:one").c_str(), &exitCode);
  char* host = build.QVGetHostName();
  char* two = build.RunDosCmdSecond((child() + " out:two").c_str(), &exitCode);
  char* empty = build.RunDosCmdSecond("", &exitCode);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(empty, nullptr) << "even a failed run returns a block";
  EXPECT_NE(one, two);
  EXPECT_STREQ(one, "one") << "later calls leave earlier blocks alone";
  EXPECT_STREQ(two, "two");
  EXPECT_EQ(std::string(host), platformHostName());
  EXPECT_STREQ(empty, "");
  // Each block goes back exactly once, to the build that made it, and in a different order from
  // that in which they were handed out.
  build.FreePChar(one);
  build.FreePChar(two);
  build.FreePChar(host);
  build.FreePChar(empty);
  build.FreePChar(nullptr);  // accepted, does nothing
}

}  // namespace
