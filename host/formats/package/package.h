// What the zipped XML formats (ODT, DOCX) share: spooling files, an XML
// writer over libxml2's xmlTextWriter, and a zip package built by libzip.
// Nothing here holds a document: the XML goes to spooling files as it is
// written, and libzip reads them back when the package is closed.
#ifndef JWHOST_PACKAGE_H
#define JWHOST_PACKAGE_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A stretch of raw deflate data and what a zip entry says about the bytes
// it inflates to.
struct Deflated {
  uint32_t crc = 0;             // CRC-32 of the inflated bytes
  uint64_t size = 0;            // inflated bytes
  uint64_t compressedSize = 0;  // deflate bytes
};

// Bytes deflated (zlib, raw, fast level) into a temporary file while they
// are written, by threads of their own, so that compressing a large part
// overlaps with making it. The bytes are cut into chunks of kChunk, each
// deflated on its own with the 32 KiB before it as its dictionary and ended
// on a byte boundary (a sync flush), so that the chunks' deflate data joined
// in order is one deflate stream, as if deflated in one go; kWorkers threads
// deflate chunks side by side and the writer's thread puts them into the
// file in order. Memory: kSlots chunks in and out, whatever goes through.
class DeflateSpool {
 public:
  static constexpr size_t kChunk = 256 << 10;
  static constexpr int kWorkers = 2;
  static constexpr size_t kSlots = kWorkers + 2;
  DeflateSpool();
  ~DeflateSpool();
  DeflateSpool(const DeflateSpool&) = delete;
  DeflateSpool& operator=(const DeflateSpool&) = delete;

  // Throws HostError(kOutput) once compressing or writing failed.
  void Write(const char* data, size_t n);
  // Ends the data: `final` ends the deflate stream; otherwise it ends on a
  // byte boundary with a sync flush, so that more deflate data can follow it
  // in the same entry. Throws HostError(kOutput).
  void Finish(bool final);
  const Deflated& result() const { return result_; }
  const TempFile& file() const { return file_; }
  uint64_t written() const { return written_; }

 private:
  enum class State { kFilling, kQueued, kRunning, kDone };
  struct Slot {
    State state = State::kFilling;
    uint64_t sequence = 0;
    int flush = 0;
    std::vector<char> in;
    std::vector<char> dictionary;  // the 32 KiB of input before `in`
    std::string out;
    Deflated info;
  };
  void Run();
  void Submit(int flush);
  // Writes the chunks done, in order; with `all`, waits for every one.
  void Drain(std::unique_lock<std::mutex>& lock, bool all);
  TempFile file_;
  Slot slots_[kSlots];
  uint64_t next_ = 0;     // the sequence number of the chunk being filled
  uint64_t written_ = 0;  // bytes given to Write
  // Under mutex_: the slots' states, and what the writer's thread has put
  // into the file.
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t stored_ = 0;  // chunks written to the file
  bool stop_ = false;
  bool failed_ = false;
  std::vector<std::thread> workers_;
  Deflated result_;
  bool finished_ = false;
};

// Deflates `data` in one go (`final` as in DeflateSpool::Finish).
std::string DeflateBytes(std::string_view data, bool final, Deflated& info);

// XML through libxml2's xmlTextWriter into a stdio stream: libxml2 escapes,
// balances the elements and encodes. Every call throws HostError(kOutput)
// when libxml2 reports a failure (the stream could not be written).
class XmlWriter {
 public:
  explicit XmlWriter(std::FILE* out);
  // Into memory, for the small parts of a package.
  explicit XmlWriter(std::string* out);
  // Into a deflating spool, for the large ones.
  explicit XmlWriter(DeflateSpool* out);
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
  // Markup made beforehand (by an XmlWriter into memory, or a fixed tag
  // without document data), and text escaped by libxml2's
  // xmlEncodeSpecialChars (what xmlTextWriterWriteString uses), gathered in
  // a buffer of this writer's and handed to libxml2 as raw bytes in pieces
  // of about kPending bytes, or before any other call. The writers' hot
  // paths (runs and spans: a few tags around a little text) use them: the
  // element calls cost more than the text they hold.
  static constexpr size_t kPending = 64 << 10;
  void Raw(std::string_view markup);
  void RawText(std::string_view utf8);
  // Closes a pending start tag, so that raw bytes can follow in the stream.
  void CloseStartTag();
  // Closes every open element and flushes.
  void Finish();
  // Flushes libxml2's buffer into the stream.
  void Flush();
  // Bytes of XML written so far, counted as libxml2 passes them on (up to
  // one buffer of about 4 KB is still held by libxml2).
  uint64_t written() const { return written_ + pending_.size(); }

 private:
  static int WriteCallback(void* context, const char* buffer, int length);
  void Check(int result);
  void Open();
  void FlushPending();
  const char* Clean(std::string_view utf8);
  std::string pending_;            // Raw and RawText's bytes not yet handed to libxml2
  std::FILE* out_ = nullptr;       // the stream written, or
  std::string* memory_ = nullptr;  // the string written, or
  DeflateSpool* spool_ = nullptr;  // the spool written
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
  // An entry of deflate data already made, copied as it is: stretches in
  // memory (`file` null) or in a finished spool's file, each but the last
  // ending on a sync flush.
  struct Piece {
    std::string data;
    const TempFile* file = nullptr;
    Deflated info;
  };
  void AddDeflated(const char* name, std::vector<Piece> pieces);
  // Writes the package and copies it into `out`. Throws HostError(kOutput).
  void WriteTo(OutputTarget& out);

 private:
  void Added(int64_t index, bool stored);
  [[noreturn]] void Fail(const std::string& what);
  TempFile file_;
  void* zip_ = nullptr;           // zip_t*
  std::deque<std::string> data_;  // what Add was given, alive until the zip is written
  struct DeflatedSource;
  std::deque<std::unique_ptr<DeflatedSource>> deflated_;  // AddDeflated's, likewise
};

// "0.5000in": twips as inches, the length unit that ODF styles carry here.
std::string Inches(int64_t twips);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_PACKAGE_H
