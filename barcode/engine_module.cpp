// Loading the engine library, creating readers and testing engine statuses.
#include "engine_module.h"

#include "engine_platform.h"

namespace qv::barcode {

namespace {

std::u16string takeText(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  Bstr text;
  if ((info->*get)(text.put()) < 0) return {};
  return std::u16string(text.units());
}

}  // namespace

ComRef<IBarcodeReader> EngineModule::createReader(const char* path) {
  void* module = handle_.load();
  if (module == nullptr) {
    const char* file = (path != nullptr && *path != '\0') ? path : platform::defaultEngineFile();
    module = platform::loadLibrary(file);
    if (module == nullptr) throw GeneralError(kCannotLoad);
    handle_.store(module);
  }
  auto factory = reinterpret_cast<CreateBarcodeReaderFunction>(
      platform::findSymbol(module, kCreateBarcodeReaderName));
  if (factory == nullptr) throw GeneralError(kNoFactory);
  ComRef<IBarcodeReader> reader;
  // Whatever a failing factory stored is released with `reader`; a factory
  // that reports success without a reader has not created one either.
  if (factory(reader.put()) != 0 || !reader) throw GeneralError(kCannotCreate);
  return reader;
}

void EngineModule::check(HRESULT status) const {
  if (status >= 0) return;
  EngineErrorInfo details;
  ComRef<IErrorInfo> info;
  platform::takeErrorInfo(handle_.load(), info.put());
  if (info) {
    details.description = takeText(info.get(), &IErrorInfo::GetDescription);
    details.source = takeText(info.get(), &IErrorInfo::GetSource);
    details.helpFile = takeText(info.get(), &IErrorInfo::GetHelpFile);
    DWORD context = 0;
    if (info->GetHelpContext(&context) >= 0) details.helpContext = context;
  }
  throw EngineError(status, std::move(details));
}

EngineModule& processEngineModule() {
  static EngineModule module;
  return module;
}

}  // namespace qv::barcode
