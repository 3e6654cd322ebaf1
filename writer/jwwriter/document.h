// Writes whole test documents, versions 0 to 8, from a structured
// description, and damages them on purpose where a test asks for it.
//
// File layout written (all values little-endian):
//
//   Header
//     0..7    `lead`, not interpreted by the filter
//     8       version, 0..8 (anything above fails the open)
//     9..11   `zeros`, must be 0
//     12..17  filler, not interpreted
//     18..21  infoBlockType: the type of the document information block
//   Versions 1..7 (version 8: every offset below plus 4)
//     294     fontTableType (32-bit)
//     298     fontCount (16-bit)
//     300     a word that is not interpreted (`ignoredWord`)
//     302     default font number (8-bit)
//     303     extension word (16-bit); 0: the chain begins at 305 (309)
//   Where the chain begins, extension word not 0
//     version 1      at 369, no scan
//     versions 2..6  n (16-bit signed) at 343; the magic scan starts at 369 + n
//     version 7      n at 357; the scan starts at 383 + n
//     version 8      n at 361; the scan starts at 387 + n
//     The writer puts `scanGarbage` at the scan start and the chain right
//     after it, so the scan must pass over the garbage to find the chain.
//   Version 0: no font fields; the chain begins at 173.
//
//   Chain, in this order (see chain.h for the block header):
//     information block   type infoBlockType, sequence 1
//     ruler blocks        type rulerBlockType; ruler 1 first, then the others
//     font table          type fontTableType, sequence 1 (type 0 for version 0,
//                         whose record keeps fontTableType 0 and fontCount 0)
//     stream directory    type streamBlockType, sequence 1
//     text blocks         type streamBlockType, sequences 2, 3, ...
//     code blocks         type streamBlockType, sequences after the text blocks
//
//   Information block data
//     0 word 0 (tabExtent = word 0 - word 6), 2 word 1, 4 word 2 (tabInterval),
//     6 word 3, 8 word 4 (tabTrim), 10 word 5, 12 word 6, 14..49 zero,
//     50 a 32-bit value not interpreted, 54 rulerBlockType, 58 streamBlockType.
//     A short block (`shortBlock`) ends at 26 bytes with the three 32-bit
//     values at 14, 18 and 22: the seek to 50 fails there and the filter reads
//     them where the seven words ended.
//
//   Ruler block data
//     [versions 7, 8: leading word] flags (bits 0..1 alignment code: 0 left,
//     1 right, 2 center, 3 justified), left indent, first-line indent relative
//     to the left indent, right indent (16-bit signed each), space before,
//     space after, line spacing (8-bit each), tab count (8-bit, above 32 taken
//     as 0), tab words (bits 0..1 kind code, 2..3 leader 1 = '.', 2 = '_',
//     4..15 position / 8).
//
//   Font table data: fontCount entries of 40 bytes: kind byte at 4, name in
//   bytes 9..38 (NUL-padded; byte 39 not interpreted).
//
//   Stream directory data
//     0 word 0 (not interpreted), 2 textListPos, 4 textBlockCount,
//     6 codeListPos, 8 codeBlockCount; the lists follow: text entries of 10
//     bytes (sequence, 8 bytes not interpreted), code entries of 10 bytes
//     (sequence, a word not interpreted, count of format codes, 4 bytes).
//
//   Text block data: the characters. Code block data: 4-byte format codes
//     (type, value, 16-bit param); a code's value is the number of text bytes
//     that follow it before the next code.
#ifndef JWWRITER_DOCUMENT_H
#define JWWRITER_DOCUMENT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jwwriter/chain.h"

namespace jwt {

// Block types the writer uses unless told otherwise.
inline constexpr uint32_t kDefaultInfoType = 0x101;
inline constexpr uint32_t kDefaultRulerType = 0x102;
inline constexpr uint32_t kDefaultFontType = 0x103;
inline constexpr uint32_t kDefaultStreamType = 0x104;

// The header offsets that move with the version.
inline constexpr uint32_t kChainStartV0 = 173;
uint32_t FontFieldsOffset(uint8_t version);  // 294, or 298 for version 8
// Where the chain begins for a zero extension word: 173, 305 or 309.
uint32_t PlainChainStart(uint8_t version);
// Where the magic scan starts for a non-zero extension word and a given n
// (369 for version 1, which has no n and no scan).
int64_t ScanStart(uint8_t version, int16_t n);
// Offset of n for a non-zero extension word (0 for versions 0 and 1).
uint32_t ExtensionNOffset(uint8_t version);

struct HeaderSpec {
  uint8_t version = 2;
  std::array<uint8_t, 8> lead{};          // bytes 0..7
  std::array<uint8_t, 3> zeros{};         // bytes 9..11; non-zero fails the open
  std::optional<uint32_t> infoBlockType;  // default: the information block's type
  // Versions 1..8.
  std::optional<uint32_t> fontTableType;  // default: the font table block's type
  std::optional<uint16_t> fontCount;      // default: number of fonts
  uint16_t ignoredWord = 0;
  uint8_t defaultFont = 0;  // stored in fontId
  uint16_t extensionWord = 0;
  int16_t extensionN = 0;            // n (versions 2..8, non-zero extension word)
  std::vector<uint8_t> scanGarbage;  // placed at the scan start, before the chain
  uint8_t filler = 0;                // every header byte not named above
  std::optional<uint32_t> chainAt;   // put the chain here, whatever the header says
};

struct InfoSpec {
  std::array<uint16_t, 7> words = {12240, 0, 720, 0, 0, 0, 2880};  // words 0..6
  uint32_t value50 = 0;                      // the 32-bit value at 50, not interpreted
  std::optional<uint32_t> rulerBlockType;    // default: the rulers' type
  std::optional<uint32_t> streamBlockType;   // default: the directory's type
  bool shortBlock = false;                   // 26 bytes, types at 18 and 22 (see above)
  std::optional<std::vector<uint8_t>> data;  // exact decoded data
  std::optional<uint32_t> type;              // block type (default kDefaultInfoType)
  BlockTweak tweak;
};

// A tab word: kind and leader codes of 2 bits, position in units of 8.
constexpr uint16_t TabWord(uint8_t kindCode, uint8_t leaderCode, uint16_t position) {
  return static_cast<uint16_t>(((position / 8) << 4) | ((leaderCode & 3) << 2) | (kindCode & 3));
}

struct RulerSpec {
  uint16_t sequence = 1;
  uint16_t leadingWord = 0;  // written for versions 7 and 8 only
  uint16_t flags = 0;        // bits 0..1: alignment code
  int16_t leftIndent = 0;
  int16_t firstLine = 0;  // relative to the left indent
  int16_t rightIndent = 0;
  uint8_t spaceBefore = 0;
  uint8_t spaceAfter = 0;
  uint8_t lineSpacing = 2;
  std::vector<uint16_t> tabs;                // tab words
  std::optional<uint8_t> tabCount;           // default tabs.size(); e.g. 33 to test the cap
  std::optional<std::vector<uint8_t>> data;  // exact decoded data
  std::optional<uint32_t> type;              // block type (default: the rulers' type)
  BlockTweak tweak;
};

struct FontSpec {
  FontSpec() = default;
  FontSpec(uint8_t k, std::string n) : kind(k), name(std::move(n)) {}
  explicit FontSpec(const std::array<uint8_t, 40>& entry) : raw(entry) {}
  uint8_t kind = 0;  // entry byte 4
  std::string name;  // written from byte 9, at most 31 bytes (byte 39 included)
  std::optional<std::array<uint8_t, 40>> raw;  // the exact entry
};

struct FontTableSpec {
  bool present = true;
  std::vector<FontSpec> fonts;
  std::optional<uint32_t> type;              // default kDefaultFontType, 0 for version 0
  std::optional<std::vector<uint8_t>> data;  // exact decoded data
  BlockTweak tweak;
};

struct DirectorySpec {
  bool present = true;
  uint16_t word0 = 0;
  std::optional<int16_t> textListPos;        // default 10
  std::optional<int16_t> textBlockCount;     // default: number of text blocks
  std::optional<int16_t> codeListPos;        // default: right after the text list
  std::optional<int16_t> codeBlockCount;     // default: number of code blocks
  std::optional<std::vector<uint8_t>> data;  // exact decoded data
  std::optional<uint32_t> type;              // default: kDefaultStreamType
  BlockTweak tweak;
};

struct TextBlockSpec {
  std::vector<uint8_t> data;
  std::optional<uint16_t> sequence;      // default: assigned in order
  std::optional<uint16_t> listSequence;  // sequence written in the list entry (default: sequence)
  bool inChain = true;                   // false: listed but not written (missing block)
  BlockTweak tweak;
};

// One format code record.
struct CodeRecord {
  uint8_t type = 0;
  uint8_t value = 0;
  uint16_t param = 0;
  bool operator==(const CodeRecord&) const = default;
};
std::vector<uint8_t> CodeBytes(std::span<const CodeRecord> codes);

struct CodeBlockSpec {
  std::vector<CodeRecord> codes;
  std::optional<std::vector<uint8_t>> data;  // exact decoded data instead of `codes`
  std::optional<int16_t> count;              // list entry count (default: number of codes)
  uint16_t listWord = 0;                     // the list entry word that is not interpreted
  std::optional<uint16_t> sequence;
  std::optional<uint16_t> listSequence;
  bool inChain = true;
  BlockTweak tweak;
};

struct DocumentSpec {
  HeaderSpec header;
  InfoSpec info;
  // Ruler 1 must be present (the open fails without it), but it is never
  // applied: the ruler index begins at the block after it, and a ruler that
  // is not indexed is searched for from there on. A document whose text
  // names ruler 1 (ContentBuilder's default) therefore reads with the
  // default paragraph format; give the text ruler 2 or above for its own.
  std::vector<RulerSpec> rulers = {RulerSpec{}};
  std::optional<uint32_t> rulerType;  // default kDefaultRulerType
  FontTableSpec fontTable;
  DirectorySpec directory;
  std::vector<TextBlockSpec> text;
  std::vector<CodeBlockSpec> codes;
  // Raw overrides applied last, at absolute file positions (the file grows
  // when one reaches past its end).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
  std::optional<size_t> truncateTo;
};

// What the writer produced.
struct WrittenDocument {
  std::vector<uint8_t> bytes;
  uint32_t chainStart = 0;
  // Chain index of each block kind (indexes into `blocks`).
  size_t infoIndex = 0;
  std::vector<size_t> rulerIndexes;  // in spec order
  std::optional<size_t> fontIndex;
  std::optional<size_t> directoryIndex;
  std::vector<size_t> textIndexes;  // in spec order; SIZE_MAX for a block not in the chain
  std::vector<size_t> codeIndexes;
  std::vector<PlacedBlock> blocks;  // every block in chain order
};

// Two steps, so that a test can edit the chain (reorder, insert, tweak)
// between describing a document and writing it.
class DocumentWriter {
 public:
  explicit DocumentWriter(DocumentSpec spec);
  const DocumentSpec& spec() const { return spec_; }
  // The chain as it will be written; editable.
  ChainBuilder& chain() { return chain_; }
  // Chain indexes of the blocks made from the DocumentSpec (before any edit).
  size_t infoIndex() const { return infoIndex_; }
  size_t rulerIndex(size_t i) const { return rulerIndexes_.at(i); }
  std::optional<size_t> fontIndex() const { return fontIndex_; }
  std::optional<size_t> directoryIndex() const { return directoryIndex_; }
  size_t textIndex(size_t i) const { return textIndexes_.at(i); }
  size_t codeIndex(size_t i) const { return codeIndexes_.at(i); }
  WrittenDocument Write() const;

 private:
  DocumentSpec spec_;
  ChainBuilder chain_;
  size_t infoIndex_ = 0;
  std::vector<size_t> rulerIndexes_;
  std::optional<size_t> fontIndex_;
  std::optional<size_t> directoryIndex_;
  std::vector<size_t> textIndexes_;
  std::vector<size_t> codeIndexes_;
};

// Writes a document in one step.
std::vector<uint8_t> WriteDocument(const DocumentSpec& spec);

// --- the limits of the format -------------------------------------------------
//
// A spec can describe documents that the format cannot hold: the directory's
// list positions, its counts and the codes' counts are signed 16-bit words,
// sequence numbers 16-bit, block lengths and positions signed 32-bit. The
// writer writes what it is told (tests need broken documents); a program that
// means to write readable documents checks first.

struct LimitFault {
  enum class Where { kDocument, kTextBlock, kCodeBlock, kFontTable };
  Where where = Where::kDocument;
  size_t index = 0;     // of the text or code block concerned
  std::string limit;    // the limit, named: "the code block list position, a signed 16-bit word"
  std::string message;  // what exceeds it, and what to do
};

inline constexpr int32_t kMaxListPos = 32767;     // textListPos, codeListPos: signed 16-bit
inline constexpr int32_t kMaxBlockCount = 32767;  // textBlockCount, codeBlockCount
inline constexpr int32_t kMaxCodesPerBlock = 32767;
inline constexpr uint32_t kMaxSequence = 65535;       // block header sequence: 16-bit
inline constexpr uint32_t kMaxFontCount = 65535;      // header font count: 16-bit
inline constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;  // `next` and `length`: signed 32-bit

// The limits that `spec` exceeds, the first of each kind, in document order
// (empty: within every limit). Only the values the writer computes are
// checked: a field that the DocumentSpec forces is taken as meant.
std::vector<LimitFault> CheckLimits(const DocumentSpec& spec);
// The same for the laid-out file: positions and lengths of the blocks.
std::vector<LimitFault> CheckLayout(const WrittenDocument& written);

// The decoded data the writer puts in each block (exposed for tests of the
// writer and for tests that build chains by hand).
std::vector<uint8_t> InfoData(const InfoSpec& info, uint32_t rulerType, uint32_t streamType);
std::vector<uint8_t> RulerData(const RulerSpec& ruler, uint8_t version);
std::vector<uint8_t> FontTableData(std::span<const FontSpec> fonts);

// Damage helpers.
std::vector<uint8_t> Truncate(std::vector<uint8_t> bytes, size_t n);  // keep the first n bytes
void Patch(std::vector<uint8_t>& bytes, size_t pos, std::span<const uint8_t> with);
void PatchWord(std::vector<uint8_t>& bytes, size_t pos, uint16_t value);
void PatchDword(std::vector<uint8_t>& bytes, size_t pos, uint32_t value);

// Format code types and the attribute numbers they switch.
enum CodeType : uint8_t {
  kCodeLength = 0,    // value 170: the count of text bytes is in param
  kCodeBreak14 = 14,  // paragraph break
  kCodeBreak15 = 15,
  kCodePageBreak = 16,   // special character 4
  kCodeOpening = 21,     // second opening code
  kCodeNbsp = 22,        // special character 7
  kCodeLineBreak = 23,   // special character 3
  kCodeSoftHyphen = 26,  // special character 6
  kCodeBold = 34,        // attribute 2
  kCodeItalic = 35,      // attribute 3
  kCodeUnderline = 36,   // attribute 4
  kCodeFont = 37,
  kCodeHeight = 38,   // param = height * 5
  kCodeStrike = 39,   // attribute 12
  kCodeScript = 41,   // param 1 superscript (11), 2 or 0xFFFF subscript (10), else off
  kCodeTab = 42,      // special character 1
  kCodeField = 48,    // a text byte 5 after it: param 2 page (8), 4 date (10), 7 time (9)
  kCodeRuler = 0x41,  // any type with bit 0x40 set
};

// The text and format codes of a document, with every value computed.
struct Content {
  std::vector<uint8_t> text;
  std::vector<CodeRecord> codes;
};

// Block sizes for splitting content: text in bytes, codes in records; the
// last size repeats; an empty list means one block. The first code block
// always holds at least the three opening codes (the section start reads
// them from it); a test that wants them split writes the blocks itself.
struct SplitSizes {
  std::vector<size_t> text;
  std::vector<size_t> codes;
};

// Builds the text and code streams of a document in reading order. The
// codes always begin with the three opening codes 0/170/0, 21/0/p and a
// ruler code (0x41, value, first ruler). Every code's value is computed as
// the number of text bytes between it and the next code; when that is more
// than 255 the code gets value 0 and is followed by a code 0/170/count (more
// than 65535 bytes are split by further 0/170 codes).
class ContentBuilder {
 public:
  explicit ContentBuilder(uint16_t firstRuler = 1, uint16_t openingParam = 0);

  ContentBuilder& Text(std::string_view text);
  ContentBuilder& Bytes(std::span<const uint8_t> bytes);
  ContentBuilder& ParagraphEnd();  // text byte 13
  // A code whose value is computed.
  ContentBuilder& Code(uint8_t type, uint16_t param = 0);
  // A code written exactly as given, value included; the code before it
  // counts the text up to it like up to any other code.
  ContentBuilder& RawCode(uint8_t type, uint8_t value, uint16_t param);
  // Attribute by its reported number (2, 3, 4, 12, 11, 10) on or off. Off for
  // 11 and 10 is code 41 with param 0, which switches both off.
  ContentBuilder& Attr(int attribute, bool on);
  ContentBuilder& Font(uint16_t font) { return Code(kCodeFont, font); }
  ContentBuilder& Height(uint16_t param) { return Code(kCodeHeight, param); }
  ContentBuilder& Ruler(uint16_t ruler) { return Code(kCodeRuler, ruler); }
  // Special character by its reported number: 1, 3, 4, 6, 7 are codes; 8, 9,
  // 10 are a field code 48 followed by the text byte 5.
  ContentBuilder& Special(int special);
  ContentBuilder& Break() { return Code(kCodeBreak14); }

  Content Build() const;
  // Builds and puts the content into spec.text and spec.codes, split into
  // blocks of the given sizes.
  void Fill(DocumentSpec& spec, const SplitSizes& sizes = {}) const;

 private:
  struct Item {
    bool isCode = false;
    bool raw = false;
    CodeRecord code;
    std::vector<uint8_t> text;
  };
  std::vector<Item> items_;
};

// Splits content into text and code block specs.
void SplitContent(const Content& content, const SplitSizes& sizes, DocumentSpec& spec);

}  // namespace jwt

#endif  // JWWRITER_DOCUMENT_H
