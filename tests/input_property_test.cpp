// Property of the coded streams over random block contents (seeded, so a
// failure can be replayed from the seed it prints): every way of coding the
// same bytes decodes to those bytes, and a StreamSeek to any offset followed
// by reading to the end gives what reading straight through gives from that
// offset, whatever the buffer capacity, the reading position before the
// seek, and the number of bytes the host delivers per read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "input_support.h"
#include "jwwriter/chain.h"
#include "jwwriter/rle.h"

namespace {

using jwtest::InputRecord;
using Bytes = std::vector<uint8_t>;

// Block contents with what the coding has to deal with: long and short
// runs, runs of 0xEE, single 0xEE bytes, and plain literals.
Bytes RandomBlock(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(0, 2500), kind(0, 9), byte(0, 255), shortRun(1, 6),
      longRun(7, 700);
  const int target = size(rng);
  Bytes out;
  while (static_cast<int>(out.size()) < target) {
    const int k = kind(rng);
    const uint8_t b = k == 0 ? 0xEE : static_cast<uint8_t>(byte(rng));
    const int n = k <= 1 ? longRun(rng) : k <= 4 ? shortRun(rng) : 1;
    out.insert(out.end(), static_cast<size_t>(n), b);
  }
  out.resize(static_cast<size_t>(target));
  return out;
}

std::vector<jwt::RleOptions> AllCodings() {
  std::vector<jwt::RleOptions> out;
  for (bool allLiteral : {false, true}) {
    for (bool forceRuns : {false, true}) {
      for (uint32_t minRun : {1u, 4u, 9u}) {
        for (int groups : {0, 5}) {
          for (uint32_t maxRun : {0u, 3u, 128u}) {
            if (allLiteral && (forceRuns || minRun != 1 || groups != 0 || maxRun != 0)) continue;
            out.push_back({minRun, allLiteral, forceRuns, groups, maxRun});
          }
        }
      }
    }
  }
  return out;
}

std::string Describe(const jwt::RleOptions& o) {
  return "minRun " + std::to_string(o.minRun) + (o.allLiteral ? " allLiteral" : "") +
         (o.forceRuns ? " forceRuns" : "") + " groups " + std::to_string(o.countGroups) +
         " maxRun " + std::to_string(o.maxRun);
}

TEST(InputProperty, EveryCodingDecodesToTheSameBytesAndSeeksAgreeWithReadingThrough) {
  constexpr uint32_t kSeed = 0x5EED1234;
  std::mt19937 rng(kSeed);
  const std::vector<jwt::RleOptions> codings = AllCodings();
  std::uniform_int_distribution<int> filler(0, 600);
  constexpr uint32_t kChunks[] = {0, 1, 7, 511, 513};
  for (int round = 0; round < 12; ++round) {
    const Bytes data = RandomBlock(rng);
    const int32_t length = static_cast<int32_t>(data.size());
    for (size_t ci = 0; ci < codings.size(); ++ci) {
      const jwt::RleOptions& coding = codings[ci];
      const Bytes coded = jwt::RleEncode(data, coding);
      const size_t at = static_cast<size_t>(filler(rng));
      Bytes file(at, 'f');
      file.insert(file.end(), coded.begin(), coded.end());
      file.insert(file.end(), 16, 'g');  // bytes a decoder reading on would take
      for (int capacity : {80, 128, 512}) {
        InputRecord r(file);
        r.file.SetMaxChunk(kChunks[(ci + capacity) % 5]);
        jw::CodedStream* s = r.Stream(capacity);
        jw::StreamStart(s, static_cast<int32_t>(at), length);
        const std::string where = "seed " + std::to_string(kSeed) + " round " +
                                  std::to_string(round) + ", " + Describe(coding) + ", capacity " +
                                  std::to_string(capacity) + ", length " + std::to_string(length);
        ASSERT_EQ(r.ReadToEnd(s), data) << where;

        // seeks from a random reading position, to random offsets and to the
        // buffer edges around them
        std::uniform_int_distribution<int32_t> offset(0, length > 0 ? length - 1 : 0);
        for (int i = 0; i < 6 && length > 0; ++i) {
          const int32_t from = offset(rng);
          int32_t target = offset(rng);
          if (i == 1) target = std::min(length - 1, from + 1);
          if (i == 2) target = std::min(length - 1, capacity * (target / capacity + 1));
          if (i == 3) target = std::max(0, capacity * (target / capacity) - 1);
          ASSERT_EQ(jw::StreamSeek(r.proc, s, from), 0) << where;
          const int readFirst = i % 3 == 0 ? 0 : static_cast<int>(rng() % 600);
          for (int k = 0; k < readFirst; ++k) jw::StreamGetByte(r.proc, s);
          ASSERT_EQ(jw::StreamSeek(r.proc, s, target), 0) << where << ", target " << target;
          ASSERT_EQ(jw::StreamTell(s), target) << where;
          ASSERT_EQ(r.ReadToEnd(s), Bytes(data.begin() + target, data.end()))
              << where << ", from " << from << " (+" << readFirst << ") to " << target;
        }
        ASSERT_EQ(jw::StreamSeek(r.proc, s, length), -1) << where;
      }
    }
  }
}

// The walk along the block chain, written out plainly over the headers of a
// chain: the block found, or -1. A header met twice ends the walk.
struct Header {
  bool magicOk;
  int32_t next;
  uint32_t type;
  uint16_t sequence;
};

int32_t ReferenceFind(const std::map<int32_t, Header>& headers, int32_t p, uint32_t type,
                      uint16_t sequence) {
  std::set<int32_t> seen;
  auto at = [&](int32_t pos) -> const Header* {
    auto it = headers.find(pos);
    if (it == headers.end() || !it->second.magicOk || !seen.insert(pos).second) return nullptr;
    return &it->second;
  };
  const Header* h = at(p);
  if (h == nullptr) return -1;
  while (h->type != type) {
    if (h->next < 1) return -1;
    p = h->next;
    if ((h = at(p)) == nullptr) return -1;
  }
  while (h->sequence != sequence) {
    if (h->sequence > sequence) return -1;
    if (h->next < 1) return -1;
    p = h->next;
    if ((h = at(p)) == nullptr) return -1;
    if (h->type != type) return -1;
  }
  return p;
}

// The walk step by step through the byte reader, as the format describes it:
// every header read with GetDword and GetWord, every hop a SeekPos. The
// filter's walk must make the same host calls and leave the same header,
// reader position and stream behind.
int32_t WalkByTheBook(ProcRecord* proc, uint32_t type, uint16_t sequence, jw::CodedStream* stream) {
  jw::BlockHeader& h = proc->header;
  const auto read = [&] {
    h.magic = jw::GetDword(proc);
    h.next = static_cast<int32_t>(jw::GetDword(proc));
    h.type = jw::GetDword(proc);
    h.flags = jw::GetWord(proc);
    h.sequence = jw::GetWord(proc);
    h.length = static_cast<int32_t>(jw::GetDword(proc));
    return h.magic == jw::kBlockMagic;
  };
  int32_t p = jw::CurrentPos(proc);
  if (!read()) return -1;
  jw::CycleGuard guard(p);
  const auto hop = [&] {
    if (h.next < 1) return false;
    p = h.next;
    if (guard.Hop(p)) return false;
    (void)jw::SeekPos(proc, p, jw::kOriginStart);
    return read();
  };
  while (h.type != type) {
    if (!hop()) return -1;
  }
  while (h.sequence != sequence) {
    if (h.sequence > sequence || !hop() || h.type != type) return -1;
  }
  jw::StreamStart(stream, (h.flags & jw::kBlockHasData) != 0 ? jw::CurrentPos(proc) : 0,
                  (h.flags & jw::kBlockHasData) != 0 ? h.length : 0);
  return p;
}

TEST(InputProperty, FindBlockAgreesWithAPlainWalkOverRandomChains) {
  constexpr uint32_t kSeed = 0xC4A1;
  std::mt19937 rng(kSeed);
  constexpr uint32_t kTypes[] = {5, 7, 9};
  constexpr uint16_t kSequences[] = {0, 1, 2, 3, 0x8000};
  for (int round = 0; round < 300; ++round) {
    const size_t count = 1 + rng() % 40;
    jwt::ChainBuilder chain(static_cast<uint32_t>(rng() % 600));
    for (size_t i = 0; i < count; ++i) {
      jwt::BlockSpec b;
      b.type = kTypes[rng() % 3];
      b.sequence = kSequences[rng() % 5];
      // Mostly small blocks, whose headers share the reader's 512 bytes,
      // now and then one that makes the next hop a host read.
      b.data.assign(rng() % 8 == 0 ? 300 + rng() % 500 : rng() % 40, static_cast<uint8_t>(i));
      switch (rng() % 12) {
        case 0:
          b.tweak.nextBlock = rng() % count;  // a jump, often a cycle
          break;
        case 1:
          b.tweak.next = static_cast<int32_t>(rng() % 3) - 1;  // -1, 0 or 1: the end
          break;
        case 2:
          b.tweak.magic = 0x0DF0FE5Au ^ (1u << (rng() % 32));
          break;
        default:
          break;
      }
      chain.Add(std::move(b));
    }
    std::vector<jwt::PlacedBlock> placed;
    const Bytes file = chain.Build(&placed);
    std::map<int32_t, Header> headers;
    for (size_t i = 0; i < placed.size(); ++i) {
      const jwt::BlockSpec& b = chain.block(i);
      headers[static_cast<int32_t>(placed[i].position)] = {
          !b.tweak.magic.has_value(), placed[i].next, placed[i].type, placed[i].sequence};
    }
    for (int query = 0; query < 8; ++query) {
      const size_t from = rng() % count;
      const uint32_t type = kTypes[rng() % 3];
      const uint16_t sequence = kSequences[rng() % 5];
      const int32_t start = static_cast<int32_t>(placed[from].position);
      const int32_t want = ReferenceFind(headers, start, type, sequence);
      InputRecord r(file);
      InputRecord book(file);
      r.file.SetMaxChunk(query % 2 == 0 ? 0 : 7);
      book.file.SetMaxChunk(query % 2 == 0 ? 0 : 7);
      jw::SeekPos(r.proc, start, jw::kOriginStart);
      jw::SeekPos(book.proc, start, jw::kOriginStart);
      const int32_t got = jw::FindBlock(r.proc, type, sequence, &r.proc->textStream);
      const std::string where = "seed " + std::to_string(kSeed) + " round " +
                                std::to_string(round) + " query " + std::to_string(query);
      ASSERT_EQ(got, want) << where << ": from block " << from << ", type " << type << ", sequence "
                           << sequence;
      ASSERT_EQ(WalkByTheBook(book.proc, type, sequence, &book.proc->textStream), want) << where;
      ASSERT_EQ(jwtest::CallLog(r.file), jwtest::CallLog(book.file)) << where;
      ASSERT_EQ(std::memcmp(&r.proc->header, &book.proc->header, sizeof(jw::BlockHeader)), 0)
          << where;
      ASSERT_EQ(jw::CurrentPos(r.proc), jw::CurrentPos(book.proc)) << where;
      ASSERT_EQ(r.proc->byteReader.left, book.proc->byteReader.left) << where;
      if (got >= 0) {
        size_t i = 0;
        while (placed[i].position != static_cast<uint32_t>(got)) ++i;
        ASSERT_EQ(r.ReadToEnd(&r.proc->textStream), chain.block(i).data) << "round " << round;
      }
    }
  }
}

}  // namespace
