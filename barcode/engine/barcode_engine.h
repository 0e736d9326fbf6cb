// Declarations of the barcode engine's factory and objects as the bridge
// uses them: the reader, its barcode collection and the barcode items, each an
// IUnknown-derived interface whose operations stand in the engine's vtable
// order. This header is the one place to align with the engine vendor's
// published declarations (identifiers, operation names, and the operations
// the bridge never calls, which would be inserted at their vtable slots).
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <oaidl.h>
#include <oleauto.h>
#include <windows.h>
#define BARCODE_ENGINE_CALL __stdcall
#else
#include "posix_com.h"
#define BARCODE_ENGINE_CALL
#endif

// One barcode found by the last read.
struct IBarcodeItem : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(int32_t* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Orientation(int32_t* orientation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner1X(int32_t* x) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner1Y(int32_t* y) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner2X(int32_t* x) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner2Y(int32_t* y) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner3X(int32_t* x) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner3Y(int32_t* y) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner4X(int32_t* x) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Corner4Y(int32_t* y) = 0;
};

// The barcodes found by the last read of a reader.
struct IBarcodeCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(int32_t* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(int32_t index, IBarcodeItem** item) = 0;
};

// The reader. Each SetSettingN takes the value of the bridge's parameter N;
// what the value means is the engine's matter.
struct IBarcodeReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSetting7(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting10(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting12(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting9(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting8(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetScanRectangle(int32_t left, int32_t top, int32_t right,
                                                     int32_t bottom) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting18(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting19(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting20(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting17(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting11(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSetting21(int32_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Barcodes(IBarcodeCollection** barcodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadFromBuffer(void* image, int32_t arg1, int32_t arg2,
                                                   int32_t arg3, int32_t arg4) = 0;
};

// Interface identifiers answered by the engine objects' QueryInterface.
inline constexpr IID IID_IBarcodeReader = {
    0x6A0C51D0, 0x2E3B, 0x4C71, {0x9A, 0x51, 0x0D, 0x4B, 0x51, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IBarcodeCollection = {
    0x6A0C51D0, 0x2E3B, 0x4C71, {0x9A, 0x51, 0x0D, 0x4B, 0x51, 0x00, 0x00, 0x02}};
inline constexpr IID IID_IBarcodeItem = {
    0x6A0C51D0, 0x2E3B, 0x4C71, {0x9A, 0x51, 0x0D, 0x4B, 0x51, 0x00, 0x00, 0x03}};

// The engine library's factory: stores a new reader and returns 0, or
// returns another value on failure.
using CreateBarcodeReaderFunction = int32_t(BARCODE_ENGINE_CALL*)(IBarcodeReader** reader);
inline constexpr const char* kCreateBarcodeReaderName = "CreateBarcodeReader";

#ifndef _WIN32
// Linux engines keep the last error object per thread and hand it over
// through this optional export, with the meaning of the Windows call.
using GetErrorInfoFunction = HRESULT (*)(ULONG reserved, IErrorInfo** info);
inline constexpr const char* kGetErrorInfoName = "GetErrorInfo";
#endif
