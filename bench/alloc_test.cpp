// Decoding allocates nothing: every heap allocation made while the filter
// opens, starts the section, reads, tells and seeks is counted, and the
// count must stay 0. The filter's two records are the only allocations of a
// document, made by VwAllocProc and VwLocalUp.
//
// This executable replaces malloc, calloc, realloc, free and the global
// operator new, so that allocations made in the shared library are counted
// too.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/bench_host.h"
#include "bench/doc_gen.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

// Allocations seen while counting is on.
struct AllocationCounter {
  bool on = false;
  long allocations = 0;
  long frees = 0;
};
AllocationCounter gCounter;

void NoteAllocation() {
  if (gCounter.on) ++gCounter.allocations;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  NoteAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  NoteAllocation();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  NoteAllocation();
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) {
  if (gCounter.on && p != nullptr) ++gCounter.frees;
  __libc_free(p);
}
void* operator new(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace jwbench {
namespace {

// Counts the allocations and frees made while it lives.
class Counting {
 public:
  Counting() {
    gCounter.allocations = gCounter.frees = 0;
    gCounter.on = true;
  }
  ~Counting() { gCounter.on = false; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  long Allocations() const { return gCounter.allocations; }
  long Frees() const { return gCounter.frees; }
};

const std::vector<uint8_t>& Document() {
  static const std::vector<uint8_t> bytes = [] {
    GenParams p;
    p.textBytes = 2u << 20;
    p.textBlockBytes = 256u << 10;  // several text blocks, so block changes are read too
    p.codesPerBlock = 4000;         // and several code blocks
    return GenerateDocument(p).bytes;
  }();
  return bytes;
}

// The counter must see what it is meant to catch, or a zero below would
// prove nothing: an allocation made in the window, and the filter's own two
// records, are counted.
TEST(AllocationCounter, SeesAllocationsInTheWindowAndTheFilterRecords) {
  {
    Counting counting;
    void* volatile p = std::malloc(16);
    std::free(p);
    EXPECT_EQ(counting.Allocations(), 1);
    EXPECT_EQ(counting.Frees(), 1);
  }
  MemoryHostFile file;
  BindMemoryFile(&file, Document());
  Counting counting;
  ProcRecord* proc = VwAllocProc();
  LocalRecord* local = nullptr;
  VwLocalUp(&file.ops, &local, proc);
  EXPECT_EQ(counting.Allocations(), 2);
  HostFile* returned = nullptr;
  VwLocalDown(local, &returned);
  VwFreeProc(proc);
  EXPECT_EQ(counting.Frees(), 2);
}

TEST(DecodingAllocations, OpenAndSectionAllocateNothing) {
  OpenDocument doc;
  ASSERT_TRUE(doc.Prepare(Document()));
  Counting counting;
  ASSERT_TRUE(doc.StreamOpen());
  ASSERT_TRUE(doc.Section());
  EXPECT_EQ(counting.Allocations(), 0);
  EXPECT_EQ(counting.Frees(), 0);
}

// Reading, saving and restoring, with both answers to a break: the host
// that stops at every paragraph calls the read entry once per paragraph.
struct ReadCase {
  const char* name;
  bool stopAtEveryBreak;
};

class ReadAllocations : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadAllocations, ReadTellAndSeekAllocateNothing) {
  OpenDocument doc;
  ASSERT_TRUE(doc.Open(Document()));
  ASSERT_TRUE(doc.Section());
  std::array<uint8_t, kSaveAreaSize> start{}, middle{};
  Counting counting;
  doc.Tell(start.data());
  doc.ReadParagraphs(200);
  doc.Tell(middle.data());
  if (GetParam().stopAtEveryBreak) {
    while (!doc.out.ended) doc.ReadParagraphs(1);
  } else {
    doc.ReadToEnd();
  }
  ASSERT_TRUE(doc.Seek(middle.data()));
  doc.ReadParagraphs(50);
  ASSERT_TRUE(doc.Seek(start.data()));
  doc.ReadToEnd();
  EXPECT_EQ(counting.Allocations(), 0);
  EXPECT_EQ(counting.Frees(), 0);
  EXPECT_GT(doc.out.chars, uint64_t{2} << 20) << "the document was not read to its end twice";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReadAllocations,
                         testing::Values(ReadCase{"StopsAtEveryBreak", true},
                                         ReadCase{"ReadsOn", false}),
                         [](const testing::TestParamInfo<ReadCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace jwbench
