// The byte reader over the host file: what it asks of the host (checked
// through the host's call log), how it ends, how it seeks inside and outside
// its buffer, and the little-endian values it combines, also when the host
// delivers fewer bytes per read than asked, fails, or reports more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "input_support.h"

namespace {

using jwtest::CallLog;
using jwtest::Counting;
using jwtest::InputRecord;
using Log = std::vector<std::string>;

int16_t Byte(InputRecord& r) { return jw::GetByte(r.proc); }

TEST(ByteReader, FirstByteCostsOneSeekToZeroAndOneReadOf512) {
  InputRecord r(Counting(1000));
  EXPECT_EQ(Byte(r), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 0", "read 512@0=512"}));
  for (int i = 1; i < 512; ++i) ASSERT_EQ(Byte(r), i % 251);
  EXPECT_EQ(r.file.calls().size(), 2u) << "bytes of the buffer cost no host call";
  r.file.clearCalls();
  EXPECT_EQ(Byte(r), 512 % 251);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 512", "read 512@512=488"}));
}

TEST(ByteReader, EndOfDataRepeatsTheRefillAtTheSamePosition) {
  InputRecord r(Counting(513));
  for (int i = 0; i < 513; ++i) ASSERT_EQ(Byte(r), i % 251) << i;
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(CallLog(r.file),
            (Log{"seek 0", "read 512@0=512", "seek 512", "read 512@512=1", "seek 513",
                 "read 512@513=0", "seek 513", "read 512@513=0", "seek 513", "read 512@513=0"}));
  // a seek leaves the end
  EXPECT_EQ(jw::SeekPos(r.proc, 3, jw::kOriginStart), 0);
  EXPECT_EQ(Byte(r), 3);
}

TEST(ByteReader, EmptyFile) {
  InputRecord r;
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 0", "read 512@0=0"}));
  EXPECT_EQ(jw::GetWord(r.proc), 0xFFFFu);
  EXPECT_EQ(jw::GetDword(r.proc), 0xFFFFFFFFu);
}

TEST(ByteReader, DataThatGrowsAfterTheEndIsReadOnTheNextTry) {
  InputRecord r(Counting(4));
  for (int i = 0; i < 4; ++i) Byte(r);
  EXPECT_EQ(Byte(r), -1);
  r.file.SetBytes(Counting(10));
  EXPECT_EQ(Byte(r), 4);
  EXPECT_EQ(jw::CurrentPos(r.proc), 5);
}

// Values combined from bytes, little-endian; a missing byte counts as 0xFF in
// its place and, in a 32-bit value, in every byte above it.
struct ValueCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool dword;
  uint32_t expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ByteReaderValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ByteReaderValues, CombinesLittleEndianWithFFForMissingBytes) {
  const ValueCase& c = GetParam();
  for (uint32_t chunk : {0u, 1u, 3u}) {
    InputRecord r(c.bytes);
    r.file.SetMaxChunk(chunk);
    const uint32_t got = c.dword ? jw::GetDword(r.proc) : jw::GetWord(r.proc);
    EXPECT_EQ(got, c.expected) << std::hex << "got 0x" << got << ", chunk " << std::dec << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteReaderValues,
    ::testing::Values(ValueCase{"Word", {0x34, 0x12}, false, 0x1234},
                      ValueCase{"Dword", {0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
                      ValueCase{"WordHighBytes", {0xFE, 0xFF}, false, 0xFFFE},
                      ValueCase{"DwordHighBytes", {0x80, 0x81, 0x82, 0x83}, true, 0x83828180},
                      ValueCase{"DwordTopByte7F", {0xFF, 0xFF, 0xFF, 0x7F}, true, 0x7FFFFFFF},
                      ValueCase{"WordOneByteLeft", {0x41}, false, 0xFF41},
                      ValueCase{"DwordTwoBytesLeft", {0x01, 0x02}, true, 0xFFFF0201},
                      ValueCase{"DwordThreeBytesLeft", {0x01, 0x02, 0x03}, true, 0xFF030201},
                      ValueCase{"DwordOneByteLeft", {0x00}, true, 0xFFFFFF00},
                      ValueCase{"WordAtEnd", {}, false, 0xFFFF},
                      ValueCase{"DwordAtEnd", {}, true, 0xFFFFFFFF}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ByteReader, MissingByteInADwordSetsEveryByteAboveIt) {
  // One byte per read, and the second read fails once: the byte at 512 is
  // missing although 513 and 514 can be read again afterwards.
  InputRecord r(Counting(1000));
  r.file.SetMaxChunk(1);
  jw::SeekPos(r.proc, 511, jw::kOriginStart);
  r.file.FailNthRead(2);
  // 511 % 251 = 9; the failed read consumed nothing, so the two bytes read
  // after it are those of 512 and 513, and must not show
  EXPECT_EQ(jw::GetDword(r.proc), 0xFFFFFF09u);
  EXPECT_EQ(jw::CurrentPos(r.proc), 514);
  // in a word only its own byte
  jw::SeekPos(r.proc, 511, jw::kOriginStart);
  r.file.FailNthRead(2);
  EXPECT_EQ(jw::GetWord(r.proc), 0xFF09u);
  EXPECT_EQ(jw::GetWord(r.proc), 0x0B0Au);
}

TEST(ByteReader, FailedReadEndsTheDataWhateverCountItWrote) {
  InputRecord r(Counting(1000));
  r.file.SetFailedReadDelivers(true);  // the failed read still writes 512
  r.file.FailNthRead(1);
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 0", "read 512@0=512 fail"}));
  // the reader stayed at 0 and tries again there
  r.file.clearCalls();
  EXPECT_EQ(Byte(r), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 0", "read 512@0=512"}));
  EXPECT_EQ(Byte(r), 1);
}

TEST(ByteReader, ReadsFailingFromTheSecondOnEndTheDataAfterTheFirstBuffer) {
  InputRecord r(Counting(1000));
  r.file.FailNthRead(2, jwt::FaultMode::kFromThenOn);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(Byte(r), i % 251);
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(Byte(r), -1);
  EXPECT_EQ(jw::GetWord(r.proc), 0xFFFFu);
  const Log log = CallLog(r.file);
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[2], "seek 512");
  EXPECT_EQ(log[3], "read 512@512=488 fail");
  EXPECT_EQ(log[4], "seek 512");
}

TEST(ByteReader, FailedSeekInTheRefillIsIgnored) {
  InputRecord r(Counting(100));
  r.file.FailNthSeek(1);
  EXPECT_EQ(Byte(r), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 0 fail", "read 512@0=100"}));
}

TEST(ByteReader, HostReportingMoreThanAskedFillsNoMoreThanTheBuffer) {
  // 612 reported for 512 delivered: the reader uses at most 512, so the next
  // read starts at 512 and every byte in between is the file's own.
  InputRecord r(Counting(1000));
  r.file.SetOverReport(100);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Byte(r), i % 251) << i;
  const Log log = CallLog(r.file);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "seek 0");
  EXPECT_EQ(log[1], "read 512@0=612");
  EXPECT_EQ(log[2], "seek 512");
  EXPECT_EQ(jw::CurrentPos(r.proc), 1000);
}

TEST(ByteReader, OnlyTheLow16BitsOfTheCountCount) {
  // 0x10005 written: the reader takes 5 and reads again at 5.
  InputRecord r(Counting(1000));
  r.file.SetOverReport(0x10005 - 512);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Byte(r), i);
  r.file.clearCalls();
  EXPECT_EQ(Byte(r), 5);
  const Log log = CallLog(r.file);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "seek 5");
}

struct SeekBackCase {
  const char* name;
  int16_t origin;
};

void PrintTo(const SeekBackCase& c, std::ostream* os) { *os << c.name; }

class SeekInsideBuffer : public ::testing::TestWithParam<SeekBackCase> {};

TEST_P(SeekInsideBuffer, StepsBackWithoutAHostCall) {
  InputRecord r(Counting(1000));
  for (int i = 0; i < 10; ++i) Byte(r);
  std::vector<int16_t> first;
  for (int i = 0; i < 4; ++i) first.push_back(Byte(r));
  r.file.clearCalls();
  const int32_t offset = GetParam().origin == jw::kOriginCurrent ? -4 : jw::CurrentPos(r.proc) - 4;
  EXPECT_EQ(jw::SeekPos(r.proc, offset, GetParam().origin), 0);
  EXPECT_EQ(jw::CurrentPos(r.proc), 10);
  std::vector<int16_t> again;
  for (int i = 0; i < 4; ++i) again.push_back(Byte(r));
  EXPECT_EQ(again, first);
  EXPECT_TRUE(r.file.calls().empty()) << CallLog(r.file)[0];
}

INSTANTIATE_TEST_SUITE_P(Origins, SeekInsideBuffer,
                         ::testing::Values(SeekBackCase{"FromStart", jw::kOriginStart},
                                           SeekBackCase{"FromCurrent", jw::kOriginCurrent}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ByteReader, SeekToTheBufferEdges) {
  InputRecord r(Counting(1000));
  Byte(r);  // buffer holds 0..511
  r.file.clearCalls();
  // the first and the last byte of the buffer: inside, no host call
  EXPECT_EQ(jw::SeekPos(r.proc, 511, jw::kOriginStart), 0);
  EXPECT_EQ(Byte(r), 511 % 251);
  EXPECT_EQ(jw::SeekPos(r.proc, 0, jw::kOriginStart), 0);
  EXPECT_EQ(Byte(r), 0);
  EXPECT_TRUE(r.file.calls().empty());
  // just past the buffer: emptied, and the host seeks there at once
  EXPECT_EQ(jw::SeekPos(r.proc, 512, jw::kOriginStart), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 512"}));
  EXPECT_EQ(jw::CurrentPos(r.proc), 512);
  EXPECT_EQ(Byte(r), 512 % 251);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 512", "seek 512", "read 512@512=488"}));
  // before the buffer (which now begins at 512)
  r.file.clearCalls();
  EXPECT_EQ(jw::SeekPos(r.proc, 511, jw::kOriginStart), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 511"}));
  EXPECT_EQ(Byte(r), 511 % 251);
}

TEST(ByteReader, SeekFromCurrentOutsideTheBuffer) {
  InputRecord r(Counting(1000));
  for (int i = 0; i < 3; ++i) Byte(r);
  r.file.clearCalls();
  EXPECT_EQ(jw::SeekPos(r.proc, 600, jw::kOriginCurrent), 0);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 603"}));
  EXPECT_EQ(Byte(r), 603 % 251);
}

TEST(ByteReader, AnyOriginButOneCountsFromTheStart) {
  InputRecord r(Counting(1000));
  for (int i = 0; i < 20; ++i) Byte(r);
  for (int16_t origin : {2, -1, 0x100}) {
    EXPECT_EQ(jw::SeekPos(r.proc, 5, origin), 0) << origin;
    EXPECT_EQ(jw::CurrentPos(r.proc), 5) << origin;
    EXPECT_EQ(Byte(r), 5) << origin;
  }
}

TEST(ByteReader, FailedSeekReturnsMinusOneAndLeavesTheReaderEmptyAtTheTarget) {
  InputRecord r(Counting(1000));
  Byte(r);
  r.file.clearCalls();
  r.file.FailNthSeek(1);
  EXPECT_EQ(jw::SeekPos(r.proc, 700, jw::kOriginStart), -1);
  EXPECT_EQ(jw::CurrentPos(r.proc), 700);
  EXPECT_EQ(Byte(r), 700 % 251);
  EXPECT_EQ(CallLog(r.file), (Log{"seek 700 fail", "seek 700", "read 512@700=300"}));
}

TEST(ByteReader, UngetAtTheStartOfABufferStepsBackWithoutAHostCall) {
  InputRecord r(Counting(1000));
  for (int i = 0; i < 512; ++i) Byte(r);
  EXPECT_EQ(Byte(r), 512 % 251);  // first byte of the second buffer
  r.file.clearCalls();
  jw::UngetByte(r.proc);
  EXPECT_EQ(jw::CurrentPos(r.proc), 512);
  EXPECT_EQ(Byte(r), 512 % 251);
  EXPECT_EQ(Byte(r), 513 % 251);
  EXPECT_TRUE(r.file.calls().empty());
}

TEST(ByteReader, HostFileIsLookedUpThroughLocalAtEveryCall) {
  InputRecord a(Counting(1000));
  InputRecord b(std::vector<uint8_t>(1000, 0x42));
  for (int i = 0; i < 512; ++i) Byte(a);
  LocalRecord* own = a.proc->local;
  a.proc->local = b.local;  // the host passed another LocalRecord
  EXPECT_EQ(Byte(a), 0x42);
  EXPECT_EQ(CallLog(b.file), (Log{"seek 512", "read 512@512=488"}));
  a.proc->local = own;
}

// Short reads: the bytes and positions must not depend on how much the host
// delivers per read, and every read is preceded by a seek to its position.
class ByteReaderShortReads : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ByteReaderShortReads, SameBytesAndPositionsWhateverTheHostDelivers) {
  const uint32_t chunk = GetParam();
  const auto bytes = Counting(1500);
  InputRecord r(bytes);
  r.file.SetMaxChunk(chunk);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(jw::CurrentPos(r.proc), i);
    ASSERT_EQ(Byte(r), bytes[i]) << "position " << i;
  }
  EXPECT_EQ(Byte(r), -1);

  const uint32_t perRead = std::min(chunk, 512u);
  const size_t reads = (1500 + perRead - 1) / perRead + 1;  // and the empty one
  EXPECT_EQ(r.file.readCount(), reads);
  EXPECT_EQ(r.file.seekCount(), reads);
  int64_t next = 0;
  const auto& calls = r.file.calls();
  for (size_t i = 0; i + 1 < calls.size(); i += 2) {
    ASSERT_EQ(calls[i].kind, jwt::FileCallKind::kSeek);
    ASSERT_EQ(calls[i + 1].kind, jwt::FileCallKind::kRead);
    EXPECT_EQ(calls[i].offset, next);
    EXPECT_EQ(calls[i + 1].offset, next);
    EXPECT_EQ(calls[i + 1].size, 512u);
    next += calls[i + 1].count;
  }
}

TEST_P(ByteReaderShortReads, WordsAcrossReadsAndSeeksBack) {
  const auto bytes = Counting(1200, 256);
  InputRecord r(bytes);
  r.file.SetMaxChunk(GetParam());
  EXPECT_EQ(jw::SeekPos(r.proc, 510, jw::kOriginStart), 0);
  EXPECT_EQ(jw::GetDword(r.proc), 0x0100FFFEu);  // 510..513 = FE FF 00 01
  EXPECT_EQ(jw::SeekPos(r.proc, -4, jw::kOriginCurrent), 0);
  EXPECT_EQ(jw::GetWord(r.proc), 0xFFFEu);
  EXPECT_EQ(jw::CurrentPos(r.proc), 512);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ByteReaderShortReads, ::testing::Values(1u, 7u, 511u, 512u, 513u),
                         [](const auto& param) { return "Chunk" + std::to_string(param.param); });

}  // namespace
