// The pieces fit: a document from the writer, served by a MemoryFile, read
// by the linked filter through the trace host.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/trace.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "jwwriter/document.h"

namespace jwt {
namespace {

using jwhost::JoinLines;
using jwhost::RegisterMode;
using jwhost::SplitLines;
using jwhost::TraceDiff;
using jwhost::TraceHost;
using jwhost::TraceOptions;

DocumentSpec Letter(uint8_t version) {
  DocumentSpec spec;
  spec.header.version = version;
  spec.info.words[2] = 0;  // no default tab stops: a shorter trace
  spec.fontTable.fonts = {{0x22, "Roman"}};
  // Ruler 1 lies before the ruler index and is never applied; the text
  // names ruler 2.
  RulerSpec centred;
  centred.sequence = 2;
  centred.flags = 2;
  centred.tabs = {TabWord(1, 1, 400)};
  spec.rulers.push_back(centred);
  ContentBuilder(2)
      .Text("Hi")
      .Attr(2, true)
      .Text("!")
      .ParagraphEnd()
      .Attr(2, false)
      .Text("ok")
      .Fill(spec, {{2}, {2}});
  return spec;
}

TEST(Smoke, WrittenDocumentReadsThroughTheTraceHost) {
  MemoryFile file(WriteDocument(Letter(8)));
  TraceHost host(jwhost::LinkedEntryPoints());
  const std::string trace = host.Run(file.host());
  const std::string want =
      "> VwStreamOpen 0\n"
      "OutSectionStart 0 0 0\n"
      "OutFontTableStart\n"
      "OutFontEntry 0 4130 \"Roman\"\n"
      "OutFontTableEnd\n"
      "> VwStreamSection 0\n"
      "OutCharHeight 24\n"
      "OutFont 0\n"
      "OutProperty 13 0 0 0\n"
      "OutProperty 12 2 0 0\n"
      "OutParaSpacing 2 240 0 0\n"
      "OutProperty 21 0 0 0\n"
      "OutTabStop 3 46 46 400\n"
      "OutProperty 23 0 0 0\n"
      "OutChar 72\n"
      "OutChar 105\n"
      "OutProperty 8 2 1 0\n"
      "OutChar 33\n"
      "OutBreak 1 0\n"
      "> VwStreamRead 0\n"
      "OutCharHeight 24\n"
      "OutFont 0\n"
      "OutProperty 8 2 1 0\n"
      "OutProperty 13 0 0 0\n"
      "OutProperty 12 2 0 0\n"
      "OutParaSpacing 2 240 0 0\n"
      "OutProperty 21 0 0 0\n"
      "OutTabStop 3 46 46 400\n"
      "OutProperty 23 0 0 0\n"
      "OutProperty 8 2 0 0\n"
      "OutChar 111\n"
      "OutChar 107\n"
      "OutBreak 2 0\n"
      "> VwStreamRead 0\n";
  EXPECT_EQ(TraceDiff(want, trace), "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(host.fileInfo().data()) + 8),
            "JustWrite 1.0");
}

// The same document must give the same trace whichever way it is written
// and served: every version, the chain behind scan garbage, direct slot
// registration, and short reads.
TEST(Smoke, TraceDoesNotDependOnVersionLayoutOrReadSizes) {
  MemoryFile reference_file(WriteDocument(Letter(8)));
  TraceHost reference_host(jwhost::LinkedEntryPoints());
  const std::string reference = reference_host.Run(reference_file.host());
  ASSERT_NE(reference.find("OutBreak 2 0"), std::string::npos);

  for (uint8_t version = 1; version <= 8; ++version) {
    for (bool extension : {false, true}) {
      DocumentSpec spec = Letter(version);
      if (extension) {
        spec.header.extensionWord = 1;
        spec.header.extensionN = 6;
        spec.header.scanGarbage = {0x5A, 0x5A, 0xFE, 0xF0, 0x00, 0x5A, 0xFE};
      }
      for (uint32_t chunk : {0u, 1u, 7u, 511u, 513u}) {
        MemoryFile file(WriteDocument(spec));
        file.SetMaxChunk(chunk);
        TraceOptions options;
        options.registerMode =
            chunk % 2 == 0 ? RegisterMode::kSetSoRtn : RegisterMode::kDirectSlots;
        TraceHost host(jwhost::LinkedEntryPoints(), options);
        EXPECT_EQ(TraceDiff(reference, host.Run(file.host())), "")
            << "version " << int{version} << " extension " << extension << " chunk " << chunk;
      }
    }
  }
}

// The finer steps: positions saved before each read call and restored into
// the same record read the same again. The first paragraph is one run of 700
// bytes, so the text buffer current at the second position begins inside
// the run, with its rest pending in the saved mark.
TEST(Smoke, SavedPositionsReadTheSameAgain) {
  DocumentSpec spec = Letter(5);
  ContentBuilder(2)
      .Text(std::string(700, 'a'))
      .ParagraphEnd()
      .Attr(3, true)
      .Text("tail")
      .ParagraphEnd()
      .Text(std::string(300, 'b'))
      .Fill(spec);
  MemoryFile file(WriteDocument(spec));
  TraceHost host(jwhost::LinkedEntryPoints());
  ASSERT_TRUE(host.Prepare(file.host()));
  ASSERT_EQ(host.Open(), 0);
  ASSERT_EQ(host.Section(), 0);
  std::vector<std::array<uint8_t, kSaveAreaSize>> saved;
  std::vector<std::string> reads;  // the lines of each read call
  do {
    host.Tell();
    saved.push_back(host.GetData());
    host.ClearLines();
    host.ReadCall();
    reads.push_back(host.text());
  } while (!host.endOfText() && reads.size() < 10);
  ASSERT_EQ(reads.size(), 3u);
  for (size_t i = saved.size(); i-- > 0;) {
    host.SetData(saved[i]);
    ASSERT_EQ(host.Seek(), 0);
    host.ClearLines();
    ASSERT_TRUE(host.ReadAll());
    std::string want;
    for (size_t k = i; k < reads.size(); ++k) want += reads[k];
    EXPECT_EQ(TraceDiff(want, host.text()), "") << "position " << i;
  }
  host.LocalDown();
  host.Free();
}

// Random content: characters and paragraph ends mixed with codes that do
// not change the characters (attributes, fonts, heights, tabs) and with
// break codes. The model of what must come out is small: every byte 32..255
// is a character; a paragraph ends after a byte 13, or after the first text
// byte that follows a break code; the end of the text is a break of kind 2.
struct RandomDocument {
  ContentBuilder content{2};
  std::vector<std::string> expected;  // the OutChar and OutBreak lines
};

RandomDocument MakeRandomDocument(std::mt19937& rng) {
  RandomDocument d;
  bool pending = false;
  auto text_byte = [&](uint8_t b) {
    d.content.Bytes(std::vector<uint8_t>{b});
    if (b >= 32) d.expected.push_back("OutChar " + std::to_string(b));
    if (b == 13 || pending) {
      d.expected.push_back("OutBreak 1 0");
      pending = false;
    }
  };
  const int items = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < items; ++i) {
    switch (rng() % 8) {
      case 0:
      case 1: {
        const size_t n = rng() % 4 == 0 ? 200 + rng() % 700 : rng() % 12;
        // Sometimes one byte repeated: a run, which may go on across the
        // text stream's 512-byte buffers and stay pending in a saved mark.
        const bool repeat = rng() % 3 == 0;
        const auto same = static_cast<uint8_t>(32 + rng() % 224);
        for (size_t k = 0; k < n; ++k) {
          text_byte(repeat ? same : static_cast<uint8_t>(32 + rng() % 224));
        }
        break;
      }
      case 2:
        text_byte(13);
        break;
      case 3:
        text_byte(rng() % 2 ? 9 : 10);  // control bytes: counted, not reported
        break;
      case 4:
        d.content.Attr(rng() % 2 ? 2 : 11, rng() % 2 == 0);
        break;
      case 5:
        d.content.Font(static_cast<uint16_t>(rng() % 4)).Height(120);
        break;
      case 6:
        d.content.Special(1);
        break;
      case 7:
        if (rng() % 2) {
          d.content.Break();
          pending = true;
        } else {
          d.content.Ruler(static_cast<uint16_t>(2 + rng() % 2));  // rulers 2 and 3
        }
        break;
    }
  }
  d.expected.push_back("OutBreak 2 0");
  return d;
}

std::vector<std::string> CharsAndBreaks(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("OutChar ", 0) == 0 || l.rfind("OutBreak ", 0) == 0) out.push_back(l);
  }
  return out;
}

DocumentSpec RandomSpec(const RandomDocument& d, uint8_t version, const SplitSizes& sizes) {
  DocumentSpec spec = Letter(version);
  RulerSpec indented;
  indented.sequence = 3;
  indented.leftIndent = 720;
  indented.firstLine = -360;
  indented.lineSpacing = 3;
  spec.rulers.push_back(indented);
  d.content.Fill(spec, sizes);
  return spec;
}

TEST(Smoke, RandomContentReadsAsWrittenWhateverTheLayout) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 25; ++round) {
    const RandomDocument d = MakeRandomDocument(rng);
    std::string reference;
    for (int layout = 0; layout < 4; ++layout) {
      SplitSizes sizes;
      if (layout > 0) sizes = {{1 + rng() % 700}, {3 + rng() % 20}};
      DocumentSpec spec = RandomSpec(d, static_cast<uint8_t>(1 + rng() % 8), sizes);
      RleOptions rle;
      rle.minRun = 1 + static_cast<uint32_t>(rng() % 5);
      rle.countGroups = static_cast<int>(rng() % 4);
      rle.allLiteral = layout == 3;
      for (TextBlockSpec& t : spec.text) t.tweak.rle = rle;
      for (CodeBlockSpec& c : spec.codes) c.tweak.rle = rle;
      MemoryFile file(WriteDocument(spec));
      const uint32_t chunks[] = {0, 1, 7, 511, 513};
      file.SetMaxChunk(chunks[rng() % 5]);
      TraceOptions options;
      options.breakEvery = 1 + static_cast<int>(rng() % 3);
      TraceHost host(jwhost::LinkedEntryPoints(), options);
      host.Run(file.host());
      const std::vector<std::string> got = CharsAndBreaks(host.lines());
      // With break answers of 0 the end of the text may be reported more
      // than once; the model has it once.
      std::vector<std::string> trimmed = got;
      while (trimmed.size() >= 2 && trimmed.back() == "OutBreak 2 0" &&
             trimmed[trimmed.size() - 2] == "OutBreak 2 0") {
        trimmed.pop_back();
      }
      ASSERT_EQ(TraceDiff(d.expected, JoinLines(trimmed)), "")
          << "round " << round << " layout " << layout;
      ASSERT_TRUE(host.endOfText());
    }
  }
}

// A position saved before any read call, restored into another record of the
// same document, reads exactly what the first record read from there on.
TEST(Smoke, EverySavedPositionRestoresIntoAnotherRecord) {
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    const RandomDocument d = MakeRandomDocument(rng);
    const DocumentSpec spec =
        RandomSpec(d, static_cast<uint8_t>(1 + rng() % 8), {{1 + rng() % 600}, {3 + rng() % 9}});
    const std::vector<uint8_t> bytes = WriteDocument(spec);

    MemoryFile file(bytes);
    TraceHost first(jwhost::LinkedEntryPoints());
    first.Alloc();
    first.LocalUp(file.host());
    first.Register();
    first.SetUser();
    ASSERT_EQ(first.Open(), 0);
    ASSERT_EQ(first.Section(), 0);
    std::vector<std::array<uint8_t, kSaveAreaSize>> saved;
    std::vector<size_t> starts;
    do {
      first.Tell();
      saved.push_back(first.GetData());
      starts.push_back(first.lines().size());
      first.ReadCall();
    } while (!first.endOfText() && first.readCalls() < 500);
    ASSERT_TRUE(first.endOfText());

    for (size_t i = 0; i < saved.size(); i += 1 + rng() % 3) {
      MemoryFile other_file(bytes);
      other_file.SetMaxChunk(rng() % 2 ? 7 : 0);
      TraceHost other(jwhost::LinkedEntryPoints());
      other.Alloc();
      other.LocalUp(other_file.host());
      other.Register();
      other.SetUser();
      ASSERT_EQ(other.Open(), 0);
      ASSERT_EQ(other.Section(), 0);
      other.SetData(saved[i]);
      ASSERT_EQ(other.Seek(), 0);
      other.ClearLines();
      other.ReadAll();
      std::vector<std::string> tail;
      for (size_t k = starts[i]; k < first.lines().size(); ++k) {
        if (first.lines()[k] != "> VwStreamTell 0") tail.push_back(first.lines()[k]);
      }
      ASSERT_EQ(TraceDiff(tail, other.text()), "") << "round " << round << " position " << i;
    }
  }
}

// Version 0 keeps font table type 0 and font count 0: the writer's font
// block of type 0 is found and reported without entries, and the text reads
// as in every other version.
TEST(Smoke, VersionZeroReadsWithAnEmptyFontTable) {
  MemoryFile file(WriteDocument(Letter(0)));
  TraceHost host(jwhost::LinkedEntryPoints());
  const std::vector<std::string> lines = SplitLines(host.Run(file.host()));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[2], "OutFontTableStart");
  EXPECT_EQ(lines[3], "OutFontTableEnd");
  MemoryFile v8(WriteDocument(Letter(8)));
  TraceHost reference(jwhost::LinkedEntryPoints());
  reference.Run(v8.host());
  EXPECT_EQ(CharsAndBreaks(lines), CharsAndBreaks(reference.lines()));
}

TEST(Smoke, DamagedHeaderFailsTheOpen) {
  DocumentSpec spec = Letter(2);
  spec.header.zeros[1] = 1;
  MemoryFile file(WriteDocument(spec));
  TraceHost host(jwhost::LinkedEntryPoints());
  EXPECT_EQ(host.Run(file.host()), "> VwStreamOpen -1\n");
}

}  // namespace
}  // namespace jwt
