// Reading one document through the filter's entry points and turning the
// reported calls into the document model.
#ifndef JWHOST_READER_H
#define JWHOST_READER_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "jwfilter.h"
#include "jwhost/detect.h"
#include "jwhost/encoding.h"
#include "jwhost/entry_points.h"
#include "jwhost/model.h"
#include "jwhost/source.h"

namespace jwhost {

// The entry points of the linked filter (the host calls nothing else of the
// library), filled once per process, on first use.
const EntryPoints& Entries();

// A saved reading position: the 80 bytes of the filter's save area, and the
// model's place.
struct SavePoint {
  std::array<uint8_t, kSaveAreaSize> area{};
  uint64_t paragraphs = 0;
};

struct ReadOptions {
  const CharDecoder* decoder = nullptr;  // null: Windows-1252
  // Output allowed for one document, in bytes of UTF-8 text (each special
  // character and paragraph end counts one). 0: no limit.
  uint64_t maxOutput = 0;
  // A document whose block chain the file ends inside is read up to the cut
  // (DocumentInfo::truncatedAt says where) instead of refused as truncated:
  // what the filter reads of it until it first wants a byte past the cut. A
  // damaged document is refused all the same. (The salvage of a conversion,
  // ConvertOptions::salvage, reads more: core/salvage.h.)
  bool salvage = false;
};

// A check that the readers of one thread ask at every paragraph and every
// piece of text (kMaxTextPiece characters): true ends the reading as the
// output limit does, with HostError(kInternal) "interrupted". A host that
// must answer a signal at once (the Python module's Ctrl-C) sets it around
// its conversions. Null `interrupted`: none (the default).
struct InterruptCheck {
  bool (*interrupted)(void* context) = nullptr;
  void* context = nullptr;
};
// Sets the calling thread's check; returns the one it replaces (to be set
// again when the caller is done).
InterruptCheck SetInterruptCheck(InterruptCheck check);

class DocumentReader {
 public:
  // Allocates the document's records and registers every output routine.
  // Throws HostError(kResource) when the filter cannot allocate them.
  DocumentReader(ByteSource& source, ModelSink& sink, const ReadOptions& options = {});
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // VwStreamOpen; on failure a HostError whose kind and message come from
  // the host's diagnosis of the file (DiagnoseDocument). Sends StartDocument to
  // the sink.
  void Open();
  // VwStreamSection: the section and its font table. Throws HostError
  // (kNoStreamDirectory, kBadOpeningCodes) when the document cannot be read.
  void StartSection();
  // One VwStreamRead call: one paragraph. Returns false once the text has
  // ended (the sink has then received EndDocument). Throws
  // HostError(kOutputLimit) at the end of a call in which the limit was hit.
  bool ReadParagraph();
  // Open, StartSection and every paragraph.
  void ReadAll();

  // VwStreamTell + VwGetData, between paragraphs.
  SavePoint Save();
  // VwSetData + VwStreamSeek: reading goes on from the saved position.
  void Restore(const SavePoint& point);

  const std::string& formatName() const { return info_.format; }
  int version() const { return info_.version; }
  const std::vector<FontEntry>& fonts() const { return fonts_; }
  bool fontTableReported() const { return fontTableReported_; }
  uint64_t paragraphs() const { return paragraphs_; }
  // What counts against the output limit: the text's bytes, and
  // kParagraphCost for each paragraph (jwhost/limits.h).
  uint64_t outputBytes() const {
    return outputBytes_ + static_cast<uint64_t>(textEnd_ - settledEnd_);
  }
  uint64_t readCalls() const { return readCalls_; }
  // The file's size when the document was salvaged from a cut-off file
  // (ReadOptions::salvage); -1 otherwise.
  int64_t truncatedAt() const { return info_.truncatedAt; }

 private:
  // Output routines; word1 is the reader, word2 kUserCheck.
  static void JW_CALL OnChar(uint32_t ch, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnSpecialChar(uint32_t code, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnCharHeight(uint32_t height, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnTabStop(const TabStopRecord* stop, uintptr_t w1, uintptr_t w2);
  static int32_t JW_CALL OnBreak(uint32_t kind, uint32_t second, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnSectionStart(uint32_t zero1, uint32_t zero2, uint32_t zero3, uintptr_t w1,
                                     uintptr_t w2);
  static void JW_CALL OnFont(uint32_t font, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnParaSpacing(uint32_t mode, uint32_t lineSpacing, uint32_t spaceBefore,
                                    uint32_t spaceAfter, uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnFontTableStart(uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnFontEntry(uint32_t number, uint32_t kind, const char* name, uintptr_t w1,
                                  uintptr_t w2);
  static void JW_CALL OnFontTableEnd(uintptr_t w1, uintptr_t w2);
  static void JW_CALL OnProperty(uint32_t selector, uint32_t value1, uint32_t value2,
                                 uint32_t value3, uintptr_t w1, uintptr_t w2);
  static DocumentReader* Self(uintptr_t w1, uintptr_t w2);
  // In a routine's handler: keeps the exception and ends the read.
  void KeepFailure() noexcept;
  static void KeepFailureOf(uintptr_t w1) noexcept;
  // Rethrows the kept exception; called after every entry point returns.
  void RethrowFailure() const;

  void Register();
  // Model building.
  void BeginContent();  // opens the paragraph and the span as needed
  void FlushText();
  void AppendText(std::string_view utf8, uint32_t chars);
  void Count(uint64_t bytes);
  // OnChar's parts: a byte of the code page into text_ (true when the
  // countdown to the next look at the piece and the limit has run out, for
  // AfterChar), and everything else.
  inline bool StoreChar(uint8_t ch);
  [[gnu::noinline]] void AfterChar() noexcept;
  [[gnu::noinline]] void OtherChar(uint32_t ch) noexcept;
  // Counts what StoreChar stored since the last look into textChars_ and
  // outputBytes_, and sets the countdown to the next look.
  void Settle();
  void Recount();
  void LimitReached();
  [[noreturn]] void LimitError() const;
  static void OnCut(void* context);  // salvaging: the filter read at the cut
  void EndParagraph();
  void EmitEmptyParagraph(const ParagraphFormat& format);
  const std::string* FontName(uint32_t font) const;

  // What the character routine reads and writes, side by side. It stores
  // and counts down; the characters and bytes it stored are added to
  // textChars_ and outputBytes_ when the countdown runs out or anything
  // else reads or adds to them (Settle): the countdown ends no later than
  // the character that fills the piece or may pass the output limit.
  char* textEnd_ = nullptr;  // the end of the characters in text_
  const CharDecoder* decoder_;
  uint32_t charsToLook_ = 1;    // characters StoreChar stores before AfterChar looks
  uint32_t lookFrom_ = 1;       // charsToLook_ when it was last set
  char* settledEnd_ = nullptr;  // textEnd_ when textChars_ and outputBytes_ were last settled
  uint64_t outputBytes_ = 0;    // settled (outputBytes() adds what is not)
  uint64_t outputLimit_;    // outputBytes_ beyond it: the limit is hit (none: the largest value)
  uint32_t textChars_ = 0;  // characters in text_, settled
  // The paragraph and a span of chars_ are open, nothing is pending and the
  // output limit has not been hit.
  bool contentReady_ = false;
  bool limitHit_ = false;

  ByteSource& source_;
  ModelSink& sink_;
  uint64_t maxOutput_;
  bool salvage_;
  bool cutReached_ = false;

  ProcRecord* proc_ = nullptr;
  LocalRecord* local_ = nullptr;
  DocumentInfo info_;
  bool finished_ = false;
  // What an output routine threw, rethrown once the entry point has returned.
  std::exception_ptr failure_;

  // Model state.
  std::vector<FontEntry> fonts_;
  bool fontTableReported_ = false;
  ParagraphFormat para_;          // the paragraph format last reported
  std::vector<TabStop> newTabs_;  // tab stops being reported
  CharFormat chars_;              // the character state last reported
  CharFormat spanFormat_;         // the format of the open span
  bool paragraphOpen_ = false;
  bool spanOpen_ = false;
  // Characters not yet passed to the sink: at most kMaxTextPiece of at most
  // four bytes each, and room for the four that every character copies.
  std::array<char, kMaxTextPiece * 4 + 4> text_;
  bool pendingEmpty_ = false;  // an empty paragraph ended by a break of kind 2
  ParagraphFormat pendingFormat_;
  uint64_t paragraphs_ = 0;
  uint64_t readCalls_ = 0;
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_READER_H
