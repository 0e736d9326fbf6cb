// Memory for Leptonica's images, written to before it is used. Leptonica
// reads each row's last word of a new image before it writes it (the pad
// bits); on memory fresh from the system that read maps the shared zero
// page, and the write then copies it and flushes the other cores' address
// translations, page by page. An A4 page of one bit is 268 pages, and the
// engine and Tesseract make dozens of such images per page. Populating the
// pages of a large image writable when it is allocated makes each page one
// fault in a single call instead.
#pragma once

#include <cstddef>

namespace qv::kernel {

// Leptonica allocates its images' samples here from the engine's start on;
// they are freed with free(), as Leptonica's own are. The library's unloading
// gives Leptonica back its own allocator.
void usePopulatedPixMemory();

// Memory of `bytes` from malloc, every whole page of it populated writable
// when it is large (the pages of memory reused from the heap are there
// already). Null when malloc fails.
void* allocatePopulated(std::size_t bytes);

}  // namespace qv::kernel
