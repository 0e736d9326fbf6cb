// The sRGB ICC profile (version 2) that PDF/A output intents embed, compiled
// in from the system's colour profile package at build time.
#pragma once

#include <cstddef>

namespace qv::kernel::pdf {
extern const unsigned char kSrgbProfile[];
extern const std::size_t kSrgbProfileSize;
}  // namespace qv::kernel::pdf
