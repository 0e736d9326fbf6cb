// Owners of the engine's resources: an engine start, a settings collection
// and a loaded page. Each releases its resource exactly once when destroyed,
// so every way out of an operation cleans up in reverse order of acquiring.
#pragma once

#include <utility>

#include "KernelApi.h"

namespace qv::nuance {

// The product word the bridge starts the engine with.
inline constexpr const char* kProductWord = "Vellumcore";

// Owes the engine one kRecQuit, paid when destroyed. Declared before the
// engine is started, since a failed start is balanced by a kRecQuit too.
class EngineQuit {
 public:
  EngineQuit() = default;
  EngineQuit(EngineQuit&& other) noexcept : owed_(std::exchange(other.owed_, false)) {}
  EngineQuit& operator=(EngineQuit&&) = delete;
  ~EngineQuit() {
    if (owed_) kRecQuit();
  }

 private:
  bool owed_ = true;
};

inline RECERR startEngine() { return kRecInitU8(kProductWord, kProductWord); }

// A settings collection, deleted when destroyed.
class SettingsCollection {
 public:
  SettingsCollection() = default;
  SettingsCollection(SettingsCollection&& other) noexcept : sid_(std::exchange(other.sid_, 0)) {}
  SettingsCollection& operator=(SettingsCollection&&) = delete;
  ~SettingsCollection() {
    if (sid_ > 0) kRecDeleteSettingsCollection(sid_);
  }

  // Creates a collection from the engine defaults; false if the engine
  // handed out no valid id.
  bool create() {
    sid_ = kRecCreateSettingsCollection(-1);
    return sid_ > 0;
  }
  int sid() const { return sid_; }

 private:
  int sid_ = 0;
};

// A page cell: one engine page handle, freed when destroyed.
class PageImage {
 public:
  PageImage() = default;
  PageImage(const PageImage&) = delete;
  PageImage& operator=(const PageImage&) = delete;
  ~PageImage() {
    if (handle_ != nullptr) kRecFreeImg(handle_);
  }

  HPAGE* address() { return &handle_; }
  HPAGE handle() const { return handle_; }

 private:
  HPAGE handle_ = nullptr;
};

}  // namespace qv::nuance
