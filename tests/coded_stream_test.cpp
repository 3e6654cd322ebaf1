// Coded streams: the run-length decoding of block data, the edges of
// buffers and blocks, the mark that records where a buffer began, and
// seeking to decoded offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "input_support.h"
#include "jwwriter/rle.h"

namespace {

using jwtest::CallLog;
using jwtest::InputRecord;
using Bytes = std::vector<uint8_t>;

Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file with `coded` at position `at` (filler before it), ending right after
// it unless `tail` follows.
Bytes FileWith(const Bytes& coded, size_t at, const Bytes& tail = {}) {
  // Any bytes given as tail follow the coded block, so a decoder that reads past its block picks
  // them up and the test shows it.
  Bytes file(at, 'p');
  file.insert(file.end(), coded.begin(), coded.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// Gives the object's memory as bytes, so one comparison covers the whole of a stream or mark,
// including members a test doesn't name. It copies with memcpy, so T must be trivially copyable.
template <typename T>
Bytes Raw(const T& value) {
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// --- decoding ----------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes coded;  // the file ends right after these bytes
  // Counts decoded bytes, not coded ones. Decoding stops when it is reached, even in the middle of
  // a run.
  int32_t length;
  Bytes expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheBlocksBytesThenMinusOne) {
  const DecodeCase& c = GetParam();
  // Elements placed across the 512-byte reads of the byte reader, and fed
  // through short reads.
  for (size_t at : {20u, 508u, 509u, 510u, 511u}) {
    for (uint32_t chunk : {0u, 1u, 7u, 511u, 512u, 513u}) {
      for (int capacity : {80, 128, 512}) {
        // A fresh record for each combination, so that no buffer or file position carries over
        // from the one before.
        InputRecord r(FileWith(c.coded, at));
        r.file.SetMaxChunk(chunk);
        jw::CodedStream* s = r.Stream(capacity);
        jw::StreamStart(s, static_cast<int32_t>(at), c.length);
        EXPECT_EQ(r.ReadToEnd(s), c.expected)
            << "at " << at << ", chunk " << chunk << ", capacity " << capacity;
        // the end repeats and changes nothing
        const Bytes stream = Raw(*s), mark = Raw(*s->mark);
        // The stream and its mark were copied just above. A further read at the end must give -1
        // again without altering a byte of either.
        EXPECT_EQ(jw::StreamGetByte(r.proc, s), -1);
        EXPECT_EQ(Raw(*s), stream);
        EXPECT_EQ(Raw(*s->mark), mark);
        // Each case runs through 90 combinations of position, chunk and capacity. Stopping at the
        // first failure keeps one fault from being reported many times over.
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

const Bytes k41x5 = Repeat(5, 0x41);

// EE starts an element: EE 00 is a literal EE, otherwise a count follows in groups of 7 bits,
// lowest first, with bit 7 set when another group comes, and then the run byte. 85 01 gives 5 + (1
// << 7) = 133. A zero spread over two groups, 80 00, is no escape: it is a run of no bytes, whose
// run byte 41 is still consumed. The same holds for negative counts: 08 as fifth group sets bit
// 31, and FF FF FF FF 0F is -1, so both cases go straight on to 42.
INSTANTIATE_TEST_SUITE_P(
    Elements, Decoding,
    ::testing::Values(
        DecodeCase{"LiteralsAndEscapedEE", {0x41, 0xEE, 0x00, 0x42}, 3, {0x41, 0xEE, 0x42}},
        DecodeCase{"RunCutByTheBlockLength", {0xEE, 0x05, 0x41}, 3, Repeat(3, 0x41)},
        DecodeCase{"Run", {0xEE, 0x05, 0x41}, 5, k41x5},
        DecodeCase{"RunOfEE", {0xEE, 0x03, 0xEE, 0x42}, 4, {0xEE, 0xEE, 0xEE, 0x42}},
        DecodeCase{"TwoGroupCount", {0xEE, 0x85, 0x01, 0x20}, 133, Repeat(133, 0x20)},
        DecodeCase{"LargestOneGroupCount", {0xEE, 0x7F, 0x00}, 127, Repeat(127, 0x00)},
        DecodeCase{"ZeroCountInTwoGroups", {0xEE, 0x80, 0x00, 0x41, 0x42}, 1, {0x42}},
        DecodeCase{
            "FiveGroupCountWithBit31", {0xEE, 0x80, 0x80, 0x80, 0x80, 0x08, 0x41, 0x42}, 1, {0x42}},
        DecodeCase{
            "FiveGroupCountMinusOne", {0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x41, 0x42}, 1, {0x42}},
        DecodeCase{"FiveGroupCountPadded", {0xEE, 0x85, 0x80, 0x80, 0x80, 0x00, 0x41}, 5, k41x5},
        DecodeCase{
            "LargePositiveCountCutByLength", {0xEE, 0x80, 0x80, 0x80, 0x80, 0x07, 0x41}, 5, k41x5},
        // a fifth group ends the count whatever its bit 7 says: 2 bytes 41
        DecodeCase{"FifthGroupEndsTheCount",
                   {0xEE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x41, 0x42},
                   3,
                   {0x41, 0x41, 0x42}},
        // 0x71 << 28 keeps 0x10000000 in 32 bits: a long run, cut by the length
        DecodeCase{"FifthGroupAbove32BitsIsDropped",
                   {0xEE, 0x81, 0x80, 0x80, 0x80, 0xF1, 0x41},
                   4,
                   Repeat(4, 0x41)},
        DecodeCase{"EmptyBlock", {0x41}, 0, {}},
        // the end of the file inside an element: the rest reads as 0xFF
        DecodeCase{
            "FileEndsWhereALiteralIsExpected", {0x41, 0x42}, 5, {0x41, 0x42, 0xFF, 0xFF, 0xFF}},
        DecodeCase{"FileEndsAfterTheEscape", {0x41, 0xEE}, 4, {0x41, 0xFF, 0xFF, 0xFF}},
        DecodeCase{"FileEndsInsideTheCount", {0x41, 0xEE, 0x85}, 4, {0x41, 0xFF, 0xFF, 0xFF}},
        DecodeCase{"FileEndsInsideALongCount", {0xEE, 0x80, 0x80, 0x80}, 3, {0xFF, 0xFF, 0xFF}},
        DecodeCase{"FileEndsBeforeTheRunByte", {0xEE, 0x05}, 5, Repeat(5, 0xFF)}),
    [](const auto& param) { return std::string(param.param.name); });

// --- buffers, runs and the mark ---------------------------------------------

TEST(CodedStream, RunLongerThanTheBufferStaysPendingForTheNextFill) {
  // EE D8 04 41: 600 bytes 41, in a block of 600, then bytes that a fill
  // reading on would consume.
  const Bytes coded = {0xEE, 0xD8, 0x04, 0x41};
  // The count is D8 04: 0x58 + (4 << 7) = 88 + 512 = 600. The block begins at 20 and its four
  // coded bytes end at 24, where the Z bytes start.
  InputRecord r(FileWith(coded, 20, Bytes(40, 'Z')));
  jw::CodedStream* s = &r.proc->textStream;
  jw::StreamStart(s, 20, 600);
  EXPECT_EQ(jw::StreamTell(s), 0);
  // The start only sets positions; this first read triggers the fill that the following checks
  // look at.
  EXPECT_EQ(jw::StreamGetByte(r.proc, s), 0x41);
  EXPECT_EQ(s->filled, 512);
  EXPECT_EQ(s->runCount, 88);
  // Counts the decoded bytes not yet put into a buffer, 600 - 512, and not those the caller has
  // yet to read: 511 more are still waiting in the buffer.
  EXPECT_EQ(s->remaining, 88);
  EXPECT_EQ(s->codedPos, 24) << "the coded position is already past the run byte";
  // The mark holds the state from before the fill, which is what is needed to decode this same
  // buffer again.
  EXPECT_EQ(s->mark->codedPos, 20);
  EXPECT_EQ(s->mark->remaining, 600);
  EXPECT_EQ(s->mark->runCount, 0);
  for (int i = 1; i < 512; ++i) {
    ASSERT_EQ(jw::StreamTell(s), i);
    ASSERT_EQ(jw::StreamGetByte(r.proc, s), 0x41);
  }
  // The buffer is used up but not yet replaced, so the position is the old base 0 plus 512. The
  // next read moves the base to 512 and the position must not jump.
  EXPECT_EQ(jw::StreamTell(s), 512);
  r.file.clearCalls();
  EXPECT_EQ(jw::StreamGetByte(r.proc, s), 0x41);  // the second fill
  EXPECT_EQ(s->filled, 88);
  EXPECT_EQ(s->base, 512);
  EXPECT_EQ(s->codedPos, 24) << "the second fill read a coded byte";
  EXPECT_EQ(jw::CurrentPos(r.proc), 24);
  EXPECT_TRUE(r.file.calls().empty());
  // Now the mark describes the start of the second buffer, which lies inside the run. The coded
  // position alone would not do, since it is already past the run byte; the pending count and the
  // byte itself are needed too.
  EXPECT_EQ(s->mark->codedPos, 24);
  EXPECT_EQ(s->mark->remaining, 88);
  EXPECT_EQ(s->mark->runCount, 88);
  EXPECT_EQ(s->mark->runByte, 0x41);
  for (int i = 513; i < 600; ++i) {
    ASSERT_EQ(jw::StreamTell(s), i);
    ASSERT_EQ(jw::StreamGetByte(r.proc, s), 0x41);
  }
  EXPECT_EQ(jw::StreamTell(s), 600);
  EXPECT_EQ(jw::StreamGetByte(r.proc, s), -1);
}

TEST(CodedStream, FullBufferReadsNoFurtherElement) {
  // 512 literals fill the buffer exactly; the run after them is left for the
  // next fill.
  Bytes coded = Repeat(512, 'x');
  coded = Cat(coded, {0xEE, 0x05, 0x41});
  InputRecord r(FileWith(coded, 20));
  jw::CodedStream* s = &r.proc->textStream;
  jw::StreamStart(s, 20, 517);
  EXPECT_EQ(jw::StreamGetByte(r.proc, s), 'x');
  // No literal here is EE, so each takes one coded byte and the fill stops exactly in front of the
  // run's EE.
  EXPECT_EQ(s->codedPos, 20 + 512);
  EXPECT_EQ(s->runCount, 0);
  EXPECT_EQ(s->remaining, 5);
  EXPECT_EQ(r.ReadToEnd(s), Cat(Repeat(511, 'x'), k41x5));
}

TEST(CodedStream, RunEndingWithTheBufferLeavesNothingPending) {
  // 80 04 is 0 + (4 << 7) = 512, the size of the buffer. The run is finished by the first fill,
  // and the coded position stays at 24, in front of the literal 42.
  const Bytes coded = {0xEE, 0x80, 0x04, 0x41, 0x42};  // 512 bytes 41, then 42
  InputRecord r(FileWith(coded, 20));
  jw::CodedStream* s = &r.proc->textStream;
  jw::StreamStart(s, 20, 513);
  EXPECT_EQ(jw::StreamGetByte(r.proc, s), 0x41);
  EXPECT_EQ(s->runCount, 0);
  EXPECT_EQ(s->codedPos, 24);
  EXPECT_EQ(r.ReadToEnd(s), Cat(Repeat(511, 0x41), {0x42}));
}

TEST(CodedStream, FillsAtMostTheCapacityOfItsBuffer) {
  const Bytes data = jwtest::Counting(700);
  const Bytes coded = jwt::RleEncode(data);
  for (int capacity : {80, 128, 512}) {
    InputRecord r(FileWith(coded, 0));
    jw::CodedStream* s = r.Stream(capacity);
    EXPECT_EQ(s->capacity, capacity);
    jw::StreamStart(s, 0, 700);
    EXPECT_EQ(jw::StreamGetByte(r.proc, s), 0);
    EXPECT_EQ(s->filled, capacity);
    // One byte of the full buffer has been handed out by the read above. The block of 700 is
    // longer than the largest capacity, so the first fill is never cut short by the block's end.
    EXPECT_EQ(s->left, capacity - 1);
    EXPECT_EQ(r.ReadToEnd(s), Bytes(data.begin() + 1, data.end()));
  }
}

struct ValueCase {
  const char* name;
  Bytes block;  // coded as literals, block length = size
  bool dword;
  uint32_t expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class StreamValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(StreamValues, CombineLikeTheByteReader) {
  const ValueCase& c = GetParam();
  // The eight zero bytes after the block show that missing bytes come from the block's end, not
  // from the file. A word with only 41 left must be 0xFF41; reading on into the file would give
  // 0x0041.
  InputRecord r(FileWith(jwt::RleLiteral(c.block), 0, Bytes(8, 0x00)));
  jw::CodedStream* s = &r.proc->infoStream;
  jw::StreamStart(s, 0, static_cast<int32_t>(c.block.size()));
  const uint32_t got = c.dword ? jw::StreamGetDword(r.proc, s) : jw::StreamGetWord(r.proc, s);
  EXPECT_EQ(got, c.expected) << std::hex << got;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamValues,
    ::testing::Values(ValueCase{"Word", {0x34, 0x12}, false, 0x1234},
                      ValueCase{"Dword", {0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
                      ValueCase{"DwordEE", {0xEE, 0xEE, 0x00, 0x80}, true, 0x8000EEEE},
                      ValueCase{"WordOneByteLeft", {0x41}, false, 0xFF41},
                      ValueCase{"DwordTwoBytesLeft", {0x01, 0x02}, true, 0xFFFF0201},
                      ValueCase{"WordAtEnd", {}, false, 0xFFFF},
                      ValueCase{"DwordAtEnd", {}, true, 0xFFFFFFFF}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CodedStream, DwordAcrossARefill) {
  const Bytes data = jwtest::Counting(130, 256);
  InputRecord r(FileWith(jwt::RleEncode(data), 0));
  jw::CodedStream* s = &r.proc->infoStream;  // 128 bytes a buffer
  jw::StreamStart(s, 0, 130);
  EXPECT_EQ(jw::StreamSeek(r.proc, s, 126), 0);
  // Offsets 126 to 129 hold 7E 7F 80 81, combined lowest byte first. They are the last of the
  // block, so the word after them is made of two end results and reads as 0xFFFF.
  EXPECT_EQ(jw::StreamGetDword(r.proc, s), 0x81807F7Eu);
  EXPECT_EQ(jw::StreamGetWord(r.proc, s), 0xFFFFu);
}

TEST(CodedStream, BlockWithoutData) {
  for (int32_t length : {0, int32_t(0x80000000u), -5}) {
    // The file has 64 readable bytes, so the -1 can only come from the length. Zero and negative
    // lengths both mean an empty block, in which even offset 0 is no valid seek target.
    InputRecord r(Bytes(64, 0x41));
    jw::CodedStream* s = &r.proc->textStream;
    jw::StreamStart(s, 0, length);
    EXPECT_EQ(jw::StreamGetByte(r.proc, s), -1) << length;
    EXPECT_EQ(jw::StreamSeek(r.proc, s, 0), -1) << length;
    EXPECT_EQ(jw::StreamGetByte(r.proc, s), -1) << length;
  }
}

TEST(CodedStream, StartResetsTheStreamAndTheMarkButNotTheSavedOffset) {
  InputRecord r(FileWith(jwt::RleEncode(jwtest::Counting(300)), 8));
  jw::CodedStream* s = &r.proc->codeStream;
  // The saved offset is not part of the decoding state, so a start must leave this value alone
  // while it resets the rest of the mark.
  s->mark->offset = 12345;
  jw::StreamStart(s, 8, 300);
  for (int i = 0; i < 100; ++i) jw::StreamGetByte(r.proc, s);
  jw::StreamStart(s, 40, 7);
  EXPECT_EQ(s->codedPos, 40);
  EXPECT_EQ(s->remaining, 7);
  EXPECT_EQ(s->runCount, 0);
  EXPECT_EQ(s->base, 0);
  EXPECT_EQ(s->filled, 0);
  EXPECT_EQ(s->left, 0);
  EXPECT_EQ(s->mark->blockStart, 40);
  EXPECT_EQ(s->mark->blockLength, 7);
  EXPECT_EQ(s->mark->codedPos, 40);
  EXPECT_EQ(s->mark->remaining, 7);
  EXPECT_EQ(s->mark->runCount, 0);
  EXPECT_EQ(s->mark->runByte, 0);
  EXPECT_EQ(s->mark->offset, 12345);
  // The single read belongs to the 100 bytes taken after the first start. The second start adds
  // none.
  EXPECT_EQ(r.file.readCount(), 1u) << "the start reads nothing";
}

TEST(CodedStream, StreamsKeepTheirOwnBuffers) {
  // text and code streams interleaved byte by byte, each over its own block,
  // through several refills
  const Bytes text = jwtest::Counting(1300, 97);
  Bytes code = jwtest::Counting(1100, 13);
  // Puts literal EE bytes into the code data, so that its coded form contains escapes as well.
  for (size_t i = 0; i < code.size(); i += 50) code[i] = 0xEE;
  const Bytes codedText = jwt::RleEncode(text), codedCode = jwt::RleEncode(code);
  const size_t codeAt = 10 + codedText.size() + 3;
  InputRecord r(FileWith(codedText, 10, Cat(Bytes(3, 'q'), codedCode)));
  jw::CodedStream* t = &r.proc->textStream;
  jw::CodedStream* c = &r.proc->codeStream;
  jw::StreamStart(t, 10, static_cast<int32_t>(text.size()));
  // Both streams use the byte reader of the same record, so each has to find its own coded
  // position again when it refills after the other.
  jw::StreamStart(c, static_cast<int32_t>(codeAt), static_cast<int32_t>(code.size()));
  Bytes gotText, gotCode;
  // The code block is 200 bytes shorter than the text. Its last 200 reads give -1, which the sign
  // test keeps out of the result.
  for (size_t i = 0; i < 1300; ++i) {
    int16_t b = jw::StreamGetByte(r.proc, t);
    if (b >= 0) gotText.push_back(static_cast<uint8_t>(b));
    b = jw::StreamGetByte(r.proc, c);
    if (b >= 0) gotCode.push_back(static_cast<uint8_t>(b));
  }
  EXPECT_EQ(gotText, text);
  EXPECT_EQ(gotCode, code);
}

// --- seeking
// -------------------------------------------------------------------

// A block of 1500 decoded bytes with runs, literals and escapes, coded at
// position 300 of the file.
Bytes SeekData() {
  Bytes d;
  // Every seventh step adds a run and the others a single byte, so runs grow from 3 to 136 bytes.
  // The last run, at i = 133, starts at 1368 and would end at 1504; the resize below cuts it to
  // 1500.
  for (int i = 0; d.size() < 1500; ++i) {
    if (i % 7 == 0) {
      const Bytes run(static_cast<size_t>(3 + i % 200), static_cast<uint8_t>(i));
      d.insert(d.end(), run.begin(), run.end());
    } else {
      d.push_back(i % 11 == 0 ? 0xEE : static_cast<uint8_t>(i * 37));
    }
  }
  d.resize(1500);
  return d;
}

class StreamSeekTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  StreamSeekTest() : data_(SeekData()), r_(FileWith(jwt::RleEncode(data_), kAt)) {
    r_.file.SetMaxChunk(GetParam());
    s_ = &r_.proc->textStream;
    jw::StreamStart(s_, kAt, kLength);
  }
  Bytes From(int32_t offset) const { return Bytes(data_.begin() + offset, data_.end()); }
  void Read(int n) {
    for (int i = 0; i < n; ++i) jw::StreamGetByte(r_.proc, s_);
  }

  static constexpr int32_t kAt = 300;
  static constexpr int32_t kLength = 1500;
  // Must be declared before the record: members are initialised in declaration order, and the
  // record's file is encoded from this data.
  Bytes data_;
  InputRecord r_;
  jw::CodedStream* s_ = nullptr;
};

TEST_P(StreamSeekTest, BackBeforeTheBufferGivesTheBytesOfAReadFromTheStart) {
  EXPECT_EQ(r_.ReadToEnd(s_), data_);
  for (int32_t target : {0, 100, 511, 512, 1000}) {
    // After this seek and the reads below, the buffer holds 1200 to 1499, so no target in the list
    // can be served from it.
    EXPECT_EQ(jw::StreamSeek(r_.proc, s_, 1200), 0);
    Read(100);  // the buffer now begins at 1200
    EXPECT_EQ(jw::StreamSeek(r_.proc, s_, target), 0);
    EXPECT_EQ(jw::StreamTell(s_), target);
    EXPECT_EQ(r_.ReadToEnd(s_), From(target)) << "target " << target;
  }
}

TEST_P(StreamSeekTest, IntoTheBufferMakesNoFileAccessAndKeepsTheMark) {
  Read(600);  // the buffer holds 512..1023
  ASSERT_EQ(s_->base, 512);
  const int32_t readerAt = jw::CurrentPos(r_.proc);
  // Includes the first and last offsets of the buffer. Reading the byte at 1023 uses the buffer up
  // without refilling it, so the seek to 600 that follows still falls inside.
  for (int32_t target : {700, 512, 1023, 600}) {
    const Bytes mark = Raw(*s_->mark);
    r_.file.clearCalls();
    EXPECT_EQ(jw::StreamSeek(r_.proc, s_, target), 0);
    EXPECT_TRUE(r_.file.calls().empty()) << target;
    EXPECT_EQ(Raw(*s_->mark), mark) << target;
    EXPECT_EQ(jw::CurrentPos(r_.proc), readerAt);
    EXPECT_EQ(jw::StreamTell(s_), target);
    EXPECT_EQ(jw::StreamGetByte(r_.proc, s_), data_[target]) << target;
  }
}

TEST_P(StreamSeekTest, LeavingTheBufferSetsTheMarkToTheEmptyBufferAtTheTarget) {
  // 511 and 1024 are the nearest offsets on either side of the buffer, and 1499 is the last one of
  // the block.
  for (int32_t target : {100, 511, 1024, 1200, 1499}) {
    jw::StreamSeek(r_.proc, s_, 0);
    Read(600);  // the buffer holds 512..1023
    EXPECT_EQ(jw::StreamSeek(r_.proc, s_, target), 0);
    const jw::StreamMark& m = *s_->mark;
    EXPECT_EQ(s_->base, target);
    EXPECT_EQ(s_->filled, 0);
    EXPECT_EQ(s_->left, 0);
    EXPECT_EQ(m.blockStart, kAt);
    EXPECT_EQ(m.blockLength, kLength);
    EXPECT_EQ(m.remaining, kLength - target) << target;
    EXPECT_EQ(m.codedPos, s_->codedPos);
    EXPECT_EQ(m.runCount, s_->runCount);
    EXPECT_EQ(m.runByte, s_->runByte);
    // decoding afresh from the mark gives the bytes at the target
    jw::CodedStream* other = &r_.proc->codeStream;
    jw::StreamStart(other, m.blockStart, m.blockLength);
    // These must be set after the start, which puts the position back to the beginning of the
    // block and clears the run.
    other->codedPos = m.codedPos;
    other->remaining = m.remaining;
    other->runCount = m.runCount;
    other->runByte = m.runByte;
    // The fill is called directly here, so the test itself puts the byte reader at the mark's
    // coded position.
    jw::SeekPos(r_.proc, m.codedPos, jw::kOriginStart);
    const int16_t n = jw::StreamFill(r_.proc, other);
    ASSERT_GT(n, 0);
    ASSERT_LE(target + n, kLength) << target;
    EXPECT_EQ(Bytes(other->buffer, other->buffer + n),
              Bytes(data_.begin() + target, data_.begin() + target + n))
        << target;
    // The other stream has moved the shared byte reader in the meantime; the first one must still
    // deliver its own bytes.
    EXPECT_EQ(r_.ReadToEnd(s_), From(target)) << target;
  }
}

TEST_P(StreamSeekTest, ForwardPastTheBufferDecodesOnFromWhereTheBufferEnded) {
  Read(600);  // the buffer holds 512..1023
  const int32_t codedAfterBuffer = s_->codedPos;
  r_.file.clearCalls();
  EXPECT_EQ(jw::StreamSeek(r_.proc, s_, 1400), 0);
  for (const jwt::FileCall& call : r_.file.calls()) {
    EXPECT_GE(call.offset, codedAfterBuffer) << "the seek went back to the block's start";
  }
  EXPECT_EQ(r_.ReadToEnd(s_), From(1400));
}

TEST_P(StreamSeekTest, ToTheLengthFailsAndChangesNothing) {
  Read(700);
  // Valid targets run from 0 to the length minus 1, so the length itself is the first to fail. The
  // largest 32-bit value checks that the comparison does not overflow.
  for (int32_t target : {kLength, kLength + 1, 0x7FFFFFFF}) {
    const Bytes stream = Raw(*s_), mark = Raw(*s_->mark);
    r_.file.clearCalls();
    EXPECT_EQ(jw::StreamSeek(r_.proc, s_, target), -1) << target;
    EXPECT_EQ(Raw(*s_), stream) << target;
    EXPECT_EQ(Raw(*s_->mark), mark) << target;
    EXPECT_TRUE(r_.file.calls().empty());
  }
  EXPECT_EQ(jw::StreamSeek(r_.proc, s_, kLength - 1), 0);
  EXPECT_EQ(jw::StreamGetByte(r_.proc, s_), data_[kLength - 1]);
  EXPECT_EQ(jw::StreamGetByte(r_.proc, s_), -1);
}

TEST_P(StreamSeekTest, UsedUpStreamSeeksBack) {
  EXPECT_EQ(r_.ReadToEnd(s_), data_);
  EXPECT_EQ(jw::StreamGetByte(r_.proc, s_), -1);
  EXPECT_EQ(jw::StreamSeek(r_.proc, s_, 0), 0);
  EXPECT_EQ(r_.ReadToEnd(s_), data_);
  // The second full read left 1024 to 1499 in the buffer, so this target lies inside a buffer that
  // is already used up.
  EXPECT_EQ(jw::StreamSeek(r_.proc, s_, 1499), 0);
  EXPECT_EQ(r_.ReadToEnd(s_), From(1499));
}

TEST_P(StreamSeekTest, SeekDoesNotTouchTheSavedOffset) {
  s_->mark->offset = -77;
  Read(10);
  // Covers the ways a seek can go: forward out of the buffer, then back, then a target that is
  // refused.
  jw::StreamSeek(r_.proc, s_, 900);
  jw::StreamSeek(r_.proc, s_, 5);
  jw::StreamSeek(r_.proc, s_, kLength);
  EXPECT_EQ(s_->mark->offset, -77);
}

// Short reads of 1 and 7 bytes break elements apart, while 511 and 513 lie on either side of the
// reader's 512-byte block.
INSTANTIATE_TEST_SUITE_P(Chunks, StreamSeekTest, ::testing::Values(0u, 1u, 7u, 511u, 513u),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

}  // namespace
