// Pages of the input files of ocr2pdf: how many pages each file holds, and
// each page as a file of its own that the bridge can load (the bridge reads
// the first page of a path). A page of a multi-page TIFF or PDF file is
// written losslessly to a single-page file in a private temporary folder,
// which is removed afterwards, also when the program fails or is interrupted
// (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <memory>
#include <string>

namespace ocr2pdf {

class InputPages {
 public:
  InputPages();
  ~InputPages();
  InputPages(const InputPages&) = delete;
  InputPages& operator=(const InputPages&) = delete;

  // Number of pages in the file at `path` (1 for single-page image formats,
  // which the engine checks itself). 0 with `error` set when the file cannot
  // be used at all: an encrypted, broken or empty PDF file.
  int count(const std::string& path, std::string& error);

  // A path that holds page `index` (from 0) of `path`, which has `pages`
  // pages: the file itself when it has one page, else a single-page file in
  // the temporary folder, valid until the next call or release(). Empty with
  // `error` set when the page cannot be read.
  std::string page(const std::string& path, int index, int pages, std::string& error);

  // Removes the single-page file handed out last, if any.
  void release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ocr2pdf
