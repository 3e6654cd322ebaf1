// Spooling files, the libxml2 XML writer and the libzip package.
#include "jwhost/package.h"

#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jwhost/error.h"
#include "jwhost/output.h"

namespace jwhost {

namespace {

// Builds XML text and packs it, with other entries, into a zip archive that ends up in an output
// target. XmlWriter drives libxml2's text writer, whose bytes come back through WriteCallback into
// a stdio stream or a string. TempFile gives a spooling file that ZipPackage::AddFile takes by
// path. Entries are only registered when added: libzip reads their bytes when WriteTo closes the
// archive, so buffers and spooling files have to last until then. Failures are thrown as HostError
// of kind kOutput.
constexpr size_t kStreamBuffer = 1 << 16;
// Deflate's fastest level: XML markup compresses well at any level, and the
// higher ones cost several times the time of the whole conversion.
constexpr zip_uint32_t kDeflateLevel = 1;

HostError OutputError(const std::string& what) { return HostError(ErrorKind::kOutput, "", what); }

// libxml2 is initialised once per process, before any writer of any thread
// uses it (its first use sets up tables that are shared afterwards).
void InitLibxml() {
  // C++ runs the initialiser of a static local once even when several threads arrive together; the
  // others wait until it is done.
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

xmlTextWriterPtr W(void* writer) { return static_cast<xmlTextWriterPtr>(writer); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace

// --- TempFile ---------------------------------------------------------------------

TempFile::TempFile(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, otherwise the file would land in the root folder.
  std::string templ = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  templ += "/jwconv-";
  templ += tag;
  templ += "-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  // mkstemp replaces the six X in place, so it needs a writable, null-terminated copy of the
  // pattern.
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw OutputError("cannot create a temporary file in " + templ.substr(0, templ.rfind('/')) +
                      ": " + std::strerror(errno));
  }
  path_ = name.data();
  stream_ = ::fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    // close and unlink may overwrite errno, so it is saved first. Both are needed here because the
    // destructor does not run for a constructor that throws.
    int err = errno;
    ::close(fd);
    ::unlink(path_.c_str());
    throw OutputError(std::string("cannot write a temporary file: ") + std::strerror(err));
  }
  buffer_ = std::make_unique<char[]>(kStreamBuffer);
  // setvbuf has to come before the first read or write on the stream, and the buffer has to live
  // until fclose.
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer);
}

TempFile::~TempFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  ::unlink(path_.c_str());
}

// Ends writing but keeps the file for reading by path; a second call does nothing. The error flag
// is read before fclose, which destroys the stream, so an earlier failed write is reported even if
// closing succeeds. stream_ is cleared before the throw, which keeps the destructor from closing
// it again.
void TempFile::Close() {
  if (stream_ == nullptr) return;
  bool failed = std::ferror(stream_) != 0;
  failed = std::fclose(stream_) != 0 || failed;
  stream_ = nullptr;
  if (failed) throw OutputError("cannot write a temporary file (" + path_ + ")");
}

// --- XmlWriter --------------------------------------------------------------------

int XmlWriter::WriteCallback(void* context, const char* buffer, int length) {
  auto* self = static_cast<XmlWriter*>(context);
  if (self->memory_ != nullptr) {
    self->memory_->append(buffer, static_cast<size_t>(length));
    self->written_ += static_cast<size_t>(length);
    return length;
  }
  size_t n = std::fwrite(buffer, 1, static_cast<size_t>(length), self->out_);
  self->written_ += n;
  // -1 tells libxml2 that the write failed; a short write counts as a failure, though written_
  // still includes the bytes that were taken.
  return n == static_cast<size_t>(length) ? length : -1;
}

XmlWriter::XmlWriter(std::FILE* out) : out_(out) { Open(); }

XmlWriter::XmlWriter(std::string* out) : memory_(out) { Open(); }

// Registers this object's address as the callback context, so the writer must stay at the same
// address as long as libxml2 holds it.
void XmlWriter::Open() {
  InitLibxml();
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(&WriteCallback, nullptr, this, nullptr);
  if (buffer == nullptr) throw OutputError("cannot start the XML writer");
  xmlTextWriterPtr writer = xmlNewTextWriter(buffer);  // owns the buffer from here
  if (writer == nullptr) {
    xmlOutputBufferClose(buffer);
    throw OutputError("cannot start the XML writer");
  }
  writer_ = writer;
}

XmlWriter::~XmlWriter() {
  // Freeing the writer also flushes what libxml2 still buffers through WriteCallback, so the
  // target stream or string must still exist here.
  if (writer_ != nullptr) xmlFreeTextWriter(W(writer_));
}

void XmlWriter::Check(int result) {
  // The stream's error flag stays set after a failed write, so even a call that merely fills
  // libxml2's buffer reports the earlier failure.
  if (result < 0 || (out_ != nullptr && std::ferror(out_)))
    throw OutputError("cannot write the XML output");
}

void XmlWriter::Declaration() {
  Check(xmlTextWriterStartDocument(W(writer_), "1.0", "UTF-8", "yes"));
}

void XmlWriter::Start(const char* name) { Check(xmlTextWriterStartElement(W(writer_), X(name))); }

// Works only while the start tag is open: after Start and before Text, CloseStartTag or End.
// libxml2 escapes the value.
void XmlWriter::Attribute(const char* name, const char* value) {
  Check(xmlTextWriterWriteAttribute(W(writer_), X(name), X(value)));
}

void XmlWriter::Attribute(const char* name, int64_t value) {
  Attribute(name, std::to_string(value).c_str());
}

void XmlWriter::Empty(const char* name) {
  Start(name);
  End();
}

void XmlWriter::Empty(const char* name, const char* attribute, const char* value) {
  Start(name);
  Attribute(attribute, value);
  End();
}

void XmlWriter::End() { Check(xmlTextWriterEndElement(W(writer_))); }

void XmlWriter::Text(std::string_view utf8) {
  // Only bytes below 0x20 and the sequences EF BF BE / EF BF BF need a look;
  // the text of a document has almost none of them.
  scratch_.clear();
  size_t from = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // Carriage returns and zero bytes are replaced too; of the control characters below 0x20 only
    // tab and newline pass.
    bool bad = c < 0x20 && c != '\t' && c != '\n';
    size_t length = 1;
    if (c == 0xEF && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
        (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      bad = true;
      length = 3;
    }
    if (!bad) continue;
    scratch_.append(utf8, from, i - from);
    scratch_ += "\xEF\xBF\xBD";
    // Skips the rest of a three-byte sequence; the loop's own ++i covers the first byte. For "ab",
    // 0x01, "c" the loop copies "ab", adds U+FFFD and sets from to 3, and the append after the
    // loop brings "c".
    i += length - 1;
    from = i + 1;
  }
  scratch_.append(utf8, from, utf8.size() - from);
  // c_str() is enough although it stops at a zero byte, since the loop has replaced those.
  Check(xmlTextWriterWriteString(W(writer_), X(scratch_.c_str())));
}

void XmlWriter::CloseStartTag() {
  // An empty raw write ends the start tag that libxml2 keeps open ("<a"
  // becomes "<a>") and leaves the element open.
  Check(xmlTextWriterWriteRawLen(W(writer_), X(""), 0));
  Flush();
}

// Ending the document also closes elements that are still open.
void XmlWriter::Finish() {
  Check(xmlTextWriterEndDocument(W(writer_)));
  Flush();
}

// Hands libxml2's buffer to WriteCallback. With a stream target the bytes may still sit in stdio's
// buffer afterwards.
void XmlWriter::Flush() { Check(xmlTextWriterFlush(W(writer_))); }

// --- ZipPackage -------------------------------------------------------------------

ZipPackage::ZipPackage() : file_("zip") {
  file_.Close();
  int error = 0;
  // libzip writes the archive beside the path given and renames it over it
  // when it closes; the empty temporary file is replaced.
  zip_t* zip = zip_open(file_.path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    // The text is copied before zip_error_fini, which may free it.
    std::string what = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw OutputError("cannot start the zip package: " + what);
  }
  zip_ = zip;
}

ZipPackage::~ZipPackage() {
  // Drops the archive unwritten. The entry buffers in data_ are still alive at this point, as
  // members are destroyed after the destructor's body.
  if (zip_ != nullptr) zip_discard(static_cast<zip_t*>(zip_));
}

// Does not return: callers rely on the throw and go on without a check of their own.
void ZipPackage::Fail(const std::string& what) {
  std::string message = "cannot write the zip package: " + what;
  if (zip_ != nullptr) {
    message += ": ";
    message += zip_strerror(static_cast<zip_t*>(zip_));
  }
  throw OutputError(message);
}

void ZipPackage::Added(int64_t index, bool stored) {
  auto* zip = static_cast<zip_t*>(zip_);
  if (index < 0) Fail("cannot add an entry");
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               stored ? 0 : kDeflateLevel) != 0) {
    Fail("cannot set an entry's compression");
  }
  // Plain files to whoever unpacks the package (libzip would take a spooling
  // file's own mode, 0600).
  if (zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, zip_uint32_t{0100644} << 16) !=
      0) {
    Fail("cannot set an entry's attributes");
  }
  // Extra fields exist both in the local header and in the central directory, hence the two flags.
  if (stored && zip_file_extra_field_delete(zip, i, ZIP_EXTRA_FIELD_ALL,
                                            ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
    Fail("cannot clear an entry's extra fields");
  }
}

void ZipPackage::Add(const char* name, std::string data, bool stored) {
  auto* zip = static_cast<zip_t*>(zip_);
  // libzip keeps a pointer to these bytes and does not copy them. They must stay where they are
  // until zip_close, also when later entries are added.
  data_.push_back(std::move(data));
  const std::string& d = data_.back();
  zip_source_t* source = zip_source_buffer(zip, d.data(), d.size(), 0);
  if (source == nullptr) Fail("cannot add an entry");
  zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8);
  // A failed zip_file_add leaves the source with the caller. Added then sees the negative index
  // and throws.
  if (index < 0) zip_source_free(source);
  Added(index, stored);
}

// The spooling file has to be closed before this call, so that its buffered bytes are on disk, and
// must not be destroyed before WriteTo has closed the archive.
void ZipPackage::AddFile(const char* name, const TempFile& file) {
  auto* zip = static_cast<zip_t*>(zip_);
  zip_source_t* source = zip_source_file(zip, file.path().c_str(), 0, -1);
  if (source == nullptr) Fail("cannot add an entry");
  zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(source);
  Added(index, false);
}

void ZipPackage::WriteTo(OutputTarget& out) {
  auto* zip = static_cast<zip_t*>(zip_);
  // On failure the archive handle stays valid: Fail takes its message from it and the destructor
  // discards it. On success libzip has freed it, so zip_ is cleared.
  if (zip_close(zip) != 0) Fail("cannot close the package");
  zip_ = nullptr;
  data_.clear();
  std::FILE* in = std::fopen(file_.path().c_str(), "rb");
  if (in == nullptr) throw OutputError("cannot read the zip package back");
  std::vector<char> chunk(kStreamBuffer);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    out.Write(std::string_view(chunk.data(), n));
  }
  // fread returns 0 at the end and on an error alike; only the error flag tells them apart.
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw OutputError("cannot read the zip package back");
}

std::string Inches(int64_t twips) {
  // Four decimals, like the rest of the ODF lengths; exact for any twip
  // count to within 1/20000 inch.
  int64_t tenThousandths = (twips * 10000 + (twips >= 0 ? 720 : -720)) / 1440;
  // The sign is split off so that quotient and remainder are taken of a non-negative number: -100
  // twips round to -694 and come out as "-0.0694in".
  bool negative = tenThousandths < 0;
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(tenThousandths)
                                : static_cast<uint64_t>(tenThousandths);
  std::string s = negative ? "-" : "";
  s += std::to_string(magnitude / 10000);
  std::string frac = std::to_string(magnitude % 10000);
  s += '.';
  // Pads the fraction to four digits; 694 would otherwise read as .694 instead of .0694.
  s.append(4 - frac.size(), '0');
  s += frac;
  s += "in";
  return s;
}

}  // namespace jwhost
