// The host core as the viewer's worker calls it: a C interface over the
// document reader and the writers of the core, compiled to WebAssembly with
// the same sources as jwconv. No exception leaves this file: every entry
// point catches, and a failure is kept in the session as the core's kind and
// message (the table of messages), for the worker to show as it is.
//
// A session reads one document of a file whose bytes the worker has put into
// the module's memory (jw_alloc). What the reader reports goes to the
// session's gate, which hands it on according to the session's mode:
//   drop     nothing (measuring the document, or reading up to a window);
//   records  the JSON Lines of the core's JSON writer, for the page to lay
//            out or search: from one paragraph on, a piece of the characters
//            of one paragraph, within a budget of bytes (a window);
//   export   one writer of the table of formats (text, html, markdown,
//            json, ...), as jwconv writes it.
// A document that the core's diagnosis finds cut or damaged, opened with
// salvage, is read by the core's salvage (core/salvage.h), as jwconv
// --salvage reads it: the filter's reading of a repaired copy, then the text
// it does not reach without codes, the gaps marked. That read is one call of
// the core from start to end; the session's position is the number of
// paragraphs passed, and each read runs the salvage from the start again,
// writing nothing before that position and stopping once it has what was
// asked for. Nothing of the document is kept but that number: the cost of a
// window is a read up to it (a salvaged document is at most the file's size
// of text).
//
// A packaged export (ODT, DOCX) dates its entries as jwconv does: at the
// session's fixed time when it has one (jwconv's SOURCE_DATE_EPOCH), else
// now.
//
// What is written collects in the session's buffer, which the worker takes
// after each call (jw_output) and which goes to the worker on its own, in
// parts of about a megabyte, while one call writes more (jwOutput).
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/formats.h"
#include "jwhost/messages.h"
#include "jwhost/model.h"
#include "jwhost/output.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"
#include "jwhost/writers.h"

// The core's own salvage layer (not installed: compiled from the same
// sources as the core).
#include "host/core/salvage.h"

// Hands `size` bytes at `data` to the worker: part of the output of one long
// call (see Session::Flush).
EM_JS(void, jw_emit, (int session, const uint8_t* data, uint32_t size),
      { Module.jwOutput(session, data, size); });
// Says how far one long read has come (characters reported).
EM_JS(void, jw_busy, (int session, double characters), { Module.jwBusy(session, characters); });

namespace {

using jwhost::ByteSource;
using jwhost::CharDecoder;
using jwhost::CharFormat;
using jwhost::DocumentReader;
using jwhost::ErrorKind;
using jwhost::FieldKind;
using jwhost::FontEntry;
using jwhost::HostError;
using jwhost::ModelSink;
using jwhost::ParagraphFormat;

// The file's bytes, in the module's memory, shared by every session on it.
class BorrowedSource final : public ByteSource {
 public:
  BorrowedSource(const uint8_t* data, size_t size, std::string name) : data_(data), size_(size) {
    name_ = std::move(name);
  }
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos < 0 || static_cast<uint64_t>(pos) >= size_) return 0;
    const size_t n = std::min<size_t>(size, size_ - static_cast<size_t>(pos));
    std::memcpy(buffer, data_ + pos, n);
    return static_cast<uint32_t>(n);
  }
  int64_t Size() const override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

enum Mode : int { kDrop = 0, kRecords = 1, kExport = 2 };

constexpr size_t kFlushAt = size_t{1} << 20;
constexpr uint64_t kBusyEvery = uint64_t{1} << 20;

// What a session writes: a buffer that the worker takes after each call,
// and that goes to it on its own whenever it passes kFlushAt bytes. The
// core's writers write to an output target over a stream of this buffer.
class Out {
 public:
  explicit Out(std::function<void(std::string_view)> emit, const std::string& name)
      : emit_(std::move(emit)) {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* data, size_t size) -> ssize_t {
      static_cast<Out*>(c)->Append(std::string_view(data, size));
      return static_cast<ssize_t>(size);
    };
    stream_ = fopencookie(this, "w", io);
    if (!stream_) throw std::bad_alloc();
    target_ = jwhost::OutputTarget::Stream(stream_, name);
  }
  ~Out() {
    target_.reset();
    std::fclose(stream_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  jwhost::OutputTarget& target() { return *target_; }
  void Write(std::string_view bytes) { target_->Write(bytes); }
  const std::string& Pending() {
    std::fflush(stream_);
    return pending_;
  }
  void ClearPending() { pending_.clear(); }
  // The end of an export: everything to the worker.
  void Flush() {
    target_->Commit();
    if (!pending_.empty()) emit_(pending_);
    pending_.clear();
  }

 private:
  void Append(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kFlushAt) {
      emit_(pending_);
      pending_.clear();
    }
  }
  std::function<void(std::string_view)> emit_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<jwhost::OutputTarget> target_;
  std::string pending_;
};

struct Session;

// Between the reader and what the session writes.
class Gate final : public ModelSink {
 public:
  explicit Gate(Session& s) : s_(s) {}
  void StartDocument(const jwhost::DocumentInfo& info) override;
  void StartSection() override;
  void Font(const FontEntry& font) override;
  void OpenParagraph(const ParagraphFormat& format) override;
  void OpenSpan(const CharFormat& format, const std::string* fontName) override;
  void Text(std::string_view utf8) override;
  void Tab() override {
    Item([](ModelSink& w) { w.Tab(); });
  }
  void LineBreak() override {
    Item([](ModelSink& w) { w.LineBreak(); });
  }
  void PageBreak() override {
    Item([](ModelSink& w) { w.PageBreak(); });
  }
  void Field(FieldKind kind) override {
    Item([kind](ModelSink& w) { w.Field(kind); });
  }
  void CloseSpan() override;
  void CloseParagraph() override;
  void EndDocument(uint64_t paragraphs) override;
  uint64_t Produced() const override;
  // Salvage: the run of the core's salvage has begun anew.
  void Restart() {
    inParagraph_ = spanPending_ = spanOpen_ = cut_ = false;
    position_ = 0;
  }
  // The output limit ended the read inside a paragraph of a window: it is
  // closed as cut short.
  void EndCut();

 private:
  void WritePiece(bool truncated);
  template <typename Fn>
  void Item(Fn fn);
  // Whether the content at the next position of the paragraph is written,
  // `bytes` long; counts it.
  bool Keeps(uint64_t bytes);
  void OpenKeptSpan();
  ModelSink* Writer() const;

  Session& s_;
  bool inParagraph_ = false;  // the paragraph open is written
  bool spanPending_ = false;  // a span is open in the reader, not yet written
  bool spanOpen_ = false;     // a span is open in the writer
  CharFormat span_;
  bool spanHasName_ = false;
  std::string spanName_;
  uint64_t position_ = 0;  // positions of the open paragraph so far
  uint64_t pieceFrom_ = 0, pieceTo_ = 0;
  bool cut_ = false;
  uint64_t busyAt_ = kBusyEvery;
  uint64_t characters_ = 0;
};

// Thrown by the gate to end a run of the salvage once it has what the read
// asked for (never a failure; the reader keeps it across the filter's frames
// and throws it once its call has returned).
struct SalvageStop {};

struct Session {
  int id = 0;
  std::unique_ptr<BorrowedSource> source;
  std::unique_ptr<CharDecoder> decoder;
  jwhost::ConvertOptions convert;
  std::string epoch;  // SOURCE_DATE_EPOCH for the export's package ("": now)
  std::unique_ptr<Out> target;
  std::unique_ptr<ModelSink> writer;  // the export's, or the JSON writer of the records
  std::unique_ptr<Gate> gate;
  std::unique_ptr<DocumentReader> reader;
  // Salvage: the survey of the cut or damaged document, and the position.
  std::unique_ptr<jwhost::Survey> survey;
  jwhost::DocumentInfo info;  // what the salvage reported of the document
  uint64_t position = 0;      // paragraphs passed
  uint64_t counted = 0;       // paragraphs closed in the current run
  uint64_t stopAt = std::numeric_limits<uint64_t>::max();  // paragraphs of the current read
  double stopAfter = -1;  // milliseconds of the current read from `position` on
  double started = 0;     // when the current run reached `position`
  bool probing = false;   // the run stops at StartDocument
  bool opened = false;
  bool ended = false;
  bool failed = false;
  // The failure, as the core names it.
  std::string kind, plain, detail, message, hint, sentence;

  Mode mode = kDrop;
  uint64_t from = 0;  // records: the first paragraph written
  uint64_t pieceParagraph = std::numeric_limits<uint64_t>::max();
  uint64_t pieceFrom = 0;  // records: positions of that paragraph written
  uint64_t pieceTo = std::numeric_limits<uint64_t>::max();
  uint64_t budget = std::numeric_limits<uint64_t>::max();  // records: content bytes
  uint64_t kept = 0;  // records: content bytes written since the mode was set
  bool full = false;  // the budget is spent

  void Fail(const HostError& e) {
    failed = true;
    kind = jwhost::ErrorKindName(e.kind());
    plain = e.plain();
    detail = e.detail();
    message = e.Message(false);
    sentence = e.WithFile("").Message(false);
    hint = std::string(jwhost::MessageFor(e.kind()).hint);
  }
  void FailOn(const std::exception& e) {
    const std::string name = source ? source->name() : std::string();
    if (const auto* h = dynamic_cast<const HostError*>(&e)) {
      Fail(h->file().empty() ? h->WithFile(name) : *h);
    } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
      Fail(HostError(ErrorKind::kOutOfMemory, name, e.what()));
    } else {
      Fail(HostError(ErrorKind::kInternal, name, e.what()));
    }
  }
  // Runs `fn`, keeping what it throws; false when it failed.
  template <typename Fn>
  bool Guard(Fn fn) {
    try {
      fn();
      return true;
    } catch (const std::exception& e) {
      FailOn(e);
    } catch (...) {
      Fail(HostError(ErrorKind::kInternal, source ? source->name() : "", "unknown exception"));
    }
    return false;
  }
};

ModelSink* Gate::Writer() const {
  if (s_.mode == kDrop) return nullptr;
  return s_.writer.get();
}

void Gate::StartDocument(const jwhost::DocumentInfo& info) {
  if (s_.survey) {
    s_.info = info;
    if (s_.probing) throw SalvageStop{};
  }
  if (s_.mode == kExport) s_.writer->StartDocument(info);
}

void Gate::StartSection() {
  if (s_.mode == kExport) s_.writer->StartSection();
}

void Gate::Font(const FontEntry& font) {
  if (s_.mode == kExport) s_.writer->Font(font);
}

void Gate::OpenParagraph(const ParagraphFormat& format) {
  position_ = 0;
  cut_ = false;
  spanPending_ = spanOpen_ = false;
  ModelSink* w = Writer();
  const uint64_t index = s_.survey ? s_.counted : s_.reader ? s_.reader->paragraphs() : 0;
  inParagraph_ = w != nullptr && (s_.mode == kExport || index >= s_.from) &&
                 (s_.mode == kExport || !s_.survey || index >= s_.position);
  if (!inParagraph_) return;
  if (s_.mode == kRecords && index == s_.pieceParagraph) {
    pieceFrom_ = s_.pieceFrom;
    pieceTo_ = s_.pieceTo;
  } else {
    // Every other paragraph: its first piece of the same length.
    pieceFrom_ = 0;
    pieceTo_ =
        s_.pieceTo == std::numeric_limits<uint64_t>::max() ? s_.pieceTo : s_.pieceTo - s_.pieceFrom;
  }
  w->OpenParagraph(format);
}

void Gate::OpenSpan(const CharFormat& format, const std::string* fontName) {
  span_ = format;
  spanHasName_ = fontName != nullptr;
  if (fontName) spanName_ = *fontName;
  spanPending_ = true;
}

void Gate::OpenKeptSpan() {
  if (!spanPending_) return;
  spanPending_ = false;
  spanOpen_ = true;
  Writer()->OpenSpan(span_, spanHasName_ ? &spanName_ : nullptr);
}

bool Gate::Keeps(uint64_t bytes) {
  const uint64_t at = position_++;
  if (!inParagraph_) return false;
  if (s_.mode == kExport) return true;
  if (at < pieceFrom_ || at >= pieceTo_) return false;
  if (cut_ || s_.kept >= s_.budget) {
    cut_ = true;
    s_.full = true;
    return false;
  }
  s_.kept += bytes;
  return true;
}

template <typename Fn>
void Gate::Item(Fn fn) {
  if (++characters_ >= busyAt_) {
    busyAt_ = characters_ + kBusyEvery;
    jw_busy(s_.id, static_cast<double>(characters_));
  }
  if (!Keeps(1)) return;
  OpenKeptSpan();
  fn(*Writer());
}

void Gate::Text(std::string_view utf8) {
  if (!inParagraph_ || s_.mode == kExport) {
    // Positions are characters: every byte that does not continue a sequence.
    uint64_t chars = 0;
    for (char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    position_ += chars;
    characters_ += chars;
    if (inParagraph_) {
      OpenKeptSpan();
      Writer()->Text(utf8);
    }
    if (characters_ >= busyAt_) {
      busyAt_ = characters_ + kBusyEvery;
      jw_busy(s_.id, static_cast<double>(characters_));
    }
    return;
  }
  // Records: the characters of the piece, within the budget.
  size_t keepFrom = std::string_view::npos;
  size_t keepTo = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 1;
    while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
    if (Keeps(n)) {
      if (keepFrom == std::string_view::npos) keepFrom = i;
      keepTo = i + n;
    } else if (keepFrom != std::string_view::npos) {
      // The piece or the budget ends here: nothing more of this text.
      ++characters_;
      for (size_t j = i + n; j < utf8.size(); ++j) {
        if ((static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) ++position_;
      }
      break;
    }
    ++characters_;
    i += n;
  }
  if (keepFrom != std::string_view::npos) {
    OpenKeptSpan();
    Writer()->Text(utf8.substr(keepFrom, keepTo - keepFrom));
  }
  if (characters_ >= busyAt_) {
    busyAt_ = characters_ + kBusyEvery;
    jw_busy(s_.id, static_cast<double>(characters_));
  }
}

void Gate::CloseSpan() {
  spanPending_ = false;
  if (spanOpen_) Writer()->CloseSpan();
  spanOpen_ = false;
}

void Gate::CloseParagraph() {
  if (spanOpen_) Writer()->CloseSpan();
  spanOpen_ = spanPending_ = false;
  if (inParagraph_) {
    inParagraph_ = false;
    Writer()->CloseParagraph();
    if (s_.mode == kRecords) WritePiece(false);
  }
  if (s_.survey) {
    // Salvage: the read ends after the paragraphs it asked for.
    if (++s_.counted == s_.position) s_.started = emscripten_get_now();
    if (s_.mode == kExport || s_.counted <= s_.position) return;
    if (s_.counted >= s_.stopAt || s_.full ||
        (s_.stopAfter >= 0 && emscripten_get_now() - s_.started >= s_.stopAfter)) {
      throw SalvageStop{};
    }
  }
}

void Gate::WritePiece(bool truncated) {
  // The viewer's own line after each paragraph of a window: how many
  // positions it has and which of them were written; `truncated` for the
  // paragraph that the output limit ended.
  const uint64_t start = std::min(pieceFrom_, position_);
  const uint64_t end = std::max(start, std::min(position_, pieceTo_));
  std::string line = "{\"type\":\"piece\",\"chars\":" + std::to_string(position_) +
                     ",\"from\":" + std::to_string(start) + ",\"to\":" + std::to_string(end) +
                     ",\"cut\":" + (cut_ ? "true" : "false") +
                     ",\"truncated\":" + (truncated ? "true" : "false") + "}\n";
  s_.target->Write(line);
}

void Gate::EndCut() {
  if (!inParagraph_ || s_.mode != kRecords) return;
  inParagraph_ = false;
  if (spanOpen_) Writer()->CloseSpan();
  spanOpen_ = spanPending_ = false;
  Writer()->CloseParagraph();
  WritePiece(true);
}

void Gate::EndDocument(uint64_t paragraphs) {
  if (s_.mode == kExport) s_.writer->EndDocument(paragraphs);
}

uint64_t Gate::Produced() const {
  // Only an export's output counts against the limit as jwconv's does: the
  // records of a window are bounded by their budget.
  return s_.mode == kExport ? s_.writer->Produced() : 0;
}

// SOURCE_DATE_EPOCH as `epoch` says ("": unset) for as long as it lives,
// then as it was: the packaged writers read it when they write the package,
// at the end of an export's read. The module runs no other thread.
class EpochScope {
 public:
  explicit EpochScope(const std::string& epoch) {
    if (const char* was = std::getenv(kName)) {
      had_ = true;
      was_ = was;
    }
    Set(epoch.empty() ? nullptr : epoch.c_str());
  }
  ~EpochScope() { Set(had_ ? was_.c_str() : nullptr); }
  EpochScope(const EpochScope&) = delete;
  EpochScope& operator=(const EpochScope&) = delete;

 private:
  static constexpr const char* kName = "SOURCE_DATE_EPOCH";
  static void Set(const char* value) {
    if (value) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
  }
  bool had_ = false;
  std::string was_;
};

// One run of the salvage from the start, until the gate stops it; true at
// the end of the document. Throws what the salvage throws.
bool RunSalvage(Session& s) {
  s.counted = 0;
  s.started = emscripten_get_now();
  s.gate->Restart();
  jwhost::SalvageOptions so;
  so.decoder = s.decoder.get();
  so.maxOutput = s.convert.maxOutput;
  try {
    jwhost::SalvageDocument(*s.source, *s.survey, *s.gate, so);
  } catch (const SalvageStop&) {
    s.position = std::max(s.position, s.counted);
    return false;
  } catch (...) {
    // A failure (the output limit) ends the document where the run stands.
    s.position = std::max(s.position, s.counted);
    throw;
  }
  s.position = s.counted;
  return true;
}

}  // namespace

extern "C" {

// Memory for the worker's bytes (the file).
EMSCRIPTEN_KEEPALIVE uint8_t* jw_alloc(uint32_t size) {
  return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}
EMSCRIPTEN_KEEPALIVE void jw_release(void* p) { std::free(p); }

// Opens the document of `size` bytes at `bytes` (which stay the caller's)
// for reading: `codePoints` the 256 code points of the code page `encoding`
// (null: Windows-1252), `maxOutput` the output limit (0: none), `salvage` as
// jwconv's --salvage, `format` the name of an export's format ("" for the
// viewer's records), `epoch` the time of a package's entries in seconds
// since 1970 (negative: now). Never null unless memory runs out; jw_failed says
// whether the open failed.
EMSCRIPTEN_KEEPALIVE Session* jw_open(int id, const uint8_t* bytes, uint32_t size, const char* name,
                                      const char* encoding, const uint32_t* codePoints,
                                      double maxOutput, int salvage, const char* format,
                                      double epoch) {
  Session* s = new (std::nothrow) Session;
  if (!s) return nullptr;
  s->id = id;
  s->Guard([&] {
    s->source = std::make_unique<BorrowedSource>(bytes, size, name ? name : "");
    if (codePoints) {
      std::array<uint32_t, 256> table;
      std::copy(codePoints, codePoints + 256, table.begin());
      s->decoder = std::make_unique<CharDecoder>(encoding ? encoding : "", table);
    } else {
      s->decoder = std::make_unique<CharDecoder>();
    }
    s->convert.maxOutput = static_cast<uint64_t>(maxOutput);
    s->convert.salvage = salvage != 0;
    s->convert.encoding = s->decoder->encoding();
    if (epoch >= 0) s->epoch = std::to_string(static_cast<int64_t>(epoch));
    s->target = std::make_unique<Out>(
        [s](std::string_view part) {
          jw_emit(s->id, reinterpret_cast<const uint8_t*>(part.data()),
                  static_cast<uint32_t>(part.size()));
        },
        name ? name : "");
    const std::string f = format ? format : "";
    if (f.empty()) {
      s->writer = std::make_unique<jwhost::JsonWriter>(s->target->target());
      s->mode = kDrop;
    } else {
      const jwhost::Format* row = jwhost::FindFormat(f);
      if (!row || !row->makeWriter) {
        throw HostError(ErrorKind::kInternal, "", "the viewer cannot write " + f);
      }
      s->convert.format = row;
      s->writer = row->makeWriter(s->target->target(), s->convert);
      s->mode = kExport;
    }
    s->gate = std::make_unique<Gate>(*s);
    if (s->convert.salvage) {
      // As jwconv --salvage: a document that the diagnosis finds whole (or
      // not of this family) is read as without it.
      const jwhost::Diagnosis d = jwhost::DiagnoseDocument(*s->source);
      if (!d.readable && d.kind != ErrorKind::kNotThisFamily &&
          d.kind != ErrorKind::kDamagedHeader) {
        auto survey = std::make_unique<jwhost::Survey>(jwhost::SurveyDocument(*s->source));
        if (!survey->Salvageable()) throw HostError(d.kind, s->source->name(), d.message);
        s->survey = std::move(survey);
        // What it is: the document's information, as the salvage reports it.
        s->probing = true;
        const Mode mode = s->mode;
        s->mode = kDrop;
        RunSalvage(*s);
        s->mode = mode;
        s->probing = false;
        s->opened = true;
        return;
      }
    }
    jwhost::ReadOptions ro;
    ro.decoder = s->decoder.get();
    ro.maxOutput = s->convert.maxOutput;
    ro.salvage = s->convert.salvage;
    s->reader = std::make_unique<DocumentReader>(*s->source, *s->gate, ro);
    s->reader->Open();
    s->reader->StartSection();
    s->opened = true;
  });
  return s;
}

EMSCRIPTEN_KEEPALIVE void jw_close(Session* s) { delete s; }

EMSCRIPTEN_KEEPALIVE int jw_failed(const Session* s) { return s->failed ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int jw_ended(const Session* s) { return s->ended ? 1 : 0; }
// The failure: its kind's name ("truncated"), the plain sentence of the
// kind, the technical detail, the message jwconv prints ("FILE: SENTENCE"),
// the table's hint, and the message without the file's name.
EMSCRIPTEN_KEEPALIVE const char* jw_error(const Session* s, int what) {
  switch (what) {
    case 0:
      return s->kind.c_str();
    case 1:
      return s->plain.c_str();
    case 2:
      return s->detail.c_str();
    case 3:
      return s->message.c_str();
    case 4:
      return s->hint.c_str();
    default:
      return s->sentence.c_str();
  }
}

// The opened document: its format name, version, file size when salvaged
// from a cut file (-1 otherwise).
EMSCRIPTEN_KEEPALIVE const char* jw_format_name(const Session* s) {
  if (s->survey) return s->info.format.c_str();
  return s->reader ? s->reader->formatName().c_str() : "";
}
EMSCRIPTEN_KEEPALIVE int jw_version(const Session* s) {
  if (s->survey) return s->info.version;
  return s->reader ? s->reader->version() : -1;
}
EMSCRIPTEN_KEEPALIVE double jw_truncated_at(const Session* s) {
  if (s->survey) return static_cast<double>(s->info.truncatedAt);
  return s->reader ? static_cast<double>(s->reader->truncatedAt()) : -1;
}

// Sets what the session writes: mode 0 nothing, 1 the records of the
// paragraphs from `from` on (of paragraph `pieceParagraph` only the
// positions `pieceFrom` to `pieceTo`), at most `budget` bytes of content.
EMSCRIPTEN_KEEPALIVE void jw_set_mode(Session* s, int mode, double from, double pieceParagraph,
                                      double pieceFrom, double pieceTo, double budget) {
  if (s->mode == kExport) return;
  s->mode = mode == kRecords ? kRecords : kDrop;
  s->from = static_cast<uint64_t>(from);
  s->pieceParagraph = pieceParagraph < 0 ? std::numeric_limits<uint64_t>::max()
                                         : static_cast<uint64_t>(pieceParagraph);
  s->pieceFrom = static_cast<uint64_t>(pieceFrom);
  s->pieceTo = pieceTo < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(pieceTo);
  s->budget = budget < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(budget);
  s->kept = 0;
  s->full = false;
}

// Reads on: at most `calls` read calls, until `untilParagraph` paragraphs
// have been read (negative: no such bound), the budget of the records is
// spent, or `milliseconds` have passed. Returns 0 when there is more, 1 at
// the end of the document, -1 on failure (jw_error).
EMSCRIPTEN_KEEPALIVE int jw_read(Session* s, int calls, double untilParagraph,
                                 double milliseconds) {
  if (s->failed) return -1;
  if (s->ended || !s->opened) return s->ended ? 1 : -1;
  const double started = emscripten_get_now();
  bool more = true;
  const EpochScope epoch(s->epoch);
  const bool ok = s->Guard([&] {
    if (s->survey) {
      // Salvage: a run from the start; the paragraphs passed are not
      // written again. An export, or a reading that writes nothing, runs to
      // the end; a window stops at its bound, its budget or its time.
      const bool bounded = s->mode == kRecords;
      s->stopAt = bounded && untilParagraph >= 0 ? static_cast<uint64_t>(untilParagraph)
                                                 : std::numeric_limits<uint64_t>::max();
      s->stopAfter = bounded ? milliseconds : -1;
      if (s->full ||
          (bounded && untilParagraph >= 0 && static_cast<double>(s->position) >= untilParagraph)) {
        return;
      }
      more = !RunSalvage(*s);
      return;
    }
    for (int i = 0; i < calls; ++i) {
      if (untilParagraph >= 0 && static_cast<double>(s->reader->paragraphs()) >= untilParagraph)
        break;
      if (s->full) break;
      more = s->reader->ReadParagraph();
      if (!more) break;
      if (milliseconds >= 0 && emscripten_get_now() - started >= milliseconds) break;
    }
  });
  if (!ok) {
    s->Guard([&] { s->gate->EndCut(); });
    return -1;
  }
  if (!more) {
    s->ended = true;
    if (s->mode == kExport) s->Guard([&] { s->target->Flush(); });
    return s->failed ? -1 : 1;
  }
  return 0;
}

// What the session has written since the last call, and its size; taken by
// jw_take_output.
EMSCRIPTEN_KEEPALIVE const char* jw_output(Session* s) { return s->target->Pending().data(); }
EMSCRIPTEN_KEEPALIVE uint32_t jw_output_size(Session* s) {
  return static_cast<uint32_t>(s->target->Pending().size());
}
EMSCRIPTEN_KEEPALIVE void jw_take_output(Session* s) { s->target->ClearPending(); }
// Whether the budget of the records was spent.
EMSCRIPTEN_KEEPALIVE int jw_full(const Session* s) { return s->full ? 1 : 0; }

// The paragraphs read so far, the output counted, the read calls made and
// the filter's reads and seeks of the file.
EMSCRIPTEN_KEEPALIVE double jw_paragraphs(const Session* s) {
  if (s->survey) return static_cast<double>(s->position);
  return s->reader ? static_cast<double>(s->reader->paragraphs()) : 0;
}
EMSCRIPTEN_KEEPALIVE double jw_stat(const Session* s, int what) {
  if (!s->reader) return 0;
  switch (what) {
    case 0:
      return static_cast<double>(s->reader->readCalls());
    case 1:
      return static_cast<double>(s->source->hostReads());
    case 2:
      return static_cast<double>(s->source->hostSeeks());
    default:
      return static_cast<double>(s->reader->outputBytes());
  }
}

// The reading position, into the 80 bytes at `area` (VwStreamTell +
// VwGetData); returns the number of paragraphs read before it.
EMSCRIPTEN_KEEPALIVE double jw_save(Session* s, uint8_t* area) {
  double paragraphs = -1;
  if (s->survey) {
    // Salvage: the position is the paragraphs passed.
    std::memset(area, 0, kSaveAreaSize);
    return static_cast<double>(s->position);
  }
  s->Guard([&] {
    jwhost::SavePoint p = s->reader->Save();
    std::memcpy(area, p.area.data(), p.area.size());
    paragraphs = static_cast<double>(p.paragraphs);
  });
  return paragraphs;
}

// Returns to a position saved by jw_save in any session on the same file.
// 0 on success, -1 on failure.
EMSCRIPTEN_KEEPALIVE int jw_restore(Session* s, const uint8_t* area, double paragraphs) {
  s->failed = false;
  if (s->survey) {
    if (!s->opened || paragraphs < 0) return -1;
    s->position = static_cast<uint64_t>(paragraphs);
    s->ended = false;
    return 0;
  }
  const bool ok = s->Guard([&] {
    jwhost::SavePoint p;
    std::memcpy(p.area.data(), area, p.area.size());
    p.paragraphs = static_cast<uint64_t>(paragraphs);
    s->reader->Restore(p);
    s->ended = false;
  });
  return ok ? 0 : -1;
}

// jwconv's output limit unless --max-output sets another.
EMSCRIPTEN_KEEPALIVE double jw_default_max_output() {
  return static_cast<double>(jwhost::kDefaultMaxOutput);
}

EMSCRIPTEN_KEEPALIVE int jw_save_size() { return static_cast<int>(kSaveAreaSize); }

// The table of formats: the name of row `i` (empty past the end), whether it
// writes through the model (the viewer can export it), its first extension
// and its media type.
EMSCRIPTEN_KEEPALIVE const char* jw_format(int i, int what) {
  auto rows = jwhost::Formats();
  if (i < 0 || static_cast<size_t>(i) >= rows.size()) return "";
  const jwhost::Format& f = rows[static_cast<size_t>(i)];
  static std::string s;
  switch (what) {
    case 0:
      s = f.name;
      break;
    case 1:
      s = f.makeWriter ? "1" : "";
      break;
    case 2:
      s = f.extensions.front();
      break;
    case 3:
      s = f.mimeType;
      break;
    default:
      s = f.description;
      break;
  }
  return s.c_str();
}

}  // extern "C"
