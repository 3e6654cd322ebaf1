/*
 * Checks TraceHost, which writes each output call of a document filter as a line of text, by
 * running it against a fake filter built from plain functions. The host gets those functions
 * through EntryPoints, fills the fake's record with its output routines and passes two user words;
 * a test's script then calls the routines out of the slots with those words, as a filter would.
 * The entry points carry no context of the test's own, so they reach its Fake through g_fake,
 * which the fixture sets before each test and clears after. The last two tests check the slot
 * numbering and the trace comparison without a filter.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace jwhost {
namespace {

// A stand-in filter: keeps its routines in slots of a record laid out like
// the real one (slots at the offset item 2 reports), and runs a script of
// output calls on every read.
struct Fake {
  // Aligned because pointers are kept in it. With 8-byte pointers the 114 slots from offset 2488
  // end at 3400, well inside the array.
  alignas(8) std::array<unsigned char, 4096> proc{};
  // The host's two user words as FakeSetUser received them; each output call must hand them back.
  uintptr_t word1 = 0, word2 = 0;
  int setSoRtnCalls = 0;
  int16_t openResult = 0, sectionResult = 0;
  bool corruptWord2 = false;
  // Scripts run inside the open, section and read entry points, before these return their result.
  std::function<void()> onOpen, onSection, onRead;
  int reads = 0;

  // Reads the routine registered for an id. Slots count from 1 and do not follow the ids: id 113
  // is in slot 31, so its pointer is at 2488 + 30 * 8 = 2728. The id must be one that has a slot,
  // as slot 0 would point before the table.
  void* Slot(int id) {
    void* fn = nullptr;
    std::memcpy(&fn, proc.data() + 2488 + (TraceHost::OutputSlotOfId(id) - 1) * sizeof(void*),
                sizeof fn);
    return fn;
  }
  // Lets a test send a wrong second word while the first still leads to the host.
  uintptr_t W2() const { return corruptWord2 ? word2 + 1 : word2; }
  void Char(uint32_t c) { reinterpret_cast<OutCharFn>(Slot(kOutChar))(c, word1, W2()); }
  int32_t Break(uint32_t kind) {
    return reinterpret_cast<OutBreakFn>(Slot(kOutBreak))(kind, 0, word1, W2());
  }
};
Fake* g_fake = nullptr;

// Answers just the one item and returns 0 for others. The offset is written as two bytes and must
// agree with the 2488 used in Slot and FakeSetSoRtn.
uint32_t JW_CALL FakeGetInfo(void* buffer, uint32_t item) {
  if (item != kInfoSlotsOffset) return 0;
  const uint16_t offset = 2488;
  std::memcpy(buffer, &offset, 2);
  return 1;
}
// The record is part of the Fake, so FakeFree has nothing to release, and hosts created in the
// same test share it.
ProcRecord* JW_CALL FakeAlloc() { return reinterpret_cast<ProcRecord*>(g_fake->proc.data()); }
void JW_CALL FakeFree(ProcRecord*) {}
void JW_CALL FakeLocalUp(HostFile*, LocalRecord** out, ProcRecord*) {
  *out = reinterpret_cast<LocalRecord*>(g_fake);
}
HostFile* JW_CALL FakeLocalDown(LocalRecord*, HostFile** out) {
  *out = nullptr;
  return nullptr;
}
void JW_CALL FakeSetUser(uintptr_t w1, uintptr_t w2, ProcRecord*) {
  g_fake->word1 = w1;
  g_fake->word2 = w2;
}
// Fills the whole save area with 7, a value the GetData test can recognise.
void JW_CALL FakeGetData(void* buffer, ProcRecord*) { std::memset(buffer, 7, kSaveAreaSize); }
void JW_CALL FakeSetData(const void*, ProcRecord*) {}
// Stores the pointer where Slot looks for it and counts the call, which tells the two register
// modes apart.
void* JW_CALL FakeSetSoRtn(uint32_t id, void* fn, ProcRecord*) {
  ++g_fake->setSoRtnCalls;
  std::memcpy(g_fake->proc.data() + 2488 +
                  (TraceHost::OutputSlotOfId(static_cast<int>(id)) - 1) * sizeof(void*),
              &fn, sizeof fn);
  return fn;
}
int16_t JW_CALL FakeOpen(LocalRecord*, uint32_t, uint32_t, void* info, ProcRecord*) {
  // Five bytes: the name and its terminating zero, at the offset where the first test reads it
  // back.
  if (info) std::memcpy(static_cast<char*>(info) + 8, "Name", 5);
  if (g_fake->onOpen) g_fake->onOpen();
  return g_fake->openResult;
}
int16_t JW_CALL FakeSection(void*, ProcRecord*) {
  if (g_fake->onSection) g_fake->onSection();
  return g_fake->sectionResult;
}
int16_t JW_CALL FakeRead(LocalRecord*, ProcRecord*) {
  ++g_fake->reads;
  if (g_fake->onRead) g_fake->onRead();
  return 0;
}
int16_t JW_CALL FakeTell(void*, ProcRecord*) { return 0; }
// Differs from FakeTell's 0 so that the trace shows a negative result passed through.
int16_t JW_CALL FakeSeek(LocalRecord*, ProcRecord*) { return -1; }

// GoogleTest builds a new fixture for each test, so scripts, counters and slots start fresh every
// time.
class TraceHostTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = &fake; }
  void TearDown() override { g_fake = nullptr; }
  static EntryPoints Api() {
    EntryPoints api;
    api.streamOpen = FakeOpen;
    api.streamSection = FakeSection;
    api.streamRead = FakeRead;
    api.streamTell = FakeTell;
    api.streamSeek = FakeSeek;
    api.getInfo = FakeGetInfo;
    api.getData = FakeGetData;
    api.setData = FakeSetData;
    api.localUp = FakeLocalUp;
    api.localDown = FakeLocalDown;
    api.allocProc = FakeAlloc;
    api.freeProc = FakeFree;
    api.setUser = FakeSetUser;
    api.setSoRtn = FakeSetSoRtn;
    return api;
  }
  Fake fake;
};

TEST_F(TraceHostTest, PrintsEveryRoutineInItsFormat) {
  fake.onSection = [this] {
    const uintptr_t w1 = fake.word1, w2 = fake.word2;
    reinterpret_cast<OutSectionStartFn>(fake.Slot(kOutSectionStart))(0, 1, 0xFFFFFFFF, w1, w2);
    reinterpret_cast<OutFontTableStartFn>(fake.Slot(kOutFontTableStart))(w1, w2);
    // The name holds a quote, a backslash and bytes on both sides of printable ASCII. These come
    // out as \x and two hex digits, while the space and the final tilde stay as they are.
    reinterpret_cast<OutFontEntryFn>(fake.Slot(kOutFontEntry))(0, 0x1022,
                                                               "A \"q\" \\ \x01\x7f\xe9~", w1, w2);
    reinterpret_cast<OutFontTableEndFn>(fake.Slot(kOutFontTableEnd))(w1, w2);
  };
  fake.onRead = [this] {
    const uintptr_t w1 = fake.word1, w2 = fake.word2;
    // Values wider than their field show how each is cut: 0x1FFFF keeps its low 16 bits, 65535,
    // and the font number 0x12345 becomes 0x2345, 9029. Heights, spacings and property values
    // print signed, so 0xFFFFFFC4 is -60.
    fake.Char(0x1FFFF);
    fake.Char(233);
    reinterpret_cast<OutSpecialCharFn>(fake.Slot(kOutSpecialChar))(0xFFFFFFFF, w1, w2);
    reinterpret_cast<OutCharHeightFn>(fake.Slot(kOutCharHeight))(0xFFFF8000, w1, w2);
    reinterpret_cast<OutFontFn>(fake.Slot(kOutFont))(0x12345, w1, w2);
    const TabStopRecord stop{3, 46, 95, -8};
    reinterpret_cast<OutTabStopFn>(fake.Slot(kOutTabStop))(&stop, w1, w2);
    reinterpret_cast<OutParaSpacingFn>(fake.Slot(kOutParaSpacing))(2, 240, 0xFFFFFFC4, 180, w1, w2);
    reinterpret_cast<OutPropertyFn>(fake.Slot(kOutProperty))(13, 0xFFFFFFF6, 20, 5, w1, w2);
    fake.Break(kBreakEndOfText);
  };
  for (RegisterMode mode : {RegisterMode::kSetSoRtn, RegisterMode::kDirectSlots}) {
    // Without clearing, pointers left by the first mode would let the direct-slot mode pass even
    // if it wrote none.
    fake.proc.fill(0);
    fake.setSoRtnCalls = 0;
    TraceOptions options;
    options.registerMode = mode;
    TraceHost host(Api(), options);
    // An entry point's line carries its result, so it follows the lines of the routines called
    // during it.
    EXPECT_EQ(host.Run(nullptr),
              "> VwStreamOpen 0\n"
              "OutSectionStart 0 1 -1\n"
              "OutFontTableStart\n"
              "OutFontEntry 0 4130 \"A \\x22q\\x22 \\x5c \\x01\\x7f\\xe9~\"\n"
              "OutFontTableEnd\n"
              "> VwStreamSection 0\n"
              "OutChar 65535\n"
              "OutChar 233\n"
              "OutSpecialChar -1\n"
              "OutCharHeight -32768\n"
              "OutFont 9029\n"
              "OutTabStop 3 46 95 -8\n"
              "OutParaSpacing 2 240 -60 180\n"
              "OutProperty 13 -10 20 5\n"
              "OutBreak 2 0\n"
              "> VwStreamRead 0\n");
    // The script uses 12 different routines, and all of them are registered through the call in
    // one mode and none in the other.
    EXPECT_EQ(fake.setSoRtnCalls, mode == RegisterMode::kSetSoRtn ? 12 : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.fileInfo().data()) + 8), "Name");
  }
}

TEST_F(TraceHostTest, StopsAfterAFailedOpenOrSection) {
  TraceHost host(Api());
  fake.openResult = -1;
  EXPECT_EQ(host.Run(nullptr), "> VwStreamOpen -1\n");
  fake.openResult = 0;
  fake.sectionResult = -1;
  // The same host runs again, and its text holds the second run alone.
  EXPECT_EQ(host.Run(nullptr), "> VwStreamOpen 0\n> VwStreamSection -1\n");
  EXPECT_EQ(fake.reads, 0);
}

// Each read call reports paragraphs until the host answers 1; after three
// paragraphs in all, every further break is of kind 2.
struct Paragraphs {
  // The count lives in the copy that onRead holds, so it carries on from one read call to the
  // next.
  Fake* fake;
  int paragraphs = 0;
  void operator()() {
    for (;;) {
      // Chosen before the count goes up: paragraphs 1 to 3 end with kind 1, the fourth and later
      // ones with kind 2.
      const uint32_t kind = paragraphs >= 3 ? kBreakEndOfText : kBreakParagraph;
      fake->Char('a' + static_cast<uint32_t>(paragraphs));
      ++paragraphs;
      if ((fake->Break(kind) & 0xFFFF) == 1) return;
    }
  }
};

TEST_F(TraceHostTest, BreakPolicyAnswersZeroUntilTheKthBreakOfEachCall) {
  struct Case {
    int k;
    int reads;
    const char* breaks;  // the break kinds in order
  };
  const Case cases[] = {
      {1, 4, "1112"},    // one paragraph per call, then the end
      {2, 2, "1112"},    // a b | c d(end)
      {3, 2, "111222"},  // a b c | d e f: the end answered 0 twice
  };
  for (const Case& c : cases) {
    fake.reads = 0;
    fake.onRead = Paragraphs{&fake};
    TraceOptions options;
    options.breakEvery = c.k;
    TraceHost host(Api(), options);
    host.Run(nullptr);
    std::string kinds;
    for (const std::string& line : host.lines()) {
      // The prefix is nine characters long, so the character at index 9 is the break kind.
      if (line.rfind("OutBreak ", 0) == 0) kinds += line.substr(9, 1);
    }
    EXPECT_EQ(fake.reads, c.reads) << c.k;
    EXPECT_EQ(kinds.substr(0, std::string(c.breaks).size()), c.breaks) << c.k;
    EXPECT_TRUE(host.endOfText());
  }
}

TEST_F(TraceHostTest, CustomBreakAnswerSeesTheBreakNumberInTheCall) {
  fake.onRead = Paragraphs{&fake};
  std::vector<int> seen;
  TraceOptions options;
  options.breakAnswer = [&](uint32_t, uint32_t, int n) {
    seen.push_back(n);
    // Paragraphs masks the answer: 0x10000 gives 0 and the read goes on, 0x10001 gives 1 and it
    // ends at its second break.
    return n == 2 ? 0x10001 : 0x10000;  // only the low 16 bits are an answer
  };
  TraceHost host(Api(), options);
  host.Run(nullptr);
  // 0x10000 is not 1 to the filter, but the fake compares the whole value;
  // what matters here is the numbering 1, 2, ... within each call.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
}

TEST_F(TraceHostTest, CapsLinesAndReadCalls) {
  // A filter that never ends a paragraph on its own.
  fake.onRead = [this] {
    for (int i = 0; i < 1000; ++i) {
      fake.Char('x');
      if (fake.Break(kBreakParagraph) == 1) return;
    }
  };
  int capped = 0;
  TraceOptions options;
  // Far more than the 1000 breaks of the script, so the break policy cannot end the read before
  // the line cap is met.
  options.breakEvery = 1000000;
  options.maxLines = 50;
  options.onCap = [&] { ++capped; };
  TraceHost host(Api(), options);
  host.Run(nullptr);
  EXPECT_TRUE(host.capped());
  EXPECT_EQ(capped, 1);
  // The 50 lines allowed and the cap line itself.
  EXPECT_EQ(host.lines().size(), 51u);
  EXPECT_EQ(host.lines().back(), "! cap reached");
  EXPECT_EQ(fake.reads, 1);

  options.maxLines = 1000000;
  // Now every read ends at its first break, but no break of kind 2 ever comes, so the limit on
  // read calls is what stops the run.
  options.breakEvery = 1;
  options.maxReadCalls = 5;
  capped = 0;
  TraceHost reads(Api(), options);
  reads.Run(nullptr);
  EXPECT_EQ(reads.readCalls(), 5u);
  EXPECT_EQ(reads.lines().back(), "! cap reached");
  EXPECT_EQ(capped, 1);
}

// A type of its own, so that catching it shows the exception arrives with its type and message
// kept.
struct AnswerFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a routine throws (here the host's own break answer) never unwinds
// through the filter's frames: the filter's call runs to its end, the read
// is ended as by a cap (onCap, nothing more recorded), and the entry point's
// wrapper throws it, intact, once the call has returned.
TEST_F(TraceHostTest, AnExceptionInARoutineWaitsUntilTheFilterReturned) {
  for (int nth : {1, 2, 5}) {
    int returned = 0;  // routine calls that came back into the fake filter
    bool finished = false;
    fake.onRead = [&] {
      for (int i = 0; i < 5; ++i) {
        fake.Char('a' + i);
        ++returned;
        fake.Break(kBreakParagraph);
        ++returned;
      }
      finished = true;
    };
    int capped = 0;
    TraceOptions options;
    options.breakEvery = 1000;
    options.onCap = [&] { ++capped; };
    // Throws at the chosen break, while the fake filter's read is still on the stack.
    options.breakAnswer = [nth](uint32_t, uint32_t, int n) -> int32_t {
      if (n == nth) throw AnswerFault("break " + std::to_string(n));
      return 0;
    };
    TraceHost host(Api(), options);
    ASSERT_TRUE(host.Prepare(nullptr));
    try {
      host.ReadCall();
      ADD_FAILURE() << nth << ": nothing thrown";
    } catch (const AnswerFault& e) {
      EXPECT_EQ(std::string(e.what()), "break " + std::to_string(nth));
    }
    EXPECT_TRUE(finished) << nth;
    EXPECT_EQ(returned, 10) << nth;
    EXPECT_EQ(capped, 1) << nth;
    // The calls up to the throwing break are recorded, nothing after it.
    EXPECT_EQ(host.lines().size(), static_cast<size_t>(2 * nth)) << nth;
    EXPECT_EQ(host.lines().back(), "OutBreak 1 0") << nth;
  }
}

TEST_F(TraceHostTest, FlagsAWrongSecondWordAndStrayFirstWords) {
  fake.onRead = [this] {
    fake.corruptWord2 = true;
    fake.Char('a');
    fake.corruptWord2 = false;
    // The counter is static and shared by all hosts, so just its increase is compared.
    const size_t before = TraceHost::StrayCalls();
    reinterpret_cast<OutCharFn>(fake.Slot(kOutChar))('b', fake.word1 + 1, fake.word2);
    EXPECT_EQ(TraceHost::StrayCalls(), before + 1);
    fake.Break(kBreakEndOfText);
  };
  TraceHost host(Api());
  host.Run(nullptr);
  const std::vector<std::string>& l = host.lines();
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[2], "! OutChar word2 " + std::to_string(kTraceWord2 + 1));
  EXPECT_EQ(l[3], "OutChar 97");
  EXPECT_EQ(l[4], "OutBreak 2 0");
}

TEST_F(TraceHostTest, FinerStepsWriteTheirEntryLines) {
  TraceHost host(Api());
  ASSERT_TRUE(host.Prepare(nullptr));
  EXPECT_TRUE(host.lines().empty());
  host.Tell();
  // Byte 79 comes from FakeGetData's fill. Fetching the data writes no line, as the text below
  // shows.
  EXPECT_EQ(host.GetData()[79], 7);
  host.Seek();
  EXPECT_EQ(host.text(), "> VwStreamTell 0\n> VwStreamSeek -1\n");
  host.ClearLines();
  EXPECT_EQ(host.text(), "");
}

TEST(OutputSlotOfId, FollowsTheSlotOrderOfTheRecord) {
  // The pairs are mostly the ends of runs: ids 36 to 75 span slots 42 to 81, 40 of each. The ids 0
  // and 115 lie outside the range and give 0.
  const std::pair<int, int> cases[] = {{1, 1},    {30, 30}, {113, 31},  {109, 32},  {112, 35},
                                       {31, 36},  {35, 40}, {104, 41},  {36, 42},   {75, 81},
                                       {114, 82}, {76, 83}, {103, 110}, {105, 111}, {108, 114},
                                       {0, 0},    {115, 0}};
  for (auto [id, slot] : cases) EXPECT_EQ(TraceHost::OutputSlotOfId(id), slot) << id;
  // Every slot holds exactly one id.
  std::array<int, 115> seen{};
  // Index 0 would collect ids without a slot, and at() throws for a slot above 114. With 114 ids,
  // a count of 1 in each slot means no two share one.
  for (int id = 1; id <= 114; ++id) ++seen.at(static_cast<size_t>(TraceHost::OutputSlotOfId(id)));
  for (int slot = 1; slot <= 114; ++slot) EXPECT_EQ(seen[static_cast<size_t>(slot)], 1) << slot;
}

TEST(TraceDiff, ReportsTheFirstDifferenceWithContext) {
  EXPECT_EQ(TraceDiff("a\nb\n", "a\nb\n"), "");
  const std::string d = TraceDiff("a\nb\nc\nd\n", "a\nb\nX\nd\n");
  // The first argument is the expected trace, marked with a minus, and the second the actual one,
  // marked with a plus; equal lines nearby are given as context.
  EXPECT_NE(d.find("line 3"), std::string::npos) << d;
  EXPECT_NE(d.find(" - 3\tc"), std::string::npos) << d;
  EXPECT_NE(d.find(" + 3\tX"), std::string::npos) << d;
  EXPECT_NE(d.find("   2\tb"), std::string::npos) << d;
  const std::string shorter = TraceDiff(std::vector<std::string>{"a", "b"}, "a\n");
  EXPECT_NE(shorter.find("expected 2 lines, actual 1"), std::string::npos) << shorter;
  // A missing final newline counts as a difference, although SplitLines returns no empty last line
  // for text that has one.
  EXPECT_NE(TraceDiff("a\n", "a"), "");
  EXPECT_EQ(SplitLines("x\ny\n"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(JoinLines({"x", "y"}), "x\ny\n");
}

}  // namespace
}  // namespace jwhost
