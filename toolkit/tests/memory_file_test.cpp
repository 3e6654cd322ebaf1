/*
 * Drives the in-memory file through its HostFile callbacks and checks the bytes, counts, positions
 * and statuses that come back. File bytes repeat their own offset modulo 256, so a byte in the
 * buffer shows where it was read from, while a filler value shows where nothing was written. Each
 * test builds its own file, and the order of calls within a test matters because faults, chunks
 * and position carry over.
 */
#include "jwtoolkit/memory_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace jwt {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
  Bytes b(n);
  // The uint8_t counter wraps after 255, so byte 512 is 0 again.
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// Calls the HostFile the way the filter does.
struct Caller {
  HostFile* file;
  // Larger than the 512 bytes the tests ask for at most, which leaves filler behind the data to
  // show an overrun.
  Bytes buffer = Bytes(600, 0xCC);
  uint32_t count = 0;
  int32_t Read(uint32_t size) {
    // Preset to the size asked, so a short or zero count seen later was written by the read.
    count = size;
    return file->read(file, buffer.data(), size, &count);
  }
  int32_t Seek(int32_t offset, uint32_t origin = 0) { return file->seek(file, origin, offset); }
};

TEST(MemoryFile, ReadsSeeksAndLogsEveryCall) {
  MemoryFile f(Counting(700));
  EXPECT_EQ(MemoryFile::FromHost(f.host()), &f);
  Caller c{f.host()};
  ASSERT_EQ(c.Read(512), 0);
  EXPECT_EQ(c.count, 512u);
  EXPECT_EQ(c.buffer[511], 511 % 256);
  ASSERT_EQ(c.Read(512), 0);
  // 700 - 512 = 188 bytes were left.
  EXPECT_EQ(c.count, 188u);
  EXPECT_EQ(c.buffer[0], 512 % 256);
  EXPECT_EQ(c.Seek(100), 0);
  EXPECT_EQ(c.Seek(-10, 1), 0);
  EXPECT_EQ(f.position(), 90);
  EXPECT_EQ(c.Seek(-1, 2), 0);
  // One before the end: 700 - 1 = 699.
  EXPECT_EQ(f.position(), 699);

  ASSERT_EQ(f.calls().size(), 5u);
  EXPECT_EQ(f.readCount(), 2u);
  EXPECT_EQ(f.seekCount(), 3u);
  const FileCall& second = f.calls()[1];
  EXPECT_EQ(second.kind, FileCallKind::kRead);
  EXPECT_EQ(second.offset, 512);
  EXPECT_EQ(second.size, 512u);
  EXPECT_EQ(second.count, 188u);
  EXPECT_EQ(f.calls()[3].origin, 1u);
  EXPECT_EQ(f.calls()[3].offset, -10);
  EXPECT_EQ(f.bytesDelivered(), 700u);
  f.clearCalls();
  EXPECT_EQ(f.readCount(), 0u);
}

TEST(MemoryFile, SeekBeforeTheStartFailsAndPastTheEndReadsNothing) {
  MemoryFile f(Counting(10));
  Caller c{f.host()};
  ASSERT_EQ(c.Seek(4), 0);
  EXPECT_NE(c.Seek(-1), 0);
  // Relative to position 4 the target is -1, which fails as the absolute -1 did.
  EXPECT_NE(c.Seek(-5, 1), 0);
  EXPECT_EQ(f.position(), 4);
  ASSERT_EQ(c.Seek(1000), 0);
  EXPECT_EQ(c.Read(512), 0);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.buffer[0], 0xCC);
}

TEST(MemoryFile, FailsTheNthReadOnceOrFromThenOn) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    MemoryFile f(Counting(4000));
    f.FailNthRead(3, mode);
    Caller c{f.host()};
    std::vector<int32_t> statuses;
    for (int i = 0; i < 5; ++i) statuses.push_back(c.Read(100));
    const std::vector<int32_t> once = {0, 0, 1, 0, 0};
    const std::vector<int32_t> sticky = {0, 0, 1, 1, 1};
    // Both modes strike on the third read; only the sticky one goes on to fail the fourth and
    // fifth.
    EXPECT_EQ(statuses, mode == FaultMode::kOnce ? once : sticky);
  }
}

TEST(MemoryFile, FailedReadDeliversDataAndCountUnlessToldNotTo) {
  MemoryFile f(Counting(100));
  Caller c{f.host()};
  f.FailNthRead(1);
  EXPECT_NE(c.Read(50), 0);
  EXPECT_EQ(c.count, 50u);  // a count the filter must ignore
  EXPECT_EQ(c.buffer[49], 49);

  f.SetFailedReadDelivers(false);
  // The first fault was used up by the read above, so it has to be armed again.
  f.FailNthRead(1);
  // The earlier failed read did copy its bytes, so the filler must be restored before checking
  // that nothing is written.
  c.buffer.assign(600, 0xCC);
  EXPECT_NE(c.Read(50), 0);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.buffer[0], 0xCC);
}

TEST(MemoryFile, FailAllReadsFromNowLeavesEarlierReadsAlone) {
  MemoryFile f(Counting(100));
  Caller c{f.host()};
  EXPECT_EQ(c.Read(10), 0);
  f.FailAllReadsFromNow();
  EXPECT_NE(c.Read(10), 0);
  EXPECT_NE(c.Read(10), 0);
  f.ClearFaults();
  EXPECT_EQ(c.Read(10), 0);
}

TEST(MemoryFile, SeekFaults) {
  MemoryFile f(Counting(100));
  Caller c{f.host()};
  f.FailNthSeek(2);
  EXPECT_EQ(c.Seek(1), 0);
  EXPECT_NE(c.Seek(2), 0);
  EXPECT_EQ(c.Seek(3), 0);
  EXPECT_EQ(f.position(), 3);
  f.FailSeeksAtOrBeyond(50);
  EXPECT_EQ(c.Seek(49), 0);
  // The limit itself is refused: 49 passes and 50 fails.
  EXPECT_NE(c.Seek(50), 0);
  EXPECT_EQ(f.position(), 49);
  f.FailAllSeeksFromNow();
  // Target 0 lies below the limit of 50 still in force, so only the new fault can explain this
  // failure.
  EXPECT_NE(c.Seek(0), 0);
}

TEST(MemoryFile, ShortReadsFollowTheChunkPattern) {
  MemoryFile f(Counting(3000));
  f.SetChunkPattern({1, 7, 511, 512, 513});
  Caller c{f.host()};
  std::vector<uint32_t> counts;
  for (int i = 0; i < 6; ++i) {
    c.Read(512);
    counts.push_back(c.count);
  }
  // The entry 513 is cut to the 512 asked for, and the sixth read wraps round to the first entry.
  // The total of 1544 stays within the 3000 bytes, so the file's end shortens nothing.
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 7, 511, 512, 512, 1}));
  EXPECT_EQ(f.position(), 1 + 7 + 511 + 512 + 512 + 1);
  // Replaces the whole pattern, so the next read gives 7 and not the pattern's second entry by
  // chance of position.
  f.SetMaxChunk(7);
  c.Read(512);
  EXPECT_EQ(c.count, 7u);
}

TEST(MemoryFile, OverReportWritesNoMoreThanTheSizeAsked) {
  MemoryFile f(Counting(2000));
  f.SetOverReport(100);
  Caller c{f.host()};
  ASSERT_EQ(c.Read(512), 0);
  EXPECT_EQ(c.count, 612u);
  EXPECT_EQ(c.buffer[511], 511 % 256);
  EXPECT_EQ(c.buffer[512], 0xCC);  // nothing written past the size
  // The position follows the 512 bytes delivered, not the 612 reported.
  EXPECT_EQ(f.position(), 512);
}

}  // namespace
}  // namespace jwt
