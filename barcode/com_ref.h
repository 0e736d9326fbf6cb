// Owners of the engine's COM references and BSTR texts: each releases what it
// holds exactly once, so a request's clean-up follows from declaration order.
#pragma once

#include <string_view>
#include <utility>

#include "barcode_engine.h"

namespace qv::barcode {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Releases the current reference and hands out the slot for an operation
  // that stores a new one.
  T** put() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { reset(); }

  BSTR* put() {
    reset();
    return &text_;
  }
  void reset() {
    if (text_ != nullptr) SysFreeString(std::exchange(text_, nullptr));
  }
  // The code units, without the terminating zero; a null BSTR is empty.
  std::u16string_view units() const {
    return {reinterpret_cast<const char16_t*>(text_), SysStringLen(text_)};
  }

 private:
  BSTR text_ = nullptr;
};

}  // namespace qv::barcode
