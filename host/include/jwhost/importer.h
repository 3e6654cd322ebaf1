// The importer interface that librevenge-based applications expect of a
// document library: a test of whether a stream holds a document, and a
// parse that sends the document to any RVNGTextInterface (librevenge's
// text, raw and HTML generators, libodfgen's OdtGenerator, an office
// suite's own import).
//
//   librevenge::RVNGFileStream input("letter.jw");
//   if (jwhost::JWDocument::isSupported(&input) != jwhost::JWDocument::CONFIDENCE_NONE) {
//     librevenge::RVNGString text;
//     librevenge::RVNGTextTextGenerator generator(text);
//     jwhost::JWDocument::parse(&input, &generator);
//   }
//
// Both read the stream through its seek and read; a stream that cannot seek
// is read once from where it stands into an unlinked temporary file, which
// then serves the filter. Nothing is thrown: every failure is a Result.
#ifndef JWHOST_IMPORTER_H
#define JWHOST_IMPORTER_H

#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#pragma GCC visibility push(default)

namespace jwhost {

class JWDocument {
 public:
  // How sure the header makes it that the stream holds a document of the
  // family (the same grades as jwconv --detect).
  enum Confidence {
    CONFIDENCE_NONE,    // not a document of the family
    CONFIDENCE_LOW,     // the version byte and header bytes 9 to 11 fit, nothing else
    CONFIDENCE_MEDIUM,  // the header fits; its chain starts beyond the bytes examined
    CONFIDENCE_HIGH,    // the first block header stands where the header says
  };

  // The document family: "JustWrite 1.0", "JustWrite 2.0" and "Q&A Write
  // 3.0" write one format, told apart only by the version of its header.
  enum Family {
    FAMILY_UNKNOWN,
    FAMILY_JUSTWRITE,
  };

  enum Result {
    RESULT_OK,
    RESULT_FILE_ACCESS_ERROR,     // no stream, or it cannot be read
    RESULT_UNSUPPORTED_FORMAT,    // not a document of the family
    RESULT_PARSE_ERROR,           // a document of the family that cannot be read
    RESULT_UNSUPPORTED_ENCODING,  // iconv knows no single-byte code page of that name
    RESULT_OUTPUT_LIMIT,          // the text expands past the limit, 256 MiB unless given
    RESULT_UNKNOWN_ERROR,         // anything else, such as an exception of the interface
  };

  // Detects from the first 1024 bytes. `family` and `version` (header byte
  // 8, 0 to 8; -1 when not a document) are set when given. A seekable
  // stream is read from its start and put back where it stood; one that
  // cannot seek is read from where it stands and loses the bytes read.
  static Confidence isSupported(librevenge::RVNGInputStream* input, Family* family = nullptr,
                                int* version = nullptr);

  // Reads the whole document into `document`: startDocument, the document's
  // metadata, one page span, its paragraphs and spans, endDocument.
  // `encoding` names the code page of the text (null: Windows-1252).
  // After a failure the interface may have received part of the document,
  // but every element it was sent has been closed again.
  static Result parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                      const char* encoding = nullptr);
  // The same with another output limit: the bytes of UTF-8 text after which
  // a document is cut (RESULT_OUTPUT_LIMIT); 0: no limit.
  static Result parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                      const char* encoding, unsigned long long maxOutput);

  // A short name of a result, for messages ("ok", "parse error", ...).
  static const char* resultName(Result result);
};

}  // namespace jwhost

#pragma GCC visibility pop

#endif  // JWHOST_IMPORTER_H
