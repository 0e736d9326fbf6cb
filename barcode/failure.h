// What a failed read leaves for the host: the kind, the HRESULT and the
// texts, copied into fixed per-thread storage so that they outlive the C++
// exception and need no allocation.
#pragma once

#include <cstdint>

namespace qv::barcode {

enum class FailureKind : uint8_t { None, General, Engine };

struct FailureRecord {
  FailureKind kind = FailureKind::None;
  int32_t status = 0;
  uint32_t helpContext = 0;
  char message[2048] = {};
  char source[512] = {};
  char helpFile[1024] = {};
};

// The calling thread's record.
FailureRecord& threadFailure();

// Fills the calling thread's record from the exception being handled; call
// only inside a catch block. Never throws.
void recordCurrentException() noexcept;

// Marks the calling thread's last read as successful.
void clearFailure() noexcept;

}  // namespace qv::barcode
