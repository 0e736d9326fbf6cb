// Every sample image read through the bridge with the default engine, by
// qvdtk-read in a child process per sample folder, so that a read that ends
// the process is seen and counted. Images of falsepositives-* folders carry
// no symbol; every other image sits beside a .txt with its symbol's text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// Each sample folder becomes one command line for runChild. The captured text is split by image
// path, values decodes each line's array, and the texts are compared with the .txt files. The
// totals run across all folders and are judged after the last one. environ is declared here
// because posix_spawn takes the child's environment as an argument.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The least number of sample images read with their exact text: what the
// engine reads, above what ZXing-cpp and ZBar read together (368).
constexpr int kAgreedCount = 380;

struct ChildRun {
  bool ended = false;  // by a signal
  std::string output;
};

// Runs args[0] with its standard output captured. There is no PATH search, so args[0] must be a
// usable path. If the pipe or the spawn fails, the result is a default ChildRun with no output,
// which the test reports as a missing result for each image.
ChildRun runChild(std::vector<std::string> args) {
  // The pointers refer into args, which is taken by value and so stays alive and unshared until
  // the spawn is done. The null entry ends the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  ChildRun run;
  if (pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would wait forever for an end
  // of file after the child has exited.
  close(out[1]);
  char buffer[65536];
  // The pipe is drained before waitpid: a child whose output exceeds the pipe's capacity would
  // block in write, and waiting first would hang both processes.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  close(out[0]);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // True for death by a signal such as SIGSEGV or SIGABRT; a plain non-zero exit leaves it false.
  run.ended = WIFSIGNALED(status);
  return run;
}

// The values of a result array, unescaped (the bridge writes \u00xx only
// for control characters).
std::vector<std::string> values(const std::string& json) {
  static const std::string kStart = R"({"value": ")";
  std::vector<std::string> out;
  // The search resumes at the closing quote of the value just read. The start pattern holds bare
  // quotes, which an escaped value cannot contain, so a barcode's text is not mistaken for a new
  // item.
  for (std::size_t at = json.find(kStart); at != std::string::npos; at = json.find(kStart, at)) {
    std::string value;
    std::size_t i = at + kStart.size();
    for (; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] != '\\' || i + 1 >= json.size()) {
        value += json[i];
        continue;
      }
      const char c = json[++i];
      switch (c) {
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'u':
          value += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
          i += 4;
          break;
        default:
          value += c;
          break;
      }
    }
    out.push_back(value);
    at = i;
  }
  return out;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SampleReads, NoAbortNoFalsePositiveAndAtLeastTheAgreedCount) {
  const fs::path samples = QV_BARCODE_SAMPLES;
  if (!fs::is_directory(samples)) {
    GTEST_SKIP() << "no sample folder at " << samples << " (the sample images stand beside the "
                 << "repository, in ../shared/barcode-samples)";
  }
  const std::string bin = qv::barcode::test::binDir();
  std::vector<fs::path> folders;
  for (const fs::directory_entry& e : fs::directory_iterator(samples)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  int images = 0, read = 0;
  std::vector<std::string> unread;
  for (const fs::path& folder : folders) {
    std::vector<std::string> args = {bin + "qvdtk-read", bin + "libDTKBarReader.so"};
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".txt") args.push_back(e.path().string());
    }
    // Directory order is unspecified, so the images are sorted for repeatable runs. The first two
    // entries, program and engine library, must keep their places.
    std::sort(args.begin() + 2, args.end());
    const bool noSymbols = folder.filename().string().starts_with("falsepositives");
    const ChildRun run = runChild(args);
    EXPECT_FALSE(run.ended) << "a read in " << folder.filename() << " ended the process";
    // One line per image: "PATH: [...]".
    std::map<std::string, std::vector<std::string>> found;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(": [");
      if (colon != std::string::npos) found[line.substr(0, colon)] = values(line.substr(colon + 2));
    }
    for (auto image = args.begin() + 2; image != args.end(); ++image) {
      ++images;
      // Checked before found[*image], which would insert an empty entry and hide that the child
      // printed no line for this image.
      EXPECT_TRUE(found.contains(*image)) << *image << ": no result";
      const std::vector<std::string>& texts = found[*image];
      if (noSymbols) {
        EXPECT_TRUE(texts.empty()) << *image << ": false positive \"" << texts[0] << "\"";
        continue;
      }
      // The comparison is byte for byte, so a trailing newline in the .txt counts as part of the
      // expected text. One matching symbol is enough; further symbols in the image do not matter.
      const std::string expected = fileText(fs::path(*image).replace_extension(".txt"));
      if (std::find(texts.begin(), texts.end(), expected) != texts.end()) {
        ++read;
      } else {
        unread.push_back(fs::path(*image).parent_path().filename().string() + "/" +
                         fs::path(*image).filename().string());
      }
    }
  }
  std::string list;
  for (const std::string& u : unread) list += " " + u;
  // images also counts the falsepositives folders, whose images never add to read, so the two
  // numbers are not expected to meet.
  EXPECT_GE(read, kAgreedCount) << read << " of " << images << " images read; not read:" << list;
  std::printf("%d of %d sample images read\n", read, images);
}

}  // namespace
