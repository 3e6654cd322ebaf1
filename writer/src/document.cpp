/*
 * Turns a document spec into file bytes: a header whose layout depends on the version, then a
 * chain of info, ruler, font table, directory, text and code blocks. The DocumentWriter
 * constructor fills the chain and computes its start; Write then produces the header again, lays
 * the chain over it and applies patches and truncation last. ContentBuilder collects text and
 * format codes, and its Fill splits them into the spec's text and code blocks, so it has to run
 * before the writer is constructed. CheckLimits inspects a spec before writing, CheckLayout the
 * written result.
 */
#include "jwwriter/document.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace jwt {

namespace {

// Grows the buffer with zeros when the word lies past its end, so fields can be set in any order
// and with gaps between them.
void SetWord(std::vector<uint8_t>& out, size_t pos, uint16_t v) {
  if (out.size() < pos + 2) out.resize(pos + 2, 0);
  out[pos] = static_cast<uint8_t>(v);
  out[pos + 1] = static_cast<uint8_t>(v >> 8);
}

void SetDword(std::vector<uint8_t>& out, size_t pos, uint32_t v) {
  if (out.size() < pos + 4) out.resize(pos + 4, 0);
  for (size_t i = 0; i < 4; ++i) out[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutWord(std::vector<uint8_t>& out, uint16_t v) { SetWord(out, out.size(), v); }

// Stands in an index list for a block that the directory may name but that was not put in the
// chain. Test for it before using an entry of textIndexes or codeIndexes as a block index.
constexpr size_t kNotInChain = std::numeric_limits<size_t>::max();

}  // namespace

uint32_t FontFieldsOffset(uint8_t version) { return version == 8 ? 298 : 294; }

// The 11 bytes are the font fields that HeaderBytes sets: type (4), count (2), ignored word (2),
// default font (1) and extension word (2). That gives 305 for versions 1 to 7 and 309 for version
// 8.
uint32_t PlainChainStart(uint8_t version) {
  return version == 0 ? kChainStartV0 : FontFieldsOffset(version) + 11;
}

// Gives 343 for versions 2 to 6, 357 for version 7 and 361 for version 8. The 0 for versions 0 and
// 1 means that there is no such field, not a position.
uint32_t ExtensionNOffset(uint8_t version) {
  if (version <= 1) return 0;
  // Versions 2..6 skip 38 bytes after the extension word, 7 and 8 skip 52.
  return PlainChainStart(version) + (version >= 7 ? 52 : 38);
}

// The result is signed and 64 bits wide because n can be negative: version 2 with n = 0 gives 343
// + 2 + 0 + 24 = 369, but n = -400 gives -31. HeaderBytes clamps it before using it as a position.
int64_t ScanStart(uint8_t version, int16_t n) {
  if (version == 0) return kChainStartV0;
  if (version == 1) return PlainChainStart(version) + 64;
  return static_cast<int64_t>(ExtensionNOffset(version)) + 2 + n + 24;
}

std::vector<uint8_t> CodeBytes(std::span<const CodeRecord> codes) {
  std::vector<uint8_t> out;
  out.reserve(codes.size() * 4);
  for (const CodeRecord& c : codes) {
    out.push_back(c.type);
    out.push_back(c.value);
    PutWord(out, c.param);
  }
  return out;
}

std::vector<uint8_t> InfoData(const InfoSpec& info, uint32_t rulerType, uint32_t streamType) {
  std::vector<uint8_t> out;
  for (uint16_t w : info.words) PutWord(out, w);
  // The short block ends before offset 50: the filter's seek there fails and
  // it reads the three values right after the seven words.
  const size_t at = info.shortBlock ? 14 : 50;
  // Pads the seven words (14 bytes) up to offset 50 in the long form, which makes a block of 62
  // bytes; in the short form nothing is added and the block is 26 bytes long.
  out.resize(at, 0);
  SetDword(out, at, info.value50);
  SetDword(out, at + 4, rulerType);
  SetDword(out, at + 8, streamType);
  return out;
}

std::vector<uint8_t> RulerData(const RulerSpec& r, uint8_t version) {
  std::vector<uint8_t> out;
  // From version 7 on everything behind this word sits 2 bytes later, so the tab stops start at
  // offset 14 instead of 12.
  if (version >= 7) PutWord(out, r.leadingWord);
  PutWord(out, r.flags);
  PutWord(out, static_cast<uint16_t>(r.leftIndent));
  PutWord(out, static_cast<uint16_t>(r.firstLine));
  PutWord(out, static_cast<uint16_t>(r.rightIndent));
  out.push_back(r.spaceBefore);
  out.push_back(r.spaceAfter);
  out.push_back(r.lineSpacing);
  // A forced count changes this byte only; the tabs written below still follow the list, so the
  // two can be made to differ.
  out.push_back(r.tabCount.value_or(static_cast<uint8_t>(r.tabs.size())));
  for (uint16_t t : r.tabs) PutWord(out, t);
  return out;
}

std::vector<uint8_t> FontTableData(std::span<const FontSpec> fonts) {
  std::vector<uint8_t> out;
  for (const FontSpec& f : fonts) {
    std::array<uint8_t, 40> entry{};
    if (f.raw) {
      entry = *f.raw;
    } else {
      entry[4] = f.kind;
      // The name starts at byte 9 of the 40, so 31 bytes reach exactly to the end of the entry.
      // Longer names are cut and shorter ones are followed by the zeros of the fresh entry.
      const size_t n = std::min<size_t>(f.name.size(), 31);
      std::memcpy(entry.data() + 9, f.name.data(), n);
    }
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// Only shortens: an n at or beyond the current size leaves the bytes as they are.
std::vector<uint8_t> Truncate(std::vector<uint8_t> bytes, size_t n) {
  if (bytes.size() > n) bytes.resize(n);
  return bytes;
}

// Overwrites in place and does not insert, so later bytes keep their positions. A patch that
// reaches past the end lengthens the buffer, with zeros in the gap.
void Patch(std::vector<uint8_t>& bytes, size_t pos, std::span<const uint8_t> with) {
  if (bytes.size() < pos + with.size()) bytes.resize(pos + with.size(), 0);
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}

void PatchWord(std::vector<uint8_t>& bytes, size_t pos, uint16_t value) {
  SetWord(bytes, pos, value);
}

void PatchDword(std::vector<uint8_t>& bytes, size_t pos, uint32_t value) {
  SetDword(bytes, pos, value);
}

namespace {

// The header bytes up to the chain start, and where the chain starts.
std::vector<uint8_t> HeaderBytes(const HeaderSpec& h, uint32_t infoType, uint32_t fontType,
                                 uint16_t fontCount, uint32_t* chainStart) {
  const uint8_t v = h.version;
  // Versions above 8 get the layout of version 7, while byte 8 still holds the real version
  // number. The size covers all the fixed fields, so the direct writes below stay inside the
  // buffer.
  std::vector<uint8_t> out(PlainChainStart(v > 8 ? 7 : v), h.filler);
  std::copy(h.lead.begin(), h.lead.end(), out.begin());
  out[8] = v;
  std::copy(h.zeros.begin(), h.zeros.end(), out.begin() + 9);
  SetDword(out, 18, h.infoBlockType.value_or(infoType));
  uint32_t chain = kChainStartV0;
  if (v != 0) {
    const uint8_t layout = v > 8 ? 7 : v;
    const uint32_t f = FontFieldsOffset(layout);
    SetDword(out, f, h.fontTableType.value_or(fontType));
    SetWord(out, f + 4, h.fontCount.value_or(fontCount));
    SetWord(out, f + 6, h.ignoredWord);
    out[f + 8] = h.defaultFont;
    SetWord(out, f + 9, h.extensionWord);
    chain = f + 11;
    // A nonzero extension word moves the chain behind an extension area. With a zero word,
    // extensionN and scanGarbage are not written at all.
    if (h.extensionWord != 0) {
      if (layout == 1) {
        chain = static_cast<uint32_t>(ScanStart(1, 0));
      } else {
        const uint32_t n_at = ExtensionNOffset(layout);
        if (out.size() < n_at + 2) out.resize(n_at + 2, h.filler);
        SetWord(out, n_at, static_cast<uint16_t>(h.extensionN));
        const int64_t scan = ScanStart(layout, h.extensionN);
        // A negative extensionN can put the scan start before the field itself. Version 2 with n =
        // -100 scans from 269, yet the garbage and the chain go no lower than 343 + 2 = 345, so
        // that they do not overwrite the field.
        const uint32_t garbage_at = static_cast<uint32_t>(std::max<int64_t>(scan, n_at + 2));
        chain = garbage_at + static_cast<uint32_t>(h.scanGarbage.size());
        if (out.size() < chain) out.resize(chain, h.filler);
        std::copy(h.scanGarbage.begin(), h.scanGarbage.end(), out.begin() + garbage_at);
      }
    }
  }
  if (h.chainAt) chain = *h.chainAt;
  // A forced chain start beyond the header is reached with filler. One inside the header does not
  // shorten it, so the blocks are then written over header bytes.
  out.resize(std::max<size_t>(out.size(), chain), h.filler);
  *chainStart = chain;
  return out;
}

BlockSpec MakeBlock(uint32_t type, uint16_t sequence, std::vector<uint8_t> data,
                    const BlockTweak& tweak) {
  BlockSpec b;
  b.type = type;
  b.sequence = sequence;
  b.data = std::move(data);
  b.tweak = tweak;
  return b;
}

}  // namespace

// Adds the blocks in file order and remembers their chain indexes for Write. Type overrides are
// resolved first because the info block and the header must name the same types that the blocks
// carry, unless the spec forces them apart.
DocumentWriter::DocumentWriter(DocumentSpec spec) : spec_(std::move(spec)) {
  const DocumentSpec& s = spec_;
  const uint8_t version = s.header.version;
  const uint32_t ruler_type = s.rulerType.value_or(kDefaultRulerType);
  const uint32_t stream_type = s.directory.type.value_or(kDefaultStreamType);
  const uint32_t info_type = s.info.type.value_or(kDefaultInfoType);

  std::vector<uint8_t> info_data =
      s.info.data ? *s.info.data
                  : InfoData(s.info, s.info.rulerBlockType.value_or(ruler_type),
                             s.info.streamBlockType.value_or(stream_type));
  infoIndex_ = chain_.Add(MakeBlock(info_type, 1, std::move(info_data), s.info.tweak));

  for (const RulerSpec& r : s.rulers) {
    // Raw data replaces the built bytes completely, including the leading word that depends on the
    // version.
    std::vector<uint8_t> data = r.data ? *r.data : RulerData(r, version);
    rulerIndexes_.push_back(
        chain_.Add(MakeBlock(r.type.value_or(ruler_type), r.sequence, std::move(data), r.tweak)));
  }

  if (s.fontTable.present) {
    const uint32_t font_type = s.fontTable.type.value_or(version == 0 ? 0 : kDefaultFontType);
    std::vector<uint8_t> data =
        s.fontTable.data ? *s.fontTable.data : FontTableData(s.fontTable.fonts);
    fontIndex_ = chain_.Add(MakeBlock(font_type, 1, std::move(data), s.fontTable.tweak));
  }

  // Sequence numbers of the stream blocks: the directory is 1, the text
  // blocks follow, then the code blocks.
  uint16_t next_seq = 2;
  std::vector<uint16_t> text_seq, code_seq;
  for (const TextBlockSpec& t : s.text) {
    // Numbering runs on from a forced value: three text blocks with the second forced to 10 get 2,
    // 10 and 11, and the first code block then gets 12. Blocks left out of the chain use up a
    // number too.
    text_seq.push_back(t.sequence.value_or(next_seq));
    next_seq = static_cast<uint16_t>(text_seq.back() + 1);
  }
  for (const CodeBlockSpec& c : s.codes) {
    code_seq.push_back(c.sequence.value_or(next_seq));
    next_seq = static_cast<uint16_t>(code_seq.back() + 1);
  }

  if (s.directory.present) {
    const DirectorySpec& d = s.directory;
    std::vector<uint8_t> data;
    if (d.data) {
      data = *d.data;
    } else {
      const int16_t text_pos = d.textListPos.value_or(10);
      // The directory opens with five words, so the text list starts at 10 by default and the code
      // list follows it at 10 bytes an entry: two text blocks put it at 30. CheckLimits reports
      // when the default no longer fits the signed word.
      const int16_t code_pos =
          d.codeListPos.value_or(static_cast<int16_t>(text_pos + 10 * s.text.size()));
      SetWord(data, 0, d.word0);
      SetWord(data, 2, static_cast<uint16_t>(text_pos));
      SetWord(
          data, 4,
          static_cast<uint16_t>(d.textBlockCount.value_or(static_cast<int16_t>(s.text.size()))));
      SetWord(data, 6, static_cast<uint16_t>(code_pos));
      SetWord(
          data, 8,
          static_cast<uint16_t>(d.codeBlockCount.value_or(static_cast<int16_t>(s.codes.size()))));
      // A negative forced position is still written to the directory, but its list is left out,
      // since it cannot be turned into an offset.
      for (size_t i = 0; i < s.text.size() && text_pos >= 0; ++i) {
        const size_t at = static_cast<size_t>(text_pos) + 10 * i;
        SetWord(data, at, s.text[i].listSequence.value_or(text_seq[i]));
        // Only the first word of a text entry is set. The resize pads the entry to its full 10
        // bytes, which matters for the last one, and max keeps it from cutting data already placed
        // further on.
        data.resize(std::max(data.size(), at + 10), 0);
      }
      for (size_t i = 0; i < s.codes.size() && code_pos >= 0; ++i) {
        const CodeBlockSpec& c = s.codes[i];
        const size_t at = static_cast<size_t>(code_pos) + 10 * i;
        SetWord(data, at, c.listSequence.value_or(code_seq[i]));
        SetWord(data, at + 2, c.listWord);
        // Raw code data is counted in whole records of 4 bytes, the size that CodeBytes writes: 10
        // bytes count as 2 codes.
        const size_t n = c.data ? c.data->size() / 4 : c.codes.size();
        SetWord(data, at + 4, static_cast<uint16_t>(c.count.value_or(static_cast<int16_t>(n))));
        data.resize(std::max(data.size(), at + 10), 0);
      }
    }
    directoryIndex_ = chain_.Add(MakeBlock(stream_type, 1, std::move(data), d.tweak));
  }

  for (size_t i = 0; i < s.text.size(); ++i) {
    const TextBlockSpec& t = s.text[i];
    // The index list gets an entry for each text block, in the chain or not, so that entry i still
    // belongs to s.text[i].
    textIndexes_.push_back(
        t.inChain ? chain_.Add(MakeBlock(stream_type, text_seq[i], t.data, t.tweak)) : kNotInChain);
  }
  for (size_t i = 0; i < s.codes.size(); ++i) {
    const CodeBlockSpec& c = s.codes[i];
    std::vector<uint8_t> data = c.data ? *c.data : CodeBytes(c.codes);
    codeIndexes_.push_back(
        c.inChain ? chain_.Add(MakeBlock(stream_type, code_seq[i], std::move(data), c.tweak))
                  : kNotInChain);
  }

  uint32_t chain_start = 0;
  const uint32_t font_type = s.fontTable.type.value_or(version == 0 ? 0 : kDefaultFontType);
  // Called for the chain start alone; the bytes are dropped and Write builds them again. The start
  // is set here so that it can be read or changed before writing.
  HeaderBytes(s.header, info_type, font_type, static_cast<uint16_t>(s.fontTable.fonts.size()),
              &chain_start);
  chain_.SetStart(chain_start);
}

WrittenDocument DocumentWriter::Write() const {
  const DocumentSpec& s = spec_;
  WrittenDocument w;
  const uint8_t version = s.header.version;
  const uint32_t font_type = s.fontTable.type.value_or(version == 0 ? 0 : kDefaultFontType);
  uint32_t chain_start = 0;
  w.bytes = HeaderBytes(s.header, s.info.type.value_or(kDefaultInfoType), font_type,
                        static_cast<uint16_t>(s.fontTable.fonts.size()), &chain_start);
  // The chain may have been moved by an edit of chain(); it wins.
  w.chainStart = chain_.start();
  // Runs on top of the header bytes and lengthens them as needed. Being const, Write can be called
  // again after a change to the chain.
  w.blocks = chain_.WriteInto(w.bytes);
  w.infoIndex = infoIndex_;
  w.rulerIndexes = rulerIndexes_;
  w.fontIndex = fontIndex_;
  w.directoryIndex = directoryIndex_;
  w.textIndexes = textIndexes_;
  w.codeIndexes = codeIndexes_;
  // Patches come after the blocks, so their positions are plain file offsets and they can
  // overwrite any field. Where two overlap, the later one wins.
  for (const auto& [pos, with] : s.patches) Patch(w.bytes, pos, with);
  // Has to stay last: a patch applied afterwards could lengthen the file again.
  if (s.truncateTo) w.bytes = Truncate(std::move(w.bytes), *s.truncateTo);
  return w;
}

// Drops the block positions and indexes. Use DocumentWriter directly when they are needed or when
// the chain has to be edited first.
std::vector<uint8_t> WriteDocument(const DocumentSpec& spec) {
  return DocumentWriter(spec).Write().bytes;
}

// --- limits ------------------------------------------------------------------

std::vector<LimitFault> CheckLimits(const DocumentSpec& spec) {
  // The checks repeat the arithmetic of the DocumentWriter constructor and must change along with
  // it. Each value that the spec forces is left unchecked here, except for forced sequence
  // numbers, which take part in the numbering below.
  std::vector<LimitFault> faults;
  using Where = LimitFault::Where;
  const size_t texts = spec.text.size(), codes = spec.codes.size();
  const DirectorySpec& d = spec.directory;
  if (d.present && !d.data) {
    // The code list follows the text list: 10 bytes an entry.
    const int64_t textPos = d.textListPos.value_or(10);
    if (!d.codeListPos) {
      const int64_t codePos = textPos + 10 * static_cast<int64_t>(texts);
      if (codePos > kMaxListPos) {
        // With the text list at 10 this is (32767 - 10) / 10 = 3275: that many blocks put the code
        // list at 32760, one more at 32770. As an index from 0 it also names the first block that
        // is too many.
        const auto most = static_cast<size_t>((kMaxListPos - textPos) / 10);
        faults.push_back({Where::kTextBlock, most,
                          "the position of the stream directory's code block list, a signed "
                          "16-bit word (at most 32767)",
                          std::to_string(texts) +
                              " text blocks put the code block list at "
                              "decoded offset " +
                              std::to_string(codePos) + "; at most " + std::to_string(most) +
                              " text blocks fit: make them larger"});
      }
    }
    if (!d.textBlockCount && texts > static_cast<size_t>(kMaxBlockCount)) {
      faults.push_back({Where::kTextBlock, static_cast<size_t>(kMaxBlockCount),
                        "the count of text blocks, a signed 16-bit word (at most 32767)",
                        std::to_string(texts) + " text blocks: make them larger"});
    }
    if (!d.codeBlockCount && codes > static_cast<size_t>(kMaxBlockCount)) {
      faults.push_back({Where::kCodeBlock, static_cast<size_t>(kMaxBlockCount),
                        "the count of code blocks, a signed 16-bit word (at most 32767)",
                        std::to_string(codes) + " code blocks: put more codes in each"});
    }
  }
  for (size_t i = 0; i < codes; ++i) {
    const CodeBlockSpec& c = spec.codes[i];
    const size_t n = c.data ? c.data->size() / 4 : c.codes.size();
    if (!c.count && n > static_cast<size_t>(kMaxCodesPerBlock)) {
      faults.push_back({Where::kCodeBlock, i,
                        "the count of format codes in a code block, a signed 16-bit word (at "
                        "most 32767)",
                        "code block " + std::to_string(i + 1) + " holds " + std::to_string(n) +
                            " codes: put fewer in each block"});
      // One oversized block is enough to report, as the others would only repeat the message.
      break;
    }
  }
  // Sequence numbers as the writer assigns them: the directory is 1, the
  // text blocks follow, then the code blocks.
  uint32_t next = 2;
  bool told = false;
  for (size_t i = 0; i < texts + codes && !told; ++i) {
    const std::optional<uint16_t>& forced =
        i < texts ? spec.text[i].sequence : spec.codes[i - texts].sequence;
    // Kept in 32 bits so that 65536 shows up as too large, where the 16-bit counter of the writer
    // would wrap to 0. Starting at 2 without forced numbers, 65534 blocks fit.
    uint32_t seq = forced ? *forced : next;
    if (seq > kMaxSequence) {
      faults.push_back({i < texts ? Where::kTextBlock : Where::kCodeBlock,
                        i < texts ? i : i - texts,
                        "the sequence number of a block, a 16-bit word (at most 65535)",
                        std::to_string(texts) + " text and " + std::to_string(codes) +
                            " code blocks need sequence numbers up to " +
                            std::to_string(1 + texts + codes) + ": make the blocks larger"});
      told = true;
    }
    next = seq + 1;
  }
  if (spec.fontTable.present && !spec.header.fontCount &&
      spec.fontTable.fonts.size() > kMaxFontCount) {
    faults.push_back({Where::kFontTable, 0, "the font count of the header, a 16-bit word",
                      std::to_string(spec.fontTable.fonts.size()) + " fonts"});
  }
  return faults;
}

std::vector<LimitFault> CheckLayout(const WrittenDocument& written) {
  std::vector<LimitFault> faults;
  // Every header names the next by a signed 32-bit position, and the last
  // block must end where such positions still reach.
  if (written.bytes.size() > kMaxFileSize) {
    faults.push_back(
        {LimitFault::Where::kDocument, 0,
         "the file positions of the blocks, signed 32-bit (at most 2 GiB)",
         "the document would be " + std::to_string(written.bytes.size()) + " bytes long"});
  }
  return faults;
}

// --- content -----------------------------------------------------------------

ContentBuilder::ContentBuilder(uint16_t firstRuler, uint16_t openingParam) {
  // Raw, so that Build keeps the count of 0; an ordinary length code would have its param replaced
  // by the length of the text behind it. The ruler code comes last of the three and is not raw, so
  // it counts the text that follows.
  RawCode(kCodeLength, 170, 0);
  RawCode(kCodeOpening, 0, openingParam);
  Code(kCodeRuler, firstRuler);
}

ContentBuilder& ContentBuilder::Text(std::string_view text) {
  return Bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ContentBuilder& ContentBuilder::Bytes(std::span<const uint8_t> bytes) {
  // Text is joined to the text item before it, so two text items do not stand side by side. Build
  // depends on this, as it looks only one item ahead to count the text behind a code.
  if (items_.empty() || items_.back().isCode) items_.push_back(Item{});
  items_.back().text.insert(items_.back().text.end(), bytes.begin(), bytes.end());
  return *this;
}

ContentBuilder& ContentBuilder::ParagraphEnd() {
  const uint8_t cr = 13;
  return Bytes(std::span<const uint8_t>(&cr, 1));
}

ContentBuilder& ContentBuilder::Code(uint8_t type, uint16_t param) {
  Item item;
  item.isCode = true;
  item.code = CodeRecord{type, 0, param};
  items_.push_back(std::move(item));
  return *this;
}

ContentBuilder& ContentBuilder::RawCode(uint8_t type, uint8_t value, uint16_t param) {
  Item item;
  item.isCode = true;
  item.raw = true;
  item.code = CodeRecord{type, value, param};
  items_.push_back(std::move(item));
  return *this;
}

// Attributes 10 and 11 share one code type with params 2 and 1, and switching either off writes 0,
// which ends the other as well. Unknown attributes add nothing.
ContentBuilder& ContentBuilder::Attr(int attribute, bool on) {
  switch (attribute) {
    case 2:
      return Code(kCodeBold, on ? 1 : 0);
    case 3:
      return Code(kCodeItalic, on ? 1 : 0);
    case 4:
      return Code(kCodeUnderline, on ? 1 : 0);
    case 12:
      return Code(kCodeStrike, on ? 1 : 0);
    case 11:
      return Code(kCodeScript, on ? 1 : 0);
    case 10:
      return Code(kCodeScript, on ? 2 : 0);
    default:
      return *this;
  }
}

// The three field cases put a byte 5 into the text right behind their code, so text added next
// joins the same item and counts towards that code. Unknown values add nothing.
ContentBuilder& ContentBuilder::Special(int special) {
  const uint8_t five = 5;
  switch (special) {
    case 1:
      return Code(kCodeTab);
    case 3:
      return Code(kCodeLineBreak);
    case 4:
      return Code(kCodePageBreak);
    case 6:
      return Code(kCodeSoftHyphen);
    case 7:
      return Code(kCodeNbsp);
    case 8:
      return Code(kCodeField, 2).Bytes(std::span<const uint8_t>(&five, 1));
    case 9:
      return Code(kCodeField, 7).Bytes(std::span<const uint8_t>(&five, 1));
    case 10:
      return Code(kCodeField, 4).Bytes(std::span<const uint8_t>(&five, 1));
    default:
      return *this;
  }
}

Content ContentBuilder::Build() const {
  Content out;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (!item.isCode) {
      // Text before any code cannot occur: the opening codes come first.
      out.text.insert(out.text.end(), item.text.begin(), item.text.end());
      continue;
    }
    // The number of text bytes this code must account for: 0 when another code or the end comes
    // next.
    const size_t follows =
        i + 1 < items_.size() && !items_[i + 1].isCode ? items_[i + 1].text.size() : 0;
    // Goes out exactly as given, and text behind it is not counted, so the caller has to supply
    // matching numbers.
    if (item.raw) {
      out.codes.push_back(item.code);
      continue;
    }
    CodeRecord code = item.code;
    size_t rest = follows;
    if (code.type == kCodeLength) {
      // A length code carries its count in param.
      code.value = 170;
      code.param = static_cast<uint16_t>(std::min<size_t>(rest, 0xFFFF));
      out.codes.push_back(code);
      rest -= code.param;
    } else if (rest <= 255) {
      code.value = static_cast<uint8_t>(rest);
      out.codes.push_back(code);
      rest = 0;
    } else if (code.type == kCodeField) {
      // A field code keeps the first 255 bytes, so that its byte 5, right
      // after it, is still judged by it; length codes carry the rest.
      code.value = 255;
      out.codes.push_back(code);
      rest -= 255;
    } else {
      // The one-byte count holds no more than 255, so the code takes 0 and a length code at the
      // same text position carries the count: bold before 300 bytes becomes bold with 0, then a
      // length code with 300. A field code would instead take 255 and leave 45.
      code.value = 0;
      out.codes.push_back(code);
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(rest, 0xFFFF));
      out.codes.push_back(CodeRecord{kCodeLength, 170, n});
      rest -= n;
    }
    // More than 65535 bytes: further length codes, each placed where the
    // text counted by the code before it ends.
    while (rest > 0) {
      // For 70000 bytes behind a ruler code, the first length code takes 65535 and this one the
      // remaining 4465.
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(rest, 0xFFFF));
      out.codes.push_back(CodeRecord{kCodeLength, 170, n});
      rest -= n;
    }
  }
  return out;
}

void SplitContent(const Content& content, const SplitSizes& sizes, DocumentSpec& spec) {
  spec.text.clear();
  spec.codes.clear();
  // The last size in the list repeats for all further blocks, and an empty list means one block
  // for everything. A size of 0 becomes 1, since the loops below would otherwise not move forward.
  auto size_at = [](const std::vector<size_t>& list, size_t i, size_t whole) {
    if (list.empty()) return std::max<size_t>(whole, 1);
    const size_t n = i < list.size() ? list[i] : list.back();
    return std::max<size_t>(n, 1);
  };
  size_t at = 0;
  // The test for i == 0 yields one block even for empty content. Sizes of 100 and 50 cut 230 bytes
  // into blocks of 100, 50, 50 and 30.
  for (size_t i = 0; at < content.text.size() || i == 0; ++i) {
    const size_t n =
        std::min(size_at(sizes.text, i, content.text.size()), content.text.size() - at);
    TextBlockSpec t;
    t.data.assign(content.text.begin() + static_cast<std::ptrdiff_t>(at),
                  content.text.begin() + static_cast<std::ptrdiff_t>(at + n));
    spec.text.push_back(std::move(t));
    at += n;
  }
  at = 0;
  for (size_t i = 0; at < content.codes.size() || i == 0; ++i) {
    size_t n = size_at(sizes.codes, i, content.codes.size());
    // The section start reads the three opening codes from the first block.
    if (i == 0) n = std::max<size_t>(n, 3);
    n = std::min(n, content.codes.size() - at);
    CodeBlockSpec c;
    c.codes.assign(content.codes.begin() + static_cast<std::ptrdiff_t>(at),
                   content.codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    spec.codes.push_back(std::move(c));
    at += n;
  }
}

void ContentBuilder::Fill(DocumentSpec& spec, const SplitSizes& sizes) const {
  SplitContent(Build(), sizes, spec);
}

}  // namespace jwt
