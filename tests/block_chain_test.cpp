// The block chain: reading block headers and walking the chain to the block
// of a type and sequence number, starting a stream on the block found; every
// way a walk ends without it, cycles in the chain included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "input_support.h"
#include "jwwriter/chain.h"

namespace {

using jwtest::InputRecord;
using Bytes = std::vector<uint8_t>;

// Builds small files of linked blocks in memory, searches them with FindBlock and compares the
// returned position, the reader and the stream with what the builder placed. ChainFile ties the
// parts together: the builder writes the bytes and reports each block's position, the record reads
// those bytes, and the primed stream shows whether a search touched it. The parameterised suites
// feed rows of start block, wanted type and sequence, and expected block index through one test
// body each. A tweak has to be set on the builder before the ChainFile is made, because the
// constructor builds the file.
template <typename T>
Bytes Raw(const T& value) {
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// The five-byte pattern starts at the tag, so blocks with different tags differ from their first
// byte: 'k' gives k l m n o k and so on, 'l' gives l m n o p.
Bytes Data(char tag, size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(tag + i % 5);
  return d;
}

// A file holding a chain, the record reading it, and a stream primed on
// other data so that a search that fails can be seen to leave it alone.
struct ChainFile {
  // Build fills placed while r is being initialised, which works only because placed is declared
  // before r and so already exists. Swapping the two members would break this.
  explicit ChainFile(const jwt::ChainBuilder& chain, uint32_t chunk = 0) : r(chain.Build(&placed)) {
    r.file.SetMaxChunk(chunk);
    jw::StreamStart(&r.proc->textStream, 0, 30);
    jw::StreamGetByte(r.proc, &r.proc->textStream);
    // Reading a byte and then seeking to 7 takes the stream away from its freshly started state,
    // so a search that restarted it would show up in a byte comparison.
    jw::StreamSeek(r.proc, &r.proc->textStream, 7);
  }
  // The start block is given by index. placed.at throws on an index outside the chain, so a bad
  // row fails instead of searching from a random place.
  int32_t Find(size_t from, uint32_t type, uint16_t sequence) {
    return FindAt(static_cast<int32_t>(placed.at(from).position), type, sequence);
  }
  int32_t FindAt(int32_t position, uint32_t type, uint16_t sequence) {
    // FindBlock takes no start position: it begins with the header at the reader's current
    // position, so the seek has to come first.
    jw::SeekPos(r.proc, position, jw::kOriginStart);
    return jw::FindBlock(r.proc, type, sequence, &r.proc->textStream);
  }
  int32_t Position(size_t block) const { return static_cast<int32_t>(placed.at(block).position); }

  std::vector<jwt::PlacedBlock> placed;
  InputRecord r;
};

// K (type 5, sequence 1) -> L (7, 1) -> M (7, 2) -> N (9, 1, next 0), the
// first header at 500 so that headers lie across the reader's 512-byte reads.
enum { K, L, M, N };
// Each block is a 20-byte header followed by its data, which puts K at 500, L at 550, M at 610 and
// N at 1330. K's header covers 500 to 519 and so crosses 512, and M's 700 data bytes need more
// than one read.
jwt::ChainBuilder Klmn() {
  jwt::ChainBuilder chain(500);
  chain.Add(5, 1, Data('k', 30));
  chain.Add(7, 1, Data('l', 40));
  chain.Add(7, 2, Data('m', 700));
  chain.Add(9, 1, Data('n', 3));
  return chain;
}

struct FindCase {
  const char* name;
  int from;
  uint32_t type;
  uint16_t sequence;
  int found;  // block index, or -1
};

// GoogleTest finds this overload by argument type and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindBlockKlmn : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindBlockKlmn, FindsTheBlockOrLeavesTheStreamAlone) {
  const FindCase& c = GetParam();
  const jwt::ChainBuilder chain = Klmn();
  // 0 sets no limit on what the host delivers per read, 1 and 7 split header fields across reads,
  // and 513 is more than the reader asks for. The outcome must be the same for all four.
  for (uint32_t chunk : {0u, 1u, 7u, 513u}) {
    ChainFile f(chain, chunk);
    jw::CodedStream* s = &f.r.proc->textStream;
    // The stream only points to its mark, so a copy of the stream's bytes would miss a change
    // inside the mark; both are copied before the search.
    const Bytes stream = Raw(*s), mark = Raw(*s->mark);
    const int32_t got = f.Find(c.from, c.type, c.sequence);
    if (c.found < 0) {
      EXPECT_EQ(got, -1) << "chunk " << chunk;
      EXPECT_EQ(Raw(*s), stream) << "a failed search changed the stream";
      EXPECT_EQ(Raw(*s->mark), mark) << "a failed search changed the mark";
      continue;
    }
    const int32_t at = f.Position(c.found);
    EXPECT_EQ(got, at) << "chunk " << chunk;
    // The reader's position is checked before ReadToEnd below, which reads the block's data
    // through the same reader and moves it on.
    EXPECT_EQ(jw::CurrentPos(f.r.proc), at + 20) << "the reader stands after the header";
    EXPECT_EQ(f.r.proc->header.magic, jw::kBlockMagic);
    EXPECT_EQ(f.r.proc->header.type, c.type);
    EXPECT_EQ(f.r.proc->header.sequence, c.sequence);
    EXPECT_EQ(s->mark->blockStart, at + 20);
    EXPECT_EQ(s->mark->blockLength, static_cast<int32_t>(chain.block(c.found).data.size()));
    EXPECT_EQ(jw::StreamTell(s), 0);
    EXPECT_EQ(f.r.ReadToEnd(s), chain.block(c.found).data) << "chunk " << chunk;
  }
}

// The rows follow two stages: hop until the type matches, then compare sequence numbers among
// blocks of that type. For type 7, sequence 3 from K, the walk passes L with 1 and M with 2, then
// meets N of type 9 and gives -1. For sequence 0, L already carries 1, which is greater.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FindBlockKlmn,
    ::testing::Values(FindCase{"KToM", K, 7, 2, M},  // hops to L, then M
                      FindCase{"KSeq3MeetsNOfAnotherType", K, 7, 3, -1},
                      FindCase{"KSeq0LIsAlreadyGreater", K, 7, 0, -1},
                      FindCase{"LNoHop", L, 7, 1, L},  // where the reader stood
                      FindCase{"KItself", K, 5, 1, K}, FindCase{"KToN", K, 9, 1, N},
                      FindCase{"KType8ReachesTheEnd", K, 8, 1, -1},
                      FindCase{"KSeq2OfType5MeetsL", K, 5, 2, -1}, FindCase{"LToN", L, 9, 1, N},
                      FindCase{"MSeq1IsBehind", M, 7, 1, -1},
                      FindCase{"NSeq2ReachesTheEnd", N, 9, 2, -1},
                      FindCase{"NType7ReachesTheEnd", N, 7, 1, -1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FindBlock, HopsInsideTheReadersBufferMakeNoHostCall) {
  jwt::ChainBuilder chain(0);
  // Ten blocks of 20 header and 10 data bytes take 300 bytes, so a single 512-byte read from 0
  // covers the whole chain. Type 110 is the tenth block, index 9, at 270.
  for (uint16_t i = 1; i <= 10; ++i) chain.Add(100 + i, 1, Data('a', 10));
  ChainFile f(chain);
  // Priming the stream has already filled the buffer from the start of the file. Without this seek
  // away the search could find its bytes there, and the count of exactly one read would not hold.
  jw::SeekPos(f.r.proc, 100000,
              jw::kOriginStart);  // empties the reader's buffer
  f.r.file.clearCalls();
  EXPECT_EQ(f.Find(0, 110, 1), f.Position(9));
  EXPECT_EQ(f.r.file.readCount(), 1u);
}

TEST(FindBlock, ReadBlockHeaderStoresTheFieldsEvenWithoutTheMagic) {
  // Type, flags and sequence have their top bit set and must come back unsigned, while next and
  // length must come back negative. A field read with the wrong width or sign therefore shows.
  const Bytes header =
      jwt::BlockHeaderBytes(0x11223344, -7, 0xA0B0C0D0, 0x8001, 0xFFFE, int32_t(0x80000000u));
  InputRecord r(header);
  EXPECT_EQ(jw::ReadBlockHeader(r.proc), -1);
  const jw::BlockHeader& h = r.proc->header;
  EXPECT_EQ(h.magic, 0x11223344u);
  EXPECT_EQ(h.next, -7);
  EXPECT_EQ(h.type, 0xA0B0C0D0u);
  EXPECT_EQ(h.flags, 0x8001);
  EXPECT_EQ(h.sequence, 0xFFFE);
  EXPECT_EQ(h.length, int32_t(0x80000000u));
  EXPECT_EQ(jw::CurrentPos(r.proc), 20);
}

TEST(FindBlock, HeaderCutByTheEndOfTheFile) {
  Bytes header = jwt::BlockHeaderBytes(jw::kBlockMagic, 0, 5, 0x8000, 1, 10);
  // The cut falls after 4 + 4 + 4 + 2 bytes. The reader supplies 0xFF for each missing byte, so
  // the sequence becomes 0xFFFF and the signed length -1, while the return value depends on the
  // magic alone.
  header.resize(14);  // magic, next, type, flags; no sequence, no length
  InputRecord r(header);
  EXPECT_EQ(jw::ReadBlockHeader(r.proc), 1) << "the magic itself was complete";
  EXPECT_EQ(r.proc->header.sequence, 0xFFFF);
  EXPECT_EQ(r.proc->header.length, -1);
  // With three bytes left the magic's own top byte is missing and reads as 0xFF, so the comparison
  // with the magic fails.
  header.resize(3);
  InputRecord cut(header);
  EXPECT_EQ(jw::ReadBlockHeader(cut.proc), -1);
}

// Chains with one block tweaked, and the search that must fail or succeed.
struct TweakCase {
  const char* name;
  int block;  // of the K, L, M, N chain
  jwt::BlockTweak tweak;
  int from;
  uint32_t type;
  uint16_t sequence;
  int found;                                      // block index, or -1
  // kNoData also fills the rows whose search fails, where it is not looked at. kEmptyData needs a
  // row with a Length tweak, since the test dereferences that optional.
  enum Data { kNoData, kEmptyData, kData } data;  // what the stream was started on
};

void PrintTo(const TweakCase& c, std::ostream* os) { *os << c.name; }
using enum TweakCase::Data;

// This helper and the five after it set one field of a tweak and leave the others unset, so the
// builder keeps its own values for the rest of the header.
jwt::BlockTweak Next(int32_t next) {
  jwt::BlockTweak t;
  t.next = next;
  return t;
}
jwt::BlockTweak Magic(uint32_t magic) {
  jwt::BlockTweak t;
  t.magic = magic;
  return t;
}
jwt::BlockTweak Flags(uint16_t flags) {
  jwt::BlockTweak t;
  t.flags = flags;
  return t;
}
jwt::BlockTweak Length(int32_t length) {
  jwt::BlockTweak t;
  t.length = length;
  return t;
}
jwt::BlockTweak Sequence(uint16_t sequence) {
  jwt::BlockTweak t;
  t.sequence = sequence;
  return t;
}
jwt::BlockTweak Type(uint32_t type) {
  jwt::BlockTweak t;
  t.type = type;
  return t;
}

class FindBlockTweaked : public ::testing::TestWithParam<TweakCase> {};

TEST_P(FindBlockTweaked, Outcome) {
  const TweakCase& c = GetParam();
  jwt::ChainBuilder chain = Klmn();
  // The tweak changes header fields only. The block's data stays as added, so
  // chain.block(c.found).data is still the right expectation further down.
  chain.block(c.block).tweak = c.tweak;
  ChainFile f(chain);
  jw::CodedStream* s = &f.r.proc->textStream;
  const int32_t got = f.Find(c.from, c.type, c.sequence);
  if (c.found < 0) {
    EXPECT_EQ(got, -1);
    return;
  }
  EXPECT_EQ(got, f.Position(c.found));
  if (c.data == kData) {
    EXPECT_EQ(s->mark->blockStart, got + 20);
    EXPECT_EQ(f.r.ReadToEnd(s), chain.block(c.found).data);
  } else if (c.data == kEmptyData) {
    // started on the data after the header, whose length produces nothing
    EXPECT_EQ(s->mark->blockStart, got + 20);
    EXPECT_EQ(s->mark->blockLength, *c.tweak.length);
    EXPECT_EQ(jw::StreamGetByte(f.r.proc, s), -1);
    EXPECT_EQ(jw::StreamSeek(f.r.proc, s, 0), -1);
  } else {
    // The stream was primed with start 0 and length 30, so the length dropping to 0 is what shows
    // that a found block without data still restarts the stream.
    EXPECT_EQ(s->mark->blockStart, 0);
    EXPECT_EQ(s->mark->blockLength, 0);
    EXPECT_EQ(jw::StreamGetByte(f.r.proc, s), -1);
  }
}

// The first row's next is 663: M's data begins at 630, so this lands 33 bytes into it. In the flag
// rows bit 15 alone decides, as 0x7FFF gives no data and 0x8001 does. In the last row M's type
// still has 7 in its low 16 bits, so a 16-bit comparison would wrongly find it.
INSTANTIATE_TEST_SUITE_P(
    Chains, FindBlockTweaked,
    ::testing::Values(
        // L's next points into M's data, where there is no magic
        TweakCase{"NextIntoBytesWithoutMagic", L, Next(500 + 20 + 30 + 20 + 40 + 20 + 30 + 3), K, 7,
                  2, -1, kNoData},
        TweakCase{"NextPastTheEndOfTheFile", L, Next(1 << 20), K, 7, 2, -1, kNoData},
        TweakCase{"NegativeNextEndsTheChain", L, Next(-1), K, 7, 2, -1, kNoData},
        TweakCase{"NegativeNextEndsTheTypeWalk", K, Next(-20), K, 9, 1, -1, kNoData},
        TweakCase{"WrongMagicAtTheStart", K, Magic(0x0DF0FE5B), K, 5, 1, -1, kNoData},
        TweakCase{"WrongMagicOnTheWay", M, Magic(0x5AFEF00D), K, 9, 1, -1, kNoData},
        TweakCase{"FlagClearGivesNoData", M, Flags(0x0000), K, 7, 2, M, kNoData},
        TweakCase{"OtherFlagBitsGiveNoData", M, Flags(0x7FFF), K, 7, 2, M, kNoData},
        TweakCase{"Bit15WithOtherBitsGivesData", M, Flags(0x8001), K, 7, 2, M, kData},
        TweakCase{"LengthWithBit31GivesNoData", M, Length(int32_t(0x80000000u)), K, 7, 2, M,
                  kEmptyData},
        TweakCase{"LengthZeroGivesNoData", M, Length(0), K, 7, 2, M, kEmptyData},
        // 0x8000 is greater than 2 as an unsigned 16-bit number
        TweakCase{"Sequence8000IsGreater", M, Sequence(0x8000), K, 7, 2, -1, kNoData},
        TweakCase{"Sequence8000IsFound", M, Sequence(0x8000), K, 7, 0x8000, M, kData},
        TweakCase{"SequenceFFFFIsFound", M, Sequence(0xFFFF), L, 7, 0xFFFF, M, kData},
        // the type is compared as a whole 32-bit value
        TweakCase{"TypeUpperBitsCount", L, Type(0x00010007), K, 7, 2, M, kData},
        TweakCase{"TypeUpperBitsSplitTheRun", M, Type(0x00010007), K, 7, 2, -1, kNoData}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FindBlock, FirstHeaderWithoutMagicMakesNoHop) {
  jwt::ChainBuilder chain = Klmn();
  chain.block(K).tweak.magic = 0;
  ChainFile f(chain);
  // Drops the host calls made while priming the stream, so the loop below looks only at those of
  // the search.
  f.r.file.clearCalls();
  EXPECT_EQ(f.Find(K, 7, 2), -1);
  for (const jwt::FileCall& call : f.r.file.calls()) {
    // the refill at 512 lies inside K's header; nothing beyond it is visited
    if (call.kind == jwt::FileCallKind::kSeek) {
      EXPECT_LT(call.offset, f.Position(K) + 20);
    }
  }
}

// --- cycles ------------------------------------------------------------------

struct CycleCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint16_t>> blocks;  // type, sequence
  // An index, not a file position. Any value above 0 leaves a tail of blocks outside the cycle,
  // which the walk passes once and never returns to.
  size_t loopTo;                                      // the last block's next goes to this block
  uint32_t type;
  uint16_t sequence;
  int found;  // block index, or -1 when the walk must end without it
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class FindBlockCycles : public ::testing::TestWithParam<CycleCase> {};

// A walk that failed to notice the cycle would hang here rather than report a wrong value.
TEST_P(FindBlockCycles, WalkEnds) {
  const CycleCase& c = GetParam();
  jwt::ChainBuilder chain(64);
  for (auto [type, sequence] : c.blocks) chain.Add(type, sequence, Data('c', 5));
  // Set after all blocks are added, because it belongs to the last one. nextBlock names the target
  // by index and the builder turns it into a position.
  chain.block(chain.size() - 1).tweak.nextBlock = c.loopTo;
  for (uint32_t chunk : {0u, 7u}) {
    ChainFile f(chain, chunk);
    const int32_t want = c.found < 0 ? -1 : f.Position(static_cast<size_t>(c.found));
    EXPECT_EQ(f.Find(0, c.type, c.sequence), want) << "chunk " << chunk;
  }
}

// Consecutive types sharing one sequence number: Types(5, 3) gives (5, 1), (6, 1), (7, 1). No type
// repeats, so a search for an absent type hops through every block.
std::vector<std::pair<uint32_t, uint16_t>> Types(uint32_t first, size_t n, uint16_t seq = 1) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(first + static_cast<uint32_t>(i), seq);
  return out;
}

// Numbers start at 1 and rise, so Sequences(7, 3) ends at 3 and a search for 9 never meets a
// greater number that could end it. The cast wraps above 65535 blocks; the rows use at most 50.
std::vector<std::pair<uint32_t, uint16_t>> Sequences(uint32_t type, size_t n) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(type, static_cast<uint16_t>(i + 1));
  return out;
}

// The first list is taken by value, so appending to it leaves the caller's list unchanged.
std::vector<std::pair<uint32_t, uint16_t>> Join(
    std::vector<std::pair<uint32_t, uint16_t>> a,
    const std::vector<std::pair<uint32_t, uint16_t>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows vary tail and cycle length, since watching only for a return to the first block would
// miss cycles that exclude it. LongTailShortCycle has 57 blocks before a cycle of 3,
// ShortTailLongCycle one block before a cycle of 399. The found rows place the wanted block last,
// as with type 399 at index 299, so cycle detection must not give up before every block has been
// seen once.
INSTANTIATE_TEST_SUITE_P(
    Chains, FindBlockCycles,
    ::testing::Values(CycleCase{"SelfLoop", {{5, 1}}, 0, 6, 1, -1},
                      CycleCase{"ThreeBlocksBackToTheFirst", Types(5, 3), 0, 99, 1, -1},
                      CycleCase{"LongCycle", Types(100, 300), 0, 99, 1, -1},
                      CycleCase{"CycleNotThroughTheFirstBlock", Types(5, 5), 2, 99, 1, -1},
                      CycleCase{"LongTailShortCycle", Types(1000, 60), 57, 99, 1, -1},
                      CycleCase{"ShortTailLongCycle", Types(1000, 400), 1, 99, 1, -1},
                      // cycles among the blocks of the wanted type, while the number is
                      // looked for
                      CycleCase{"SequenceWalkBackToItsStart", Sequences(7, 3), 0, 7, 9, -1},
                      CycleCase{"SequenceWalkCycleAfterAnotherType",
                                Join({{5, 1}}, Sequences(7, 4)), 1, 7, 9, -1},
                      CycleCase{"SequenceWalkSelfLoop", Join({{5, 1}}, Sequences(7, 1)), 1, 7, 2,
                                -1},
                      // a block inside a cycle is still found
                      CycleCase{"FoundInsideACycle", Types(5, 3), 0, 7, 1, 2},
                      CycleCase{"FoundLateInALongCycle", Types(100, 300), 1, 399, 1, 299},
                      CycleCase{"FoundInASequenceCycle", Sequences(7, 50), 0, 7, 50, 49}),
    [](const auto& param) { return std::string(param.param.name); });

// Guards against ending long but sound chains as if they were cycles: the first search makes 3999
// hops, 3000 of them before it meets type 7.
TEST(FindBlock, LongChainWithoutCycleIsWalkedToItsEnd) {
  jwt::ChainBuilder chain(0);
  for (uint32_t i = 0; i < 3000; ++i) chain.Add(10 + i % 3000, 1, {});
  for (uint16_t i = 1; i <= 1000; ++i) chain.Add(7, i, {});
  ChainFile f(chain);
  EXPECT_EQ(f.Find(0, 7, 1000), f.Position(chain.size() - 1));
  // Searches the same file again from its first block, so nothing kept from the earlier walk may
  // affect this one. Type 3009 is 10 + 2999, the last block before the run of type 7.
  EXPECT_EQ(f.Find(0, 3009, 1), f.Position(2999));
}

}  // namespace
