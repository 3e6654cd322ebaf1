// The pieces fit: a document from the writer, served by a MemoryFile, read
// by the linked filter through the trace host.
#include <gtest/gtest.h>

#include "jwtoolkit/document.h"
#include "jwtoolkit/filter_api_linked.h"
#include "jwtoolkit/memory_file.h"
#include "jwtoolkit/trace.h"

namespace jwt {
namespace {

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
  TraceHost host(LinkedFilterApi());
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
  TraceHost reference_host(LinkedFilterApi());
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
        TraceHost host(LinkedFilterApi(), options);
        EXPECT_EQ(TraceDiff(reference, host.Run(file.host())), "")
            << "version " << int{version} << " extension " << extension << " chunk " << chunk;
      }
    }
  }
}

// The finer steps: a position saved after the section start and restored
// after reading to the end gives the same reads again.
TEST(Smoke, SavedPositionReadsTheSameAgain) {
  DocumentSpec spec = Letter(5);
  ContentBuilder(2)
      .Text(std::string(700, 'a'))
      .ParagraphEnd()
      .Attr(3, true)
      .Text("tail")
      .Fill(spec, {{300}, {}});
  MemoryFile file(WriteDocument(spec));
  TraceHost host(LinkedFilterApi());
  host.Alloc();
  host.LocalUp(file.host());
  host.Register();
  host.SetUser();
  ASSERT_EQ(host.Open(), 0);
  ASSERT_EQ(host.Section(), 0);
  host.Tell();
  const auto saved = host.GetData();
  host.ClearLines();
  ASSERT_TRUE(host.ReadAll());
  const std::string first = host.text();
  host.ClearLines();
  host.SetData(saved);
  EXPECT_EQ(host.Seek(), 0);
  ASSERT_TRUE(host.ReadAll());
  EXPECT_EQ(TraceDiff("> VwStreamSeek 0\n" + first, host.text()), "");
  host.LocalDown();
  host.Free();
}

TEST(Smoke, DamagedHeaderFailsTheOpen) {
  DocumentSpec spec = Letter(2);
  spec.header.zeros[1] = 1;
  MemoryFile file(WriteDocument(spec));
  TraceHost host(LinkedFilterApi());
  EXPECT_EQ(host.Run(file.host()), "> VwStreamOpen -1\n");
}

}  // namespace
}  // namespace jwt
