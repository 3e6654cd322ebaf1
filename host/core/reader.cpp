// DocumentReader: drives the filter through its entry table and builds the
// document model from the output calls.
#include "jwhost/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/salvage.h"
#include "jwhost/error.h"
#include "jwhost/limits.h"
#include "jwhost/messages.h"

namespace jwhost {

namespace {

// The second host word: every routine checks it, so that a call that does
// not come from this host's record is noticed.
constexpr uintptr_t kUserCheck = 0x4A57484Fu;  // "JWHO"
// Room for the FileInfoRecord that the open fills (the name begins at 8).
constexpr size_t kFileInfoSize = 64;

template <typename Fn>
void* ToSlot(Fn fn) {
  static_assert(sizeof(Fn) == sizeof(void*));
  void* p;
  std::memcpy(&p, &fn, sizeof p);
  return p;
}

uint8_t AttributeBitOf(uint32_t number) {
  switch (number) {
    case JW_ATTR_BOLD:
      return kBold;
    case JW_ATTR_ITALIC:
      return kItalic;
    case JW_ATTR_UNDERLINE:
      return kUnderline;
    case JW_ATTR_STRIKE:
      return kStrike;
    case JW_ATTR_SUPERSCRIPT:
      return kSuperscript;
    case JW_ATTR_SUBSCRIPT:
      return kSubscript;
    default:
      return 0;
  }
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// The host's own explanation of a failed open or section start (the filter
// only says -1), from the filter's own steps on a record of the host's, in
// the words of the table of messages.
HostError Explain(ByteSource& source) {
  Diagnosis d = DiagnoseDocument(source);
  const std::string& name = source.name();
  if (d.readable) {  // the filter failed all the same (the file changed?)
    return HostError(ErrorKind::kBadOpeningCodes, name, "the document cannot be opened");
  }
  uint8_t head[kDetectBytes];
  uint32_t n = source.ReadAt(0, head, sizeof head);
  std::string_view foreign = ForeignFormat(head, n);
  if (d.kind == ErrorKind::kNotThisFamily) {
    return HostError(d.kind, name, NotThisFamilySentence(foreign), d.message);
  }
  // The header test is loose (bytes 8 to 11): a file with the signature of
  // another format whose header leads nowhere is that format's, not a
  // damaged document.
  if (d.kind == ErrorKind::kDamagedHeader && !foreign.empty() && foreign != kPlainText) {
    return HostError(ErrorKind::kNotThisFamily, name, NotThisFamilySentence(foreign),
                     "not a document of this family: the signature of " + std::string(foreign) +
                         " (the header's test alone: " + d.message + ")");
  }
  if (d.kind == ErrorKind::kNoRuler) {
    // The rulers' type is a value of the information block, not of a block
    // header. When no block of the chain has it, it is shown as what it is,
    // with the types that the chain does have: a damaged information block
    // gives a number that means nothing as a type.
    Probe p = ProbeDocument(source);
    if (p.infoFound && !p.rulerFound && p.typeCounts.count(p.rulerBlockType) == 0) {
      std::string types;
      for (const auto& [type, count] : p.typeCounts) {
        if (!types.empty()) types += ", ";
        types += Hex(type);
      }
      return HostError(ErrorKind::kNoRuler, name,
                       "no ruler: the block chain has no first ruler block: no block has the "
                       "type that the document information block gives the rulers, " +
                           Hex(p.rulerBlockType) + " (the chain's types: " + types +
                           "; a damaged information block gives a meaningless number)");
    }
  }
  return HostError(d.kind, name, d.message);
}

}  // namespace

const EntryPoints& Entries() {
  static const EntryPoints entries = LinkedEntryPoints();
  return entries;
}

namespace {

// The calling thread's InterruptCheck.
thread_local InterruptCheck interruptCheck;

// Throws when the thread's InterruptCheck says so.
void CheckInterrupt(const ByteSource& source) {
  if (interruptCheck.interrupted != nullptr && interruptCheck.interrupted(interruptCheck.context)) {
    throw HostError(ErrorKind::kInternal, source.name(), "interrupted");
  }
}

// Windows-1252, made once for the process and never changed.
const CharDecoder& DefaultDecoder() {
  static const CharDecoder decoder;
  return decoder;
}

}  // namespace

InterruptCheck SetInterruptCheck(InterruptCheck check) {
  InterruptCheck before = interruptCheck;
  interruptCheck = check;
  return before;
}

DocumentReader::DocumentReader(ByteSource& source, ModelSink& sink, const ReadOptions& options)
    : decoder_(options.decoder ? options.decoder : &DefaultDecoder()),
      outputLimit_(options.maxOutput != 0 ? options.maxOutput
                                          : std::numeric_limits<uint64_t>::max()),
      source_(source),
      sink_(sink),
      maxOutput_(options.maxOutput),
      salvage_(options.salvage) {
  textEnd_ = text_.data();
  settledEnd_ = textEnd_;
  Recount();
  const EntryPoints& e = Entries();
  info_.source = source.name();
  proc_ = e.allocProc();
  if (proc_ == nullptr) {
    throw HostError(ErrorKind::kResource, source.name(), "the filter cannot allocate its record");
  }
  e.localUp(source_.host(), &local_, proc_);
  if (local_ == nullptr) {
    e.freeProc(proc_);
    throw HostError(ErrorKind::kResource, source.name(), "the filter cannot allocate its record");
  }
  Register();
  e.setUser(reinterpret_cast<uintptr_t>(this), kUserCheck, proc_);
}

DocumentReader::~DocumentReader() {
  const EntryPoints& e = Entries();
  HostFile* file = nullptr;
  e.localDown(local_, &file);
  e.freeProc(proc_);
}

void DocumentReader::Register() {
  const EntryPoints& e = Entries();
  e.setSoRtn(kOutChar, ToSlot(&OnChar), proc_);
  e.setSoRtn(kOutSpecialChar, ToSlot(&OnSpecialChar), proc_);
  e.setSoRtn(kOutCharHeight, ToSlot(&OnCharHeight), proc_);
  e.setSoRtn(kOutTabStop, ToSlot(&OnTabStop), proc_);
  e.setSoRtn(kOutBreak, ToSlot(&OnBreak), proc_);
  e.setSoRtn(kOutSectionStart, ToSlot(&OnSectionStart), proc_);
  e.setSoRtn(kOutFont, ToSlot(&OnFont), proc_);
  e.setSoRtn(kOutParaSpacing, ToSlot(&OnParaSpacing), proc_);
  e.setSoRtn(kOutFontTableStart, ToSlot(&OnFontTableStart), proc_);
  e.setSoRtn(kOutFontEntry, ToSlot(&OnFontEntry), proc_);
  e.setSoRtn(kOutFontTableEnd, ToSlot(&OnFontTableEnd), proc_);
  e.setSoRtn(kOutProperty, ToSlot(&OnProperty), proc_);
}

void DocumentReader::Open() {
  char fileInfo[kFileInfoSize] = {};
  int16_t r = Entries().streamOpen(local_, 0, 0, fileInfo, proc_);
  RethrowFailure();
  fileInfo[kFileInfoSize - 1] = '\0';
  info_.format = fileInfo + kFileInfoNameOffset;
  uint8_t head[12] = {};
  if (source_.ReadAt(0, head, sizeof head) > 8) info_.version = head[8];
  if (r != 0) throw Explain(source_);
  // The filter reads a cut-off document up to where it ends, and the data of
  // a damaged block as it stands (the bytes of the next block, or bytes of
  // 0xFF past the end of the file), and reports the end of the text there.
  // The host's survey of the chain notices; --salvage reads such a document
  // beside the filter's exact path (core/salvage.h).
  const Survey survey = SurveyDocument(source_);
  info_.tabInterval = survey.tabInterval;
  if (!survey.finding.empty()) {
    if (!salvage_ || !survey.cut) throw HostError(survey.kind, source_.name(), survey.finding);
    // ReadOptions::salvage: until the filter wants a byte past the cut it
    // reads what it would read of the whole document; from then on it reads
    // something else, so the output stops there and stays a prefix of the
    // whole document's.
    info_.truncatedAt = source_.Size();
    source_.OnReadAtEnd(&DocumentReader::OnCut, this);
  }
  sink_.StartDocument(info_);
}

void DocumentReader::StartSection() {
  int16_t r = Entries().streamSection(nullptr, proc_);
  RethrowFailure();
  if (r != 0) throw Explain(source_);
}

bool DocumentReader::ReadParagraph() {
  if (finished_) return false;
  // Each call reports the attributes that are on; the others are off.
  chars_.attributes = 0;
  contentReady_ = false;
  ++readCalls_;
  CheckInterrupt(source_);
  Entries().streamRead(local_, proc_);
  RethrowFailure();  // before the limit, which a failure also sets
  if (cutReached_) {
    // Salvaged: the paragraph the cut ended is closed, and the text ends.
    if (paragraphOpen_) {
      limitHit_ = false;
      EndParagraph();
    }
    finished_ = true;
    pendingEmpty_ = false;
    sink_.EndDocument(paragraphs_);
    return false;
  }
  if (limitHit_) LimitError();
  if (finished_) {
    pendingEmpty_ = false;
    sink_.EndDocument(paragraphs_);
  }
  return !finished_;
}

void DocumentReader::OnCut(void* context) {
  auto* self = static_cast<DocumentReader*>(context);
  if (self->cutReached_) return;
  self->cutReached_ = true;
  self->LimitReached();  // stops the output and every further read
}

void DocumentReader::LimitError() const {
  throw HostError(ErrorKind::kOutputLimit, source_.name(),
                  "output limit of " + std::to_string(maxOutput_) +
                      " bytes reached (the document's text expands without end?); "
                      "raise it with --max-output");
}

void DocumentReader::ReadAll() {
  Open();
  StartSection();
  while (ReadParagraph()) {
  }
}

SavePoint DocumentReader::Save() {
  SavePoint point;
  Entries().streamTell(nullptr, proc_);
  Entries().getData(point.area.data(), proc_);
  point.paragraphs = paragraphs_;
  return point;
}

void DocumentReader::Restore(const SavePoint& point) {
  Entries().setData(point.area.data(), proc_);
  const int16_t r = Entries().streamSeek(local_, proc_);
  RethrowFailure();
  if (r != 0) {
    throw HostError(ErrorKind::kInput, source_.name(), "cannot return to a saved position");
  }
  paragraphs_ = point.paragraphs;
  contentReady_ = false;
  finished_ = false;
  pendingEmpty_ = false;
}

// --- model building ---------------------------------------------------------

const std::string* DocumentReader::FontName(uint32_t font) const {
  if (font < fonts_.size() && fonts_[font].number == font) return &fonts_[font].name;
  for (const FontEntry& f : fonts_) {
    if (f.number == font) return &f.name;
  }
  return nullptr;
}

void DocumentReader::Settle() {
  textChars_ += lookFrom_ - charsToLook_;
  outputBytes_ += static_cast<uint64_t>(textEnd_ - settledEnd_);
  settledEnd_ = textEnd_;
  lookFrom_ = charsToLook_;
}

void DocumentReader::Recount() {
  // Up to the character that fills the piece, and no further than a byte
  // count that cannot pass the limit even at four bytes a character; at the
  // limit's edge, every character.
  uint64_t n = kMaxTextPiece - textChars_;
  if (outputBytes_ <= outputLimit_) n = std::min(n, (outputLimit_ - outputBytes_) / 4);
  charsToLook_ = static_cast<uint32_t>(std::max<uint64_t>(n, 1));
  lookFrom_ = charsToLook_;
}

void DocumentReader::Count(uint64_t bytes) {
  CheckInterrupt(source_);
  Settle();
  outputBytes_ += bytes;
  Recount();
  // What the writer itself produced counts too: markup can outgrow the text
  // (a run of empty paragraphs is all markup).
  if (outputBytes_ > outputLimit_ || sink_.Produced() > outputLimit_) LimitReached();
}

void DocumentReader::LimitReached() {
  if (limitHit_) return;
  // The host cannot interrupt the filter's call; it stops writing and makes
  // every further read fail, so that no further block can be loaded.
  limitHit_ = true;
  contentReady_ = false;  // sends the characters that still come to OnChar's check
  source_.FailAllReads();
}

void DocumentReader::FlushText() {
  if (textEnd_ == text_.data()) return;
  CheckInterrupt(source_);
  Settle();
  sink_.Text(std::string_view(text_.data(), static_cast<size_t>(textEnd_ - text_.data())));
  textEnd_ = text_.data();
  settledEnd_ = textEnd_;
  textChars_ = 0;
  Recount();
  if (sink_.Produced() > outputLimit_) LimitReached();
}

void DocumentReader::AppendText(std::string_view utf8, uint32_t chars) {
  Settle();
  std::memcpy(textEnd_, utf8.data(), utf8.size());
  textEnd_ += utf8.size();
  settledEnd_ = textEnd_;  // counted by the caller
  textChars_ += chars;
  Recount();
  if (textChars_ >= kMaxTextPiece) FlushText();
}

void DocumentReader::EmitEmptyParagraph(const ParagraphFormat& format) {
  sink_.OpenParagraph(format);
  sink_.CloseParagraph();
  ++paragraphs_;
  Count(kParagraphCost);
}

void DocumentReader::BeginContent() {
  if (pendingEmpty_) {
    pendingEmpty_ = false;
    EmitEmptyParagraph(pendingFormat_);
  }
  if (!paragraphOpen_) {
    sink_.OpenParagraph(para_);
    paragraphOpen_ = true;
  }
  if (!spanOpen_ || !(spanFormat_ == chars_)) {
    FlushText();
    if (spanOpen_) sink_.CloseSpan();
    sink_.OpenSpan(chars_, FontName(chars_.font));
    spanFormat_ = chars_;
    spanOpen_ = true;
  }
  contentReady_ = true;
}

void DocumentReader::EndParagraph() {
  contentReady_ = false;
  FlushText();
  if (spanOpen_) sink_.CloseSpan();
  spanOpen_ = false;
  sink_.CloseParagraph();
  paragraphOpen_ = false;
  ++paragraphs_;
  Count(kParagraphCost);
}

void DocumentReader::KeepFailure() noexcept {
  // The first exception is the one that counts. The read is ended as at the
  // output limit: nothing more is written, every break is answered 1 and no
  // further block can be loaded, so that the filter finishes its call.
  if (!failure_) failure_ = std::current_exception();
  LimitReached();
}

void DocumentReader::RethrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void DocumentReader::KeepFailureOf(uintptr_t w1) noexcept {
  reinterpret_cast<DocumentReader*>(w1)->KeepFailure();
}

// --- output routines --------------------------------------------------------
//
// The filter is built without exceptions: nothing may unwind through its
// frames. Every routine is a function-try-block whose handler keeps the
// exception for RethrowFailure, which throws it once the entry point has
// returned. OnChar's fast path cannot throw and stays free of handlers (its
// calls remain tail calls); its slow paths catch for it.

DocumentReader* DocumentReader::Self(uintptr_t w1, uintptr_t w2) {
  if (w2 != kUserCheck) std::abort();  // the filter passed back words it was not given
  return reinterpret_cast<DocumentReader*>(w1);
}

void JW_CALL DocumentReader::OnChar(uint32_t ch, uintptr_t w1, uintptr_t w2) {
  // The path of every character: one flag says the paragraph and a span of
  // the current format are open and the output limit not reached, so only
  // the look-up, a copy of four bytes and two counts remain. Everything else
  // is a call at the end, so that this path saves no registers.
  DocumentReader* self = Self(w1, w2);
  if (!self->contentReady_ || (ch & 0xFF00) != 0) [[unlikely]] {
    self->OtherChar(ch);
    return;
  }
  if (self->StoreChar(static_cast<uint8_t>(ch))) [[unlikely]] {
    self->AfterChar();
  }
}

bool DocumentReader::StoreChar(uint8_t ch) {
  // Locals, so that the bytes stored into the buffer (which may alias
  // anything) do not make the compiler read the members again.
  const CharDecoder::Sequence& utf8 = decoder_->Lookup(ch);
  char* end = textEnd_;
  const uint32_t toLook = charsToLook_ - 1;
  std::memcpy(end, utf8.bytes, sizeof utf8.bytes);
  textEnd_ = end + utf8.length;
  charsToLook_ = toLook;
  return toLook == 0;
}

void DocumentReader::AfterChar() noexcept try {
  Settle();
  Recount();
  if (textChars_ >= kMaxTextPiece) FlushText();
  if (outputBytes_ > outputLimit_) LimitReached();
} catch (...) {
  KeepFailure();
}

void DocumentReader::OtherChar(uint32_t ch) noexcept try {
  if (!contentReady_) {
    if (limitHit_) return;
    BeginContent();
  }
  ch &= 0xFFFF;
  if (ch > 0xFF) {  // not a byte of the code page
    AppendText(CharDecoder::kReplacement, 1);
    Count(CharDecoder::kReplacement.size());
    return;
  }
  if (StoreChar(static_cast<uint8_t>(ch))) AfterChar();
} catch (...) {
  KeepFailure();
}

void JW_CALL DocumentReader::OnSpecialChar(uint32_t code, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  if (self->limitHit_) return;
  ModelSink& sink = self->sink_;
  switch (code) {
    case kSpecialSoftHyphen:
      self->BeginContent();
      self->AppendText("\xC2\xAD", 1);
      break;
    case kSpecialNoBreakSpace:
      self->BeginContent();
      self->AppendText("\xC2\xA0", 1);
      break;
    case kSpecialTab:
      self->BeginContent();
      self->FlushText();
      sink.Tab();
      break;
    case kSpecialLineBreak:
      self->BeginContent();
      self->FlushText();
      sink.LineBreak();
      break;
    case kSpecialPageBreak:
      self->BeginContent();
      self->FlushText();
      sink.PageBreak();
      break;
    case kSpecialPageNumber:
    case kSpecialTime:
    case kSpecialDate:
      self->BeginContent();
      self->FlushText();
      sink.Field(code == kSpecialPageNumber ? FieldKind::kPageNumber
                 : code == kSpecialTime     ? FieldKind::kTime
                                            : FieldKind::kDate);
      break;
    default:
      return;  // not a special character this filter reports
  }
  self->Count(1);
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnCharHeight(uint32_t height, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  self->chars_.height = static_cast<int16_t>(height & 0xFFFF);
  self->contentReady_ = false;
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnFont(uint32_t font, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  self->chars_.font = font & 0xFFFF;
  self->contentReady_ = false;
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnTabStop(const TabStopRecord* stop, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  if (self->limitHit_) return;
  self->newTabs_.push_back({stop->tabType, stop->tabLeader, stop->tabPosition});
} catch (...) {
  KeepFailureOf(w1);
}

int32_t JW_CALL DocumentReader::OnBreak(uint32_t kind, uint32_t, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  if (self->limitHit_) return kBreakAnswerStop;
  if (self->paragraphOpen_) {
    self->EndParagraph();
  } else if (kind == kBreakEndOfText) {
    // The end of the text: once more reports nothing, the text has ended
    // and the empty paragraph before it is dropped. (The end of the code
    // stream alone is also a break of this kind; text may follow it.)
    if (self->pendingEmpty_) {
      self->finished_ = true;
    } else {
      self->pendingEmpty_ = true;
      self->pendingFormat_ = self->para_;
    }
  } else {
    if (self->pendingEmpty_) {
      self->pendingEmpty_ = false;
      self->EmitEmptyParagraph(self->pendingFormat_);
    }
    self->EmitEmptyParagraph(self->para_);
  }
  return kBreakAnswerStop;  // one paragraph per call: every call reports the whole state again
} catch (...) {
  KeepFailureOf(w1);
  return kBreakAnswerStop;
}

void JW_CALL DocumentReader::OnSectionStart(uint32_t, uint32_t, uint32_t, uintptr_t w1,
                                            uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  if (self->limitHit_) return;
  self->sink_.StartSection();
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnParaSpacing(uint32_t, uint32_t line, uint32_t before, uint32_t after,
                                           uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  self->para_.lineSpacing = static_cast<int32_t>(line);
  self->para_.spaceBefore = static_cast<int32_t>(before);
  self->para_.spaceAfter = static_cast<int32_t>(after);
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnFontTableStart(uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  self->fontTableReported_ = true;
  self->fonts_.clear();
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnFontEntry(uint32_t number, uint32_t kind, const char* name,
                                         uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  if (self->limitHit_) return;
  FontEntry entry;
  entry.number = number & 0xFFFF;
  entry.kind = kind;
  self->decoder_->AppendName(name, entry.name);
  self->sink_.Font(entry);
  self->fonts_.push_back(std::move(entry));
} catch (...) {
  KeepFailureOf(w1);
}

void JW_CALL DocumentReader::OnFontTableEnd(uintptr_t w1, uintptr_t w2) { (void)Self(w1, w2); }

void JW_CALL DocumentReader::OnProperty(uint32_t selector, uint32_t value1, uint32_t value2,
                                        uint32_t value3, uintptr_t w1, uintptr_t w2) try {
  DocumentReader* self = Self(w1, w2);
  switch (selector) {
    case kPropAttribute: {
      uint8_t bit = AttributeBitOf(value1);
      self->contentReady_ = false;
      if (value2 != JW_ATTR_OFF) {
        self->chars_.attributes |= bit;
      } else {
        self->chars_.attributes &= static_cast<uint8_t>(~bit);
      }
      break;
    }
    case kPropAlignment:
      self->para_.alignment = static_cast<int32_t>(value1);
      break;
    case kPropIndents:
      self->para_.leftIndent = static_cast<int32_t>(value1);
      self->para_.rightIndent = static_cast<int32_t>(value2);
      self->para_.firstIndent = static_cast<int32_t>(value3);
      break;
    case kPropTabsStart:
      self->newTabs_.clear();
      break;
    case kPropTabsEnd:
      self->para_.tabs = self->newTabs_;
      break;
    default:
      break;
  }
} catch (...) {
  KeepFailureOf(w1);
}

}  // namespace jwhost
