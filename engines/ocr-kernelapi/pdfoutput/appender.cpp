// Incremental updates of PDF files (see appender.h for the order of writes
// that keeps the file valid at every instant). New objects are built with
// qpdf in a scratch document and written here with the file's object
// numbers; the page tree, the catalog, the document information and the XMP
// packet of the file are written as text from what was read of them once.
#include "appender.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

namespace qv::kernel::pdf {
namespace {

// Kids of a page tree node that this writer adds to: a full node gets a
// sibling, so that an update rewrites a few short nodes only.
constexpr std::size_t kFanOut = 32;
// Readers look for "startxref" this far from the end (qpdf: 1054 bytes,
// poppler and MuPDF: 1024).
constexpr off_t kTailWindow = 1024;
// The offset after "startxref" has a fixed width, so that the update is
// switched on by overwriting it in place.
constexpr int kOffsetDigits = 20;
constexpr std::size_t kDigitsAt = 10;  // "startxref\n"
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kMaxTreeDepth = 64;

AppendWriteHook gHook = nullptr;
void* gHookContext = nullptr;

void afterWrite(const std::string& path) {
  if (gHook != nullptr) gHook(path, gHookContext);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

std::string readAt(int fd, std::size_t size, off_t offset) {
  std::string data(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data.data() + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

bool syncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool lockFile(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A temporary file beside the target; removed unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    ::close(fd);
    path_ = name.data();
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Makes the written file durable and moves it over `target`.
  bool commit(const std::string& target, mode_t mode) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    if (const int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

 private:
  std::string path_;
};

std::string ref(QPDFObjGen id) {
  return std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " R";
}

std::string nameText(const std::string& key) { return QPDFObjectHandle::newName(key).unparse(); }

// "1.7" -> 17; 0 when unreadable.
int versionNumber(const std::string& version) {
  int major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}

std::string offsetDigits(long long offset) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*lld", kOffsetDigits, offset);
  return digits;
}

std::string endOfFile(long long xref) { return "startxref\n" + offsetDigits(xref) + "\n%%EOF\n"; }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The PDF/A part an XMP packet claims (pdfaid:part as element or attribute).
int claimedPdfaPart(const std::string& xmp) {
  const auto at = xmp.find("pdfaid:part");
  if (at == std::string::npos) return 0;
  std::size_t i = at + std::strlen("pdfaid:part");
  while (i < xmp.size() && std::strchr("=\"'> \t\r\n", xmp[i]) != nullptr) ++i;
  return std::atoi(xmp.c_str() + i);
}

bool inheritable(const std::string& key) {
  return key == "/Resources" || key == "/MediaBox" || key == "/CropBox" || key == "/Rotate";
}

// A /Pages node on the path from the root to the last page.
struct Node {
  QPDFObjGen id;
  std::string keys;               // its other entries, as written in the file
  std::vector<std::string> kids;  // references
  long long count = 0;
  std::string parent;  // reference; empty for the root
  bool open = true;    // may receive kids: neither it nor an ancestor passes on page attributes
  bool dirty = false;  // to be written with the update
};

// What an addition needs to know of a file, read once and then kept up to
// date by the additions themselves.
struct FileState {
  bool known = false;
  struct stat seen {};  // the file as this state describes it
  long long lastXref = 0;
  bool xrefStreams = false;  // the last section is a cross-reference stream
  int nextObject = 1;
  std::string header;   // header version
  std::string version;  // the header's, or the catalog's /Version when later
  int pdfaPart = 0;     // claimed by its XMP packet
  std::string firstId;
  QPDFObjGen catalog, info, metadata;  // info, metadata: 0 while there is none
  std::string catalogKeys;             // the catalog's other entries, as in the file
  std::vector<std::pair<std::string, std::string>> infoEntries;  // key, UTF-8 text
  std::vector<std::string> otherIntents;                         // non-PDF/A output intents
  std::string pdfaIntent;
  std::vector<Node> spine;  // root first
  std::map<std::string, QPDFObjGen> shared;
};

enum class Load { kOk, kNotPdf, kWriteWhole };

Load readSpine(QPDFObjectHandle node, FileState& f) {
  std::set<QPDFObjGen> visited;
  bool clean = true;
  std::string parent;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxTreeDepth || !node.isIndirect() || !node.isDictionary() ||
        !visited.insert(node.getObjGen()).second) {
      return Load::kWriteWhole;
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    QPDFObjectHandle count = node.getKey("/Count");
    if (!kids.isArray() || !count.isInteger()) return Load::kWriteWhole;
    Node n;
    n.id = node.getObjGen();
    n.count = count.getIntValue();
    n.parent = parent;
    for (const auto& key : node.getKeys()) {
      if (key == "/Type" || key == "/Kids" || key == "/Count" || key == "/Parent") continue;
      if (inheritable(key)) clean = false;
      n.keys += " " + nameText(key) + " " + node.getKey(key).unparse();
    }
    for (auto& kid : kids.aitems()) {
      if (!kid.isIndirect()) return Load::kWriteWhole;
      n.kids.push_back(ref(kid.getObjGen()));
    }
    n.open = clean;
    f.spine.push_back(n);
    if (kids.getArrayNItems() == 0) return Load::kOk;
    QPDFObjectHandle last = kids.getArrayItem(kids.getArrayNItems() - 1);
    if (!last.isDictionary()) return Load::kWriteWhole;
    if (!last.getKey("/Kids").isArray()) return Load::kOk;  // a page
    parent = ref(n.id);
    node = last;
  }
}

// Reads what an addition needs from the file open at `fd`.
Load readFile(int fd, const std::string& path, FileState& f) {
  f = FileState{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Load::kWriteWhole;
  const std::string head = readAt(fd, 1024, 0);
  const auto header = head.find("%PDF-");
  if (header == std::string::npos) return Load::kNotPdf;
  // Offsets in a file with bytes before its header count from the header;
  // such a file is written whole, without them.
  if (header != 0) return Load::kWriteWhole;

  const off_t window = std::min<off_t>(st.st_size, kTailWindow);
  const std::string end = readAt(fd, static_cast<std::size_t>(window), st.st_size - window);
  const auto at = end.rfind("startxref");
  if (at == std::string::npos) return Load::kWriteWhole;
  const char* digits = end.c_str() + at + std::strlen("startxref");
  while (*digits == ' ' || *digits == '\r' || *digits == '\n' || *digits == '\t') ++digits;
  if (*digits < '0' || *digits > '9') return Load::kWriteWhole;
  f.lastXref = std::strtoll(digits, nullptr, 10);
  if (f.lastXref <= 0 || f.lastXref >= st.st_size) return Load::kWriteWhole;
  std::string section = readAt(fd, 64, f.lastXref);
  section.erase(0, section.find_first_not_of(" \t\r\n"));
  f.xrefStreams = section.rfind("xref", 0) != 0;

  const int copy = ::dup(fd);
  if (copy < 0) return Load::kWriteWhole;
  std::FILE* file = ::fdopen(copy, "rb");
  if (file == nullptr) {
    ::close(copy);
    return Load::kWriteWhole;
  }
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processFile(path.c_str(), file, true);
  } catch (const QPDFExc&) {
    return Load::kNotPdf;
  }
  if (pdf.isEncrypted()) return Load::kNotPdf;

  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle root = pdf.getRoot();
  if (!root.isIndirect() || !root.isDictionary()) return Load::kWriteWhole;
  f.catalog = root.getObjGen();
  f.header = f.version = pdf.getPDFVersion();
  for (const auto& key : root.getKeys()) {
    QPDFObjectHandle value = root.getKey(key);
    if (key == "/Version") {
      if (value.isName() && versionNumber(value.getName().substr(1)) > versionNumber(f.version)) {
        f.version = value.getName().substr(1);
      }
    } else if (key != "/Type" && key != "/Pages" && key != "/Metadata" && key != "/OutputIntents") {
      f.catalogKeys += " " + nameText(key) + " " + value.unparse();
    }
  }
  if (QPDFObjectHandle intents = root.getKey("/OutputIntents"); intents.isArray()) {
    for (auto& intent : intents.aitems()) {
      if (isPdfaOutputIntent(intent) && f.pdfaIntent.empty()) {
        f.pdfaIntent = intent.unparse();
      } else if (!isPdfaOutputIntent(intent)) {
        f.otherIntents.push_back(intent.unparse());
      }
    }
  }
  if (QPDFObjectHandle metadata = root.getKey("/Metadata"); metadata.isStream()) {
    f.metadata = metadata.getObjGen();
    try {
      const auto data = metadata.getStreamData(qpdf_dl_all);
      f.pdfaPart = claimedPdfaPart(
          std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      f.pdfaPart = 0;  // unreadable: no claim
    }
  }
  if (QPDFObjectHandle info = trailer.getKey("/Info"); info.isDictionary()) {
    if (info.isIndirect()) f.info = info.getObjGen();
    for (const auto& key : info.getKeys()) {
      if (info.getKey(key).isString())
        f.infoEntries.emplace_back(key, info.getKey(key).getUTF8Value());
    }
  }
  if (QPDFObjectHandle id = trailer.getKey("/ID");
      id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString()) {
    f.firstId = id.getArrayItem(0).getStringValue();
  }
  long long next = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 1;
  for (const auto& [object, entry] : pdf.getXRefTable()) {
    next = std::max<long long>(next, object.getObj() + 1LL);
  }
  if (next <= 0 || next > 8000000) return Load::kWriteWhole;  // beyond what PDF readers take
  f.nextObject = static_cast<int>(next);
  if (const Load spine = readSpine(root.getKey("/Pages"), f); spine != Load::kOk) return spine;
  // A file qpdf had to repair is written whole, repaired.
  if (pdf.anyWarnings()) return Load::kWriteWhole;
  f.seen = st;
  f.known = true;
  return Load::kOk;
}

// Text of the objects of one update, with their offsets in the file. Objects
// of the scratch document get the file's numbers as they are reached.
class UpdateWriter {
 public:
  UpdateWriter(off_t base, int& nextObject) : base_(base), next_(nextObject) {}

  std::string out;
  std::map<int, std::pair<off_t, int>> entries;  // object number: offset, generation
  std::set<QPDFObjGen> plainStreams;             // scratch streams stored without compression

  // The scratch object `scratch` stands for the file's object `file`.
  void alias(QPDFObjGen scratch, QPDFObjGen file) { numbers_[scratch] = file; }

  QPDFObjGen numberOf(QPDFObjectHandle object) {
    const auto found = numbers_.find(object.getObjGen());
    if (found != numbers_.end()) return found->second;
    const QPDFObjGen id(next_++, 0);
    numbers_.emplace(object.getObjGen(), id);
    queue_.push_back(object);
    return id;
  }

  // Writes every scratch object numbered and not yet written.
  void writeQueued() {
    while (!queue_.empty()) {
      QPDFObjectHandle object = queue_.front();
      queue_.pop_front();
      const QPDFObjGen id = numbers_.at(object.getObjGen());
      writeObject(id, object.isStream() ? stream(object) : direct(object));
    }
  }

  void writeObject(QPDFObjGen id, const std::string& body) {
    entries[id.getObj()] = {base_ + static_cast<off_t>(out.size()), id.getGen()};
    out += std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n";
    out += body;
    out += "\nendobj\n";
  }

  std::string value(QPDFObjectHandle object) {
    return object.isIndirect() ? ref(numberOf(object)) : direct(object);
  }

  std::string direct(QPDFObjectHandle object) {
    if (object.isArray()) {
      std::string text = "[";
      for (auto& item : object.aitems()) {
        if (text.size() > 1) text += ' ';
        text += value(item);
      }
      return text + "]";
    }
    if (object.isDictionary()) {
      std::string text = "<<";
      for (const auto& key : object.getKeys()) {
        text += " " + nameText(key) + " " + value(object.getKey(key));
      }
      return text + " >>";
    }
    return object.unparseResolved();
  }

 private:
  // Streams without a filter are compressed (as the whole-document writer
  // does), except page contents the options keep plain and XMP packets.
  std::string stream(QPDFObjectHandle object) {
    QPDFObjectHandle dict = object.getDict();
    const auto raw = object.getRawStreamData();
    std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    const bool compress = dict.getKey("/Filter").isNull() &&
                          plainStreams.count(object.getObjGen()) == 0 &&
                          !dict.getKey("/Type").isNameAndEquals("/Metadata");
    if (compress) data = flate(data);
    std::string text = "<<";
    for (const auto& key : dict.getKeys()) {
      if (key == "/Length" || (compress && key == "/DecodeParms")) continue;
      text += " " + nameText(key) + " " + value(dict.getKey(key));
    }
    if (compress) text += " /Filter /FlateDecode";
    text += " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    text += data;
    text += "\nendstream";
    return text;
  }

  off_t base_;
  int& next_;
  std::map<QPDFObjGen, QPDFObjGen> numbers_;
  std::deque<QPDFObjectHandle> queue_;
};

// Shared objects of a whole write: made in the document once per write.
class MadeShared final : public SharedObjects {
 public:
  explicit MadeShared(QPDF& doc) : doc_(doc) {}
  QPDFObjectHandle get(const std::string& key, const Maker& make) override {
    auto found = made_.find(key);
    if (found == made_.end()) found = made_.emplace(key, make(doc_)).first;
    return found->second;
  }

 private:
  QPDF& doc_;
  std::map<std::string, QPDFObjectHandle> made_;
};

// Shared objects of an update: those already in the file are referred to.
class FileShared final : public SharedObjects {
 public:
  FileShared(QPDF& scratch, const std::map<std::string, QPDFObjGen>& inFile, UpdateWriter& writer)
      : scratch_(scratch), inFile_(inFile), writer_(writer) {}
  QPDFObjectHandle get(const std::string& key, const Maker& make) override {
    if (const auto found = handles_.find(key); found != handles_.end()) return found->second;
    QPDFObjectHandle object;
    if (const auto known = inFile_.find(key); known != inFile_.end()) {
      object = scratch_.makeIndirectObject(QPDFObjectHandle::newDictionary());
      writer_.alias(object.getObjGen(), known->second);
    } else {
      object = make(scratch_);
      made_.emplace(key, object);
    }
    handles_.emplace(key, object);
    return object;
  }
  const std::map<std::string, QPDFObjectHandle>& made() const { return made_; }

 private:
  QPDF& scratch_;
  const std::map<std::string, QPDFObjGen>& inFile_;
  UpdateWriter& writer_;
  std::map<std::string, QPDFObjectHandle> handles_, made_;
};

// Hangs a page (numbered already) behind the last page of the tree and
// returns the node that holds it. Nodes that fill up leave the spine (into
// `retired`, still to be written); when the root is full, or passes on page
// attributes, a new root takes it as its first kid.
QPDFObjGen insertPage(std::vector<Node>& spine, const std::string& page, int& nextObject,
                      std::vector<Node>& retired) {
  const std::size_t depth = spine.size();
  std::size_t level = depth;
  while (level > 0 && !(spine[level - 1].open && spine[level - 1].kids.size() < kFanOut)) --level;
  if (level == 0) {
    Node root;
    root.id = QPDFObjGen(nextObject++, 0);
    root.kids.push_back(ref(spine[0].id));
    root.count = spine[0].count;
    spine[0].parent = ref(root.id);
    spine[0].dirty = true;
    spine.insert(spine.begin(), std::move(root));
    level = 1;
  }
  // spine[level - 1] takes a new kid; below it, a new chain down to the
  // depth the pages had.
  const std::size_t target = std::max(spine.size(), depth);
  for (std::size_t i = level; i < spine.size(); ++i) {
    if (spine[i].dirty) retired.push_back(std::move(spine[i]));
  }
  spine.resize(level);
  while (spine.size() < target) {
    Node node;
    node.id = QPDFObjGen(nextObject++, 0);
    node.parent = ref(spine.back().id);
    spine.back().kids.push_back(ref(node.id));
    spine.push_back(std::move(node));
  }
  spine.back().kids.push_back(page);
  for (Node& node : spine) {
    ++node.count;
    node.dirty = true;
  }
  return spine.back().id;
}

std::string nodeText(const Node& node) {
  std::string text = "<< /Type /Pages";
  if (!node.parent.empty()) text += " /Parent " + node.parent;
  text += " /Kids [";
  for (std::size_t i = 0; i < node.kids.size(); ++i) text += (i ? " " : "") + node.kids[i];
  text += "] /Count " + std::to_string(node.count) + node.keys + " >>";
  return text;
}

std::string hexString(const std::string& bytes) { return "<" + QUtil::hex_encode(bytes) + ">"; }

std::string newDocumentId() {
  unsigned char bytes[16];
  QUtil::initializeWithRandomBytes(bytes, sizeof bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

struct PdfAppender::File {
  FileState state;
  bool appended = false;  // added to since its last whole write
  PdfOptions last;        // options of the last addition
};

namespace {

AddStatus writeWhole(FileState& state, const std::string& path, const PdfOptions& options,
                     const PageMaker& make, bool existing, mode_t mode) {
  state = FileState{};
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  if (existing) {
    try {
      pdf.processFile(path.c_str());
    } catch (const QPDFExc&) {
      return AddStatus::kNotAppendable;
    }
    if (pdf.isEncrypted()) return AddStatus::kNotAppendable;
  } else {
    pdf.emptyPDF();
  }
  MadeShared shared(pdf);
  QPDFPageDocumentHelper document(pdf);
  for (QPDFObjectHandle& page : make(pdf, shared)) {
    document.addPage(QPDFPageObjectHelper(page), false);
  }
  TempFile temp(path);
  if (!temp.ok()) return AddStatus::kNoAccess;
  writeDocument(pdf, options, temp.path());
  return temp.commit(path, mode) ? AddStatus::kOk : AddStatus::kWriteFailed;
}

AddStatus appendUpdate(FileState& state, int fd, const std::string& path, const PdfOptions& options,
                       const PageMaker& make) {
  FileState next = state;
  const off_t base = next.seen.st_size;
  int nextObject = next.nextObject;
  UpdateWriter writer(base, nextObject);
  if (const std::string last = readAt(fd, 1, base - 1); last != "\n" && last != "\r") {
    writer.out = "\n";
  }

  QPDF scratch;
  scratch.emptyPDF();
  FileShared shared(scratch, next.shared, writer);
  std::vector<QPDFObjectHandle> pages = make(scratch, shared);
  if (pages.empty()) return AddStatus::kOk;

  // The pages, each hung into the tree with its /Parent.
  std::vector<Node> retired;
  std::map<QPDFObjGen, QPDFObjectHandle> parents;  // a scratch stand-in per node
  for (QPDFObjectHandle& page : pages) {
    const QPDFObjGen id = writer.numberOf(page);
    const QPDFObjGen holder = insertPage(next.spine, ref(id), nextObject, retired);
    auto parent = parents.find(holder);
    if (parent == parents.end()) {
      QPDFObjectHandle standIn = scratch.makeIndirectObject(QPDFObjectHandle::newDictionary());
      writer.alias(standIn.getObjGen(), holder);
      parent = parents.emplace(holder, standIn).first;
    }
    page.replaceKey("/Parent", parent->second);
    if (!options.compressContent) {
      QPDFObjectHandle contents = page.getKey("/Contents");
      if (contents.isStream()) writer.plainStreams.insert(contents.getObjGen());
      if (contents.isArray()) {
        for (auto& item : contents.aitems()) writer.plainStreams.insert(item.getObjGen());
      }
    }
  }
  writer.writeQueued();
  for (const auto& [key, object] : shared.made()) next.shared[key] = writer.numberOf(object);
  for (const Node& node : retired) writer.writeObject(node.id, nodeText(node));
  for (Node& node : next.spine) {
    if (node.dirty) writer.writeObject(node.id, nodeText(node));
    node.dirty = false;
  }

  // Document information and its XMP packet, output intents, catalog.
  const DocumentLevel level = levelOf(options.compatibility);
  const std::string now = QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  for (const auto& [key, text] : next.infoEntries) {
    info.replaceKey(key, QPDFObjectHandle::newUnicodeString(text));
  }
  refreshInfo(info, now);
  next.infoEntries.clear();
  for (const auto& key : info.getKeys()) {
    next.infoEntries.emplace_back(key, info.getKey(key).getUTF8Value());
  }
  if (next.info.getObj() == 0) next.info = QPDFObjGen(nextObject++, 0);
  writer.writeObject(next.info, writer.direct(info));
  const std::string xmp = xmpPacket(info, level.pdfaPart);
  if (next.metadata.getObj() == 0) next.metadata = QPDFObjGen(nextObject++, 0);
  writer.writeObject(next.metadata, "<< /Type /Metadata /Subtype /XML /Length " +
                                        std::to_string(xmp.size()) + " >>\nstream\n" + xmp +
                                        "\nendstream");
  std::string intents;
  if (level.pdfaPart != 0) {
    // PDF/A keeps one output intent, its own.
    if (next.pdfaIntent.empty()) {
      next.pdfaIntent = ref(writer.numberOf(makePdfaOutputIntent(scratch)));
      writer.writeQueued();
    }
    next.otherIntents.clear();
    intents = next.pdfaIntent;
  } else {
    next.pdfaIntent.clear();
    for (const std::string& intent : next.otherIntents)
      intents += (intents.empty() ? "" : " ") + intent;
  }
  next.pdfaPart = level.pdfaPart;
  if (versionNumber(level.version) > versionNumber(next.version)) next.version = level.version;
  std::string catalog =
      "<< /Type /Catalog /Pages " + ref(next.spine.front().id) + " /Metadata " + ref(next.metadata);
  if (!intents.empty()) catalog += " /OutputIntents [" + intents + "]";
  if (versionNumber(next.version) > versionNumber(next.header))
    catalog += " /Version /" + next.version;
  writer.writeObject(next.catalog, catalog + next.catalogKeys + " >>");

  // Cross-reference section and trailer: of the kind of the previous
  // section (readers such as Ghostscript do not follow a table's /Prev to a
  // cross-reference stream).
  const off_t xref = base + static_cast<off_t>(writer.out.size());
  if (xref > 9999999999LL) return AddStatus::kWriteFailed;  // beyond 10-digit xref offsets
  const std::string id = newDocumentId();
  if (next.firstId.empty()) next.firstId = id;
  QPDFObjGen xrefStream;
  if (next.xrefStreams) {
    xrefStream = QPDFObjGen(nextObject++, 0);
    writer.entries[xrefStream.getObj()] = {xref, 0};
  }
  const std::string trailer = "/Size " + std::to_string(nextObject) + " /Root " +
                              ref(next.catalog) + " /Info " + ref(next.info) + " /ID [" +
                              hexString(next.firstId) + " " + hexString(id) + "] /Prev " +
                              std::to_string(next.lastXref);
  std::string& out = writer.out;
  std::string index, table;
  for (auto entry = writer.entries.begin(); entry != writer.entries.end();) {
    const int first = entry->first;
    int count = 0;
    for (; entry != writer.entries.end() && entry->first == first + count; ++entry, ++count) {
      const auto [offset, generation] = entry->second;
      if (next.xrefStreams) {
        // Type 1 entries: 1 byte type, 5 bytes offset, 2 bytes generation.
        table += '\1';
        for (int shift = 32; shift >= 0; shift -= 8) {
          table += static_cast<char>((static_cast<unsigned long long>(offset) >> shift) & 0xFF);
        }
        table += static_cast<char>((generation >> 8) & 0xFF);
        table += static_cast<char>(generation & 0xFF);
      } else {
        char line[32];
        std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(offset),
                      generation);
        table += line;
      }
    }
    if (next.xrefStreams) {
      index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
    } else {
      // Each subsection: its header, then its entries.
      const std::size_t lines = static_cast<std::size_t>(count) * 20;
      table.insert(table.size() - lines,
                   std::to_string(first) + " " + std::to_string(count) + "\n");
    }
  }
  if (next.xrefStreams) {
    out += std::to_string(xrefStream.getObj()) + " 0 obj\n<< /Type /XRef " + trailer +
           " /W [1 5 2] /Index [" + index + "] /Length " + std::to_string(table.size()) +
           " >>\nstream\n" + table + "\nendstream\nendobj\n";
  } else {
    out += "xref\n" + table + "trailer\n<< " + trailer + " >>\n";
  }

  // The end of file sits inside one memory page, so that neither of its two
  // writes can be cut short by a kill.
  const long page = std::max(::sysconf(_SC_PAGESIZE), 4096L);
  const std::string endBefore = endOfFile(next.lastXref);
  off_t endAt = base + static_cast<off_t>(out.size());
  if (endAt % page + static_cast<off_t>(endBefore.size()) > page) {
    const off_t pad = page - endAt % page;
    out.append(static_cast<std::size_t>(pad), '\n');
    endAt += pad;
  }
  const std::string digitsBefore = offsetDigits(next.lastXref);
  const std::string digitsAfter = offsetDigits(xref);

  auto undo = [&] {
    if (::ftruncate(fd, base) != 0) return;  // the file keeps a tail that no section points at
    syncData(fd);
  };
  // 1. The end of the file still naming the previous section, behind a gap.
  if (!writeAt(fd, endBefore.data(), endBefore.size(), endAt)) {
    undo();
    return AddStatus::kWriteFailed;
  }
  afterWrite(path);
  // 2. The update into the gap.
  for (std::size_t done = 0; done < out.size(); done += kChunk) {
    const std::size_t size = std::min(kChunk, out.size() - done);
    if (!writeAt(fd, out.data() + done, size, base + static_cast<off_t>(done))) {
      undo();
      return AddStatus::kWriteFailed;
    }
    afterWrite(path);
  }
  if (!syncData(fd)) {
    undo();
    return AddStatus::kWriteFailed;
  }
  // 3. The switch to the new section.
  const off_t digitsAt = endAt + static_cast<off_t>(kDigitsAt);
  if (!writeAt(fd, digitsAfter.data(), digitsAfter.size(), digitsAt)) {
    undo();
    return AddStatus::kWriteFailed;
  }
  afterWrite(path);
  if (!syncData(fd)) {
    if (writeAt(fd, digitsBefore.data(), digitsBefore.size(), digitsAt)) undo();
    return AddStatus::kWriteFailed;
  }
  next.lastXref = xref;
  next.nextObject = nextObject;
  if (::fstat(fd, &next.seen) != 0) next.known = false;
  state = std::move(next);
  return AddStatus::kOk;
}

bool looksLikePdf(int fd) {
  const std::string head = readAt(fd, 1024, 0);
  return head.find("%PDF-") != std::string::npos;
}

}  // namespace

PdfAppender::PdfAppender() = default;
PdfAppender::~PdfAppender() = default;

WriteKind PdfAppender::lastWrite() const {
  std::lock_guard lock(mutex_);
  return last_;
}

AddStatus PdfAppender::addPages(const std::string& path, const PdfOptions& options,
                                const PageMaker& make) {
  std::lock_guard lock(mutex_);
  last_ = WriteKind::kNone;
  auto& slot = files_[path];
  if (!slot) slot = std::make_unique<File>();
  File& file = *slot;
  auto whole = [&](bool existing, mode_t mode) {
    file.appended = false;
    file.last = options;
    const AddStatus status = writeWhole(file.state, path, options, make, existing, mode);
    if (status == AddStatus::kOk) last_ = existing ? WriteKind::kWhole : WriteKind::kNewFile;
    return status;
  };
  try {
    // A file replaced by another writer between the look and the lock is
    // looked at again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      struct stat named {};
      if (::stat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) return AddStatus::kNoAccess;
        return whole(false, 0644);
      }
      if (!S_ISREG(named.st_mode)) return AddStatus::kNoAccess;
      Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
      if (fd.get() < 0) {
        // A file this process may not change in place: replaced whole when
        // its folder can be written, as any rewrite.
        Descriptor readable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (readable.get() < 0) return AddStatus::kNoAccess;
        if (!looksLikePdf(readable.get())) return AddStatus::kNotAppendable;
        return whole(true, named.st_mode & 07777);
      }
      if (!lockFile(fd.get())) return AddStatus::kWriteFailed;
      struct stat opened {};
      if (::fstat(fd.get(), &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
          named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
        continue;
      }
      if (!file.state.known || !sameFile(file.state.seen, opened)) {
        switch (readFile(fd.get(), path, file.state)) {
          case Load::kOk:
            break;
          case Load::kNotPdf:
            return AddStatus::kNotAppendable;
          case Load::kWriteWhole:
            return whole(true, opened.st_mode & 07777);
        }
      }
      const DocumentLevel level = levelOf(options.compatibility);
      if (level.pdfaPart != 0 && level.pdfaPart != file.state.pdfaPart) {
        // Another PDF/A level than the file claims: the whole file is
        // brought to it.
        return whole(true, opened.st_mode & 07777);
      }
      const AddStatus status = appendUpdate(file.state, fd.get(), path, options, make);
      if (status == AddStatus::kOk) {
        file.appended = true;
        file.last = options;
        last_ = WriteKind::kIncremental;
      }
      return status;
    }
    return AddStatus::kWriteFailed;
  } catch (const std::bad_alloc&) {
    file.state.known = false;
    throw;
  } catch (const std::exception&) {
    file.state.known = false;
    return AddStatus::kWriteFailed;
  }
}

void PdfAppender::finish() {
  std::lock_guard lock(mutex_);
  for (auto& [path, file] : files_) {
    if (!file->appended || !file->last.linearized || !file->state.known) continue;
    try {
      Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0 || !lockFile(fd.get())) continue;
      struct stat opened {
      }, named{};
      if (::fstat(fd.get(), &opened) != 0 || !sameFile(file->state.seen, opened) ||
          ::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino) {
        continue;  // changed by another writer since: left as it is
      }
      QPDF pdf;
      pdf.setSuppressWarnings(true);
      pdf.processFile(path.c_str());
      TempFile temp(path);
      if (!temp.ok()) continue;
      writeDocument(pdf, file->last, temp.path());
      temp.commit(path, opened.st_mode & 07777);
    } catch (const std::exception&) {
      // The file stays valid as it is, only not linearised.
    }
  }
  files_.clear();
}

void setAppendWriteHookForTesting(AppendWriteHook hook, void* context) {
  gHook = hook;
  gHookContext = context;
}

}  // namespace qv::kernel::pdf
