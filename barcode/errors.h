// The two kinds of failure of a read request: a general error with a fixed
// message (engine library not loadable, no factory, no reader, out of
// memory), and an engine error carrying the failing HRESULT and the engine's
// error information.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv::barcode {

class GeneralError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EngineErrorInfo {
  std::u16string description;
  std::u16string source;
  std::u16string helpFile;
  uint32_t helpContext = 0;
};

class EngineError : public std::exception {
 public:
  EngineError(int32_t status, EngineErrorInfo info) : status_(status), info_(std::move(info)) {}
  int32_t status() const { return status_; }
  const EngineErrorInfo& info() const { return info_; }
  const char* what() const noexcept override { return "barcode engine error"; }

 private:
  int32_t status_;
  EngineErrorInfo info_;
};

inline constexpr const char* kCannotLoad = "Cannot load DTKBarReader.dll";
inline constexpr const char* kNoFactory = "Cannot get address of the CreateBarcodeReader function";
inline constexpr const char* kCannotCreate = "Cannot create BarcodeReader object";

}  // namespace qv::barcode
