// What the zipped XML formats (ODT, DOCX) share: deflating spools, an XML
// writer over libxml2's xmlTextWriter, the markup and parts that a thread
// keeps from one document to the next, and a zip package built by libzip.
// Nothing here holds a whole document: the XML is deflated as it is
// written into a spool (memory, then an unnamed file), and libzip copies it
// into the output when the package is written.
#ifndef JWHOST_PACKAGE_H
#define JWHOST_PACKAGE_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "jwhost/model.h"

namespace jwhost {

class OutputTarget;

class DeflatePool;

// A stretch of raw deflate data and what a zip entry says about the bytes
// it inflates to.
struct Deflated {
  uint32_t crc = 0;             // CRC-32 of the inflated bytes
  uint64_t size = 0;            // inflated bytes
  uint64_t compressedSize = 0;  // deflate bytes
};

// Bytes kept until the package is written: in memory up to `memoryLimit`,
// the rest in an unnamed temporary file (O_TMPFILE in $TMPDIR or /tmp, or a
// file removed as soon as it is made), which no interruption, not even
// SIGKILL, can leave behind.
class Spool {
 public:
  static constexpr size_t kMemory = size_t{1} << 20;
  explicit Spool(size_t memoryLimit = kMemory) : limit_(memoryLimit) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Throws HostError(kOutput) when the temporary file cannot be made or
  // written.
  void Write(const char* data, size_t n);
  uint64_t size() const { return memory_.size() + fileSize_; }
  // Copies `n` bytes from `offset` (both within size()); false with errno
  // when the file could not be read.
  bool Read(uint64_t offset, char* out, size_t n) const;
  // Whether anything went to the file (the document outgrew memory).
  bool spilled() const { return fd_ >= 0; }
  // The memory kept, for the next document of the thread to reuse.
  std::string TakeMemory();
  void GiveMemory(std::string memory);

 private:
  size_t limit_;
  std::string memory_;
  int fd_ = -1;
  uint64_t fileSize_ = 0;
};

// Bytes deflated (zlib, raw, fast level) while they are written, so that
// compressing a large part overlaps with making it. The bytes are cut into
// chunks of kChunk, each deflated on its own with the 32 KiB before it as
// its dictionary and ended on a byte boundary (a sync flush), so that the
// chunks' deflate data joined in order is one deflate stream, as if
// deflated in one go. A chunk goes to the process's deflate pool (kWorkers
// threads, started once and shared by every document of the run) when one
// of its threads is idle, and is deflated by the writer's thread otherwise;
// the writer's thread puts the chunks into the spool in order. Memory:
// kSlots chunks in and out, whatever goes through; the chunks' buffers are
// kept by the thread for its next document.
class DeflateSpool {
 public:
  static constexpr size_t kChunk = 256 << 10;
  static constexpr int kWorkers = 2;
  static constexpr size_t kSlots = kWorkers + 2;
  explicit DeflateSpool(size_t memoryLimit = Spool::kMemory);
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
  // The deflate data, once finished.
  const Spool& spool() const { return *spool_; }
  uint64_t written() const { return written_; }

 private:
  friend class DeflatePool;
  enum class State { kFilling, kQueued, kRunning, kDone };
  struct Slot {
    DeflateSpool* owner = nullptr;
    State state = State::kFilling;
    uint64_t sequence = 0;
    int flush = 0;
    bool ok = false;
    std::vector<char> in;
    std::vector<char> dictionary;  // the 32 KiB of input before `in`
    std::string out;
    Deflated info;
  };
  struct Buffers {
    Slot slots[kSlots];
  };
  // The buffers of spools gone, kept by each thread for its next ones.
  static std::vector<std::unique_ptr<Buffers>>& KeptBuffers();
  // Deflates `slot` in this thread; false when zlib failed.
  static bool DeflateSlot(Slot& slot);
  // A worker of the pool is done with `slot`.
  void Completed(Slot& slot, bool ok);
  void Submit(int flush);
  // Puts the chunks done into the spool, in order; with `all`, waits for
  // every one.
  void Drain(std::unique_lock<std::mutex>& lock, bool all);
  std::unique_ptr<Buffers> buffers_;  // from the thread's cache, given back at the end
  Slot* slots_;
  std::unique_ptr<Spool> spool_;
  uint64_t next_ = 0;     // the sequence number of the chunk being filled
  uint64_t written_ = 0;  // bytes given to Write
  // Under mutex_: the slots' states, and what the writer's thread has put
  // into the spool.
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t stored_ = 0;  // chunks put into the spool
  bool failed_ = false;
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
  std::string failure_;  // why the spool could not take what libxml2 passed on
};

// Markup made by an XmlWriter into memory and kept for the documents that
// follow in the same thread: the start tags of runs and spans, the entries
// of style tables, keyed by what they are made of (a style's number, a
// format's fields, a font's name). A corpus of small documents repeats them
// from one document to the next, and making each anew (a libxml2 writer,
// its buffers and a call per attribute) costs more than the document's
// text. Every piece is made by `make`, an XmlWriter's work, never put
// together by hand, so that libxml2 still escapes and encodes what the
// documents name. Bounded whatever the documents hold: at most kEntries
// pieces and kBytes of keys and markup; a piece that finds the cache full
// empties it first, and one larger than the whole bound is made but not
// kept.
class MarkupCache {
 public:
  static constexpr size_t kEntries = 8192;
  static constexpr size_t kBytes = size_t{1} << 20;
  // What an entry costs beside its key and markup (the node, its hash).
  static constexpr size_t kEntryCost = 64;

  // The calling thread's cache.
  static MarkupCache& ForThread();

  // The markup of `key`, from the cache or made by `make(XmlWriter&)` (an
  // XmlWriter into memory; what it leaves open stays open). The reference
  // is valid until the next call of Get.
  template <class Make>
  const std::string& Get(const std::string& key, Make&& make) {
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    std::string markup;
    {
      XmlWriter w(&markup);
      make(w);
      w.Flush();
    }
    return Keep(key, std::move(markup));
  }

  // Starts `key` with the kind of markup it names and a NUL, before the
  // fields the writer appends.
  static void StartKey(std::string& key, const char* kind) {
    key.assign(kind);
    key.push_back('\0');
  }

  size_t entries() const { return map_.size(); }
  // Bytes of keys and markup kept, with kEntryCost for each entry.
  size_t bytes() const { return bytes_; }
  void Clear();

 private:
  const std::string& Keep(const std::string& key, std::string markup);
  std::unordered_map<std::string, std::string> map_;
  size_t bytes_ = 0;
  std::string unkept_;  // the last piece too large to keep
};

// A zip package built with libzip and written straight into the output
// (libzip writes it through a source of this class's over the output's
// stream, seeking back to complete each local header), or, when the output
// cannot seek (a pipe, a device, a file opened for appending), into an
// unnamed temporary file that is then copied. Entries are deflated (fast
// level, by a deflate stream the thread keeps), except those added stored.
// Every entry's time is SOURCE_DATE_EPOCH when it is set (its UTC time, so
// that the package is the same bytes in every time zone), else now.
class ZipPackage {
 public:
  explicit ZipPackage(OutputTarget& out);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // An entry from memory. `stored`: not compressed, and without any extra
  // field (what an ODT package's first entry, "mimetype", must be).
  void Add(const char* name, std::string data, bool stored = false);
  // An entry of deflate data already made, copied as it is: stretches in
  // memory (`spool` null) or in a finished DeflateSpool's spool, each but
  // the last ending on a sync flush.
  struct Piece {
    std::string data;
    const Spool* spool = nullptr;
    Deflated info;
  };
  void AddDeflated(const char* name, std::vector<Piece> pieces);
  // Writes the package into the output. Throws HostError(kOutput).
  void Write();

 private:
  void Added(int64_t index, bool stored);
  [[noreturn]] void Fail(const std::string& what);
  struct Sink;
  std::unique_ptr<Sink> sink_;  // where libzip writes the archive
  OutputTarget& out_;
  void* zip_ = nullptr;  // zip_t*
  int64_t mtime_ = 0;    // the entries' time, as libzip takes it
  struct DeflatedSource;
  std::deque<std::unique_ptr<DeflatedSource>> deflated_;  // alive until the zip is written
};

// Markup that depends on a number alone (a style's start tag, by the
// style's number), made once per thread and kept in a table indexed by the
// number: no key to make or hash, for the pieces that a document asks for
// the most. Numbers from kNumbers up go to the thread's MarkupCache under
// `name` and the number.
class NumberedMarkup {
 public:
  static constexpr size_t kNumbers = 1024;
  explicit NumberedMarkup(const char* name) : name_(name) {}

  // As MarkupCache::Get: the reference is valid until the next call.
  template <class Make>
  const std::string& Get(size_t n, Make&& make) {
    if (n < table_.size() && !table_[n].empty()) return table_[n];
    if (n >= kNumbers) {
      MarkupCache::StartKey(key_, name_);
      key_ += std::to_string(n);
      return MarkupCache::ForThread().Get(key_, make);
    }
    std::string markup;
    {
      XmlWriter w(&markup);
      make(w);
      w.Flush();
    }
    if (n >= table_.size()) table_.resize(n + 1);
    table_[n] = std::move(markup);
    return table_[n];
  }

 private:
  const char* name_;
  std::vector<std::string> table_;
  std::string key_;
};

// A part that every document carries byte for byte (a package's content
// types, its relationships, a manifest, the end tags of a part): its XML
// made once and deflated once for the process (at the first document that
// asks, in a function's static), and copied into each package as it is.
// `final`: the deflate data ends the entry (else it ends on a sync flush, for
// a piece that other pieces come before).
struct FixedPart {
  explicit FixedPart(std::string_view xml, bool final = true);
  ZipPackage::Piece piece;
};

// Small parts that documents of a run often share (a font table, the
// properties of a document of so many paragraphs), deflated once per thread
// and kept by their XML: a part of up to kMaxPart bytes whose XML the thread
// deflated before is copied from then on. At most kParts parts; a part that
// finds the table full empties it first.
class DeflatedParts {
 public:
  static constexpr size_t kMaxPart = 4096;
  static constexpr size_t kParts = 128;
  static DeflatedParts& ForThread();
  // `xml` deflated as one entry (what ZipPackage::Add would store).
  ZipPackage::Piece Get(const std::string& xml);
  size_t size() const { return parts_.size(); }

 private:
  std::unordered_map<std::string, ZipPackage::Piece> parts_;
};

// A paragraph format's fields appended to `key` as bytes of fixed width:
// the key of the markup made for that format.
void AppendFormatKey(const ParagraphFormat& f, std::string& key);

// "0.5000in": twips as inches, the length unit that ODF styles carry here.
std::string Inches(int64_t twips);

}  // namespace jwhost

#endif  // JWHOST_PACKAGE_H
