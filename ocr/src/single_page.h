// The single-page export and the image loading step it shares with the
// multi-page sessions.
#pragma once

#include "KernelApi.h"
#include "qv-nuance.h"
#include "status.h"

namespace qv::nuance {

// Loads the first page of `imageFile` into `*hpage`. When the engine answers
// IMG_DPI_WARN and both dpiX and dpiY are above 0, the page gets that
// resolution and the warning is dropped silently; every other answer goes
// through ignoreWarnings.
RECERR loadImageFile(int sid, const char* imageFile, HPAGE* hpage, int dpiX, int dpiY);

// One image file to one PDF file. Starts and stops the engine; everything is
// released before it returns.
Outcome singlePageExport(const char* imageFile, const char* pdfFile, int deleteExisting,
                         const NuancePdfConfig* config, int dpiX, int dpiY);

// The settings every collection gets before a page is loaded into it.
inline constexpr const char* kCodePage = "UTF-8";
inline constexpr int kTimeOut = 600000;

}  // namespace qv::nuance
