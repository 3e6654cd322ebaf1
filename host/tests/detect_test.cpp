// Detection from the header alone.
#include "jwhost/detect.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "jwhost/source.h"

namespace jwhost::test {
namespace {

struct VersionCase {
  uint8_t version;
  uint16_t extensionWord;
  int16_t n;
};

class DetectVersions : public testing::TestWithParam<VersionCase> {};

// Every version and every way the header says where the chain begins,
// including the magic scan over garbage.
TEST_P(DetectVersions, FindsTheChainWhereTheHeaderSaysWithHighConfidence) {
  const VersionCase& c = GetParam();
  jwt::DocumentSpec spec = BaseSpec();
  spec.header.version = c.version;
  spec.header.extensionWord = c.extensionWord;
  spec.header.extensionN = c.n;
  if (c.extensionWord != 0) spec.header.scanGarbage = {0x5A, 0x5A, 0xFE, 0x00, 0x11};
  jwt::ContentBuilder content(3);
  content.Text("x");
  content.Fill(spec);
  jwt::DocumentWriter writer(spec);
  jwt::WrittenDocument written = writer.Write();
  Detection d = Detect(written.bytes.data(), std::min(written.bytes.size(), kDetectBytes));
  EXPECT_TRUE(d.family);
  EXPECT_EQ(d.version, c.version);
  EXPECT_EQ(d.confidence, Confidence::kHigh) << d.reason;
  EXPECT_EQ(d.chainStart, written.chainStart);
}

INSTANTIATE_TEST_SUITE_P(All, DetectVersions,
                         testing::Values(VersionCase{0, 0, 0}, VersionCase{1, 0, 0},
                                         VersionCase{1, 7, 0}, VersionCase{2, 0, 0},
                                         VersionCase{3, 1, 10}, VersionCase{5, 1, -4},
                                         VersionCase{6, 0, 0}, VersionCase{7, 0, 0},
                                         VersionCase{7, 2, 30}, VersionCase{8, 0, 0},
                                         VersionCase{8, 1, 0}));

struct ForeignCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Confidence confidence;
};

class DetectForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(DetectForeign, SaysHowSureItIs) {
  const ForeignCase& c = GetParam();
  Detection d = Detect(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(d.confidence, c.confidence) << c.name << ": " << d.reason;
  EXPECT_EQ(d.family, c.confidence != Confidence::kNone) << c.name;
  EXPECT_FALSE(d.reason.empty());
}

std::vector<uint8_t> Header(uint8_t version, size_t size) {
  std::vector<uint8_t> b(size, 0x41);
  b[8] = version;
  b[9] = b[10] = b[11] = 0;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectForeign,
    testing::Values(ForeignCase{"empty", {}, Confidence::kNone},
                    ForeignCase{"short", {1, 2, 3}, Confidence::kNone},
                    ForeignCase{"png",
                                {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13},
                                Confidence::kNone},
                    ForeignCase{"version 9", Header(9, 600), Confidence::kNone},
                    // The header fits, the file ends before the font fields.
                    ForeignCase{"cut header", Header(3, 100), Confidence::kLow},
                    // Version 0 and no magic at 173.
                    ForeignCase{"no chain", Header(0, 600), Confidence::kLow},
                    // The fields fit and the chain would start past the bytes examined.
                    ForeignCase{"chain beyond",
                                [] {
                                  std::vector<uint8_t> b = Header(4, kDetectBytes);
                                  b[294 + 9] = 1;  // extension word: scan from 369 + n
                                  b[343] = 0xE8;   // n = 1000
                                  b[344] = 0x03;
                                  return b;
                                }(),
                                Confidence::kMedium}));

TEST(Detect, ReadsOnlyTheHeader) {
  jwt::ContentBuilder content(3);
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i * 7 % 26));
  content.Text(text);
  std::vector<uint8_t> doc = Document(content);
  ASSERT_GT(doc.size(), kDetectBytes);
  MemorySource source(doc);
  Detection d = DetectSource(source);
  EXPECT_EQ(d.confidence, Confidence::kHigh);
  EXPECT_EQ(source.hostReads(), 0u);  // the filter was not involved
}

TEST(Probe, CountsBlocksRulersAndTheDirectory) {
  jwt::ContentBuilder content(3);
  content.Text("abc").ParagraphEnd().Attr(2, true).Text("def");
  jwt::DocumentSpec spec = BaseSpec();
  content.Fill(spec, {{2}, {2}});
  MemorySource source(jwt::WriteDocument(spec));
  Probe p = ProbeDocument(source);
  EXPECT_TRUE(p.infoFound);
  EXPECT_TRUE(p.rulerFound);
  EXPECT_EQ(p.rulerCount, 3u);
  EXPECT_TRUE(p.fontTableFound);
  EXPECT_EQ(p.fontCount, 2u);
  EXPECT_TRUE(p.directoryFound);
  EXPECT_EQ(p.textBlockCount, 4);  // "abc\rdef" in blocks of 2
  EXPECT_EQ(p.codeBlockCount, static_cast<int16_t>(spec.codes.size()));
  EXPECT_GE(spec.codes.size(), 2u);
  EXPECT_EQ(p.chainEnd, "end of the chain");
}

TEST(Probe, EndsOnAChainThatLoops) {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("abc");
  content.Fill(spec);
  jwt::DocumentWriter writer(spec);
  // The last block leads back to the first.
  writer.chain().block(writer.chain().size() - 1).tweak.nextBlock = 0;
  MemorySource source(writer.Write().bytes);
  Probe p = ProbeDocument(source);
  EXPECT_EQ(p.chainEnd, "the chain leads back to a block already visited");
}

}  // namespace
}  // namespace jwhost::test
