// Adding pages to a PDF file without writing it again: each addition is
// appended as an incremental update (the new objects, a cross-reference
// section whose /Prev points at the previous one, a new trailer), so that
// its cost does not depend on the pages already in the file. The file on
// disk is a valid PDF file at every instant, whenever the writing process
// is killed:
//
//   1. a new end of file "startxref <previous section> %%EOF" is written
//      behind a gap the size of the update (one write inside one memory
//      page, which a kill cannot split), so the file still ends in the
//      previous revision;
//   2. the update is written into the gap (a kill leaves bytes no
//      cross-reference section points at), and flushed to disk;
//   3. the number after "startxref" is overwritten in place with the offset
//      of the new section (again one write inside one memory page): from
//      this instant the file holds the new pages. Flushed again.
//
// A new file, and a file that cannot simply be added to (damaged, or of
// another PDF/A level than the one asked for), is written whole to a
// temporary file beside the target that then replaces it by renaming.
// When the writing is over, a file that should be linearised and was added
// to since its last whole write is written again whole, linearised, and
// replaces the file the same way.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdf_output.h"

namespace qv::kernel::pdf {

// Objects that the pages of every addition to one file can share (the text
// layer's font): made once per file and referred to by later additions.
class SharedObjects {
 public:
  using Maker = std::function<QPDFObjectHandle(QPDF& doc)>;
  // The object known as `key` for the document being built: made by `make`
  // in `doc` the first time, a stand-in for the one in the file afterwards.
  virtual QPDFObjectHandle get(const std::string& key, const Maker& make) = 0;

 protected:
  ~SharedObjects() = default;
};

// Makes the pages to add in `doc`, in order: indirect /Page dictionaries
// without /Parent. Everything they refer to is made in `doc` too.
using PageMaker = std::function<std::vector<QPDFObjectHandle>(QPDF& doc, SharedObjects& shared)>;

enum class AddStatus {
  kOk,
  kNotAppendable,  // the file there is not a PDF file, or one that cannot be added to
  kNoAccess,       // the target is not a regular file, or cannot be created
  kWriteFailed,    // writing failed; the file is as it was
};

// How an addition was written.
enum class WriteKind { kNone, kNewFile, kWhole, kIncremental };

// The files one writer (a settings collection of the engine) adds pages to,
// with what it knows about each between additions. Thread-safe; additions to
// one file from several writers or processes at once are serialised by an
// advisory lock on the file.
class PdfAppender {
 public:
  PdfAppender();
  ~PdfAppender();
  PdfAppender(const PdfAppender&) = delete;
  PdfAppender& operator=(const PdfAppender&) = delete;

  // Adds the pages that `make` builds behind the pages of the PDF file at
  // `path`, or writes a new file there. When this returns kOk the pages are
  // in the file on disk (flushed). On failure the file is as it was.
  // Throws std::bad_alloc only.
  AddStatus addPages(const std::string& path, const PdfOptions& options, const PageMaker& make);

  // The writing is over: every file whose last addition asked for
  // linearisation and that was appended to since its last whole write is
  // written again whole, linearised. A file that cannot be (changed by
  // another program, no room) stays as it is: valid, not linearised.
  void finish();

  WriteKind lastWrite() const;

 private:
  struct File;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<File>> files_;
  WriteKind last_ = WriteKind::kNone;
};

// Tests: called after every write to the target file while an update is
// appended, so that a test can look at the file between the steps.
using AppendWriteHook = void (*)(const std::string& path, void* context);
void setAppendWriteHookForTesting(AppendWriteHook hook, void* context);

}  // namespace qv::kernel::pdf
