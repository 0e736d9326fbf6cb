/*
 * Gives each engine test a reset scripted engine and an empty directory, and afterwards checks
 * that starts equal stops and that no collection or page is left. The helpers capture stderr,
 * build configuration records with their languages, and read back the recorded engine calls.
 */
#include "engine_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qv::nuance::test {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  // Redirects descriptor 2 itself, so output is caught from the whole process, library included.
  // The saved duplicate is what text() restores.
  savedFd_ = dup(2);
  dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() { text(); }

// Ends the capture as well as reading it: a second call returns an empty text, which also makes
// the destructor harmless after an explicit call.
std::string StderrCapture::text() {
  if (file_ == nullptr) return {};
  std::fflush(stderr);
  dup2(savedFd_, 2);
  close(savedFd_);
  std::string captured;
  std::rewind(file_);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) captured.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;
  return captured;
}

// The languages lie behind the record in one zeroed int32_t buffer; three languages add three
// elements to its size.
Config::Config(std::initializer_list<int> languages)
    : storage_(sizeof(NuancePdfConfig) / sizeof(int32_t) + languages.size(), 0),
      record_(reinterpret_cast<NuancePdfConfig*>(storage_.data())) {
  record_->ocrLangsCount = static_cast<int32_t>(languages.size());
  int i = 0;
  for (int language : languages) record_->ocrLangs[i++] = language;
}

std::string errorLines(std::initializer_list<const char*> texts) {
  std::string lines;
  for (const char* text : texts) lines += std::string("Non-OK Error Code: ") + text + "\r\n";
  return lines;
}

void EngineTest::SetUp() {
  qv::scripted::reset();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Process id and test name keep parallel runs out of each other's directories.
  dir_ = std::filesystem::temp_directory_path() / ("qv-nuance-" + std::to_string(getpid()) + "-" +
                                                   info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void EngineTest::TearDown() {
  // Whatever a test did, the engine must have been left balanced and empty.
  EXPECT_EQ(qv::scripted::quits(), qv::scripted::starts())
      << "engine stops against starts";
  EXPECT_EQ(qv::scripted::liveCollections(), 0) << "settings collections left";
  EXPECT_EQ(qv::scripted::livePages(), 0) << "pages left";
  std::filesystem::remove_all(dir_);
}

std::string EngineTest::path(const std::string& name) const { return (dir_ / name).string(); }

std::vector<std::string> EngineTest::engineCalls(bool withErrorInfo) {
  std::vector<std::string> result;
  for (const std::string& call : qv::scripted::calls()) {
    // Searching from position 0 matches only a prefix, so this drops just the error text lookups.
    if (withErrorInfo || call.rfind("kRecGetErrorInfo(", 0) != 0) result.push_back(call);
  }
  return result;
}

// A file that cannot be opened reads as empty text.
std::string EngineTest::readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void EngineTest::writeFile(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace qv::nuance::test
