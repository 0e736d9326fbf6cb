// Engine-side support shared by the stand-in engines: an IErrorInfo object
// and the per-thread slot that the bridge reads after a failed operation
// (SetErrorInfo on Windows; on Linux the engine's own GetErrorInfo export).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "barcode_engine.h"

namespace qv::barcode_engine {

inline BSTR allocText(std::u16string_view text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

// Counts the live objects of an engine, so tests can see that everything was released.
inline std::atomic<int32_t>& liveObjects() {
  static std::atomic<int32_t> count{0};
  return count;
}

// Reference counting and QueryInterface for one interface.
template <class Interface>
class EngineObject : public Interface {
 public:
  EngineObject() { ++liveObjects(); }
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == interfaceId()) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) destroy();
    return left;
  }

 protected:
  virtual ~EngineObject() { --liveObjects(); }
  virtual void destroy() { delete this; }
  virtual const IID& interfaceId() const = 0;

 private:
  std::atomic<ULONG> references_{1};
};

class ErrorObject final : public EngineObject<IErrorInfo> {
 public:
  ErrorObject(std::u16string description, std::u16string source)
      : description_(std::move(description)), source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    *guid = IID_IBarcodeReader;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override { return give(source_, text); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return give(description_, text); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override { return give(u"", text); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    if (context == nullptr) return E_POINTER;
    *context = 0;
    return S_OK;
  }

 private:
  const IID& interfaceId() const override { return IID_IErrorInfo; }
  static HRESULT give(std::u16string_view value, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = allocText(value);
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  std::u16string description_;
  std::u16string source_;
};

#ifndef _WIN32
// Initial-exec TLS: one pointer from the loader's static reserve, so a
// dlopen'd engine needs no dynamically allocated thread-local block.
inline IErrorInfo*& threadErrorSlot() {
  thread_local IErrorInfo* slot __attribute__((tls_model("initial-exec"))) = nullptr;
  return slot;
}
#endif

// Makes `info` (or nothing, if null) the calling thread's error information.
inline void setThreadError(IErrorInfo* info) {
#ifdef _WIN32
  SetErrorInfo(0, info);
#else
  IErrorInfo*& slot = threadErrorSlot();
  if (info != nullptr) info->AddRef();
  if (slot != nullptr) slot->Release();
  slot = info;
#endif
}

inline void setThreadError(std::u16string description, std::u16string source) {
  auto* info = new ErrorObject(std::move(description), std::move(source));
  setThreadError(info);
  info->Release();
}

#ifndef _WIN32
// Body of a Linux engine's GetErrorInfo export: hands over and clears the slot.
inline HRESULT takeThreadError(IErrorInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = threadErrorSlot();
  threadErrorSlot() = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}
#endif

}  // namespace qv::barcode_engine
