// Multi-page sessions: one engine start, one settings collection and up to
// ten held pages per session, and the set of live sessions that resolves the
// host's id texts.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "KernelApi.h"
#include "engine_resources.h"
#include "qv-nuance.h"
#include "status.h"

namespace qv::nuance {

inline constexpr int kMaxHeldPages = 10;

// One open session, owned by the set of live sessions. Destroying it frees
// the held pages in the order of adding, deletes the collection and stops
// the engine, in that order.
struct MultiPageSession {
  MultiPageSession(EngineQuit engineStart, SettingsCollection settings, const char* pdfFile);
  ~MultiPageSession();
  MultiPageSession(const MultiPageSession&) = delete;
  MultiPageSession& operator=(const MultiPageSession&) = delete;

  int sid() const { return collection.sid(); }
  // Writes every held page, in the order of adding, in one conversion
  // (filtered result).
  RECERR writeHeldPages();
  // Frees the held pages in the order of adding.
  void dropPages();

  EngineQuit engine;              // released last
  SettingsCollection collection;  // the session's settings collection
  std::string mpid;               // the id text handed to the host
  std::string outFile;            // copy of the output path
  int pageCount = 0;              // pages recognised and not yet written
  std::array<std::unique_ptr<PageImage>, kMaxHeldPages> pages;
};

// The live session whose id text equals `mpid` byte for byte, or null (also
// for a null or empty text). Never reads memory through a value taken from
// the text.
MultiPageSession* getMultiPageSession(const char* mpid);

Outcome multiPageStartSession(char** mpid, const char* pdfFile, int deleteExisting);
Outcome multiPageConfigureSession(const char* mpid, const NuancePdfConfig* config);
Outcome multiPageAddPageToSession(const char* mpid, const char* imageFile, int dpiX, int dpiY);
Outcome multiPageFinishSession(const char* mpid);
Outcome multiPageAbortSession(const char* mpid);

// Number of live sessions.
int liveSessionCount();

}  // namespace qv::nuance
