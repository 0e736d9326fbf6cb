// Multi-page sessions and the guarded set of live sessions. Different
// sessions may be used from different threads; calls on one session must not
// overlap.
#include "sessions.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "configure.h"
#include "single_page.h"

namespace qv::nuance {
namespace {

class LiveSessions {
 public:
  MultiPageSession* find(const char* mpid) {
    std::lock_guard lock(mutex_);
    const auto it = locate(mpid);
    return it == sessions_.end() ? nullptr : it->get();
  }

  void add(std::unique_ptr<MultiPageSession> session) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(std::move(session));
  }

  // Removes the session from the set and hands it over.
  std::unique_ptr<MultiPageSession> take(const char* mpid) {
    std::lock_guard lock(mutex_);
    const auto it = locate(mpid);
    if (it == sessions_.end()) return nullptr;
    std::unique_ptr<MultiPageSession> session = std::move(*it);
    sessions_.erase(it);
    return session;
  }

  int count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sessions_.size());
  }

 private:
  using List = std::vector<std::unique_ptr<MultiPageSession>>;

  // Compares the text with each live session's own id text; the text itself
  // is never turned into an address.
  List::iterator locate(const char* mpid) {
    if (mpid == nullptr || *mpid == '\0') return sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (std::strcmp((*it)->mpid.c_str(), mpid) == 0) return it;
    }
    return sessions_.end();
  }

  std::mutex mutex_;
  List sessions_;
};

// Never destroyed: sessions the host leaves open at exit are not released
// into an engine that may already be gone.
LiveSessions& liveSessions() {
  static LiveSessions* const sessions = new LiveSessions;
  return *sessions;
}

}  // namespace

MultiPageSession::MultiPageSession(EngineQuit engineStart, SettingsCollection settings,
                                   const char* pdfFile)
    : engine(std::move(engineStart)), collection(std::move(settings)), outFile(pdfFile) {}

MultiPageSession::~MultiPageSession() { dropPages(); }

RECERR MultiPageSession::writeHeldPages() {
  std::vector<HPAGE> handles;
  handles.reserve(static_cast<size_t>(pageCount));
  for (int i = 0; i < pageCount; ++i) handles.push_back(pages[i]->handle());
  return ignoreWarnings(kRecConvert2DTXTU8(sid(), handles.data(), pageCount, outFile.c_str()));
}

void MultiPageSession::dropPages() {
  for (int i = 0; i < pageCount; ++i) pages[i].reset();
  pageCount = 0;
}

MultiPageSession* getMultiPageSession(const char* mpid) { return liveSessions().find(mpid); }

int liveSessionCount() { return liveSessions().count(); }

Outcome multiPageStartSession(char** mpid, const char* pdfFile, int deleteExisting) {
  if (mpid == nullptr) return Outcome{REC_OK, RC_OTHER_ERROR};
  if (pdfFile == nullptr) return Outcome{REC_OK, RC_OUTPUT_FILE_ERROR};
  if (std::FILE* existing = std::fopen(pdfFile, "r")) {
    std::fclose(existing);
    // With deleteExisting 0 the session adds its pages to the existing file.
    if (deleteExisting != 0 && std::remove(pdfFile) != 0) {
      return Outcome{REC_OK, RC_OUTPUT_FILE_ERROR};
    }
  }

  // On failure the collection is deleted, then the engine stopped.
  EngineQuit engine;
  if (const RECERR re = ignoreWarnings(startEngine())) return Outcome{re, RC_INIT_ERROR};
  SettingsCollection collection;
  if (!collection.create()) return Outcome{REC_OK, RC_CONFIGURE_ERROR};
  const int sid = collection.sid();
  if (const RECERR re = ignoreWarnings(kRecSetDTXTFormat(sid, DTXT_PDFIOT))) {
    return Outcome{re, RC_PDF_SET_FORMAT_ERROR};
  }
  // Taken as they are: a warning fails the start too.
  if (const RECERR re = kRecSetPreserveOriginalImg(sid, 1)) return Outcome{re, RC_OTHER_ERROR};
  if (const RECERR re = kRecSetTimeOut(sid, kTimeOut)) return Outcome{re, RC_OTHER_ERROR};

  auto session =
      std::make_unique<MultiPageSession>(std::move(engine), std::move(collection), pdfFile);
  // The id is the record's address in lower-case hex, unique among the live
  // sessions.
  char id[20];
  std::snprintf(id, sizeof id, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(session.get())));
  session->mpid = id;
  char* const idText = session->mpid.data();
  liveSessions().add(std::move(session));
  *mpid = idText;
  return kSuccess;
}

Outcome multiPageConfigureSession(const char* mpid, const NuancePdfConfig* config) {
  MultiPageSession* const session = getMultiPageSession(mpid);
  if (session == nullptr) return Outcome{REC_OK, RC_INVALID_MPID_ERROR};
  if (config == nullptr) return Outcome{REC_OK, RC_NULL_CONFIG_ERROR};
  RECERR re = ignoreWarnings(configureSid(session->sid(), config));
  if (re == REC_OK) re = ignoreWarnings(kRecSetCodePageU8(session->sid(), kCodePage));
  return re != REC_OK ? Outcome{re, RC_CONFIGURE_ERROR} : kSuccess;
}

Outcome multiPageAddPageToSession(const char* mpid, const char* imageFile, int dpiX, int dpiY) {
  MultiPageSession* const session = getMultiPageSession(mpid);
  if (session == nullptr) return Outcome{REC_OK, RC_INVALID_MPID_ERROR};
  if (imageFile == nullptr) return Outcome{REC_OK, RC_LOAD_IMAGE_ERROR};

  const int sid = session->sid();
  // A failure below frees the page (if one was loaded) with its cell.
  auto cell = std::make_unique<PageImage>();
  StepChain chain;
  chain.step(RC_LOAD_IMAGE_ERROR,
             [&] { return loadImageFile(sid, imageFile, cell->address(), dpiX, dpiY); });
  chain.step(RC_IMG_PREPROCESS_ERROR,
             [&] { return ignoreWarnings(kRecPreprocessImg(sid, cell->handle())); });
  chain.step(RC_IMG_LOCATEZONES_ERROR,
             [&] { return ignoreWarnings(kRecLocateZones(sid, cell->handle())); });
  chain.step(RC_IMG_RECOGNIZE_ERROR,
             [&] { return ignoreWarnings(kRecRecognizeU8(sid, cell->handle(), nullptr)); });
  if (chain.failed()) return chain.outcome();

  // Only after failed writes can ten pages be held; an eleventh is refused.
  if (session->pageCount == kMaxHeldPages) return Outcome{REC_OK, RC_OTHER_ERROR};
  session->pages[session->pageCount++] = std::move(cell);

  // Pages are written in pairs: only when the count becomes exactly 2.
  if (session->pageCount == 2) {
    if (const RECERR re = session->writeHeldPages()) return Outcome{re, RC_PDF_GENERATION_ERROR};
    session->dropPages();
  }
  return kSuccess;
}

Outcome multiPageFinishSession(const char* mpid) {
  std::unique_ptr<MultiPageSession> session = liveSessions().take(mpid);
  if (session == nullptr) return Outcome{REC_OK, RC_INVALID_MPID_ERROR};
  const RECERR re = session->pageCount > 0 ? session->writeHeldPages() : REC_OK;
  session.reset();
  return re != REC_OK ? Outcome{re, RC_PDF_GENERATION_ERROR} : kSuccess;
}

Outcome multiPageAbortSession(const char* mpid) {
  std::unique_ptr<MultiPageSession> session = liveSessions().take(mpid);
  if (session == nullptr) return Outcome{REC_OK, RC_INVALID_MPID_ERROR};
  session.reset();
  return kSuccess;
}

}  // namespace qv::nuance
