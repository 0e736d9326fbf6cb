// Fuzz target: escaping and UTF-8 conversion of arbitrary UTF-16 texts
// against the reference forms.
#include <cstdlib>
#include <cstring>

#include "json_text.h"
#include "reference_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);

  std::u16string escaped;
  qv::barcode::appendEscaped(escaped, text);
  if (escaped != qv::barcode::reference::escape(text)) std::abort();

  const std::string bytes = qv::barcode::toUtf8(text);
  if (bytes != qv::barcode::reference::utf8(text)) std::abort();
  if (qv::barcode::utf8Length(text) != bytes.size()) std::abort();
  // The escaped text holds no byte below 0x20: the JSON string stays valid.
  for (char c : qv::barcode::toUtf8(escaped)) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  return 0;
}
