// Shared pieces of the bridge's tests: a fixture that resets the scripted
// engine and gives each test its own directory, stderr capture, and
// configuration records with their open-ended language list.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qv-nuance.h"
#include "scripted_engine.h"

namespace qv::nuance::test {

// Redirects file descriptor 2 into a temporary file until text() is called.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture and returns everything written meanwhile.
  std::string text();

 private:
  int savedFd_ = -1;
  std::FILE* file_ = nullptr;
};

// A configuration record allocated with room for its languages.
class Config {
 public:
  explicit Config(std::initializer_list<int> languages = {});
  NuancePdfConfig* operator->() { return record_; }
  NuancePdfConfig* get() { return record_; }

 private:
  std::vector<int32_t> storage_;
  NuancePdfConfig* record_;
};

// "Non-OK Error Code: " lines for the given engine texts.
std::string errorLines(std::initializer_list<const char*> texts);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path of a file in this test's own directory.
  std::string path(const std::string& name) const;
  // Every recorded engine call; without the kRecGetErrorInfo calls unless
  // `withErrorInfo`.
  static std::vector<std::string> engineCalls(bool withErrorInfo = false);
  // Text of a file, empty if it does not exist.
  static std::string readFile(const std::string& file);
  static void writeFile(const std::string& file, const std::string& text);

  std::filesystem::path dir_;
};

}  // namespace qv::nuance::test
