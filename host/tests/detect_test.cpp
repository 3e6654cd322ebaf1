// Detection from the header alone, the probe, and the explanations of
// documents that the filter cannot read.
#include "jwhost/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.h"
#include "jwhost/error.h"
#include "jwhost/source.h"
#include "jwwriter/rle.h"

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

// A file that ends anywhere inside the coded data of the block last in the
// file is cut off, also inside or just after a long run (one element that
// makes many bytes) and in the literals after it; the whole file is not.
TEST(Probe, NoticesEveryCutInTheLastBlocksData) {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("abc").ParagraphEnd();
  content.Fill(spec);
  std::vector<uint8_t> data(8, 0x11);
  data.insert(data.end(), 200000, 0x00);
  for (char c : std::string("literals after the run")) data.push_back(static_cast<uint8_t>(c));
  spec.codes.back().data = data;
  const jwt::WrittenDocument doc = jwt::DocumentWriter(spec).Write();
  const jwt::PlacedBlock& last = doc.blocks.back();
  ASSERT_EQ(last.end, doc.bytes.size());
  ASSERT_LT(last.codedSize, 64u);  // the run is one element
  {
    MemorySource whole(doc.bytes);
    EXPECT_FALSE(ProbeDocument(whole).chainCut);
  }
  for (uint32_t n = last.dataPos; n < last.end; ++n) {
    MemorySource cut(std::vector<uint8_t>(doc.bytes.begin(), doc.bytes.begin() + n));
    EXPECT_TRUE(ProbeDocument(cut).chainCut)
        << "cut at " << n - last.dataPos << " of " << last.codedSize;
  }
}

// Whether the filter itself opens the document and starts its section,
// through its entry points.
bool FilterReads(const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes);
  const EntryPoints& e = Entries();
  ProcRecord* proc = e.allocProc();
  LocalRecord* local = nullptr;
  e.localUp(source.host(), &local, proc);
  const bool reads =
      e.streamOpen(local, 0, 0, nullptr, proc) == 0 && e.streamSection(nullptr, proc) == 0;
  HostFile* file = nullptr;
  e.localDown(local, &file);
  e.freeProc(proc);
  return reads;
}

// The last block of the chain (a code block) ends with a run whose count has
// five groups, all with bit 7 set: the fifth ends the count whatever its bit
// 7 says, and the run byte is the last byte of the file.
std::vector<uint8_t> FiveGroupRunAtTheEnd() {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("five groups").ParagraphEnd();
  content.Fill(spec);
  jwt::CodeBlockSpec& last = spec.codes.back();
  std::vector<uint8_t> data = jwt::CodeBytes(last.codes);
  std::vector<uint8_t> coded = jwt::RleEncode(data);
  const std::vector<uint8_t> run = {0xEE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x00};  // four zeros
  coded.insert(coded.end(), run.begin(), run.end());
  last.count = static_cast<int16_t>(last.codes.size());
  data.resize(data.size() + 4, 0);
  last.data = data;
  last.tweak.coded = coded;
  std::vector<uint8_t> doc = jwt::WriteDocument(spec);
  EXPECT_TRUE(
      std::equal(run.begin(), run.end(), doc.end() - static_cast<std::ptrdiff_t>(run.size())));
  return doc;
}

// A block of the information block's type with sequence 2 comes first in
// the chain, and the one with sequence 1 after it: the blocks of a type must
// come in ascending order, so there is no information block.
std::vector<uint8_t> InformationRunStartsAt2() {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("text").ParagraphEnd();
  content.Fill(spec);
  jwt::DocumentWriter writer(spec);
  jwt::BlockSpec second;
  second.type = jwt::kDefaultInfoType;
  second.sequence = 2;
  second.data = jwt::InfoData(spec.info, jwt::kDefaultRulerType, jwt::kDefaultStreamType);
  writer.chain().Insert(writer.infoIndex(), second);
  return writer.Write().bytes;
}

struct DiagnosisCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool readable;
  ErrorKind kind;       // when not readable
  const char* message;  // part of the message
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.name; }

class Diagnoses : public testing::TestWithParam<DiagnosisCase> {};

// The explanation agrees with the filter, also where a decoder or a chain
// rule of the host's own disagreed with it.
TEST_P(Diagnoses, AgreeWithTheFilter) {
  const DiagnosisCase& c = GetParam();
  const std::vector<uint8_t> doc = c.make();
  MemorySource source(doc, "case.jw");
  Diagnosis d = DiagnoseDocument(source);
  EXPECT_EQ(d.readable, FilterReads(doc));
  EXPECT_EQ(d.readable, c.readable) << d.message;
  RecordingSink sink;
  DocumentReader reader(source, sink);
  if (c.readable) {
    EXPECT_NO_THROW(reader.ReadAll());
    EXPECT_FALSE(ProbeDocument(source).chainCut);
    return;
  }
  EXPECT_EQ(d.kind, c.kind) << d.message;
  EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
  try {
    reader.ReadAll();
    ADD_FAILURE() << "no error";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(std::string(e.what()), "case.jw: " + d.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Diagnoses,
    testing::Values(DiagnosisCase{"fiveContinuedCountGroupsAtTheEnd", FiveGroupRunAtTheEnd, true,
                                  ErrorKind::kTruncated, ""},
                    DiagnosisCase{"informationRunStartsAt2", InformationRunStartsAt2, false,
                                  ErrorKind::kNoInfoBlock,
                                  "no document information block (type 0x101, sequence 1)"}),
    [](const testing::TestParamInfo<DiagnosisCase>& param) {
      return std::string(param.param.name);
    });

// A short information block holds the block types where the seven words end;
// the probe reports the values the filter reads.
TEST(Probe, TakesTheValuesTheFilterReads) {
  jwt::DocumentSpec spec = BaseSpec();
  spec.info.shortBlock = true;
  spec.info.words[2] = 360;
  jwt::ContentBuilder content(3);
  content.Text("abc");
  content.Fill(spec);
  MemorySource source(jwt::WriteDocument(spec));
  Probe p = ProbeDocument(source);
  EXPECT_TRUE(p.infoFound);
  EXPECT_EQ(p.rulerBlockType, jwt::kDefaultRulerType);
  EXPECT_EQ(p.streamBlockType, jwt::kDefaultStreamType);
  EXPECT_EQ(p.tabInterval, 360);
  EXPECT_EQ(p.rulerCount, 3u);
  EXPECT_TRUE(p.directoryFound);
}

// A file that cannot be read from a position on: the reads of detection, the
// probe and the diagnosis report the input error, not a cut-off document.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::vector<uint8_t> bytes, int64_t failFrom)
      : bytes_(std::move(bytes)), failFrom_(failFrom) {
    name_ = "failing.jw";
  }
  uint32_t ReadAt(int64_t pos, void* buffer, uint32_t size) override {
    if (pos + size > failFrom_) throw HostError(ErrorKind::kInput, name_, "the disk went away");
    return MemorySource(bytes_).ReadAt(pos, buffer, size);
  }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t failFrom_;
};

TEST(Diagnosis, AnInputErrorIsReportedAsOne) {
  jwt::ContentBuilder content(3);
  content.Text("read until the disk goes away").ParagraphEnd();
  const std::vector<uint8_t> doc = Document(content);
  for (int64_t failFrom : {int64_t{0}, int64_t{300}, static_cast<int64_t>(doc.size()) - 10}) {
    FailingSource source(doc, failFrom);
    RecordingSink sink;
    DocumentReader reader(source, sink);
    try {
      reader.ReadAll();
      ADD_FAILURE() << failFrom << ": no error";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInput) << failFrom << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("the disk went away"), std::string::npos) << e.what();
    }
    EXPECT_THROW(DiagnoseDocument(source), HostError) << failFrom;
    EXPECT_THROW(ProbeDocument(source), HostError) << failFrom;
  }
}

}  // namespace
}  // namespace jwhost::test
