// Writes the seed corpora and dictionaries of the fuzz targets:
//
//   make_corpus OUTDIR
//     OUTDIR/document/       whole documents with the document target's five
//                            option bytes in front: every version 0..8, with
//                            and without an extension word and a magic scan,
//                            every code type, several text and code blocks,
//                            runs across the 512-byte reads and buffers, a
//                            ruler outside the index, and a few damaged ones
//     OUTDIR/coded_stream/   coded data with the coded-stream target's header
//                            and operation list in front
//     OUTDIR/converter/      the documents again, with the converter target's
//                            two option bytes (every output format)
//     OUTDIR/writer/        content programs for the writer target
//     OUTDIR/diagnosis/      the documents as they are, for the diagnosis target
//     OUTDIR/document.dict, OUTDIR/coded_stream.dict
//                            block magic, opening codes, block types, flags
//                            and run elements, in libFuzzer's format
//
// Nothing here is committed: the corpus is made fresh by the fuzz stage.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "jwwriter/chain.h"
#include "jwwriter/document.h"
#include "jwwriter/rle.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_corpus: cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Content that uses every format code type the reader knows and a few it
// ignores, long text runs (more than 255 and more than 512 bytes), control
// bytes and bytes above 127.
jwt::ContentBuilder RichContent() {
  jwt::ContentBuilder b(1, 7);
  b.Text("Plain text, then ").Attr(2, true).Text("bold").Attr(2, false).Text(" and ");
  b.Attr(3, true).Text("italic").Attr(3, false).Attr(4, true).Text("under").Attr(4, false);
  b.Attr(12, true).Text("strike").Attr(12, false).Attr(11, true).Text("sup");
  b.Attr(10, true).Text("sub").Attr(11, false).ParagraphEnd();
  b.Font(2).Height(120).Text("Font two at 12 points.").Height(4).Text("tiny").ParagraphEnd();
  for (int s : {1, 3, 4, 6, 7, 8, 9, 10}) b.Text("s").Special(s);
  b.ParagraphEnd();
  b.Ruler(2).Text("Second ruler paragraph.").ParagraphEnd();
  b.Ruler(3).Text(std::string(300, 'x')).ParagraphEnd();  // a count in a 0/170 code
  b.Text(std::string(700, ' ')).Text("after a long run").ParagraphEnd();
  const uint8_t controls[] = {5, 9, 10, 0, 31, 233, 255, 128, 13};
  b.Bytes(controls);
  b.RawCode(40, 0, 0).RawCode(24, 0, 3).Text("raw codes").Break();
  b.Code(15).Text("alt break").Code(0x41, 200).Text("ruler 200").ParagraphEnd();
  b.Code(0xC1, 1).Text("ruler 1 by type 0xC1").Code(48, 3).Text("x");
  b.Bytes(std::vector<uint8_t>{5}).Code(41, 0xFFFF).Text("down").Code(41, 7).Text("level");
  b.Code(20).Code(130, 9).Text("end").ParagraphEnd();
  return b;
}

jwt::DocumentSpec BaseSpec(uint8_t version) {
  jwt::DocumentSpec spec;
  spec.header.version = version;
  spec.header.defaultFont = 1;
  jwt::RulerSpec r1;
  r1.sequence = 1;
  r1.tabs = {jwt::TabWord(0, 1, 400), jwt::TabWord(1, 2, 800), jwt::TabWord(3, 0, 1600)};
  jwt::RulerSpec r2;
  r2.sequence = 2;
  r2.flags = 1;
  r2.leftIndent = 720;
  r2.firstLine = -360;
  r2.rightIndent = 100;
  r2.spaceBefore = 1;
  r2.spaceAfter = 2;
  r2.lineSpacing = 3;
  r2.leadingWord = 0x1234;
  jwt::RulerSpec r3;
  r3.sequence = 3;
  r3.flags = 3;
  r3.tabCount = 33;
  jwt::RulerSpec r200;
  r200.sequence = 200;
  r200.flags = 2;
  spec.rulers = {r1, r2, r3, r200};
  spec.fontTable.fonts = {{0, "Roman"}, {0x22, "Swiss"}, {1, std::string(31, 'N')}, {2, ""}};
  return spec;
}

Bytes WithOptions(const Bytes& doc, uint8_t o0, uint8_t o1, uint8_t o2, uint8_t o3, uint8_t o4) {
  Bytes out = {o0, o1, o2, o3, o4};
  out.insert(out.end(), doc.begin(), doc.end());
  return out;
}

std::vector<Bytes> Documents() {
  std::vector<Bytes> docs;
  const jwt::ContentBuilder content = RichContent();
  for (uint8_t version = 0; version <= 8; ++version) {
    jwt::DocumentSpec spec = BaseSpec(version);
    content.Fill(spec, {{100, 700, 50}, {5, 3, 40}});
    docs.push_back(jwt::WriteDocument(spec));
    if (version >= 1) {
      jwt::DocumentSpec ext = spec;
      ext.header.extensionWord = 1;
      ext.header.extensionN = static_cast<int16_t>(version * 3);
      ext.header.scanGarbage = {0x5A, 0x5A, 0xFE, 0x00, 0x5A, 0xFE, 0xF0, 0x01};
      docs.push_back(jwt::WriteDocument(ext));
    }
  }
  // Runs coded in every way, elements placed across the 512-byte reads.
  {
    jwt::DocumentSpec spec = BaseSpec(5);
    content.Fill(spec, {{2000}, {200}});
    for (auto& t : spec.text) {
      t.tweak.rle.forceRuns = true;
      t.tweak.rle.countGroups = 3;
    }
    docs.push_back(jwt::WriteDocument(spec));
    spec.text[0].tweak.rle = {};
    spec.text[0].tweak.coder = [data = spec.text[0].data](uint32_t dataPos) {
      jwt::RleWriter w(dataPos);
      size_t i = 0;
      while (i < data.size()) {
        w.AlignBefore(1, 'a');
        const size_t n = std::min<size_t>(data.size() - i, 600);
        w.Encode(std::span<const uint8_t>(data.data() + i, n), {.minRun = 2});
        i += n;
      }
      return w.coded();
    };
    // The aligning literals add decoded bytes that the block's length does
    // not count: the block ends before its coded data does.
    docs.push_back(jwt::WriteDocument(spec));
  }
  // A short information block, a missing font table, no tab interval.
  {
    jwt::DocumentSpec spec = BaseSpec(3);
    spec.info.shortBlock = true;
    spec.info.words[2] = 0;
    spec.fontTable.present = false;
    content.Fill(spec);
    docs.push_back(jwt::WriteDocument(spec));
  }
  // Damaged on purpose: a cycle in the chain, a truncation, a lying count.
  {
    jwt::DocumentSpec spec = BaseSpec(4);
    content.Fill(spec, {{300}, {20}});
    jwt::DocumentWriter writer(spec);
    writer.chain().block(writer.textIndex(1)).tweak.nextBlock = writer.directoryIndex().value();
    docs.push_back(writer.Write().bytes);
    Bytes whole = jwt::WriteDocument(spec);
    docs.push_back(jwt::Truncate(whole, whole.size() * 2 / 3));
    spec.codes[0].count = 400;
    docs.push_back(jwt::WriteDocument(spec));
  }
  return docs;
}

// The coded-stream target's input: header, operations, file.
Bytes CodedStreamInput(uint8_t chunk, const std::vector<std::pair<uint16_t, uint16_t>>& streams,
                       const Bytes& ops, const Bytes& file) {
  Bytes out = {chunk};
  for (auto [start, length] : streams) {
    out.push_back(static_cast<uint8_t>(start));
    out.push_back(static_cast<uint8_t>(start >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
  }
  out.push_back(static_cast<uint8_t>(ops.size() / 3));
  out.insert(out.end(), ops.begin(), ops.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

std::vector<Bytes> CodedStreams() {
  std::vector<Bytes> inputs;
  Bytes data;
  for (int i = 0; i < 1500; ++i) data.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0xEE : i / 50));
  const jwt::RleOptions options[] = {
      {}, {.allLiteral = true}, {.forceRuns = true}, {.countGroups = 5}, {.maxRun = 100}};
  // Operations: reads on every stream, seeks back and forth, refills from
  // the mark, saves and restores of the text and code positions.
  const Bytes ops = {0x00, 40, 0x80, 0x09, 0,  0, 0x06, 0,  0,    0x17, 0, 0, 0x18, 0,    1,
                     0x08, 90, 0x80, 0x0C, 10, 0, 0x13, 0,  0,    0x1A, 0, 1, 0x0E, 0xF0, 2,
                     0x02, 20, 0x80, 0x1F, 0,  0, 0x1B, 0,  0,    0x10, 5, 3, 0x15, 0,    0,
                     0x0F, 0,  2,    0x1C, 0,  1, 0x03, 31, 0x80, 0x11, 0, 0, 0x12, 0xFF, 7};
  uint8_t chunk = 0;
  for (const jwt::RleOptions& o : options) {
    const Bytes coded = jwt::RleEncode(data, o);
    const auto n = static_cast<uint16_t>(data.size());
    const auto half = static_cast<uint16_t>(coded.size() / 2);
    inputs.push_back(
        CodedStreamInput(chunk++, {{0, 80}, {0, 300}, {0, n}, {half, 700}}, ops, coded));
  }
  // Broken elements: the file ends inside a count; a count of five groups;
  // a negative count; blocks without data.
  const Bytes broken = {0x41, 0xEE, 0x00, 0x42, 0xEE, 0x80, 0x00, 0x41, 0xEE,
                        0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x43, 0x44, 0xEE, 0x85};
  inputs.push_back(
      CodedStreamInput(1, {{0, 20}, {4, 0xFFF9}, {0, 4000}, {16, 0xFFF0}}, ops, broken));
  return inputs;
}

// Programs for the writer target: the four option bytes, the first ruler,
// the opening parameter, then operations of every kind with their
// arguments (writer_fuzzer.cpp), drawn from a fixed generator.
std::vector<Bytes> WriterPrograms() {
  std::vector<Bytes> programs;
  std::mt19937 rng(1066);
  for (int i = 0; i < 18; ++i) {
    Bytes p = {static_cast<uint8_t>(i % 9), static_cast<uint8_t>(rng() % 200),
               static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    p.push_back(static_cast<uint8_t>(i % 4));
    p.push_back(0);
    p.push_back(0);
    for (int op = 0; op < 40 + 10 * (i % 5); ++op) {
      const uint8_t kind = static_cast<uint8_t>(rng() % 8 | (rng() % 2) << 7);
      p.push_back(kind);
      switch (kind % 8) {
        case 0: {
          const uint8_t n = static_cast<uint8_t>(rng() % 30);
          p.push_back(n);
          for (int k = 0; k < n; ++k) {
            // Mostly letters, now and then a control byte or one above 127.
            const uint32_t r = rng() % 20;
            p.push_back(static_cast<uint8_t>(r == 0 ? 13 : r == 1 ? 5 : r == 2 ? rng() : 'a' + r));
          }
          break;
        }
        case 1:
          p.push_back(static_cast<uint8_t>(rng() % 80));
          p.push_back(static_cast<uint8_t>(' ' + rng() % 60));
          break;
        case 2:
        case 5:
          p.push_back(static_cast<uint8_t>(rng()));
          p.push_back(static_cast<uint8_t>(rng()));
          p.push_back(static_cast<uint8_t>(rng() % 3));
          break;
        default:
          p.push_back(static_cast<uint8_t>(rng()));
          break;
      }
    }
    programs.push_back(p);
  }
  return programs;
}

void WriteDictionary(const fs::path& path,
                     const std::vector<std::pair<const char*, Bytes>>& words) {
  std::string text;
  char buf[8];
  for (const auto& [name, bytes] : words) {
    text += name;
    text += "=\"";
    for (uint8_t b : bytes) {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      text += buf;
    }
    text += "\"\n";
  }
  WriteFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (const char* dir :
       {"document", "coded_stream", "converter", "writer", "diagnosis", "salvage"}) {
    fs::remove_all(out / dir);
    fs::create_directories(out / dir);
  }

  const std::vector<Bytes> docs = Documents();
  // Option bytes: every break policy, several read sizes, fresh-record and
  // damaged restores, several caps.
  const uint8_t policies[][5] = {{0x00, 0, 0x1B, 0x3B, 7},    {0x09, 5, 0x39, 0x12, 60},
                                 {0x52, 0xA5, 0x93, 0xF3, 3}, {0x1B, 3, 0x4E, 0x2B, 66},
                                 {0x84, 2, 0x27, 0x7C, 61},   {0x65, 1, 0xE4, 0x1D, 2}};
  size_t n = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    const uint8_t* o = policies[i % std::size(policies)];
    char name[32];
    std::snprintf(name, sizeof name, "doc-%02zu", i);
    WriteFile(out / "document" / name, WithOptions(docs[i], o[0], o[1], o[2], o[3], o[4]));
    // The converter target takes two option bytes: the format and the limit.
    Bytes conv = {static_cast<uint8_t>(i % 5), static_cast<uint8_t>(i * 3)};
    conv.insert(conv.end(), docs[i].begin(), docs[i].end());
    WriteFile(out / "converter" / name, conv);
    WriteFile(out / "diagnosis" / name, docs[i]);
    ++n;
  }
  // The salvage target: a layout and a limit, a cut, header damage (see
  // salvage_fuzzer.cpp): whole, cut at a few places, a magic and a length
  // damaged.
  const Bytes salvageSeeds[] = {
      {0x00, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x01, 0x00, 0x10, 0x00, 0x00},
      {0x02, 0x40, 0x1F, 0x00, 0x00},
      {0x03, 0x00, 0x30, 0x00, 0x00},
      {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0xFF},
      {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 3, 19, 0x01, 7, 0x40},
      {0x42, 0x00, 0x22, 0x00, 0x00, 9, 14, 0x01},
      {0x0A, 0x00, 0x28, 0x00, 0x00, 1, 8, 0x01, 18, 0x10},
  };
  for (size_t i = 0; i < std::size(salvageSeeds); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "salvage-%02zu", i);
    WriteFile(out / "salvage" / name, salvageSeeds[i]);
  }

  const std::vector<Bytes> streams = CodedStreams();
  for (size_t i = 0; i < streams.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "coded-%02zu", i);
    WriteFile(out / "coded_stream" / name, streams[i]);
  }

  const std::vector<Bytes> programs = WriterPrograms();
  for (size_t i = 0; i < programs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "program-%02zu", i);
    WriteFile(out / "writer" / name, programs[i]);
  }

  const std::vector<std::pair<const char*, Bytes>> docWords = {
      {"magic", {0x5A, 0xFE, 0xF0, 0x0D}},
      {"has_data", {0x00, 0x80}},
      {"open_text_run", {0x00, 0xAA, 0x00, 0x00}},
      {"open_second", {0x15, 0x00}},
      {"open_ruler", {0x41, 0x00, 0x01, 0x00}},
      {"info_type", {0x01, 0x01, 0x00, 0x00}},
      {"ruler_type", {0x02, 0x01, 0x00, 0x00}},
      {"font_type", {0x03, 0x01, 0x00, 0x00}},
      {"stream_type", {0x04, 0x01, 0x00, 0x00}},
      {"escaped", {0xEE, 0x00}},
      {"run_133", {0xEE, 0x85, 0x01}},
      {"field_code", {0x30, 0x00, 0x04, 0x00}},
      {"paragraph", {0x0D}},
  };
  WriteDictionary(out / "document.dict", docWords);
  WriteDictionary(out / "converter.dict", docWords);
  WriteDictionary(out / "diagnosis.dict", docWords);
  WriteDictionary(out / "coded_stream.dict",
                  {{"escaped", {0xEE, 0x00}},
                   {"run_133", {0xEE, 0x85, 0x01}},
                   {"run_zero", {0xEE, 0x80, 0x00}},
                   {"five_groups", {0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}}});
  std::printf("make_corpus: %zu documents, %zu coded streams in %s\n", n, streams.size(),
              out.string().c_str());
  return 0;
}
