// Conversion of the request's exceptions into the per-thread failure record.
#include "failure.h"

#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "errors.h"
#include "json_text.h"

namespace qv::barcode {

namespace {

// Copies UTF-8 text, cut at a character boundary if it does not fit.
void copyText(char* out, std::size_t size, std::string_view text) {
  // A text of exactly `size` bytes is cut as well, since one byte is kept for the terminating
  // zero.
  std::size_t n = text.size() < size ? text.size() : size - 1;
  // text[n] is the first byte dropped; while it is a continuation byte, the cut moves back. With
  // size 4 and "ab€" (61 62 E2 82 AC), n goes from 3 to 2 and "ab" remains.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

template <std::size_t N>
void copyWide(char (&out)[N], std::u16string_view text) noexcept {
  try {
    copyText(out, N, toUtf8(text));
  } catch (...) {
    // The conversion allocates and can throw; losing this one text keeps the exception inside the
    // noexcept recorder.
    out[0] = '\0';
  }
}

}  // namespace

FailureRecord& threadFailure() {
  thread_local FailureRecord record;
  return record;
}

void clearFailure() noexcept {
  FailureRecord& r = threadFailure();
  r.kind = FailureKind::None;
  r.status = 0;
  r.helpContext = 0;
  r.message[0] = r.source[0] = r.helpFile[0] = '\0';
}

void recordCurrentException() noexcept {
  clearFailure();
  FailureRecord& r = threadFailure();
  try {
    // Rethrows the exception in flight so that the handlers can sort it by type; the
    // std::exception handler must stay behind the two types derived from it.
    throw;
  } catch (const EngineError& e) {
    r.kind = FailureKind::Engine;
    r.status = e.status();
    r.helpContext = e.info().helpContext;
    copyWide(r.message, e.info().description);
    copyWide(r.source, e.info().source);
    copyWide(r.helpFile, e.info().helpFile);
  } catch (const std::bad_alloc&) {
    r.kind = FailureKind::General;
    copyText(r.message, sizeof r.message, "Out of memory");
  } catch (const std::exception& e) {
    r.kind = FailureKind::General;
    copyText(r.message, sizeof r.message, e.what());
  } catch (...) {
    r.kind = FailureKind::General;
    copyText(r.message, sizeof r.message, "Unknown error");
  }
}

}  // namespace qv::barcode
