/*
 * Turns queued blocks into a linked chain of 20-byte headers with coded data behind them, and
 * checks the bytes that result. The tests add blocks, set tweaks before calling Build or
 * WriteInto, and compare the positions Build reports with what was written. ParseBlock and
 * ParseChain read the headers back and decode the data, so most checks rest on the written form
 * and not on the builder's own records.
 */
#include "jwwriter/chain.h"

#include <gtest/gtest.h>

#include "parse.h"

namespace jwt {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ParseBlock;
using testing::ParseChain;

TEST(BlockHeaderBytes, LaysTheFieldsOutLittleEndian) {
  const Bytes h = BlockHeaderBytes(kBlockMagic, 0x01020304, 0x0A0B0C0D, 0x8001, 0x1234, -1);
  const Bytes want = {0x5A, 0xFE, 0xF0, 0x0D, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C,
                      0x0B, 0x0A, 0x01, 0x80, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(h, want);
}

TEST(ChainBuilder, LaysBlocksOutOneAfterTheOther) {
  ChainBuilder chain(100);
  chain.Add(5, 1, {'a', 'b', 'c'});
  chain.Add(7, 1, Bytes(600, 'x'));  // codes as one run
  chain.Add(7, 2, {});
  std::vector<PlacedBlock> placed;
  const Bytes file = chain.Build(&placed);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].position, 100u);
  // Block 0 takes 20 header bytes and 3 literal bytes from position 100, so block 1 starts at 123.
  EXPECT_EQ(placed[1].position, 100u + 20 + 3);
  EXPECT_EQ(placed[1].codedSize, RleRun(600, 'x').size());
  EXPECT_EQ(placed[2].position, placed[1].end);
  // Positions count from the start of the file, so the size includes the 100 bytes in front of the
  // chain.
  EXPECT_EQ(file.size(), placed[2].end);

  const auto blocks = ParseChain(file, 100);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].magic, kBlockMagic);
  EXPECT_EQ(blocks[0].next, static_cast<int32_t>(placed[1].position));
  EXPECT_EQ(blocks[1].data, Bytes(600, 'x'));
  EXPECT_EQ(blocks[1].length, 600);
  EXPECT_EQ(blocks[1].flags, kFlagDataFollows);
  EXPECT_EQ(blocks[2].next, 0);
  EXPECT_EQ(blocks[2].flags, 0);  // no data: the flag stays clear
  EXPECT_EQ(blocks[2].type, 7u);
  EXPECT_EQ(blocks[2].sequence, 2);
}

TEST(ChainBuilder, TweaksReplaceTheComputedFields) {
  ChainBuilder chain(0);
  chain.Add(1, 1, {'a'});
  chain.Add(2, 1, {'b', 'c'});
  chain.Add(3, 1, {'d'});
  chain.block(0).tweak.magic = 0x12345678;
  chain.block(0).tweak.next = -7;
  chain.block(1).tweak.flags = 0x0001;
  chain.block(1).tweak.length = 99;
  chain.block(1).tweak.type = 9;
  chain.block(1).tweak.sequence = 0x8000;
  // nextBlock takes a block index and is turned into that block's position, while the next tweak
  // above is written as a raw value.
  chain.block(2).tweak.nextBlock = 1;  // a cycle back to block 1
  chain.block(2).tweak.position = 400;
  std::vector<PlacedBlock> placed;
  const Bytes file = chain.Build(&placed);

  const auto b0 = ParseBlock(file, 0);
  EXPECT_EQ(b0.magic, 0x12345678u);
  EXPECT_EQ(b0.next, -7);
  const auto b1 = ParseBlock(file, placed[1].position);
  EXPECT_EQ(b1.flags, 0x0001);
  EXPECT_EQ(b1.length, 99);
  EXPECT_EQ(b1.type, 9u);
  EXPECT_EQ(b1.sequence, 0x8000);
  // Block 1 has no next tweak, so its computed link must follow block 2 to its new position.
  EXPECT_EQ(b1.next, 400);
  const auto b2 = ParseBlock(file, 400);
  EXPECT_EQ(b2.next, static_cast<int32_t>(placed[1].position));
  EXPECT_EQ(placed[2].position, 400u);
}

TEST(ChainBuilder, CoderSeesTheDataPositionAndCodedBytesAreKept) {
  ChainBuilder chain(490);
  BlockSpec a;
  a.type = 1;
  a.sequence = 1;
  a.data = Bytes(5, 'z');
  a.tweak.coder = [](uint32_t data_pos) {
    RleWriter w(data_pos);
    w.AlignBefore(1).Run(5, 'z');
    return w.coded();
  };
  chain.Add(a);
  BlockSpec b;
  b.type = 2;
  b.tweak.coded = Bytes{0xEE, 0x03, 'q'};
  // The data member is empty here, so the length is set by hand to the 3 bytes that the coded run
  // decodes to.
  b.tweak.length = 3;
  chain.Add(b);
  std::vector<PlacedBlock> placed;
  const Bytes file = chain.Build(&placed);
  // Data starts at 510: one filler byte, then the escape byte is the last
  // byte before position 512 and the count the first after it.
  EXPECT_EQ(file[510], 'a');
  EXPECT_EQ(file[511], 0xEE);
  EXPECT_EQ(file[512], 0x05);
  EXPECT_EQ(ParseBlock(file, placed[1].position).data, (Bytes{'q', 'q', 'q'}));
}

TEST(ChainBuilder, WriteIntoKeepsTheBytesAroundTheBlocks) {
  Bytes file(50, 0x77);
  ChainBuilder chain(10);
  chain.Add(1, 1, {});
  chain.WriteInto(file);
  // A block without data is a bare header covering bytes 10 to 29, so bytes 9 and 30 are its
  // direct neighbours.
  EXPECT_EQ(file[9], 0x77);
  EXPECT_EQ(file[10], 0x5A);
  EXPECT_EQ(file[30], 0x77);
}

}  // namespace
}  // namespace jwt
