// Writing a whole document: PDF version or PDF/A level (XMP metadata, output
// intent, document ID), content stream compression and linearisation.
#include <leptonica/allheaders.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <set>
#include <stdexcept>
#include <string>

#include "pdf_output.h"
#include "srgb_profile.h"

namespace qv::kernel::pdf {
namespace {

// Finishes a qpdf document held in memory and writes it to a path. The compatibility code picks
// the PDF version, PDF/A part and use of object streams, and these steer the steps that follow.
// The information dictionary is refreshed first, because the XMP packet is built from it and needs
// its dates to parse; output intents, JPEG 2000 images and stream storage come next, and
// QPDFWriter runs last. The steps edit the caller's QPDF object itself, so it stays changed after
// the write.
constexpr const char* kProducer = "qvhelpers OCR engine";

// Nothing in a content stream's own dictionary marks it as one, so the streams are found through
// the pages that refer to them. Being a set, the result holds a stream shared by several pages
// once.
std::set<QPDFObjGen> pageContentStreams(QPDF& pdf) {
  std::set<QPDFObjGen> ids;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (contents.isStream()) {
      ids.insert(contents.getObjGen());
    } else if (contents.isArray()) {
      // A page may split its content over an array of streams; each part is listed under its own
      // object ID.
      for (auto& item : contents.aitems()) {
        if (item.isStream()) ids.insert(item.getObjGen());
      }
    }
  }
  return ids;
}

// Without content compression the writer copies streams as they are: page
// content streams are stored decoded, every other stream without a filter
// (fonts, profiles; never the XMP metadata, which stays readable) is
// compressed here.
void storeContentStreamsPlain(QPDF& pdf) {
  const std::set<QPDFObjGen> contents = pageContentStreams(pdf);
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    if (contents.count(object.getObjGen()) != 0) {
      // A content stream without a filter is already plain and needs no change.
      if (!dict.getKey("/Filter").isNull()) {
        std::shared_ptr<Buffer> data;
        try {
          // The generalized level undoes general-purpose filters such as Flate, LZW and ASCII85,
          // but not image codecs, for which qpdf throws.
          data = object.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
          continue;  // a filter qpdf cannot undo: the stream stays as it is
        }
        // Null for filter and parameters clears both keys, so the dictionary no longer announces
        // an encoding that the new bytes lack.
        object.replaceStreamData(
            std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
            QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      }
    } else if (dict.getKey("/Filter").isNull() &&
               !dict.getKey("/Type").isNameAndEquals("/Metadata")) {
      auto data = object.getRawStreamData();  // no filter: the raw bytes are the data
      object.replaceStreamData(
          flate(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())),
          QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }
  }
}

// Makes text fit for XML element content and quoted attributes. The input is UTF-8: the cast to
// unsigned char in the default case keeps bytes from 0x80 up, which a signed char would turn
// negative and so drop as control characters. For example, A&B followed by byte 0x01 becomes
// A&amp;B.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
          out += c;
        }
    }
  }
  return out;
}

// Gives the entry as UTF-8 whatever string encoding the PDF uses. A missing key or a value that is
// not a string gives an empty string, which xmpPacket takes as "leave this property out" for the
// optional entries.
std::string infoText(QPDFObjectHandle info, const char* key) {
  QPDFObjectHandle value = info.getKey(key);
  return value.isString() ? value.getUTF8Value() : std::string();
}

// Throws on a date qpdf cannot parse, the empty string included, so refreshInfo has to run on the
// dictionary before its dates come here.
std::string isoDate(const std::string& pdfDate) {
  QUtil::QPDFTime time;
  if (!QUtil::pdf_time_to_qpdf_time(pdfDate, &time)) throw std::runtime_error("bad document date");
  return QUtil::qpdf_time_to_iso8601(time);
}

}  // namespace

// Compresses into the zlib format that /FlateDecode expects. The sink is declared first because
// the deflate stage writes into it.
std::string flate(const std::string& data) {
  Pl_Buffer sink("flate out");
  Pl_Flate deflate("flate", &sink, Pl_Flate::a_deflate);
  deflate.writeString(data);
  // Flushes what zlib still holds and finishes the sink; the buffer may not be fetched before
  // that.
  deflate.finish();
  auto buffer = sink.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Maps a compatibility code to PDF version, PDF/A part and whether object streams may be written.
// Part 0 means a plain PDF, and every code other than 8 and 11 ends there.
DocumentLevel levelOf(int compatibility) {
  switch (compatibility) {
    case 8:
      return {"1.4", 1, false};  // PDF/A-1b: PDF 1.4 syntax, no object streams
    case 11:
      return {"1.7", 2, true};  // PDF/A-2b: ISO 32000-1
    default:
      return {"1.6", 0, true};
  }
}

// The subtype name ends in 1, yet later PDF/A parts use it too, so this matches intents for
// PDF/A-2 as well.
bool isPdfaOutputIntent(QPDFObjectHandle intent) {
  return intent.isDictionary() && intent.getKey("/S").isNameAndEquals("/GTS_PDFA1");
}

// Expects `now` as a PDF date string. A readable creation date survives, while modification date
// and producer are overwritten at each write.
void refreshInfo(QPDFObjectHandle info, const std::string& now) {
  QPDFObjectHandle created = info.getKey("/CreationDate");
  // Called without a result pointer, the parser just checks the date. An unreadable one is
  // replaced here, since it would otherwise make isoDate throw while the XMP is built.
  if (!created.isString() || !QUtil::pdf_time_to_qpdf_time(created.getUTF8Value())) {
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
  }
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
  info.replaceKey("/Producer", QPDFObjectHandle::newString(kProducer));
  // Keys whose XMP counterparts are not written are dropped so that both
  // agree, as PDF/A asks.
  static const std::set<std::string> kept = {"/Title",   "/Author",   "/Subject",      "/Keywords",
                                             "/Creator", "/Producer", "/CreationDate", "/ModDate"};
  // getKeys returns a set of its own, so removing entries inside the loop does not disturb the
  // iteration.
  for (const auto& key : info.getKeys()) {
    if (kept.count(key) == 0) info.removeKey(key);
  }
}

// Builds the packet from a dictionary that refreshInfo has already brought up to date; without
// valid dates it throws. Part 0 leaves out the PDF/A identification, while part 2 states part 2
// with conformance B.
std::string xmpPacket(QPDFObjectHandle info, int part) {
  // The three bytes in the begin attribute are the UTF-8 byte order mark and declare the encoding,
  // which matches the UTF-8 text infoText returns.
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  if (part != 0) {
    x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
         "<pdfaid:part>" +
         std::to_string(part) +
         "</pdfaid:part>\n"
         "<pdfaid:conformance>B</pdfaid:conformance>\n"
         "</rdf:Description>\n";
  }
  x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  x += "<xmp:CreateDate>" + isoDate(infoText(info, "/CreationDate")) + "</xmp:CreateDate>\n";
  const std::string modified = isoDate(infoText(info, "/ModDate"));
  x += "<xmp:ModifyDate>" + modified + "</xmp:ModifyDate>\n";
  x += "<xmp:MetadataDate>" + modified + "</xmp:MetadataDate>\n";
  if (const std::string creator = infoText(info, "/Creator"); !creator.empty()) {
    x += "<xmp:CreatorTool>" + xmlEscape(creator) + "</xmp:CreatorTool>\n";
  }
  x += "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  x += "<pdf:Producer>" + xmlEscape(infoText(info, "/Producer")) + "</pdf:Producer>\n";
  if (const std::string keywords = infoText(info, "/Keywords"); !keywords.empty()) {
    x += "<pdf:Keywords>" + xmlEscape(keywords) + "</pdf:Keywords>\n";
  }
  x += "</rdf:Description>\n"
       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
       "<dc:format>application/pdf</dc:format>\n";
  if (const std::string title = infoText(info, "/Title"); !title.empty()) {
    // XMP defines title and description as language alternatives, hence the Alt container with an
    // x-default entry.
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscape(title) +
         "</rdf:li></rdf:Alt></dc:title>\n";
  }
  if (const std::string author = infoText(info, "/Author"); !author.empty()) {
    // XMP wants an ordered list of creators; the whole /Author text goes in as one item, even if
    // it names several people.
    x += "<dc:creator><rdf:Seq><rdf:li>" + xmlEscape(author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  if (const std::string subject = infoText(info, "/Subject"); !subject.empty()) {
    x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscape(subject) +
         "</rdf:li></rdf:Alt></dc:description>\n";
  }
  // No padding for edits in place: PDF tools write the packet anew, and a
  // session's file carries one packet per update.
  x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return x;
}

QPDFObjectHandle makePdfaOutputIntent(QPDF& pdf) {
  const std::string profile(reinterpret_cast<const char*>(kSrgbProfile), kSrgbProfileSize);
  QPDFObjectHandle icc = QPDFObjectHandle::newStream(&pdf);
  // Compressed at once, so the stream has a filter and storeContentStreamsPlain later passes it
  // by.
  icc.replaceStreamData(flate(profile), QPDFObjectHandle::newName("/FlateDecode"),
                        QPDFObjectHandle::newNull());
  // The number of colour components is required for an ICC stream and must agree with the profile:
  // three for RGB.
  icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/DestOutputProfile", icc);
  return pdf.makeIndirectObject(intent);
}

namespace {

// Document information dictionary with creation and modification dates and
// producer; returns it (indirect, in the trailer).
QPDFObjectHandle updateInfo(QPDF& pdf, const std::string& now) {
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  // An existing dictionary is edited in place, which keeps its title, author and the like; a
  // missing or malformed one gives way to an empty dictionary.
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  refreshInfo(info, now);
  return info;
}

// Replaces the PDF/A output intents with one sRGB intent, or removes them
// from a plain PDF; other output intents stay.
void updateOutputIntents(QPDF& pdf, bool pdfa) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle old = root.getKey("/OutputIntents");
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  if (old.isArray()) {
    for (auto& intent : old.aitems()) {
      // In a plain PDF an intent with another subtype, such as one for PDF/X, passes this test and
      // is kept.
      if (!isPdfaOutputIntent(intent)) intents.appendItem(intent);
    }
  }
  if (pdfa) {
    // Other output intents would have to share this profile; PDF/A keeps ours only.
    intents = QPDFObjectHandle::newArray();
    intents.appendItem(makePdfaOutputIntent(pdf));
  }
  if (intents.getArrayNItems() == 0) {
    root.removeKey("/OutputIntents");
  } else {
    root.replaceKey("/OutputIntents", intents);
  }
}

// PDF/A-1 knows no JPEG 2000: JPEG 2000 images of a document (pages of an
// earlier file) are decoded and stored again as JPEG.
void replaceJpeg2000Images(QPDF& pdf, const PdfOptions& options) {
  // getAllObjects returns a list made beforehand, so the streams addPageImage creates during the
  // loop are not visited.
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    const bool jpx = filter.isNameAndEquals("/JPXDecode") ||
                     (filter.isArray() && filter.getArrayNItems() == 1 &&
                      filter.getArrayItem(0).isNameAndEquals("/JPXDecode"));
    if (!jpx) continue;
    auto data = object.getRawStreamData();
    // Reduction 1 and no clip box: the whole image is decoded at full size.
    PIX* raw = pixReadMemJp2k(data->getBuffer(), data->getSize(), 1, nullptr, 0, 0);
    if (raw == nullptr) throw std::runtime_error("a JPEG 2000 image cannot be decoded for PDF/A-1");
    QPDFObjectHandle jpeg;
    try {
      // With the PDF/A-1 code 8 in the options the encoder does not choose JPEG 2000. It may still
      // pick Flate over JPEG when the colour format was left open.
      jpeg = addPageImage(pdf, raw, options);
    } catch (...) {
      // The decoded image is a plain Leptonica pointer, so it has to be released on the failure
      // path too.
      pixDestroy(&raw);
      throw;
    }
    pixDestroy(&raw);
    // Keys that describe the image's use (masks, intent) stay; the encoding
    // keys come from the new image.
    for (const char* key : {"/Filter", "/DecodeParms", "/ColorSpace", "/BitsPerComponent",
                            "/Decode", "/SMaskInData", "/Width", "/Height"}) {
      dict.removeKey(key);
    }
    QPDFObjectHandle jpegDict = jpeg.getDict();
    for (const char* key : {"/ColorSpace", "/BitsPerComponent", "/Width", "/Height"}) {
      dict.replaceKey(key, jpegDict.getKey(key));
    }
    // The encoded bytes move into the old object, so existing references to the image stay valid.
    // The filter is read from the new image because it can be Flate instead of JPEG. The helper
    // stream is left unreferenced, and the writer outputs just what can be reached from the
    // trailer.
    object.replaceStreamData(jpeg.getRawStreamData(), jpegDict.getKey("/Filter"),
                             QPDFObjectHandle::newNull());
  }
}

// Puts a new stream in place of any earlier packet. It carries no filter, and its /Type is what
// makes storeContentStreamsPlain leave it readable.
void updateMetadata(QPDF& pdf, QPDFObjectHandle info, int part) {
  QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&pdf, xmpPacket(info, part));
  metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  pdf.getRoot().replaceKey("/Metadata", metadata);
}

void write(QPDF& pdf, const PdfOptions& options, const std::string& path) {
  const DocumentLevel conformance = levelOf(options.compatibility);
  // Taken once, so the information dictionary and the XMP packet carry the same time.
  const std::string now = QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
  QPDFObjectHandle info = updateInfo(pdf, now);
  updateMetadata(pdf, info, conformance.pdfaPart);
  updateOutputIntents(pdf, conformance.pdfaPart != 0);
  if (conformance.pdfaPart == 1) replaceJpeg2000Images(pdf, options);
  // Runs after the steps that add or replace streams, so it sees the document in its final form.
  if (!options.compressContent) storeContentStreamsPlain(pdf);

  QPDFWriter writer(pdf, path.c_str());
  // Sets the header to exactly this version, even when the document came from a file with a higher
  // one.
  writer.forcePDFVersion(conformance.version);
  if (options.compressContent) {
    writer.setCompressStreams(true);
    // Streams with general-purpose filters can be decoded and stored as Flate; JPEG, CCITT and
    // JBIG2 data lie outside this level and go through as they are.
    writer.setDecodeLevel(qpdf_dl_generalized);
  } else {
    writer.setCompressStreams(false);
    // Stored bytes are copied untouched, which preserves the plain and compressed streams prepared
    // above.
    writer.setDecodeLevel(qpdf_dl_none);
  }
  // Object streams came with PDF 1.5, so a PDF 1.4 file must not contain them.
  writer.setObjectStreamMode(conformance.objectStreams ? qpdf_o_generate : qpdf_o_disable);
  // PDF/A forbids encryption; none of our files is meant to carry it.
  writer.setPreserveEncryption(false);
  writer.setLinearization(options.linearized);
  writer.write();
}

}  // namespace

// Failures derived from std::exception reach the caller as std::runtime_error. qpdf's own QPDFExc
// already is one and passes unchanged, while others, such as the std::logic_error or
// std::bad_alloc an image encoder may throw, are wrapped with their message.
void writeDocument(QPDF& pdf, const PdfOptions& options, const std::string& path) {
  try {
    write(pdf, options, path);
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("PDF writing failed: ") + e.what());
  }
}

}  // namespace qv::kernel::pdf
