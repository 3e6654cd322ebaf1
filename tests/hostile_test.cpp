// Hostile documents and hostile hosts: truncated files, cycles in every
// chain walk, extension-word offsets far outside the header, run counts and
// block lengths in the billions, block lists outside the stream directory,
// code counts that lie, forged save areas. Every case must end with a
// defined status, in bounded work, without a sanitizer report.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/trace.h"
#include "filter/proc_record.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "jwwriter/chain.h"
#include "jwwriter/document.h"
#include "jwwriter/rle.h"

namespace {

using jwhost::TraceHost;
using jwhost::TraceOptions;
using jwt::ContentBuilder;
using jwt::DocumentSpec;
using jwt::DocumentWriter;
using jwt::MemoryFile;
using jwt::RulerSpec;
using Bytes = std::vector<uint8_t>;

// A small document that uses two rulers, an attribute and two text and
// code blocks.
DocumentSpec Basic(uint8_t version) {
  DocumentSpec spec;
  spec.header.version = version;
  spec.fontTable.fonts = {{0x22, "Roman"}, {1, "Swiss"}};
  RulerSpec right;
  right.sequence = 2;
  right.flags = 1;
  right.tabs = {jwt::TabWord(0, 1, 400)};
  spec.rulers.push_back(right);
  ContentBuilder(1)
      .Text("One ")
      .Attr(2, true)
      .Text("two")
      .Attr(2, false)
      .ParagraphEnd()
      .Ruler(2)
      .Text("three")
      .ParagraphEnd()
      .Text("four")
      .Fill(spec, {{9}, {4}});
  return spec;
}

// The outcome of one whole reading through the trace host.
struct Outcome {
  int16_t open = 1;  // 1: not called
  int16_t section = 1;
  bool ended = false;   // the end of the text was answered
  bool capped = false;  // the output cap was reached
  std::string trace;
  size_t complaints = 0;  // host complaint lines other than the cap
};

// Reads a document with a host that, like the converter, makes its file
// fail every read once it has seen `maxLines` lines of output, and then
// answers 1 to every break.
Outcome ReadThrough(const Bytes& doc, size_t maxLines = 100000, uint32_t chunk = 0) {
  MemoryFile file(doc);
  file.SetMaxChunk(chunk);
  TraceOptions options;
  options.maxLines = maxLines;
  options.onCap = [&file] { file.FailAllReadsFromNow(); };
  TraceHost host(jwhost::LinkedEntryPoints(), options);
  Outcome out;
  // A failed Prepare leaves its "! " line among the complaints.
  if (host.Prepare(file.host())) {
    out.open = host.Open();
    if (out.open == 0) out.section = host.Section();
    if (out.section == 0) out.ended = host.ReadAll();
  }
  host.LocalDown();
  host.Free();
  out.capped = host.capped();
  out.trace = host.text();
  for (const std::string& line : host.lines()) {
    if (line.rfind("! ", 0) == 0 && line != "! cap reached") ++out.complaints;
  }
  return out;
}

// Checks what every hostile reading must give: defined statuses, and a
// reading that ends at the end of the text or at the cap.
void ExpectDefined(const Outcome& o, const std::string& what) {
  EXPECT_TRUE(o.open == 0 || o.open == -1) << what;
  if (o.open == 0) {
    EXPECT_TRUE(o.section == 0 || o.section == -1) << what;
  }
  if (o.section == 0) {
    EXPECT_TRUE(o.ended || o.capped) << what;
  }
  EXPECT_EQ(o.complaints, 0u) << what << "\n" << o.trace;
}

// The trace after the section start (the lines that the reading produced).
std::string AfterSection(const std::string& trace) {
  const size_t at = trace.find("> VwStreamSection");
  return at == std::string::npos ? std::string() : trace.substr(at);
}

// --- truncation --------------------------------------------------------------

struct TruncationCase {
  const char* name;
  uint8_t version;
  bool extension;  // a non-zero extension word and a magic scan
  uint32_t chunk;  // host read size, 0: whole reads
};

class Truncation : public testing::TestWithParam<TruncationCase> {};

TEST_P(Truncation, EveryPrefixEndsWithADefinedStatusAndTheWholeFileReadsFully) {
  const TruncationCase& c = GetParam();
  DocumentSpec spec = Basic(c.version);
  if (c.extension) {
    spec.header.extensionWord = 1;
    spec.header.extensionN = 5;
    spec.header.scanGarbage = {0x5A, 0xFE, 0xF0, 0x00, 0x5A};
  }
  const Bytes whole = jwt::WriteDocument(spec);
  const Outcome full = ReadThrough(whole, 100000, c.chunk);
  ASSERT_EQ(full.section, 0);
  ASSERT_TRUE(full.ended);
  size_t opened = 0;
  for (size_t n = 0; n <= whole.size(); ++n) {
    const Outcome o = ReadThrough(jwt::Truncate(whole, n), 100000, c.chunk);
    const std::string what = std::string(c.name) + " cut at " + std::to_string(n);
    ExpectDefined(o, what);
    // A file that ends early has nothing more to give than the whole one:
    // the reading never runs into the cap.
    EXPECT_FALSE(o.capped) << what;
    if (o.open == 0) ++opened;
    if (n == whole.size()) {
      EXPECT_EQ(o.trace, full.trace);
    }
  }
  // The open needs the header, the information block and ruler block 1.
  EXPECT_GT(opened, 0u);
  EXPECT_LT(opened, whole.size());
}

INSTANTIATE_TEST_SUITE_P(Hostile, Truncation,
                         testing::Values(TruncationCase{"version0", 0, false, 0},
                                         TruncationCase{"version2", 2, false, 0},
                                         TruncationCase{"version8scan", 8, true, 0},
                                         TruncationCase{"version5reads7", 5, true, 7}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- cycles in the chain walks ----------------------------------------------

// Rulers 2 and 3 lie at the end of the chain, behind every other block, so
// that a cycle among them leaves the rest of the chain intact:
//   info -> font -> directory -> text... -> code... -> ruler 1 -> ruler 2 -> ruler 3
// `cycle` makes ruler 3 lead back to ruler 2. The text names ruler 3 and
// then `lastRuler` (200: not in the index, searched from the fallback).
Bytes RulersLast(bool cycle, uint16_t lastRuler) {
  DocumentSpec spec;
  spec.header.version = 4;
  spec.fontTable.fonts = {{0, "Roman"}};
  ContentBuilder(1)
      .Text("first")
      .ParagraphEnd()
      .Ruler(3)
      .Text("third")
      .ParagraphEnd()
      .Ruler(lastRuler)
      .Text("last")
      .ParagraphEnd()
      .Fill(spec);
  DocumentWriter writer(spec);
  jwt::ChainBuilder& chain = writer.chain();
  RulerSpec r2;
  r2.sequence = 2;
  r2.flags = 2;
  RulerSpec r3;
  r3.sequence = 3;
  r3.flags = 3;
  r3.leftIndent = 360;
  const uint32_t rulerType = jwt::kDefaultRulerType;
  const size_t i2 = chain.Add({rulerType, 2, jwt::RulerData(r2, 4), {}});
  const size_t i3 = chain.Add({rulerType, 3, jwt::RulerData(r3, 4), {}});
  const size_t r1 = writer.rulerIndex(0);
  const size_t font = writer.fontIndex().value();
  const size_t lastCode = writer.codeIndex(spec.codes.size() - 1);
  chain.block(writer.infoIndex()).tweak.nextBlock = font;
  chain.block(lastCode).tweak.nextBlock = r1;
  chain.block(r1).tweak.nextBlock = i2;
  if (cycle) {
    chain.block(i3).tweak.nextBlock = i2;
  } else {
    chain.block(i3).tweak.next = 0;
  }
  return writer.Write().bytes;
}

TEST(HostileCycles, RulerIndexWalkEndsAndIndexesTheRulersBeforeTheCycle) {
  const Outcome plain = ReadThrough(RulersLast(false, 0));
  const Outcome cyclic = ReadThrough(RulersLast(true, 0));
  ASSERT_TRUE(plain.ended);
  ExpectDefined(cyclic, "ruler cycle");
  EXPECT_EQ(cyclic.trace, plain.trace);
  // Ruler 3 was applied: justified, left indent 360.
  EXPECT_NE(cyclic.trace.find("OutProperty 12 4 0 0"), std::string::npos) << cyclic.trace;
  EXPECT_NE(cyclic.trace.find("OutProperty 13 360 0 360"), std::string::npos);
}

TEST(HostileCycles, RulerSearchFromTheFallbackEndsWithTheDefaultFormat) {
  // Ruler 200 is not in the index; the search from the fallback runs into
  // the cycle and must give up, leaving the default format, exactly as when
  // the chain simply ends.
  const Outcome plain = ReadThrough(RulersLast(false, 200));
  const Outcome cyclic = ReadThrough(RulersLast(true, 200));
  ASSERT_TRUE(plain.ended);
  ExpectDefined(cyclic, "fallback cycle");
  EXPECT_EQ(cyclic.trace, plain.trace);
}

struct CycleCase {
  const char* name;
  int16_t open;     // expected status of the open
  int16_t section;  // of the section start (when the open succeeded)
  const char* mustRead;
  void (*editSpec)(DocumentSpec& spec);
  void (*editChain)(DocumentWriter& writer);
};

class ChainCycle : public testing::TestWithParam<CycleCase> {};

TEST_P(ChainCycle, WalkEndsWithItsFailure) {
  const CycleCase& c = GetParam();
  DocumentSpec spec = Basic(3);
  if (c.editSpec != nullptr) c.editSpec(spec);
  DocumentWriter writer(spec);
  c.editChain(writer);
  const Outcome o = ReadThrough(writer.Write().bytes);
  ExpectDefined(o, c.name);
  EXPECT_EQ(o.open, c.open) << o.trace;
  if (o.open == 0) {
    EXPECT_EQ(o.section, c.section) << o.trace;
  }
  if (c.mustRead != nullptr) {
    EXPECT_NE(o.trace.find(c.mustRead), std::string::npos) << o.trace;
  }
}

size_t LastBlock(DocumentWriter& w) { return w.chain().size() - 1; }

INSTANTIATE_TEST_SUITE_P(
    Hostile, ChainCycle,
    testing::Values(
        // The information block's type is nowhere: the type search follows
        // the chain from its last block back to the first.
        CycleCase{"TypeSearch", -1, 0, nullptr,
                  [](DocumentSpec& spec) { spec.header.infoBlockType = 0x999; },
                  [](DocumentWriter& w) { w.chain().block(LastBlock(w)).tweak.nextBlock = 0; }},
        // A second text block whose sequence number no block has: the
        // sequence search among the stream blocks runs round from the last
        // code block back to the directory. The first block's text ("One
        // two") is read, then the text ends.
        CycleCase{"SequenceSearch", 0, 0, "OutChar 111\nOutProperty 8 2 0 0\nOutBreak 1 0",
                  [](DocumentSpec& spec) { spec.text[1].listSequence = 500; },
                  [](DocumentWriter& w) {
                    w.chain().block(LastBlock(w)).tweak.nextBlock = w.directoryIndex().value();
                  }},
        // A block that names itself as the next one, met while looking for
        // the stream directory.
        CycleCase{"SelfLoop", 0, -1, nullptr, nullptr,
                  [](DocumentWriter& w) {
                    const size_t font = w.fontIndex().value();
                    w.chain().block(font).tweak.nextBlock = font;
                  }}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the extension word's n --------------------------------------------------

struct ExtensionCase {
  const char* name;
  uint8_t version;
  int16_t n;
  int16_t open;     // expected status; 2: 0 or -1, whichever, as long as it ends
  bool readsPlain;  // reads exactly like the same document without an extension
};

class ExtensionN : public testing::TestWithParam<ExtensionCase> {};

// The chain is put at 2000 whatever n says; the magic scan starts at
// 369 + n (versions 2..6), 383 + n (7) or 387 + n (8) and must find it there
// when it starts at or before it, run to the end of the file when it starts
// after it, and survive a start before the beginning of the file.
TEST_P(ExtensionN, ScanStartAnywhereEndsWithADefinedStatus) {
  const ExtensionCase& c = GetParam();
  DocumentSpec spec = Basic(c.version);
  const Outcome plain = ReadThrough(jwt::WriteDocument(spec));
  spec.header.extensionWord = 0x8001;
  spec.header.extensionN = c.n;
  spec.header.chainAt = 2000;
  const Outcome o = ReadThrough(jwt::WriteDocument(spec));
  ExpectDefined(o, c.name);
  EXPECT_FALSE(o.capped);
  if (c.open != 2) {
    EXPECT_EQ(o.open, c.open);
  }
  if (c.readsPlain) {
    EXPECT_EQ(o.section, 0);
    EXPECT_EQ(AfterSection(o.trace), AfterSection(plain.trace));
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, ExtensionN,
                         testing::Values(ExtensionCase{"Zero", 5, 0, 0, true},
                                         ExtensionCase{"ScanFromFileStart", 5, -369, 0, true},
                                         ExtensionCase{"ScanFromFileStartVersion7", 7, -383, 0,
                                                       true},
                                         ExtensionCase{"ScanRightAtTheMagic", 2, 1631, 0, true},
                                         ExtensionCase{"ScanIntoTheMagic", 3, 1632, -1, false},
                                         ExtensionCase{"ScanFromMinusOne", 5, -370, 2, false},
                                         ExtensionCase{"MostNegative", 6, -32768, 2, false},
                                         ExtensionCase{"MostNegativeVersion8", 8, -32768, 2, false},
                                         ExtensionCase{"LargestPastTheEnd", 5, 32767, -1, false},
                                         ExtensionCase{"LargeVersion8", 8, 1000, 0, true},
                                         ExtensionCase{"MinusSkipVersion8", 8, -24, 0, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- run counts and lengths in the billions -----------------------------------

enum class Target { kText, kCode, kDirectory, kFont, kRuler, kInfo };

struct RunCase {
  const char* name;
  Target target;
  Bytes coded;        // the block's exact coded data
  int32_t length;     // its declared decoded length
  int64_t textChars;  // characters the reading reports (-1: not checked)
};

class RunCount : public testing::TestWithParam<RunCase> {};

void PutWord(Bytes& data, size_t at, uint16_t value) {
  if (data.size() < at + 2) data.resize(at + 2, 0);
  data[at] = static_cast<uint8_t>(value);
  data[at + 1] = static_cast<uint8_t>(value >> 8);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs whose counts would give billions of bytes are cut off by the block's
// declared length, wherever the block is.
TEST_P(RunCount, BlockLengthBoundsTheRun) {
  const RunCase& c = GetParam();
  DocumentSpec spec;
  spec.header.version = 2;
  spec.fontTable.fonts = {{0, "Roman"}};
  // The codes count as many characters as the block declares.
  const size_t chars = c.length > 0 && c.target == Target::kText ? c.length : 3;
  ContentBuilder(1).Text(std::string(chars, 'a')).Fill(spec);
  DocumentWriter writer(spec);
  size_t index = 0;
  switch (c.target) {
    case Target::kText:
      index = writer.textIndex(0);
      break;
    case Target::kCode:
      index = writer.codeIndex(0);
      break;
    case Target::kDirectory:
      index = writer.directoryIndex().value();
      break;
    case Target::kFont:
      index = writer.fontIndex().value();
      break;
    case Target::kRuler:
      index = writer.rulerIndex(0);
      break;
    case Target::kInfo:
      index = writer.infoIndex();
      break;
  }
  jwt::BlockTweak& tweak = writer.chain().block(index).tweak;
  tweak.coded = c.coded;
  tweak.length = c.length;
  const Outcome o = ReadThrough(writer.Write().bytes);
  ExpectDefined(o, c.name);
  EXPECT_FALSE(o.capped);
  if (c.textChars >= 0) {
    size_t reported = 0;
    for (size_t at = o.trace.find("OutChar "); at != std::string::npos;
         at = o.trace.find("OutChar ", at + 1)) {
      ++reported;
    }
    EXPECT_EQ(reported, static_cast<size_t>(c.textChars));
  }
}

const Bytes kOpening = {0x00, 0xAA, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x41, 0xFF, 0x01, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Hostile, RunCount,
    testing::Values(
        // 2^31 - 1 bytes 'a' in a text block of 1000.
        RunCase{"TextLargestCount", Target::kText, jwt::RleRun(0x7FFFFFFF, 'a', 5), 1000, 1000},
        // A count of 2^32 - 1 sets bit 31: negative, nothing; then 5 literals.
        RunCase{"TextNegativeCount", Target::kText,
                Concat({jwt::RleRun(0xFFFFFFFF, 'a', 5), {'v', 'w', 'x', 'y', 'z'}}), 5, 5},
        // A fifth count group with bit 7 set still ends the count (2^31 - 1
        // here), and the next byte is the run byte; the run is cut at the
        // length.
        RunCase{"TextFifthGroupEndsTheCount",
                Target::kText,
                {0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 'q', 'r'},
                700,
                700},
        // The file ends inside the count.
        RunCase{"TextCountAtEndOfFile", Target::kText, {'a', 0xEE, 0x85}, 3, -1},
        // Opening codes, then 2^31 - 1 bytes 0x28: codes of type 40 with
        // value 40, counted by the list entry (one code, then the text ends).
        RunCase{"CodeLargestCount", Target::kCode,
                Concat({kOpening, jwt::RleRun(0x7FFFFFFF, 0x28, 5)}), 4000, -1},
        RunCase{"DirectoryLargestCount", Target::kDirectory, jwt::RleRun(0x7FFFFFFF, 0x01, 5),
                30000, -1},
        RunCase{"FontTableLargestCount", Target::kFont, jwt::RleRun(0x7FFFFFFF, 'F', 5), 40, 3},
        RunCase{"RulerLargestCount", Target::kRuler, jwt::RleRun(0x7FFFFFFF, 0x20, 5), 80, 3},
        RunCase{"InfoLargestCount", Target::kInfo, jwt::RleRun(0x7FFFFFFF, 0x00, 5), 62, -1}),
    [](const auto& p) { return std::string(p.param.name); });

// A host that only counts: every OutChar and OutBreak; once `cap` calls
// have been made its file fails every further read and every break is
// answered 1. Reads on (answers 0) before that.
struct CountingHost {
  MemoryFile* file;
  uint64_t chars = 0;
  uint64_t calls = 0;
  uint64_t cap = 10000;
  ProcRecord* proc = nullptr;
  LocalRecord* local = nullptr;

  // A record over `f` with the character and break routines registered.
  explicit CountingHost(MemoryFile& f) : file(&f), proc(VwAllocProc()) {
    VwLocalUp(file->host(), &local, proc);
    VwSetSoRtn(kOutChar, reinterpret_cast<void*>(static_cast<OutCharFn>(&Char)), proc);
    VwSetSoRtn(kOutBreak, reinterpret_cast<void*>(static_cast<OutBreakFn>(&Break)), proc);
    VwSetUser(reinterpret_cast<uintptr_t>(this), 0, proc);
  }
  ~CountingHost() {
    HostFile* back = nullptr;
    VwLocalDown(local, &back);
    VwFreeProc(proc);
  }
  CountingHost(const CountingHost&) = delete;
  CountingHost& operator=(const CountingHost&) = delete;

  void Count() {
    if (++calls == cap) file->FailAllReadsFromNow();
  }
  static void JW_CALL Char(uint32_t, uintptr_t w1, uintptr_t) {
    auto* self = reinterpret_cast<CountingHost*>(w1);
    ++self->chars;
    self->Count();
  }
  static int32_t JW_CALL Break(uint32_t, uint32_t, uintptr_t w1, uintptr_t) {
    auto* self = reinterpret_cast<CountingHost*>(w1);
    self->Count();
    return self->calls >= self->cap ? 1 : 0;
  }
};

// One text block that declares 2^24 decoded bytes of one run and no
// paragraph end: the host cannot stop the call before the paragraph ends,
// and its failing file cannot stop a run that is already pending. What
// bounds the call is the block's declared length: exactly that many
// characters, then the end of the text. The time per byte is recorded, so
// that the 2^31 bytes a block may declare can be costed (docs/reliability.md).
TEST(HostileBomb, TextRunOfOneBlockIsBoundedByItsDeclaredLength) {
  constexpr int32_t kLength = 1 << 24;
  DocumentSpec spec;
  spec.header.version = 6;
  ContentBuilder(1).Text("x").Fill(spec);
  DocumentWriter writer(spec);
  jwt::BlockTweak& tweak = writer.chain().block(writer.textIndex(0)).tweak;
  tweak.coded = jwt::RleRun(0x7FFFFFFF, 'a', 5);
  tweak.length = kLength;
  MemoryFile file(writer.Write().bytes);
  CountingHost host(file);
  ProcRecord* proc = host.proc;
  LocalRecord* local = host.local;
  ASSERT_EQ(VwStreamOpen(local, 0, 0, nullptr, proc), 0);
  ASSERT_EQ(VwStreamSection(nullptr, proc), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VwStreamRead(local, proc), 0);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The one code before the text names one character; the rest of the
  // block follows once the code stream has ended.
  EXPECT_EQ(host.chars, static_cast<uint64_t>(kLength));
  RecordProperty("bytes", kLength);
  RecordProperty("ns_per_byte", std::to_string(static_cast<double>(ns) / kLength));
}

// A text block list of 32767 entries that all name the same block of 4096
// bytes: 134 million characters in paragraphs of 4096, which the host reads
// on (it answers 0). Its cap makes the file fail every read; the block being
// read is finished, no further block can be loaded, the text ends, and the
// call returns with at most one block's characters after the cap.
TEST(HostileBomb, ManyBlocksAreCutOffByTheHostsFailingFile) {
  constexpr size_t kBlock = 4096;
  constexpr int16_t kEntries = 32767;
  DocumentSpec spec;
  spec.header.version = 3;
  ContentBuilder(1).Text(std::string(kBlock - 1, 'a')).ParagraphEnd().Fill(spec);
  // The code list first, at 10: list positions are 16-bit, the text entries
  // beyond them are reached by 32-bit offsets from the text list's start.
  Bytes dir;
  PutWord(dir, 2, 20);
  PutWord(dir, 4, static_cast<uint16_t>(kEntries));
  PutWord(dir, 6, 10);
  PutWord(dir, 8, 1);
  PutWord(dir, 10, 3);
  PutWord(dir, 14, static_cast<uint16_t>(spec.codes[0].codes.size()));
  for (size_t i = 0; i < static_cast<size_t>(kEntries); ++i) PutWord(dir, 20 + 10 * i, 2);
  dir.resize(20 + size_t{10} * kEntries, 0);
  spec.directory.data = dir;
  ASSERT_EQ(spec.text.size(), 1u);
  ASSERT_EQ(spec.codes.size(), 1u);
  MemoryFile file(jwt::WriteDocument(spec));
  CountingHost host(file);
  ProcRecord* proc = host.proc;
  LocalRecord* local = host.local;
  ASSERT_EQ(VwStreamOpen(local, 0, 0, nullptr, proc), 0);
  ASSERT_EQ(VwStreamSection(nullptr, proc), 0);
  EXPECT_EQ(VwStreamRead(local, proc), 0);
  EXPECT_GE(host.calls, host.cap);
  EXPECT_GT(host.chars, 2 * kBlock);  // the same block loaded again and again
  EXPECT_LE(host.chars, host.cap + kBlock);
}

// --- block lists outside the stream directory ---------------------------------

struct ListCase {
  const char* name;
  std::optional<int16_t> textListPos;
  std::optional<int16_t> textCount;
  std::optional<int16_t> codeListPos;
  std::optional<int16_t> codeCount;
  int16_t section;       // expected status of the section start
  const char* mustRead;  // a line the reading must contain, or null
};

class BlockList : public testing::TestWithParam<ListCase> {};

// Directory data that holds the lists where they belong (text list at 10,
// code list right after it) and ends right after them, whatever positions
// and counts its five words claim.
Bytes DirectoryData(const DocumentSpec& spec, const ListCase& c) {
  const auto texts = static_cast<int16_t>(spec.text.size());
  const auto codes = static_cast<int16_t>(spec.codes.size());
  const auto codeAt = static_cast<int16_t>(10 + 10 * texts);
  Bytes data;
  PutWord(data, 2, static_cast<uint16_t>(c.textListPos.value_or(10)));
  PutWord(data, 4, static_cast<uint16_t>(c.textCount.value_or(texts)));
  PutWord(data, 6, static_cast<uint16_t>(c.codeListPos.value_or(codeAt)));
  PutWord(data, 8, static_cast<uint16_t>(c.codeCount.value_or(codes)));
  uint16_t sequence = 2;
  for (int16_t i = 0; i < texts; ++i) PutWord(data, 10 + 10 * i, sequence++);
  for (int16_t i = 0; i < codes; ++i) {
    PutWord(data, codeAt + 10 * i, sequence++);
    PutWord(data, codeAt + 10 * i + 4, static_cast<uint16_t>(spec.codes[i].codes.size()));
  }
  data.resize(static_cast<size_t>(codeAt + 10 * codes), 0);
  return data;
}

TEST_P(BlockList, PositionsOutsideTheDirectoryEndWithADefinedStatus) {
  const ListCase& c = GetParam();
  DocumentSpec spec = Basic(5);
  spec.directory.data = DirectoryData(spec, c);
  const Outcome o = ReadThrough(jwt::WriteDocument(spec));
  ExpectDefined(o, c.name);
  EXPECT_FALSE(o.capped);
  EXPECT_EQ(o.open, 0);
  EXPECT_EQ(o.section, c.section) << o.trace;
  if (c.mustRead != nullptr) {
    EXPECT_NE(o.trace.find(c.mustRead), std::string::npos) << o.trace;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, BlockList,
                         testing::Values(
                             // The seek to 30000 fails and the entry is read where the directory
                             // stream stood: right after the five words, at the text list itself.
                             ListCase{"TextListFarPastTheEnd", 30000, {}, {}, {}, 0, "OutChar 79"},
                             ListCase{"TextListNegative", -100, {}, {}, {}, 0, "OutChar 79"},
                             // The code entry is then read after the text entry's first word:
                             // zeros, sequence 0, which no block has.
                             ListCase{"CodeListFarPastTheEnd", {}, {}, 32000, {}, -1, nullptr},
                             ListCase{"CodeListNegative", {}, {}, -32768, {}, -1, nullptr},
                             // Counts far beyond the entries the directory holds: the entries
                             // past its data name no block, and the text ends there.
                             ListCase{"TextCountLies", {}, 32767, {}, {}, 0, "OutBreak 2 0"},
                             ListCase{"CodeCountLies", {}, {}, {}, 32767, 0, "OutBreak 2 0"},
                             ListCase{"BothListsOutside", 20000, 32767, -20000, 32767, -1, nullptr},
                             ListCase{"NegativeCount", {}, -1, {}, {}, -1, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- code counts that lie -------------------------------------------------------

// A list entry that counts more codes than the block's data holds reads
// like the true count: once the data ends the block ends, exactly as when
// the count is used up. Counts of 0 and below end the block at once.
TEST(HostileCodeCount, CountAboveTheDataReadsLikeTheTrueCount) {
  DocumentSpec spec = Basic(3);
  const Outcome truthful = ReadThrough(jwt::WriteDocument(spec));
  ASSERT_TRUE(truthful.ended);
  for (int16_t extra : {1, 100, 30000}) {
    DocumentSpec lying = spec;
    for (jwt::CodeBlockSpec& block : lying.codes) {
      block.count = static_cast<int16_t>(block.codes.size() + extra);
    }
    const Outcome o = ReadThrough(jwt::WriteDocument(lying));
    EXPECT_EQ(o.trace, truthful.trace) << "extra " << extra;
  }
}

TEST(HostileCodeCount, CountsOfZeroAndBelowEndTheBlockAtOnce) {
  for (int16_t count : {0, -1, -32768}) {
    DocumentSpec spec = Basic(3);
    // The first block keeps its count (the opening codes must be read).
    for (size_t i = 1; i < spec.codes.size(); ++i) spec.codes[i].count = count;
    const Outcome o = ReadThrough(jwt::WriteDocument(spec));
    ExpectDefined(o, "count " + std::to_string(count));
    EXPECT_EQ(o.section, 0);
    EXPECT_TRUE(o.ended);
  }
}

// --- forged save areas ----------------------------------------------------------

// Random save areas, and real ones with random bytes written over them, are
// restored (VwSetData, VwStreamSeek) and read. VwStreamSeek must give 0 or
// -1, and every read must end. In the damaged real areas the marks' block
// lengths are kept below 2^16: a forged area may declare a block as long as
// any real block may be (2^31 bytes), and the reading then reports that many
// bytes, which the bomb test above costs.
TEST(HostileSaveArea, ForgedAreasRestoreWithADefinedStatusAndReadsEnd) {
  const Bytes doc = jwt::WriteDocument(Basic(4));
  // Real positions, saved at every read boundary.
  std::vector<std::array<uint8_t, kSaveAreaSize>> real;
  {
    MemoryFile file(doc);
    TraceHost host(jwhost::LinkedEntryPoints());
    ASSERT_TRUE(host.Prepare(file.host()));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    for (int i = 0; i < 8 && !host.endOfText(); ++i) {
      host.Tell();
      real.push_back(host.GetData());
      host.ReadCall();
    }
    host.LocalDown();
    host.Free();
  }
  std::mt19937 rng(20261222);
  int accepted = 0;
  for (int i = 0; i < 1500; ++i) {
    std::array<uint8_t, kSaveAreaSize> area{};
    if (i < 500) {
      for (uint8_t& b : area) b = static_cast<uint8_t>(rng());
    } else {
      area = real[rng() % real.size()];
      const int k = 1 + static_cast<int>(rng() % 8);
      for (int j = 0; j < k; ++j) area[rng() % kSaveAreaSize] = static_cast<uint8_t>(rng());
      jw::SaveArea save;
      std::memcpy(&save, area.data(), sizeof save);
      for (jw::StreamMark* m : {&save.textMark, &save.codeMark}) {
        m->blockLength = static_cast<int32_t>(static_cast<uint32_t>(m->blockLength) % 0x10000);
        m->remaining = static_cast<int32_t>(static_cast<uint32_t>(m->remaining) % 0x10000);
      }
      std::memcpy(area.data(), &save, sizeof save);
    }
    MemoryFile file(doc);
    TraceOptions options;
    options.maxLines = 2000;
    options.maxReadCalls = 8;
    options.onCap = [&file] { file.FailAllReadsFromNow(); };
    TraceHost host(jwhost::LinkedEntryPoints(), options);
    ASSERT_TRUE(host.Prepare(file.host()));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    host.SetData(area);
    const int16_t status = host.Seek();
    ASSERT_TRUE(status == 0 || status == -1) << "area " << i;
    if (status == 0) {
      ++accepted;
      host.ReadAll();
    }
    host.LocalDown();
    host.Free();
  }
  // Most damaged real areas still pass the check of the marks and are read.
  EXPECT_GT(accepted, 100);
}

}  // namespace
