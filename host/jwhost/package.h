// What the zipped XML formats (ODT, DOCX) share: spooling files, an XML
// writer over libxml2's xmlTextWriter, and a zip package built by libzip.
// Nothing here holds a document: the XML goes to spooling files as it is
// written, and libzip reads them back when the package is closed.
#ifndef JWHOST_PACKAGE_H
#define JWHOST_PACKAGE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace jwhost {

class OutputTarget;

// A temporary file in $TMPDIR (or /tmp), made with mkstemp and removed when
// the object goes, whatever the path out: a failed conversion leaves none.
class TempFile {
 public:
  // Throws HostError(kOutput) when no file can be made.
  explicit TempFile(const char* tag);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::FILE* stream() { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes and closes the stream (the file stays until the object goes).
  // Throws HostError(kOutput) when anything written was lost.
  void Close();

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// XML through libxml2's xmlTextWriter into a stdio stream: libxml2 escapes,
// balances the elements and encodes. Every call throws HostError(kOutput)
// when libxml2 reports a failure (the stream could not be written).
class XmlWriter {
 public:
  explicit XmlWriter(std::FILE* out);
  // Into memory, for the small parts of a package.
  explicit XmlWriter(std::string* out);
  ~XmlWriter();
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  // The XML declaration (version 1.0, UTF-8, standalone).
  void Declaration();
  void Start(const char* name);
  void Attribute(const char* name, const char* value);
  void Attribute(const char* name, const std::string& value) { Attribute(name, value.c_str()); }
  void Attribute(const char* name, int64_t value);
  // An element with no content: <name/>, or <name a="v"/>.
  void Empty(const char* name);
  void Empty(const char* name, const char* attribute, const char* value);
  void End();
  // Character data. What XML 1.0 cannot carry at all (control characters,
  // U+FFFE, U+FFFF) becomes U+FFFD; libxml2 escapes the rest.
  void Text(std::string_view utf8);
  // Closes a pending start tag, so that raw bytes can follow in the stream.
  void CloseStartTag();
  // Closes every open element and flushes.
  void Finish();
  // Flushes libxml2's buffer into the stream.
  void Flush();
  // Bytes of XML written so far, counted as libxml2 passes them on (up to
  // one buffer of about 4 KB is still held by libxml2).
  uint64_t written() const { return written_; }

 private:
  static int WriteCallback(void* context, const char* buffer, int length);
  void Check(int result);
  void Open();
  std::FILE* out_ = nullptr;       // the stream written, or
  std::string* memory_ = nullptr;  // the string written
  void* writer_ = nullptr;         // xmlTextWriterPtr
  uint64_t written_ = 0;
  std::string scratch_;  // Text's cleaned copy, NUL-terminated for libxml2
};

// A zip package built with libzip in a temporary file, then copied into the
// output. Entries are deflated (fast level), except those added stored.
class ZipPackage {
 public:
  ZipPackage();
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // An entry from memory. `stored`: not compressed, and without any extra
  // field (what an ODT package's first entry, "mimetype", must be).
  void Add(const char* name, std::string data, bool stored = false);
  // An entry read from a closed temporary file when the package is written.
  void AddFile(const char* name, const TempFile& file);
  // Writes the package and copies it into `out`. Throws HostError(kOutput).
  void WriteTo(OutputTarget& out);

 private:
  void Added(int64_t index, bool stored);
  [[noreturn]] void Fail(const std::string& what);
  TempFile file_;
  void* zip_ = nullptr;           // zip_t*
  std::deque<std::string> data_;  // what Add was given, alive until the zip is written
};

// "0.5000in": twips as inches, the length unit that ODF styles carry here.
std::string Inches(int64_t twips);

}  // namespace jwhost

#endif  // JWHOST_PACKAGE_H
