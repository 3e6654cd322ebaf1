// Searches for text and code blocks that start at the block the stream found
// last, instead of at the stream directory. They must change nothing but the
// host file calls: the filter and a build of it whose loads search from the
// directory every time (support/plain_streams.cpp, loaded as a library) are
// driven through the same calls over random documents, and every output
// call, every entry result and every saved position must agree. Damaged
// chains are the point: list entries out of order, listed blocks missing,
// blocks of other types in between, sequence numbers that jump or repeat,
// `next` fields that close cycles or skip blocks; and the host saves
// positions, returns to earlier ones, starts the section again and opens
// the document again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/trace.h"
#include "filter/proc_record.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "jwwriter/document.h"
#include "tests/support/generated_doc.h"

namespace {

using jwtest::Lcg;

// The library whose every search starts at the directory.
class PlainStreams {
 public:
  PlainStreams() {
    handle_ = dlopen(JW_PLAIN_STREAMS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    auto getRtns = reinterpret_cast<jwhost::GetRtnsFn>(dlsym(handle_, "VwGetRtns"));
    if (getRtns == nullptr) return;
    void* table[kEntryTableSlots] = {};
    getRtns(table, kEntryTableSlots);
    api_ = jwhost::EntryPoints::FromEntryTable(table);
    api_.getRtns = getRtns;
  }
  ~PlainStreams() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  PlainStreams(const PlainStreams&) = delete;
  PlainStreams& operator=(const PlainStreams&) = delete;
  bool loaded() const { return api_.complete(); }
  const jwhost::EntryPoints& api() const { return api_; }

 private:
  void* handle_ = nullptr;
  jwhost::EntryPoints api_;
};

bool Chance(Lcg& rnd, uint32_t percent) { return rnd.Below(100) < percent; }

// A document of many small text and code blocks, damaged at random.
std::vector<uint8_t> RandomDocument(uint32_t seed) {
  Lcg rnd(seed);
  jwt::DocumentSpec spec;
  spec.header.version = static_cast<uint8_t>(1 + rnd.Below(8));
  spec.info.words = {12240, 0, 720, 0, 0, 0, 2880};
  spec.fontTable.fonts = {jwt::FontSpec(1, "Serif"), jwt::FontSpec(2, "Sans")};
  spec.rulers = {jwt::RulerSpec{}};
  for (uint16_t n = 2; n <= 3; ++n) {
    jwt::RulerSpec r;
    r.sequence = n;
    r.leftIndent = static_cast<int16_t>(n * 360);
    r.tabs = {jwt::TabWord(0, 1, static_cast<uint16_t>(n * 800))};
    spec.rulers.push_back(r);
  }

  jwt::ContentBuilder b(2);
  const uint32_t pieces = 40 + rnd.Below(120);
  for (uint32_t i = 0; i < pieces; ++i) {
    switch (rnd.Below(6)) {
      case 0:
        b.ParagraphEnd();
        break;
      case 1:
        b.Attr(2 + static_cast<int>(rnd.Below(3)), rnd.Below(2) == 0);
        break;
      case 2:
        b.Ruler(static_cast<uint16_t>(2 + rnd.Below(2)));
        break;
      default: {
        std::string s(1 + rnd.Below(30), 'a');
        for (char& c : s) c = static_cast<char>('a' + rnd.Below(26));
        b.Text(s);
      }
    }
  }
  jwt::SplitSizes sizes;
  for (int i = 0; i < 5; ++i) {
    sizes.text.push_back(1 + rnd.Below(40));
    sizes.codes.push_back(i == 0 ? 3 + rnd.Below(3) : 1 + rnd.Below(6));
  }
  b.Fill(spec, sizes);

  // Sequences as the writer assigns them: 2, 3, ... over the text blocks,
  // then the code blocks.
  const auto blocks = static_cast<uint32_t>(spec.text.size() + spec.codes.size());
  auto anySequence = [&] { return static_cast<uint16_t>(1 + rnd.Below(blocks + 3)); };
  // Damage comes in three strengths (none, light, heavy), so that many
  // documents are still read far. The first block of each list stays as it
  // is: without it the section start fails and nothing is read.
  const uint32_t harm = rnd.Below(3);
  for (size_t i = 1; i < spec.text.size(); ++i) {
    jwt::TextBlockSpec& t = spec.text[i];
    if (Chance(rnd, 4 * harm)) t.listSequence = anySequence();
    if (Chance(rnd, 3 * harm)) t.inChain = false;
    if (Chance(rnd, harm)) t.tweak.sequence = anySequence();
  }
  for (size_t i = 1; i < spec.codes.size(); ++i) {
    jwt::CodeBlockSpec& c = spec.codes[i];
    if (Chance(rnd, 4 * harm)) c.listSequence = anySequence();
    if (Chance(rnd, 3 * harm)) c.inChain = false;
    if (Chance(rnd, harm)) c.tweak.sequence = anySequence();
  }

  jwt::DocumentWriter writer(spec);
  jwt::ChainBuilder& chain = writer.chain();
  const size_t directory = *writer.directoryIndex();
  // Blocks of other types after the directory.
  for (uint32_t k = rnd.Below(1 + harm); k > 0; --k) {
    const size_t at = directory + 1 + rnd.Below(static_cast<uint32_t>(chain.size() - directory));
    jwt::BlockSpec other;
    other.type = Chance(rnd, 50) ? jwt::kDefaultRulerType : 0x777;
    other.sequence = anySequence();
    other.data = {1, 2, 3};
    chain.Insert(at, other);
  }
  // A `next` that leads back (a cycle) or forward past some blocks.
  if (Chance(rnd, 20 * harm) && chain.size() > directory + 2) {
    const auto span = static_cast<uint32_t>(chain.size() - directory);
    const size_t from = directory + rnd.Below(span);
    const size_t to = directory + rnd.Below(span);
    chain.block(from).tweak.nextBlock = to;
  }
  return writer.Write().bytes;
}

// What one host does with a document: the same calls, drawn from `seed`,
// whatever library it drives (the choices never depend on the outputs).
struct Script {
  uint32_t seed;
  uint32_t chunk;  // bytes per host read, 0: as asked
  int breakEvery;
};

std::string Hex(const std::array<uint8_t, kSaveAreaSize>& bytes) {
  std::string out = "saved";
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, " %02x", v);
    out += b;
  }
  return out;
}

struct Outcome {
  std::string trace;
  size_t reads = 0;
  size_t returnsToEarlierBlocks = 0;  // restores to an earlier text or code block
};

// The record goes on to `next` once, as a host that reuses its record for
// another document does (VwLocalDown, VwLocalUp, the routines, the open).
Outcome Drive(const jwhost::EntryPoints& api, const std::vector<uint8_t>& bytes,
              const std::vector<uint8_t>& next, const Script& script) {
  jwt::MemoryFile file(bytes);
  file.SetMaxChunk(script.chunk);
  jwt::MemoryFile nextFile(next);
  nextFile.SetMaxChunk(script.chunk);
  jwhost::TraceOptions options;
  options.breakEvery = script.breakEvery;
  options.maxLines = 200000;
  jwhost::TraceHost host(api, options);
  Outcome out;
  if (!host.Prepare(file.host())) return out;
  Lcg rnd(script.seed);
  std::vector<std::array<uint8_t, kSaveAreaSize>> saved;
  bool switched = false;
  bool open = host.Open() == 0 && host.Section() == 0;
  for (int step = 0; step < 400 && open && !host.capped(); ++step) {
    const uint32_t op = rnd.Below(100);
    if (op < 60) {
      host.ReadCall();
    } else if (op < 78) {
      host.Tell();
      saved.push_back(host.GetData());
      host.Note(Hex(saved.back()));
    } else if (op < 92) {
      if (saved.empty()) continue;
      const std::array<uint8_t, kSaveAreaSize>& to =
          saved[rnd.Below(static_cast<uint32_t>(saved.size()))];
      jw::SaveArea back;
      std::memcpy(&back, to.data(), sizeof back);
      const jw::SaveArea& now = host.proc()->save;
      if (back.textBlockIndex < now.textBlockIndex || back.codeBlockIndex < now.codeBlockIndex) {
        ++out.returnsToEarlierBlocks;
      }
      host.SetData(to);
      host.Seek();
    } else if (op < 96) {
      host.Section();
    } else if (op < 98 || switched) {
      saved.clear();  // positions of the earlier open are not offered again
      open = host.Open() == 0 && host.Section() == 0;
    } else {
      saved.clear();
      host.LocalDown();
      host.LocalUp(nextFile.host());
      host.Register();
      host.SetUser();
      host.Note("next document");
      open = host.Open() == 0 && host.Section() == 0;
      switched = true;
    }
    if (host.endOfText() && Chance(rnd, 50)) break;
  }
  host.Tell();
  host.Note(Hex(host.GetData()));
  out.trace = host.text();
  out.reads = file.readCount() + nextFile.readCount();
  return out;
}

TEST(StreamSearch, SearchesFromTheBlockFoundLastAgreeWithSearchesFromTheDirectory) {
  PlainStreams plain;
  ASSERT_TRUE(plain.loaded()) << JW_PLAIN_STREAMS_PATH << ": " << dlerror();
  const jwhost::EntryPoints linked = jwhost::LinkedEntryPoints();
  constexpr uint32_t kChunks[] = {0, 0, 1, 37, 511};
  size_t fewerReads = 0;
  size_t readDocuments = 0;
  size_t returns = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::vector<uint8_t> bytes = RandomDocument(seed);
    Lcg rnd(seed ^ 0xA5A5);
    const Script script{seed * 7919u, kChunks[rnd.Below(5)], 1 + static_cast<int>(rnd.Below(3))};
    const std::vector<uint8_t> next = RandomDocument(seed + 1000);
    const Outcome expected = Drive(plain.api(), bytes, next, script);
    const Outcome actual = Drive(linked, bytes, next, script);
    const std::string diff = jwhost::TraceDiff(expected.trace, actual.trace);
    ASSERT_EQ(diff, "") << "document seed " << seed;
    if (expected.trace.find("OutChar") != std::string::npos) ++readDocuments;
    if (actual.reads < expected.reads) ++fewerReads;
    returns += actual.returnsToEarlierBlocks;
  }
  // The documents must exercise what is compared: most of them read text,
  // and in many the searches from the block found last saved reads (not in
  // every one: where a walk leaves the reader's buffer decides some reads
  // after it).
  EXPECT_GT(readDocuments, 150u);
  EXPECT_GT(fewerReads, 30u);
  EXPECT_GT(returns, 100u);
}

// A document of `blocks` code blocks of four codes each, every code block
// with a few letters of text behind it, all in one text block.
std::vector<uint8_t> ManyCodeBlocks(uint32_t blocks) {
  jwt::DocumentSpec spec;
  spec.header.version = 2;
  spec.info.words = {0, 0, 0, 0, 0, 0, 0};
  spec.fontTable.fonts = {jwt::FontSpec(0, "F")};
  jwt::ContentBuilder b(1);
  b.Code(jwt::kCodeBold);  // with the three opening codes: the first block's four
  for (uint32_t i = 1; i < blocks; ++i) {
    b.Text("abcd");
    b.Attr(2, i % 2 == 0);
    b.Attr(3, i % 2 == 0);
    b.Text("ef");
    b.Attr(4, i % 2 == 0);
    b.ParagraphEnd();
    b.Code(jwt::kCodeBold);
  }
  b.Fill(spec, {{60000}, {4}});
  return jwt::WriteDocument(spec);
}

// A host file that counts the reads it passes on to another.
struct CountingFile {
  HostFile file;  // first: the filter passes it back
  HostFile* inner;
  size_t reads = 0;

  explicit CountingFile(HostFile* to) : file{nullptr, &Read, nullptr, &Seek, nullptr}, inner(to) {}
  static int32_t JW_CALL Read(HostFile* f, void* buffer, uint32_t size, uint32_t* count) {
    auto* self = reinterpret_cast<CountingFile*>(f);
    ++self->reads;
    return self->inner->read(self->inner, buffer, size, count);
  }
  static int32_t JW_CALL Seek(HostFile* f, uint32_t origin, int32_t offset) {
    auto* self = reinterpret_cast<CountingFile*>(f);
    return self->inner->seek(self->inner, origin, offset);
  }
};

// The host reads of an open, a section start and a read to the end; *chars:
// the characters reported.
size_t ReadsOfAWholeRead(const jwhost::EntryPoints& api, const std::vector<uint8_t>& bytes,
                         size_t* chars) {
  jwt::MemoryFile memory(bytes);
  memory.SetLogCalls(false);
  CountingFile file(memory.host());
  jwhost::TraceOptions options;
  options.maxLines = 10000000;
  jwhost::TraceHost host(api, options);
  host.Run(&file.file);
  *chars = static_cast<size_t>(
      std::count_if(host.lines().begin(), host.lines().end(),
                    [](const std::string& l) { return l.starts_with("OutChar "); }));
  return file.reads;
}

TEST(StreamSearch, HostReadsGrowLinearlyWithTheNumberOfCodeBlocks) {
  PlainStreams plain;
  ASSERT_TRUE(plain.loaded()) << JW_PLAIN_STREAMS_PATH;
  const jwhost::EntryPoints linked = jwhost::LinkedEntryPoints();
  size_t chars = 0;
  size_t plainChars = 0;
  const size_t small = ReadsOfAWholeRead(linked, ManyCodeBlocks(1000), &chars);
  const size_t large = ReadsOfAWholeRead(linked, ManyCodeBlocks(8000), &chars);
  ASSERT_EQ(chars, 7999u * 6);
  // Eight times the blocks: eight times the reads, give or take the open's.
  EXPECT_LE(large, 9 * small) << small << " reads for 1,000 blocks, " << large << " for 8,000";
  // Searches from the directory read the chain up to each block again.
  const size_t plainLarge = ReadsOfAWholeRead(plain.api(), ManyCodeBlocks(8000), &plainChars);
  EXPECT_EQ(plainChars, chars);
  EXPECT_GT(plainLarge, 20 * large) << plainLarge << " reads against " << large;
}

}  // namespace
