// Records are independent: many documents read at the same time, one thread
// per record (and several records per document), give exactly the output
// that reading them one by one gives; so do trace hosts in several threads.
// Built with ThreadSanitizer, which reports any access that two readers
// share without order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "fuzz/fuzz_host.h"
#include "jwhost/entry_points.h"
#include "jwtoolkit/memory_file.h"
#include "jwwriter/document.h"

namespace {

using Bytes = std::vector<uint8_t>;
using jwfuzz::Call;

struct Doc {
  Bytes bytes;
  uint32_t chunk;  // host read size
};

// Documents of every version, with several blocks, rulers, fonts and runs.
std::vector<Doc> Documents() {
  std::vector<Doc> docs;
  const uint32_t chunks[] = {512, 7, 1, 100};
  for (uint8_t version = 0; version <= 8; ++version) {
    for (int variant = 0; variant < 2; ++variant) {
      jwt::DocumentSpec spec;
      spec.header.version = version;
      spec.fontTable.fonts = {{0x22, "Roman"}, {1, "Swiss"}};
      jwt::RulerSpec second;
      second.sequence = 2;
      second.flags = static_cast<uint16_t>(1 + variant);
      second.tabs = {jwt::TabWord(1, 1, 400), jwt::TabWord(0, 2, 1200)};
      spec.rulers.push_back(second);
      jwt::ContentBuilder b(1);
      for (int p = 0; p < 12 + 5 * variant; ++p) {
        b.Text("Paragraph " + std::to_string(p) + " of version " + std::to_string(version));
        if (p % 3 == 0) b.Attr(2, true).Text(" bold").Attr(2, false);
        if (p % 4 == 1) b.Ruler(p % 8 == 1 ? 2 : 1);
        if (p % 5 == 2) b.Text(std::string(300 + 40 * p, static_cast<char>('a' + p % 26)));
        if (p % 6 == 3) b.Special(1).Font(1).Height(100);
        b.ParagraphEnd();
      }
      b.Fill(spec, {{150 + 50 * static_cast<size_t>(variant), 600}, {7, 30}});
      if (variant == 1 && version > 0) {
        spec.header.extensionWord = 1;
        spec.header.extensionN = 4;
      }
      docs.push_back({jwt::WriteDocument(spec), chunks[(version + variant) % 4]});
    }
  }
  return docs;
}

// Opens, starts the section, reads to the end one paragraph per call, saving
// the position halfway; then restores it and reads to the end again. The
// whole output, both readings, is the result.
std::vector<Call> ReadDocument(const Doc& doc) {
  jwfuzz::FuzzFile file(doc.bytes.data(), doc.bytes.size(), doc.chunk);
  jwfuzz::Recorder r;
  r.file = &file;
  r.cap = SIZE_MAX;
  r.policy = jwfuzz::kStopEveryBreak;
  ProcRecord* proc = VwAllocProc();
  LocalRecord* local = nullptr;
  VwLocalUp(&file.host, &local, proc);
  jwfuzz::RegisterLog(proc, &r);
  if (VwStreamOpen(local, 0, 0, nullptr, proc) == 0 && VwStreamSection(nullptr, proc) == 0) {
    auto readToEnd = [&](int limit, int saveAt, uint8_t* area) {
      for (int call = 0; call < limit; ++call) {
        if (call == saveAt) {
          VwStreamTell(nullptr, proc);
          VwGetData(area, proc);
        }
        r.lastBreak = 0;
        VwStreamRead(local, proc);
        if (r.lastBreak == kBreakEndOfText) break;
      }
    };
    uint8_t area[kSaveAreaSize] = {};
    readToEnd(1000, 6, area);
    VwSetData(area, proc);
    if (VwStreamSeek(local, proc) == 0) readToEnd(1000, -1, area);
  }
  HostFile* back = nullptr;
  VwLocalDown(local, &back);
  VwFreeProc(proc);
  return r.log;
}

TEST(Threads, ConcurrentReadersGiveTheOutputOfReadingOneByOne) {
  const std::vector<Doc> docs = Documents();
  std::vector<std::vector<Call>> alone;
  for (const Doc& d : docs) alone.push_back(ReadDocument(d));
  for (const auto& log : alone) ASSERT_GT(log.size(), 100u);

  constexpr int kCopies = 3;  // records per document, all reading at once
  const size_t threads = docs.size() * kCopies;
  std::vector<std::vector<Call>> together(threads);
  std::atomic<size_t> waiting{threads};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Start together, so that the readers overlap as much as they can.
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      together[t] = ReadDocument(docs[t % docs.size()]);
    });
  }
  for (std::thread& th : pool) th.join();
  for (size_t t = 0; t < threads; ++t) {
    EXPECT_TRUE(together[t] == alone[t % docs.size()])
        << "thread " << t << ", document " << t % docs.size();
  }
}

// The trace host, as jwconv --to trace -j N runs it: hosts made, driven and
// destroyed in several threads at once (they share the list of live hosts
// that every output call looks its host up in) trace exactly what one host
// alone traces.
TEST(Threads, ConcurrentTraceHostsGiveTheTraceOfOneAlone) {
  const std::vector<Doc> docs = Documents();
  auto trace = [](const Doc& doc) {
    jwt::MemoryFile file(doc.bytes);
    file.SetMaxChunk(doc.chunk);
    jwhost::TraceHost host(jwhost::LinkedEntryPoints());
    return host.Run(file.host());
  };
  std::vector<std::string> alone;
  for (const Doc& d : docs) alone.push_back(trace(d));
  for (const std::string& t : alone) ASSERT_GT(t.size(), 1000u);

  constexpr int kRounds = 2;  // each thread makes and destroys its hosts again
  const size_t threads = docs.size();
  std::vector<std::vector<std::string>> together(threads);
  std::atomic<size_t> waiting{threads};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) together[t].push_back(trace(docs[t]));
    });
  }
  for (std::thread& th : pool) th.join();
  for (size_t t = 0; t < threads; ++t) {
    for (const std::string& got : together[t]) {
      EXPECT_EQ(jwhost::TraceDiff(alone[t], got), "") << "document " << t;
    }
  }
  EXPECT_EQ(jwhost::TraceHost::StrayCalls(), 0u);
}

}  // namespace
