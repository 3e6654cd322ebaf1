/*
 * Checks run-length coding in which 0xEE is the escape byte: followed by 0x00 it stands for a
 * literal 0xEE, otherwise by a run count and the byte to repeat. Decoding, count coding and
 * encoding are first compared with fixed byte tables. Random data is then encoded under many
 * option sets and decoded again. The last test uses RleWriter to place an element at a chosen
 * distance from a 512-byte boundary.
 */
#include "jwwriter/rle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace jwt {
namespace {

using Bytes = std::vector<uint8_t>;

struct DecodeCase {
  const char* name;
  Bytes coded;
  int64_t length;
  Bytes decoded;
};

TEST(RleDecode, FollowsTheDecodingRules) {
  // A count is built from 7-bit groups, low group first, with the high bit set on all but the
  // last: 0x85 0x01 is 5 + 1 * 128 = 133. A run that produces nothing still uses up its repeat
  // byte. Missing literals and run bytes read as 0xFF, but a broken escape ends the output early,
  // so the result can be shorter than the requested length.
  const DecodeCase cases[] = {
      {"escaped literal", {0x41, 0xEE, 0x00, 0x42}, 3, {0x41, 0xEE, 0x42}},
      {"run cut off at the length", {0xEE, 0x05, 0x41}, 3, {0x41, 0x41, 0x41}},
      {"two-group count", {0xEE, 0x85, 0x01, 0x20}, 133, Bytes(133, 0x20)},
      {"count of zero produces nothing", {0xEE, 0x80, 0x00, 0x41, 0x42}, 1, {0x42}},
      {"count with bit 31 is negative",
       {0xEE, 0x80, 0x80, 0x80, 0x80, 0x08, 0x41, 0x42},
       1,
       {0x42}},
      {"literals past the end read as 0xFF", {0x41}, 3, {0x41, 0xFF, 0xFF}},
      {"run byte past the end is 0xFF", {0xEE, 0x02}, 2, {0xFF, 0xFF}},
      {"zero length", {0x41}, 0, {}},
      {"negative length", {0x41}, -5, {}},
      {"escape at the end is broken", {0x41, 0xEE}, 4, {0x41}},
      {"six groups are broken", {0xEE, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x41}, 2, {}},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(RleDecode(c.coded, c.length), c.decoded) << c.name;
  }
}

// One count with the least number of groups to write it in, where 0 asks for the shortest form.
struct CountCase {
  uint32_t count;
  int groups;
  Bytes coded;
};

TEST(RleCountGroups, WritesSevenBitGroupsLeastSignificantFirst) {
  // Padding adds groups that carry no bits, so 5 in three groups is 0x85 0x80 0x00. The largest
  // count needs five groups: four hold 28 bits and the last holds the remaining 4 as 0x0F.
  const CountCase cases[] = {
      {0, 0, {0x80, 0x00}},  // a lone 00 would be the escaped literal
      {5, 0, {0x05}},
      {127, 0, {0x7F}},
      {128, 0, {0x80, 0x01}},
      {133, 0, {0x85, 0x01}},
      {5, 3, {0x85, 0x80, 0x00}},
      {133, 1, {0x85, 0x01}},  // padding never shortens
      {0xFFFFFFFF, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(RleCountGroups(c.count, c.groups), c.coded) << c.count << " in " << c.groups;
    // The run, then a literal: a negative count (bit 31) produces nothing.
    Bytes coded = RleRun(c.count, 0x33, c.groups);
    // The trailing literal shows that decoding goes on at the right byte after the run, even when
    // the run itself produces nothing.
    coded.push_back(0x44);
    // The count is read as a signed 32-bit number, so 0xFFFFFFFF is -1 and gives no bytes. The cap
    // of 1000 keeps the expected data small, and a capped case is not compared below because its
    // real run would be longer.
    const size_t produced =
        static_cast<int32_t>(c.count) > 0 ? std::min<uint32_t>(c.count, 1000) : 0;
    Bytes want(produced, 0x33);
    want.push_back(0x44);
    if (produced < 1000) {
      EXPECT_EQ(RleDecode(coded, static_cast<int64_t>(want.size())), want) << c.count;
    }
  }
}

struct EncodeCase {
  const char* name;
  std::string data;
  RleOptions options;
  Bytes coded;
};

TEST(RleEncode, ChoosesRunsAndLiteralsByTheOptions) {
  RleOptions literal;
  literal.allLiteral = true;
  RleOptions forced;
  forced.forceRuns = true;
  RleOptions padded;
  padded.countGroups = 2;
  RleOptions split;
  split.maxRun = 3;
  // With default options a run starts at four equal bytes, since three cost no more as literals. A
  // maxRun of 3 cuts seven bytes into two runs of 3, and the single byte left over is too short
  // for a run and stays literal.
  const EncodeCase cases[] = {
      {"short repeat stays literal", "aaa", {}, {'a', 'a', 'a'}},
      {"four make a run", "aaaa", {}, {0xEE, 0x04, 'a'}},
      {"escape byte", "\xEE", {}, {0xEE, 0x00}},
      {"run of escape bytes", "\xEE\xEE\xEE\xEE", {}, {0xEE, 0x04, 0xEE}},
      {"all literal", "aaaa\xEE", literal, {'a', 'a', 'a', 'a', 0xEE, 0x00}},
      {"forced runs", "ab", forced, {0xEE, 0x01, 'a', 0xEE, 0x01, 'b'}},
      {"padded count", "aaaa", padded, {0xEE, 0x84, 0x00, 'a'}},
      {"split run", "aaaaaaa", split, {0xEE, 0x03, 'a', 0xEE, 0x03, 'a', 'a'}},
  };
  for (const EncodeCase& c : cases) {
    const Bytes data(c.data.begin(), c.data.end());
    EXPECT_EQ(RleEncode(data, c.options), c.coded) << c.name;
  }
}

TEST(RleEncode, RoundTripsRandomDataUnderEveryOption) {
  // The fixed seed and the direct use of the generator's output make the data the same in every
  // run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  std::vector<RleOptions> all;
  for (uint32_t min_run : {1u, 2u, 4u, 6u}) {
    for (int groups : {0, 1, 3, 5}) {
      for (uint32_t max_run : {0u, 1u, 7u, 300u}) {
        RleOptions o;
        o.minRun = min_run;
        o.countGroups = groups;
        o.maxRun = max_run;
        all.push_back(o);
        o.forceRuns = true;
        all.push_back(o);
        // The same object is changed and copied three times, so forceRuns must be cleared before
        // the copy that tests allLiteral alone.
        o.forceRuns = false;
        o.allLiteral = true;
        all.push_back(o);
      }
    }
  }
  for (int round = 0; round < 12; ++round) {
    // Data with long runs, short runs and plenty of 0xEE and 0x00 bytes.
    Bytes data;
    const size_t size = rng() % 1500;
    // The last run may push the data past size, and a run length of 0 simply leads to another
    // pass. A size of 0 covers empty input.
    while (data.size() < size) {
      const uint8_t choices[] = {0xEE, 0x00, 0x80, static_cast<uint8_t>(rng())};
      const uint8_t b = choices[rng() % 4];
      const size_t run = rng() % 4 == 0 ? rng() % 700 : 1 + rng() % 3;
      data.insert(data.end(), run, b);
    }
    for (const RleOptions& o : all) {
      const Bytes coded = RleEncode(data, o);
      ASSERT_EQ(RleDecode(coded, static_cast<int64_t>(data.size())), data)
          << "round " << round << " minRun " << o.minRun << " groups " << o.countGroups
          << " maxRun " << o.maxRun << " force " << o.forceRuns << " literal " << o.allLiteral;
    }
  }
}

TEST(RleWriter, AlignsTheNextElementAcrossABoundary) {
  for (uint32_t start : {20u, 500u, 511u, 512u, 1000u}) {
    for (uint32_t before : {0u, 1u, 2u, 3u}) {
      RleWriter w(start);
      w.Literal(std::vector<uint8_t>{1, 2, 3});
      w.AlignBefore(before, 'x');
      const uint32_t element = w.position();
      // The element should start exactly `before` bytes ahead of a multiple of 512. From 500, the
      // three literals reach 503, and with before at 2 seven filler bytes move the element to 510.
      EXPECT_EQ((element + before) % 512, 0u) << start << " " << before;
      // Filler must stop at the first suitable position, so it stays under 512 bytes. The
      // subtraction is unsigned, so an element placed too early would wrap to a huge number and
      // fail as well.
      EXPECT_LT(element - (start + 3), 512u);
      w.Run(600, 'r');
      w.Literal(0xEE);
      // The writer keeps the plain bytes next to the coded ones, filler included, so decoding must
      // give back exactly what was added.
      EXPECT_EQ(RleDecode(w.coded(), static_cast<int64_t>(w.decoded().size())), w.decoded());
      EXPECT_EQ(w.decoded().back(), 0xEE);
    }
  }
}

}  // namespace
}  // namespace jwt
