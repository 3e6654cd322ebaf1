// Salvage over documents of several layouts, cut at every 1 % of their
// length, with a block header damaged and with bytes flipped inside text
// data: what it recovers is the document's text in order (gaps marked), at
// least 95 % of the text that the file holds before a cut, every paragraph
// outside a damaged block; and the diagnosis is the same with and without
// salvage.
#include "core/salvage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/formats.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"
#include "markup.h"
#include "salvage_docs.h"

namespace jwhost::test {
namespace {

bool IsMarker(const std::string& paragraph) { return paragraph.rfind("[\u2026 ", 0) == 0; }

// The paragraphs of a model, as the characters of their text.
struct Paragraphs : ModelSink {
  std::vector<std::string> list;
  std::string current;
  bool ended = false;
  void OpenParagraph(const ParagraphFormat&) override { current.clear(); }
  void Text(std::string_view t) override { current += t; }
  void CloseParagraph() override { list.push_back(current); }
  void EndDocument(uint64_t) override { ended = true; }
  // Every character but those of the gap markers.
  std::string Characters() const {
    std::string all;
    for (const std::string& p : list) {
      if (!IsMarker(p)) all += p;
    }
    return all;
  }
  size_t Markers() const {
    size_t n = 0;
    for (const std::string& p : list) n += IsMarker(p) ? 1 : 0;
    return n;
  }
};

struct Outcome {
  bool salvaged = false;  // false: HostError
  ErrorKind kind = ErrorKind::kInternal;
  std::string finding;  // the survey's, or the error's detail
  Paragraphs model;
};

Outcome Salvage(const std::vector<uint8_t>& bytes) {
  Outcome o;
  MemorySource source(bytes, "doc.jw");
  const Survey survey = SurveyDocument(source);
  o.finding = survey.finding;
  try {
    SalvageOptions options;
    options.maxOutput = 1 << 20;
    (void)SalvageDocument(source, survey, o.model, options);
    o.salvaged = true;
  } catch (const HostError& e) {
    o.kind = e.kind();
    o.finding = e.detail();
  }
  return o;
}

// What the ordinary read says of the same file: nothing (it is whole) or
// the error's kind and detail.
bool PlainRead(const std::vector<uint8_t>& bytes, ErrorKind& kind, std::string& detail) {
  MemorySource source(bytes, "doc.jw");
  ModelSink none;
  try {
    DocumentReader reader(source, none);
    reader.ReadAll();
    return true;
  } catch (const HostError& e) {
    kind = e.kind();
    detail = e.detail();
    return false;
  }
}

std::string WholeCharacters(const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes, "doc.jw");
  Paragraphs model;
  DocumentReader reader(source, model);
  reader.ReadAll();
  return model.Characters();
}

// Text characters that the file holds before `cut`: every text byte (one
// coded byte each, see salvage_docs.h) of the text blocks before it.
size_t CharactersBefore(const SalvageDoc& doc, size_t cut) {
  size_t n = 0;
  for (const TextBlockPlace& t : doc.text) {
    if (t.data >= cut) continue;
    const size_t held = std::min<size_t>(t.end, cut) - t.data;
    for (size_t i = 0; i < held && i < t.text.size(); ++i) n += t.text[i] >= 32 ? 1 : 0;
  }
  return n;
}

struct Figures {
  size_t cuts = 0;
  size_t before = 0;     // characters in the file before the cuts, summed
  size_t recovered = 0;  // characters recovered, summed
  double worst = 1.0;
};

// Cuts `doc` at `cut`, salvages it and checks what it recovers.
void CheckCut(const SalvageDoc& doc, const std::string& whole, size_t cut, Figures& f,
              const std::string& where) {
  std::vector<uint8_t> bytes(doc.bytes.begin(), doc.bytes.begin() + static_cast<long>(cut));
  const Outcome o = Salvage(bytes);
  ErrorKind kind{};
  std::string detail;
  ASSERT_FALSE(PlainRead(bytes, kind, detail)) << where << ": a cut file read as whole";
  // One diagnosis: the cut is named as cut, the same with and without salvage.
  ASSERT_EQ(kind, ErrorKind::kTruncated) << where << ": " << detail;
  ASSERT_EQ(detail.rfind("the file ends at byte " + std::to_string(cut) + ", inside ", 0), 0u)
      << where << ": " << detail;
  ASSERT_EQ(o.finding, detail) << where;
  if (cut < doc.infoEnd) {
    ASSERT_FALSE(o.salvaged) << where << ": salvaged before the information block ends";
    ASSERT_EQ(o.kind, ErrorKind::kTruncated) << where;
    return;
  }
  ASSERT_TRUE(o.salvaged) << where << ": " << o.finding;
  ASSERT_TRUE(o.model.ended) << where;
  const std::string got = o.model.Characters();
  ASSERT_LE(got.size(), whole.size()) << where;
  ASSERT_EQ(got, whole.substr(0, got.size())) << where << ": not a prefix of the whole text";
  const size_t before = CharactersBefore(doc, cut);
  ASSERT_GE(got.size() * 100, before * 95)
      << where << ": " << got.size() << " of " << before << " characters recovered";
  ++f.cuts;
  f.before += before;
  f.recovered += got.size();
  if (before > 0) f.worst = std::min(f.worst, static_cast<double>(got.size()) / before);
}

class SalvageLayoutTest : public testing::TestWithParam<SalvageLayout> {};

TEST_P(SalvageLayoutTest, EveryCutRecoversThePrefixThatTheFileHolds) {
  const SalvageLayout& layout = GetParam();
  const SalvageDoc doc = MakeSalvageDoc(layout);
  const std::string whole = WholeCharacters(doc.bytes);
  ASSERT_EQ(whole, [&doc] {
    std::string s;
    for (const TextBlockPlace& t : doc.text) s += TextCharacters(t.text);
    return s;
  }());
  Figures f;
  for (int percent = 1; percent < 100; ++percent) {
    const size_t cut = doc.bytes.size() * static_cast<size_t>(percent) / 100;
    CheckCut(doc, whole, cut, f, std::string(layout.name) + ", cut at " + std::to_string(cut));
    if (HasFatalFailure()) return;
  }
  // Every byte of the last text block and the block after it.
  std::printf(
      "[ salvage  ] %s: %zu bytes, %zu text blocks; %zu cuts past the information "
      "block: %zu of %zu characters recovered (%.1f %%), the worst cut %.1f %%\n",
      layout.name, doc.bytes.size(), doc.text.size(), f.cuts, f.recovered, f.before,
      f.before ? 100.0 * static_cast<double>(f.recovered) / f.before : 100.0, 100.0 * f.worst);
}

// The paragraphs of the text that lie wholly outside text block `damaged`:
// each must be recovered.
std::vector<std::string> ParagraphsOutside(const SalvageDoc& doc, size_t damaged) {
  std::vector<std::string> out;
  std::string current;
  bool touched = false;
  for (size_t b = 0; b < doc.text.size(); ++b) {
    for (uint8_t c : doc.text[b].text) {
      if (b == damaged) touched = true;
      if (c == 13) {
        if (!touched) out.push_back(current);
        current.clear();
        touched = false;
      } else if (c >= 32) {
        current += static_cast<char>(c);
      }
    }
  }
  return out;
}

void CheckDamage(const SalvageDoc& doc, std::vector<uint8_t> bytes, size_t damaged,
                 const std::string& where, bool mustBeFound, bool lost = true) {
  const Outcome o = Salvage(bytes);
  ErrorKind kind{};
  std::string detail;
  const bool whole = PlainRead(bytes, kind, detail);
  if (mustBeFound) {
    ASSERT_FALSE(whole) << where << ": the damage is not noticed";
    ASSERT_EQ(kind, ErrorKind::kDamagedBlock) << where << ": " << detail;
  }
  if (!whole) {
    ASSERT_EQ(o.finding, detail) << where;
  }
  ASSERT_TRUE(o.salvaged) << where << ": " << o.finding;
  std::set<std::string> got(o.model.list.begin(), o.model.list.end());
  for (const std::string& p : ParagraphsOutside(doc, damaged)) {
    ASSERT_TRUE(got.count(p) != 0) << where << ": lost the paragraph \"" << p << "\"";
  }
  if (mustBeFound && lost) {
    EXPECT_GE(o.model.Markers(), 1u) << where << ": no gap marked";
  }
  if (!lost) {
    EXPECT_EQ(o.model.Markers(), 0u) << where;
    EXPECT_EQ(o.model.Characters(), WholeCharacters(doc.bytes)) << where;
  }
  // Nothing invented or repeated: the characters are the whole text's, in order.
  const std::string wholeText = WholeCharacters(doc.bytes);
  const std::string chars = o.model.Characters();
  size_t at = 0;
  for (char c : chars) {
    at = wholeText.find(c, at);
    if (at == std::string::npos) break;
    ++at;
  }
  if (mustBeFound) {
    EXPECT_NE(at, std::string::npos) << where << ": characters that the text does not have";
  }
}

TEST_P(SalvageLayoutTest, ADamagedBlockHeaderCostsOnlyThatBlock) {
  const SalvageLayout& layout = GetParam();
  const SalvageDoc doc = MakeSalvageDoc(layout);
  if (doc.text.size() < 3) GTEST_SKIP() << "one text block: nothing lies outside it";
  const size_t k = doc.text.size() / 2;
  const uint32_t h = doc.text[k].header;
  struct Damage {
    const char* what;
    uint32_t offset;
    uint8_t mask;
    bool lost;  // the block's text is lost (else the scan finds every block)
  };
  for (const Damage& d : {Damage{"magic", 0, 0xFF, true}, Damage{"magic", 2, 0x01, true},
                          Damage{"next", 7, 0x40, false}, Damage{"next", 4, 0x01, false},
                          Damage{"type", 8, 0x01, true}, Damage{"sequence", 14, 0x01, true},
                          Damage{"length", 19, 0x01, true}, Damage{"length", 18, 0x10, true}}) {
    std::vector<uint8_t> bytes = doc.bytes;
    bytes[h + d.offset] ^= d.mask;
    CheckDamage(doc, bytes, k,
                std::string(layout.name) + ", text block " + std::to_string(k + 1) + ", " + d.what +
                    " byte " + std::to_string(d.offset),
                true, d.lost);
    if (HasFatalFailure()) return;
  }
}

TEST_P(SalvageLayoutTest, FlippedBytesInTextDataCostOnlyThatBlock) {
  const SalvageLayout& layout = GetParam();
  const SalvageDoc doc = MakeSalvageDoc(layout);
  const size_t k = doc.text.size() / 2;
  const TextBlockPlace& t = doc.text[k];
  const size_t coded = t.end - t.data;
  for (size_t at : {size_t{0}, coded / 3, coded / 2, coded - 1}) {
    for (uint8_t to : {uint8_t{0xEE}, uint8_t{0x0D}, uint8_t{0x80}}) {
      std::vector<uint8_t> bytes = doc.bytes;
      bytes[t.data + at] = to == 0x80 ? static_cast<uint8_t>(bytes[t.data + at] ^ 0x80) : to;
      CheckDamage(doc, bytes, k,
                  std::string(layout.name) + ", text block " + std::to_string(k + 1) +
                      ", data byte " + std::to_string(at) + " set to " + std::to_string(to),
                  false);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(SalvageLayoutTest, AWholeDocumentSalvagesAsItReads) {
  const SalvageDoc doc = MakeSalvageDoc(GetParam());
  MemorySource source(doc.bytes, "doc.jw");
  const Survey survey = SurveyDocument(source);
  EXPECT_EQ(survey.finding, "");
  EXPECT_FALSE(survey.cut);
  EXPECT_EQ(DiagnoseDocument(source).readable, true);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SalvageLayoutTest, testing::ValuesIn(SalvageLayouts()),
                         [](const testing::TestParamInfo<SalvageLayout>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c; ++c) {
                             if (*c != ' ') name += *c;
                           }
                           return name;
                         });

// The decoded text bytes of a block's coded data, each with the file
// position after the element that makes it (a decoder of the test's own).
std::vector<std::pair<uint8_t, size_t>> DecodeWithEnds(const std::vector<uint8_t>& file,
                                                       size_t data, int32_t length) {
  std::vector<std::pair<uint8_t, size_t>> out;
  size_t at = data;
  auto next = [&]() -> int { return at < file.size() ? file[at++] : -1; };
  while (static_cast<int32_t>(out.size()) < length) {
    int b = next();
    if (b < 0) break;
    if (b == 0xEE) {
      int c = next();
      if (c == 0) {
        out.emplace_back(0xEE, at);
        continue;
      }
      uint32_t count = 0;
      int shift = 0;
      while (c >= 0 && (c & 0x80) != 0 && shift < 35) {
        count |= static_cast<uint32_t>(c & 0x7F) << shift;
        shift += 7;
        c = next();
      }
      if (c < 0) break;
      count |= static_cast<uint32_t>(c) << shift;
      const int r = next();
      if (r < 0) break;
      for (uint32_t i = 0; i < count && static_cast<int32_t>(out.size()) < length; ++i) {
        out.emplace_back(static_cast<uint8_t>(r), at);
      }
      continue;
    }
    out.emplace_back(static_cast<uint8_t>(b), at);
  }
  return out;
}

// What only the codes make, left out where the text is read without them.
std::string WithoutCodeMade(std::string t) {
  for (const std::string made : {"\xC2\xA0", "\xC2\xAD"}) {
    for (size_t at; (at = t.find(made)) != std::string::npos;) t.erase(at, made.size());
  }
  return t;
}

// The bundled sample (samples/sample.jwm) cut at every byte.
TEST(SalvageSample, EveryCutOfTheBundledSample) {
  const std::string markup = ReadFile(JW_SAMPLE_MARKUP);
  jwt::DocumentWriter writer(jwmake::ParseMarkup(markup));
  const jwt::WrittenDocument written = writer.Write();
  const std::vector<uint8_t>& whole = written.bytes;
  const std::string wholeText = WithoutCodeMade(WholeCharacters(whole));
  size_t infoEnd = 0;
  std::vector<std::pair<uint8_t, size_t>> text;  // the text stream, in list order
  for (size_t index : written.textIndexes) {
    const jwt::PlacedBlock& b = written.blocks[index];
    const auto bytes = DecodeWithEnds(whole, b.dataPos, b.length);
    text.insert(text.end(), bytes.begin(), bytes.end());
  }
  infoEnd = written.blocks[written.infoIndex].end;
  size_t salvaged = 0, held = 0, got = 0;
  for (size_t cut = 12; cut < whole.size(); ++cut) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    ErrorKind kind{};
    std::string detail;
    ASSERT_FALSE(PlainRead(bytes, kind, detail)) << cut;
    ASSERT_EQ(kind, ErrorKind::kTruncated) << cut << ": " << detail;
    const Outcome o = Salvage(bytes);
    ASSERT_EQ(o.finding, detail) << cut;
    ASSERT_EQ(o.salvaged, cut >= infoEnd) << cut << ": " << o.finding;
    if (!o.salvaged) continue;
    ++salvaged;
    const std::string chars = WithoutCodeMade(o.model.Characters());
    ASSERT_EQ(chars, wholeText.substr(0, chars.size())) << "cut at " << cut;
    size_t before = 0;
    for (const auto& [b, end] : text) before += end <= cut && b >= 32 ? 1 : 0;
    // Characters of two bytes and more in UTF-8 count once.
    size_t n = 0;
    for (unsigned char c : chars) n += (c & 0xC0) != 0x80 ? 1 : 0;
    ASSERT_GE(n * 100, before * 95) << "cut at " << cut << ": " << n << " of " << before;
    held += before;
    got += std::min(n, before);
  }
  EXPECT_EQ(salvaged, whole.size() - infoEnd);
  std::printf(
      "[ salvage  ] the sample: %zu bytes; %zu cuts from byte %zu on salvaged: %zu of %zu "
      "characters recovered\n",
      whole.size(), salvaged, infoEnd, got, held);
}

// A chain that leads back to a block already visited, and a `next` past the
// end of the file with blocks after it: the walk scans on, once, and ends.
TEST(SalvageSurvey, BrokenChainsAreScannedOverOnce) {
  const SalvageDoc doc = MakeSalvageDoc(SalvageLayouts()[0]);
  for (uint32_t target : {doc.text[1].header, 0x7FFFFF00u, doc.text[0].header + 1}) {
    std::vector<uint8_t> bytes = doc.bytes;
    const uint32_t h = doc.text[2].header;
    for (int i = 0; i < 4; ++i) bytes[h + 4 + i] = static_cast<uint8_t>(target >> (8 * i));
    MemorySource source(bytes, "doc.jw");
    const Survey s = SurveyDocument(source);
    ASSERT_FALSE(s.skips.empty()) << target;
    std::set<int64_t> seen;
    for (const SurveyBlock& b : s.blocks) EXPECT_TRUE(seen.insert(b.pos).second) << b.pos;
    EXPECT_LE(s.blocks.size(), bytes.size() / 20);
    // Every text block lies in the file: salvage reads all of them.
    const Outcome o = Salvage(bytes);
    ASSERT_TRUE(o.salvaged) << o.finding;
    EXPECT_EQ(o.model.Characters(), WholeCharacters(doc.bytes)) << target;
  }
}

// The file ends at a block boundary, inside a header, inside data: always
// named as cut, with what the document needs.
TEST(SalvageSurvey, ACutNamesTheBlockAndTheSizeNeeded) {
  const SalvageDoc doc = MakeSalvageDoc(SalvageLayouts()[1]);
  const TextBlockPlace& t = doc.text[1];
  struct Case {
    size_t cut;
    int64_t needs;
  };
  for (const Case& c : {Case{t.header, t.header + 20}, Case{t.header + 7, t.header + 20},
                        Case{t.data + 5, doc.text[2].header + 20}}) {
    std::vector<uint8_t> bytes(doc.bytes.begin(), doc.bytes.begin() + static_cast<long>(c.cut));
    MemorySource source(bytes, "doc.jw");
    const Diagnosis d = DiagnoseDocument(source);
    EXPECT_FALSE(d.readable);
    EXPECT_EQ(d.kind, ErrorKind::kTruncated);
    EXPECT_NE(d.message.find("the file ends at byte " + std::to_string(c.cut) + ", inside block "),
              std::string::npos)
        << d.message;
    EXPECT_NE(d.message.find("the document needs at least " + std::to_string(c.needs) + " bytes"),
              std::string::npos)
        << d.message;
  }
  // Inside the header: the header is named.
  std::vector<uint8_t> head(doc.bytes.begin(), doc.bytes.begin() + 200);
  MemorySource source(head, "doc.jw");
  const Diagnosis d = DiagnoseDocument(source);
  EXPECT_EQ(d.kind, ErrorKind::kTruncated);
  EXPECT_EQ(d.message,
            "the file ends at byte 200, inside the document's header; the document needs at "
            "least 325 bytes");
}

// Every writer gets the salvaged model, gap markers included, and the note
// names the gaps with their byte offsets.
TEST(SalvageConvert, EveryFormatSalvagesAndTheNoteNamesTheGaps) {
  const SalvageDoc doc = MakeSalvageDoc(SalvageLayouts()[0]);
  std::vector<uint8_t> bytes = doc.bytes;
  bytes[doc.text[2].header] ^= 0xFF;  // its magic
  bytes.resize(bytes.size() - 10);
  const std::string dir = TempDir("salvage-formats");
  const std::string input = dir + "/in.jw";
  WriteFile(input, bytes);
  for (const Format& format : Formats()) {
    ConvertOptions options;
    options.format = &format;
    options.salvage = true;
    const std::string output = dir + "/out" + format.Extension();
    ConvertResult r;
    SalvageReport report;
    ASSERT_NO_THROW(r = ConvertDocument(input, output, options, "", false, &report)) << format.name;
    EXPECT_TRUE(report.salvaged) << format.name;
    EXPECT_EQ(r.truncatedAt, static_cast<int64_t>(bytes.size())) << format.name;
    const std::string note = SalvageNote(r, report);
    EXPECT_EQ(note.rfind("the file ends at byte ", 0), 0u) << note;
    if (format.name == "text") {
      EXPECT_NE(note.find("gaps: bytes "), std::string::npos) << note;
      const std::string text = ReadFile(output);
      EXPECT_NE(text.find("\n[\u2026 "), std::string::npos) << text;
      EXPECT_NE(text.find(" bytes unreadable \u2026]\n"), std::string::npos);
    }
    // Without salvage: the same diagnosis, and no output.
    options.salvage = false;
    try {
      (void)ConvertDocument(input, dir + "/plain" + format.Extension(), options);
      ADD_FAILURE() << format.name << ": converted without --salvage";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kTruncated);
      EXPECT_EQ(e.detail(), report.finding);
    }
  }
}

// The read ends at the output limit, promptly, and never passes it by more
// than a piece of text.
TEST(SalvageConvert, TheOutputLimitHolds) {
  const SalvageDoc doc = MakeSalvageDoc(SalvageLayouts()[3]);
  std::vector<uint8_t> bytes(doc.bytes.begin(), doc.bytes.begin() + doc.bytes.size() * 9 / 10);
  MemorySource source(bytes, "doc.jw");
  const Survey survey = SurveyDocument(source);
  Paragraphs model;
  SalvageOptions options;
  options.maxOutput = 2000;
  try {
    (void)SalvageDocument(source, survey, model, options);
    FAIL() << "the limit was not reached";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kOutputLimit);
  }
  size_t n = 0;
  for (const std::string& p : model.list) n += p.size() + 1;
  EXPECT_LE(n, 2000u + 4 * kMaxTextPiece);
}

}  // namespace
}  // namespace jwhost::test
