/* Pixel statistics helper: counts on/off pixels of 1-bit and 8-bit rows and
 * inverts byte buffers in place. Stateless; every function may be called from
 * any number of threads at once. */
#ifndef QVFIHELPER_H
#define QVFIHELPER_H

#include <stdint.h>

#if defined(_WIN32) && defined(QVFI_BUILDING_LIBRARY)
#define QVFI_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define QVFI_EXPORT __declspec(dllimport)
#else
#define QVFI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Inverts the first `length` bytes of `buffer`; nothing for length <= 0. */
QVFI_EXPORT void XORBuf(uint8_t* buffer, int32_t length);

/* Counts the pixels of `height` rows, `pitch` bytes apart.
 * bitsPerPixel 1: bit set = on, least significant bit first, `width` pixels a
 *                 row (at most 8 * pitch); width <= 0 counts nothing.
 * bitsPerPixel 8: byte > threshold = on; all `pitch` bytes of a row count.
 * Other depths count nothing. *offCount is written first, then *onCount. */
QVFI_EXPORT void FreeImage_countBlackAndWhitePixels(const uint8_t* pixels, int32_t width,
                                                    int32_t height, int32_t pitch,
                                                    int32_t bitsPerPixel, int32_t threshold,
                                                    int32_t* offCount, int32_t* onCount);

#ifdef __cplusplus
}
#endif

#endif
