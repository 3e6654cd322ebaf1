// The librevenge importer interface (jwhost/importer.h) over the document
// reader: the module's side of JWDocument, whose functions in libjwhost
// (importer_api.cpp) hand their calls on to these.
#include "jwhost/importer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/format_registry.h"
#include "formats/revenge/revenge.h"
#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"

namespace jwhost {

namespace {

using librevenge::RVNGInputStream;

constexpr unsigned long kSpoolChunk = 64UL * 1024;
// Takes the place of a file name in the errors of both sources, as a stream has no path.
const char kStreamName[] = "(stream)";

// A stream that can seek, read in place: every read of the filter becomes a
// seek and as many reads as the stream needs to deliver the bytes.
class StreamSource final : public ByteSource {
 public:
  // Holds only a reference, so the stream must outlive the source. The size is fixed here and
  // bounds every later read.
  StreamSource(RVNGInputStream& input, int64_t size) : input_(input), size_(size) {
    name_ = kStreamName;
  }
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || pos >= size_) return 0;
    // Compares with the bytes left instead of adding pos and size, which could overflow. With 100
    // bytes in the stream, a request for 64 at position 90 is cut to 10.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(size_ - pos)) {
      size = static_cast<uint32_t>(size_ - pos);
    }
    // Seeks on every call, so a read does not depend on where the previous one left the stream.
    if (input_.seek(static_cast<long>(pos), librevenge::RVNG_SEEK_SET) != 0) {
      throw HostError(ErrorKind::kInput, name_, "the stream cannot seek to " + std::to_string(pos));
    }
    uint32_t got = 0;
    while (got < size) {
      unsigned long n = 0;
      const unsigned char* data = input_.read(size - got, n);
      // A stream that ends early is no error here: the caller gets a count smaller than it asked
      // for.
      if (data == nullptr || n == 0) break;
      if (n > size - got) n = size - got;  // a stream that hands out more than asked
      std::memcpy(static_cast<unsigned char*>(buffer) + got, data, n);
      got += static_cast<uint32_t>(n);
    }
    return got;
  }
  int64_t Size() const override { return size_; }

 private:
  RVNGInputStream& input_;
  int64_t size_;
};

// The bytes of a stream that cannot seek, in an unlinked temporary file:
// memory stays bounded whatever the stream's length.
class SpooledSource final : public ByteSource {
 public:
  // Copies from the stream's current position to its end before any read is served. The file loses
  // its name right after it is made, so the descriptor alone keeps it alive and the system frees
  // its space once that is closed. An unset or empty TMPDIR means /tmp.
  explicit SpooledSource(RVNGInputStream& input) {
    name_ = kStreamName;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string templ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/jwhost-stream-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer with a closing zero.
    std::vector<char> path(templ.begin(), templ.end());
    path.push_back('\0');
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) {
      throw HostError(ErrorKind::kInput, name_,
                      std::string("cannot make a temporary file: ") + std::strerror(errno));
    }
    ::unlink(path.data());
    for (;;) {
      unsigned long n = 0;
      const unsigned char* data = input.read(kSpoolChunk, n);
      if (data == nullptr || n == 0) break;
      if (n > kSpoolChunk) n = kSpoolChunk;
      // write may take less than it is given, so the loop goes on from what was taken: if 40000 of
      // 65536 bytes go out, the next call offers the remaining 25536. An interrupted call is
      // repeated with the same offset.
      for (unsigned long off = 0; off < n;) {
        ssize_t w = ::write(fd_, data + off, n - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          throw HostError(ErrorKind::kInput, name_,
                          std::string("cannot spool the stream: ") + std::strerror(errno));
        }
        off += static_cast<unsigned long>(w);
      }
      size_ += static_cast<int64_t>(n);
    }
  }
  ~SpooledSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // pread takes its own offset, so the file position left behind by spooling does not matter. A
  // request that runs past the end gives a short count, one that starts at or past it gives 0.
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || pos >= size_) return 0;
    uint32_t got = 0;
    while (got < size) {
      ssize_t n =
          ::pread(fd_, static_cast<char*>(buffer) + got, size - got, static_cast<off_t>(pos + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw HostError(ErrorKind::kInput, name_,
                        std::string("cannot read the spooled stream: ") + std::strerror(errno));
      }
      if (n == 0) break;
      got += static_cast<uint32_t>(n);
    }
    return got;
  }
  int64_t Size() const override { return size_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

// The stream's length when it can seek (it is left at its start), or -1.
int64_t SeekableSize(RVNGInputStream& input) {
  // Every step is checked, because a stream may accept one seek and refuse another. The last tell
  // catches a stream that reports success without having gone back to its start.
  if (input.seek(0, librevenge::RVNG_SEEK_END) != 0) return -1;
  long end = input.tell();
  if (end < 0 || input.seek(0, librevenge::RVNG_SEEK_SET) != 0 || input.tell() != 0) return -1;
  return end;
}

// An empty stream that can seek has size 0 and is still read in place; only -1 leads to spooling.
std::unique_ptr<ByteSource> OpenStream(RVNGInputStream& input) {
  int64_t size = SeekableSize(input);
  if (size >= 0) return std::make_unique<StreamSource>(input, size);
  return std::make_unique<SpooledSource>(input);
}

// A RevengeSink that knows what it has opened, so that a document cut short
// by a failure still reaches the interface as a closed whole.
class ClosingSink final : public RevengeSink {
 public:
  explicit ClosingSink(librevenge::RVNGTextInterface& out) : RevengeSink(out, false) {}
  void OpenParagraph(const ParagraphFormat& format) override {
    RevengeSink::OpenParagraph(format);
    // Set only after the base call has returned: if that throws, CloseAll does not close a
    // paragraph that never finished opening.
    paragraphOpen_ = true;
  }
  void OpenSpan(const CharFormat& format, const std::string* fontName) override {
    RevengeSink::OpenSpan(format, fontName);
    spanOpen_ = true;
  }
  void CloseSpan() override {
    // Cleared before the base call, the reverse of opening: if closing throws, CloseAll does not
    // try the same close again.
    spanOpen_ = false;
    RevengeSink::CloseSpan();
  }
  void CloseParagraph() override {
    paragraphOpen_ = false;
    RevengeSink::CloseParagraph();
  }
  void EndDocument(uint64_t paragraphs) override {
    // Set first for the same reason, so that the document is ended at most once even when this
    // call fails.
    ended_ = true;
    RevengeSink::EndDocument(paragraphs);
  }
  // Closes whatever is open and ends the document (when it was started).
  void CloseAll() {
    // After a regular end there is nothing to do. Otherwise the span is closed before the
    // paragraph that contains it, and the calls go through the overrides above, which keep the
    // flags right.
    if (ended_) return;
    if (spanOpen_) CloseSpan();
    if (paragraphOpen_) CloseParagraph();
    EndDocument(0);
  }

 private:
  bool paragraphOpen_ = false;
  bool spanOpen_ = false;
  bool ended_ = false;
};

// Folds the reader's finer error kinds into the few results of the interface. The damage kinds all
// become a parse error, and a kind without a case of its own becomes RESULT_UNKNOWN_ERROR.
JWDocument::Result ResultOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInput:
      return JWDocument::RESULT_FILE_ACCESS_ERROR;
    case ErrorKind::kNotThisFamily:
      return JWDocument::RESULT_UNSUPPORTED_FORMAT;
    case ErrorKind::kDamagedHeader:
    case ErrorKind::kNoInfoBlock:
    case ErrorKind::kNoRuler:
    case ErrorKind::kNoStreamDirectory:
    case ErrorKind::kBadOpeningCodes:
    case ErrorKind::kTruncated:
      return JWDocument::RESULT_PARSE_ERROR;
    case ErrorKind::kEncoding:
      return JWDocument::RESULT_UNSUPPORTED_ENCODING;
    case ErrorKind::kOutputLimit:
      return JWDocument::RESULT_OUTPUT_LIMIT;
    default:
      return JWDocument::RESULT_UNKNOWN_ERROR;
  }
}

JWDocument::Confidence IsSupported(librevenge::RVNGInputStream* input, JWDocument::Family* family,
                                   int* version) {
  using enum JWDocument::Confidence;
  using enum JWDocument::Family;
  // Set before anything can fail, so that every early return leaves "unknown" and -1 behind.
  // Either pointer may be null when the caller does not want the value.
  if (family != nullptr) *family = FAMILY_UNKNOWN;
  if (version != nullptr) *version = -1;
  if (input == nullptr) return CONFIDENCE_NONE;
  try {
    uint8_t head[kDetectBytes];
    size_t got = 0;
    // Remembered because SeekableSize moves the stream to its start; the position is restored once
    // the head has been read, or set to 0 if tell failed.
    long start = input->tell();
    int64_t size = SeekableSize(*input);
    if (size >= 0) {
      StreamSource source(*input, size);
      got = source.ReadAt(0, head, sizeof head);
      input->seek(start < 0 ? 0 : start, librevenge::RVNG_SEEK_SET);
    } else {
      // A stream that cannot seek is read directly and not spooled, as detection needs at most
      // kDetectBytes. These bytes are consumed: they cannot be put back for a later reader.
      while (got < sizeof head) {
        unsigned long n = 0;
        const unsigned char* data = input->read(sizeof head - got, n);
        if (data == nullptr || n == 0) break;
        if (n > sizeof head - got) n = sizeof head - got;
        std::memcpy(head + got, data, n);
        got += n;
      }
    }
    Detection d = Detect(head, got);
    if (!d.family) return CONFIDENCE_NONE;
    if (family != nullptr) *family = FAMILY_JUSTWRITE;
    if (version != nullptr) *version = d.version;
    switch (d.confidence) {
      case jwhost::Confidence::kHigh:
        return CONFIDENCE_HIGH;
      case jwhost::Confidence::kMedium:
        return CONFIDENCE_MEDIUM;
      case jwhost::Confidence::kLow:
        return CONFIDENCE_LOW;
      default:
        return CONFIDENCE_NONE;
    }
  } catch (...) {
    // No exception leaves this function: a stream that fails while being probed counts as not
    // supported.
    return CONFIDENCE_NONE;
  }
}

JWDocument::Result Parse(librevenge::RVNGInputStream* input,
                         librevenge::RVNGTextInterface* document, const char* encoding,
                         unsigned long long maxOutput) {
  using enum JWDocument::Result;
  if (input == nullptr) return RESULT_FILE_ACCESS_ERROR;
  if (document == nullptr) return RESULT_UNKNOWN_ERROR;
  try {
    // Built inside the try, so that an exception over the encoding also becomes a Result. A null
    // encoding selects the decoder's default. The decoder, source and sink are declared outside
    // the inner try because the reader works on them by reference or pointer.
    CharDecoder decoder = encoding != nullptr ? CharDecoder(encoding) : CharDecoder();
    std::unique_ptr<ByteSource> source = OpenStream(*input);
    ClosingSink sink(*document);
    ReadOptions options;
    options.decoder = &decoder;
    options.maxOutput = maxOutput;
    try {
      DocumentReader reader(*source, sink, options);
      reader.ReadAll();
    } catch (...) {
      // Runs while the sink still exists, so the receiving interface gets its closing calls before
      // the error goes on. The rethrow then reaches the outer handlers, which turn it into a
      // Result.
      sink.CloseAll();
      throw;
    }
    return RESULT_OK;
  } catch (const HostError& e) {
    return ResultOf(e.kind());
  } catch (...) {
    return RESULT_UNKNOWN_ERROR;
  }
}

// Plain ints stand in for the enums across the module boundary; JWDocument::isSupported casts them
// back. `family` must not be null here, unlike in IsSupported.
int IsSupportedCall(librevenge::RVNGInputStream* input, int* family, int* version) {
  JWDocument::Family f = JWDocument::FAMILY_UNKNOWN;
  JWDocument::Confidence c = IsSupported(input, &f, version);
  *family = f;
  return c;
}

int ParseCall(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
              const char* encoding, unsigned long long maxOutput) {
  return Parse(input, document, encoding, maxOutput);
}

}  // namespace

// What JWDocument in libjwhost calls through once the module is loaded. The order of the two
// functions must match the members of ImporterCalls.
const ImporterCalls kImporterCalls{&IsSupportedCall, &ParseCall};

}  // namespace jwhost
