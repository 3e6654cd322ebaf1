// Proves: a written document reports exactly the characters and changes its text and codes say.
//
// In detail: the input is a program for the writer's content builder (text, control bytes, long
// runs, every format code type but the ends of blocks, attributes, fonts, heights, specials,
// rulers); the document is written in any version, split into text and code blocks of any size,
// its data coded in several ways, and read through host reads of any size in one read call. The
// characters, special characters, attribute switches, fonts and heights the filter reports must
// be exactly those that a plain walk over the codes and the text predicts: block boundaries,
// buffer boundaries and the reader's fast paths must not show.
//
// Input layout:
//   byte 0   version (modulo 9); bit 7 of byte 3: an extension word with a magic scan
//   byte 1   text block size, 1 + byte * 3 (larger when there would be more than 100 blocks);
//            also the default font
//   byte 2   code block size, 1 + byte % 64 codes (likewise)
//   byte 3   bits 0..2: host read size; bits 3..4: how text data is coded (plain,
//            every repeat a run, runs of at least two, counts in five groups)
//   the rest operations, each a kind byte and its arguments (see Program)
#include <algorithm>
#include <vector>

#include "filter/proc_record.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"
#include "jwwriter/document.h"

namespace {

using jwfuzz::Call;
using jwfuzz::Check;

constexpr uint32_t kChunkSizes[8] = {512, 1, 7, 100, 511, 3, 256, 64};
// Code types the program may write: every type with a meaning, and a few
// without (type 0 is written as a length code by the builder).
constexpr uint8_t kTypes[] = {0,  1,  14, 15, 16, 20, 22, 23, 24, 26, 34,  35,  36,   37,
                              38, 39, 40, 41, 42, 43, 48, 63, 64, 65, 127, 128, 0xC1, 255};

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint16_t Word() {
    const uint8_t lo = Byte();
    return static_cast<uint16_t>(lo | Byte() << 8);
  }
};

jwt::ContentBuilder Program(Cursor in, uint16_t& firstRuler) {
  firstRuler = in.Byte() % 4;
  jwt::ContentBuilder b(firstRuler, in.Word());
  while (in.p < in.end) {
    const uint8_t op = in.Byte();
    switch (op % 8) {
      case 0: {  // raw text bytes from the input, control bytes included
        std::vector<uint8_t> bytes;
        for (int n = in.Byte() % 48; n > 0 && in.p < in.end; --n) bytes.push_back(in.Byte());
        b.Bytes(bytes);
        break;
      }
      case 1: {  // a long repeat: more than 255 and more than 512 bytes
        const size_t n = size_t{in.Byte()} * 9 + 1;
        b.Bytes(std::vector<uint8_t>(n, in.Byte()));
        break;
      }
      case 2: {
        const uint8_t type = kTypes[in.Byte() % std::size(kTypes)];
        b.Code(type, in.Word());
        break;
      }
      case 3: {
        constexpr int kAttrs[] = {2, 3, 4, 12, 11, 10};
        const uint8_t a = in.Byte();
        b.Attr(kAttrs[a % 6], (a & 0x80) != 0);
        break;
      }
      case 4:
        b.Font(in.Byte());
        break;
      case 5:
        b.Height(in.Word());
        break;
      case 6: {
        constexpr int kSpecials[] = {1, 3, 4, 6, 7, 8, 9, 10};
        b.Special(kSpecials[in.Byte() % 8]);
        break;
      }
      default:
        if ((op & 0x80) != 0) {
          b.Ruler(in.Byte() % 5);
        } else {
          b.ParagraphEnd();
        }
        break;
    }
  }
  return b;
}

// What the reader must report, the paragraph formats and breaks left out:
// a walk over the codes, each followed by the text bytes its value counts.
std::vector<Call> Predict(const jwt::Content& content, uint16_t fontId) {
  std::vector<Call> out;
  out.push_back({kOutCharHeight, 24, 0, 0, 0, {}});
  out.push_back({kOutFont, fontId, 0, 0, 0, {}});
  uint8_t attrs = 0;
  auto attr = [&](uint8_t bit, uint32_t number, bool on) {
    attrs = on ? static_cast<uint8_t>(attrs | bit) : static_cast<uint8_t>(attrs & ~bit);
    out.push_back({kOutProperty, kPropAttribute, number, on ? 1u : 0u, 0, {}});
  };
  size_t t = 0;
  jwt::CodeRecord last{};
  for (size_t i = 2; i < content.codes.size(); ++i) {
    const jwt::CodeRecord& c = content.codes[i];
    last = c;
    if (i > 2) {  // the three opening codes report nothing
      switch (c.type) {
        case 16:
          out.push_back({kOutSpecialChar, 4, 0, 0, 0, {}});
          break;
        case 22:
          out.push_back({kOutSpecialChar, 7, 0, 0, 0, {}});
          break;
        case 23:
          out.push_back({kOutSpecialChar, 3, 0, 0, 0, {}});
          break;
        case 26:
          out.push_back({kOutSpecialChar, 6, 0, 0, 0, {}});
          break;
        case 42:
          out.push_back({kOutSpecialChar, 1, 0, 0, 0, {}});
          break;
        case 34:
          attr(0x01, 2, c.param == 1);
          break;
        case 35:
          attr(0x02, 3, c.param == 1);
          break;
        case 36:
          attr(0x04, 4, c.param == 1 || c.param == 2);
          break;
        case 39:
          attr(0x08, 12, c.param == 1);
          break;
        case 37:
          out.push_back({kOutFont, c.param, 0, 0, 0, {}});
          break;
        case 38: {
          const uint32_t h = c.param / 5u;
          out.push_back({kOutCharHeight, h == 0 ? 24u : h, 0, 0, 0, {}});
          break;
        }
        case 41:
          if (c.param == 1) {
            if ((attrs & 0x20) != 0) attr(0x20, 10, false);
            attr(0x10, 11, true);
          } else if (c.param == 2 || c.param == 0xFFFF) {
            if ((attrs & 0x10) != 0) attr(0x10, 11, false);
            attr(0x20, 10, true);
          } else {
            if ((attrs & 0x10) != 0) attr(0x10, 11, false);
            if ((attrs & 0x20) != 0) attr(0x20, 10, false);
          }
          break;
        default:
          break;
      }
    }
    size_t n = c.value;
    if (c.type == 0) n = c.value == 170 ? c.param : 0;
    for (; n > 0 && t < content.text.size(); --n) {
      const uint8_t byte = content.text[t++];
      if (byte >= 32) {
        out.push_back({kOutChar, byte, 0, 0, 0, {}});
      } else if (byte == 5 && last.type == 48) {
        const uint32_t special = last.param == 2   ? 8
                                 : last.param == 4 ? 10
                                 : last.param == 7 ? 9
                                                   : 0;
        if (special != 0) out.push_back({kOutSpecialChar, special, 0, 0, 0, {}});
      }
    }
  }
  return out;
}

bool Kept(const Call& c) {
  switch (c.id) {
    case kOutChar:
    case kOutSpecialChar:
    case kOutCharHeight:
    case kOutFont:
      return true;
    case kOutProperty:
      return c.a == kPropAttribute;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  const auto version = static_cast<uint8_t>(data[0] % 9);
  uint16_t firstRuler = 0;
  const jwt::ContentBuilder builder = Program({data + 4, data + size}, firstRuler);
  const jwt::Content content = builder.Build();
  // At most 128 KiB of text, and at most 100 blocks of each stream: every
  // block is searched for from the directory, so the reading grows with the
  // square of the number of blocks.
  if (content.text.size() > (size_t{1} << 17)) return -1;
  const size_t textBlock =
      std::max<size_t>(size_t{1} + data[1] * 3u, content.text.size() / 100 + 1);
  const size_t codeBlock =
      std::max<size_t>(size_t{1} + data[2] % 64u, content.codes.size() / 100 + 1);

  jwt::DocumentSpec spec;
  spec.header.version = version;
  spec.header.defaultFont = data[1];
  if ((data[3] & 0x80) != 0 && version >= 2) {
    spec.header.extensionWord = 1;
    spec.header.extensionN = static_cast<int16_t>(data[2] % 16);
    spec.header.scanGarbage = {0x5A, 0xFE, 0xF0, 0x00};
  }
  spec.fontTable.fonts = {{0, "Roman"}};
  for (uint16_t r = 2; r <= 4; ++r) {
    jwt::RulerSpec ruler;
    ruler.sequence = r;
    ruler.flags = r;
    ruler.tabs = {jwt::TabWord(1, 1, static_cast<uint16_t>(100 * r))};
    spec.rulers.push_back(ruler);
  }
  jwt::SplitContent(content, {{textBlock}, {codeBlock}}, spec);
  for (jwt::TextBlockSpec& block : spec.text) {
    switch ((data[3] >> 3) & 3) {
      case 1:
        block.tweak.rle.forceRuns = true;
        break;
      case 2:
        block.tweak.rle.minRun = 2;
        break;
      case 3:
        block.tweak.rle.countGroups = 5;
        break;
      default:
        break;
    }
  }
  const std::vector<uint8_t> doc = jwt::WriteDocument(spec);

  jwfuzz::FuzzFile file(doc.data(), doc.size(), kChunkSizes[data[3] & 7]);
  jwfuzz::Recorder r;
  r.file = &file;
  r.cap = SIZE_MAX;
  r.policy = jwfuzz::kStopAtEnd;  // the whole text in one read call
  ProcRecord* proc = VwAllocProc();
  LocalRecord* local = nullptr;
  VwLocalUp(&file.host, &local, proc);
  jwfuzz::RegisterLog(proc, &r);
  Check(VwStreamOpen(local, 0, 0, nullptr, proc) == 0, "a written document does not open");
  Check(VwStreamSection(nullptr, proc) == 0, "a written document's section does not start");
  const size_t sectionCalls = r.log.size();
  VwStreamRead(local, proc);
  Check(r.lastBreak == kBreakEndOfText, "one read call did not reach the end of the text");

  std::vector<Call> got;
  for (size_t i = sectionCalls; i < r.log.size(); ++i) {
    if (Kept(r.log[i])) got.push_back(r.log[i]);
  }
  const std::vector<Call> want = Predict(content, version == 0 ? 0 : data[1]);
  Check(got.size() == want.size(), "another number of characters and changes than predicted");
  for (size_t i = 0; i < got.size(); ++i) {
    Check(got[i] == want[i], "another character or change than predicted");
  }
  HostFile* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
  return 0;
}
