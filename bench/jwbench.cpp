// Measurements of the filter on a large generated document:
//  - throughput of a straight read against the limit loop (the same coded
//    text decoded from memory with one indirect call per character);
//  - host I/O calls per 512 coded bytes, for a straight read and a restore;
//  - restore cost at the start, the middle and the end of the document;
//  - open cost against the number of rulers, section cost against blocks.
// After the runs a summary gives the figures that docs/performance.md
// quotes. `--jw-once=filter|limit|generate` makes one pass without the
// framework, for instruction counts under callgrind; `--jw-once=write:FILE`
// and `write-text:FILE` write the document or its decoded text for the
// converter's figures (scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_host.h"
#include "bench/doc_gen.h"
#include "bench/limit_loop.h"
#include "jwwriter/rle.h"
#include "tests/support/run_doc.h"

namespace jwbench {
namespace {

uint64_t gTextMiB = 32;
int gMinCodeGap = 10;
int gMaxCodeGap = 40;
int gOnlyCodeType = -1;
// The documents of BM_ReadManyCodeBlocks, in code blocks (at most 32767).
std::vector<long> gManyBlocks = {1024, 4096};

using LargeDocument = GeneratedDocument;

// The document of the throughput, I/O and restore figures, made once.
const LargeDocument& Large() {
  static const LargeDocument* doc = [] {
    GenParams p;
    p.textBytes = gTextMiB << 20;
    p.minCodeGap = gMinCodeGap;
    p.maxCodeGap = gMaxCodeGap;
    p.onlyCodeType = gOnlyCodeType;
    return new LargeDocument(GenerateDocument(p));
  }();
  return *doc;
}

// --- throughput -------------------------------------------------------------

void BM_FilterRead(benchmark::State& state) {
  const LargeDocument& doc = Large();
  OpenDocument reader;
  uint64_t chars = 0;
  for (auto _ : state) {
    if (!reader.Open(doc.bytes) || !reader.Section()) {
      state.SkipWithError("the filter refused the document");
      return;
    }
    reader.ReadToEnd();
    chars = reader.out.chars;
    benchmark::DoNotOptimize(reader.out.chars);
  }
  if (chars != doc.stats.printable) {
    state.SkipWithError("the filter reported another number of characters");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.stats.textBytes));
  state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_FilterRead)->Unit(benchmark::kMillisecond);

void BM_LimitLoop(benchmark::State& state) {
  const LargeDocument& doc = Large();
  OutputCounts counts;
  OutCharFn out = &CountChar;
  for (auto _ : state) {
    counts = OutputCounts{};
    // The routine's address is hidden from the optimiser, so the call stays
    // indirect as a host's registered routine is.
    benchmark::DoNotOptimize(out);
    DecodeTextLimit(doc.textBlocks, out, reinterpret_cast<uintptr_t>(&counts));
    benchmark::DoNotOptimize(counts.chars);
  }
  if (counts.chars != doc.stats.printable) {
    state.SkipWithError("the limit loop decoded another number of characters");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.stats.textBytes));
  state.counters["chars"] = static_cast<double>(counts.chars);
}
BENCHMARK(BM_LimitLoop)->Unit(benchmark::kMillisecond);

// The filter and the limit loop in turn, each pass timed on its own, so that
// all see the same machine: other work on it moves each figure, much less
// their ratio. The ratios are the filter's throughput over the limit loop's
// (their times the other way round): `ratio` against the loop in a library
// of its own, as the filter is, `ratio_in_host` against the loop inside the
// host executable.
void BM_FilterToLimitRatio(benchmark::State& state) {
  const LargeDocument& doc = Large();
  OpenDocument reader;
  OutputCounts counts, countsInHost;
  OutCharFn out = &CountChar;
  std::array<double, 3> seconds{};  // filter, limit loop, limit loop in the host
  int first = 0;
  for (auto _ : state) {
    first = (first + 1) % 3;  // each goes first in turn
    for (int i = 0; i < 3; ++i) {
      const int pass = (first + i) % 3;
      const auto start = std::chrono::steady_clock::now();
      if (pass == 0) {
        reader.Open(doc.bytes);
        reader.Section();
        reader.ReadToEnd();
        benchmark::DoNotOptimize(reader.out.chars);
      } else {
        OutputCounts& c = pass == 1 ? counts : countsInHost;
        c = OutputCounts{};
        benchmark::DoNotOptimize(out);
        (pass == 1 ? DecodeTextLimit : DecodeTextLimitInHost)(doc.textBlocks, out,
                                                              reinterpret_cast<uintptr_t>(&c));
        benchmark::DoNotOptimize(c.chars);
      }
      seconds[static_cast<size_t>(pass)] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  if (reader.out.chars != doc.stats.printable || counts.chars != doc.stats.printable ||
      countsInHost.chars != doc.stats.printable) {
    state.SkipWithError("the readings reported other numbers of characters");
    return;
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["ratio"] = seconds[1] / seconds[0];
  state.counters["ratio_in_host"] = seconds[2] / seconds[0];
  state.counters["filter_ms"] = 1000 * seconds[0] / passes;
  state.counters["limit_ms"] = 1000 * seconds[1] / passes;
  state.counters["in_host_ms"] = 1000 * seconds[2] / passes;
}
BENCHMARK(BM_FilterToLimitRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- host I/O -----------------------------------------------------------------

// One straight read: host calls per 512 bytes of the file. Both the text
// and the code blocks are read, so the whole file counts.
void BM_HostIoStraightRead(benchmark::State& state) {
  const LargeDocument& doc = Large();
  OpenDocument reader;
  for (auto _ : state) {
    reader.Open(doc.bytes);
    reader.Section();
    reader.file.seeks = reader.file.reads = reader.file.bytesRead = 0;
    reader.ReadToEnd();
  }
  const double units = static_cast<double>(doc.bytes.size()) / 512.0;
  state.counters["reads_per_512"] = static_cast<double>(reader.file.reads) / units;
  state.counters["seeks_per_512"] = static_cast<double>(reader.file.seeks) / units;
  state.counters["bytes_read_per_byte"] =
      static_cast<double>(reader.file.bytesRead) / static_cast<double>(doc.bytes.size());
  state.counters["reads"] = static_cast<double>(reader.file.reads);
  state.counters["seeks"] = static_cast<double>(reader.file.seeks);
  state.counters["blocks"] = doc.stats.textBlocks + doc.stats.codeBlocks;
}
BENCHMARK(BM_HostIoStraightRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- restore --------------------------------------------------------------------

// Saved positions after `paragraphs` paragraphs.
std::array<uint8_t, kSaveAreaSize> SaveAt(OpenDocument& reader, const LargeDocument& doc,
                                          uint64_t paragraphs) {
  reader.Open(doc.bytes);
  reader.Section();
  reader.ReadParagraphs(paragraphs);
  std::array<uint8_t, kSaveAreaSize> area{};
  reader.Tell(area.data());
  return area;
}

// Restores at the start, the middle and the end of the document: two
// positions 100 paragraphs apart, restored in turn, so that every restore
// rebuilds both buffers from the file. The time is per restore.
void BM_Restore(benchmark::State& state) {
  const LargeDocument& doc = Large();
  const uint64_t last = doc.stats.paragraphs > 101 ? doc.stats.paragraphs - 101 : 0;
  const uint64_t at = last * static_cast<uint64_t>(state.range(0)) / 100;
  OpenDocument reader;
  const auto a = SaveAt(reader, doc, at);
  const auto b = SaveAt(reader, doc, at + 100);
  const uint64_t seeks0 = reader.file.seeks, reads0 = reader.file.reads;
  const uint64_t bytes0 = reader.file.bytesRead;
  for (auto _ : state) {
    if (!reader.Seek(a.data()) || !reader.Seek(b.data())) {
      state.SkipWithError("the restore failed");
      return;
    }
  }
  const auto restores = 2 * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(2 * state.iterations()));
  state.counters["seeks"] = static_cast<double>(reader.file.seeks - seeks0) / restores;
  state.counters["reads"] = static_cast<double>(reader.file.reads - reads0) / restores;
  state.counters["bytes_read"] = static_cast<double>(reader.file.bytesRead - bytes0) / restores;
  // The restored position must read like the straight one: the same
  // characters in the next paragraph.
  reader.Seek(a.data());
  reader.out.chars = 0;
  reader.ReadParagraphs(1);
  OpenDocument straight;
  SaveAt(straight, doc, at);
  straight.out.chars = 0;
  straight.ReadParagraphs(1);
  if (reader.out.chars != straight.out.chars) {
    state.SkipWithError("the restored position read differently");
  }
}
BENCHMARK(BM_Restore)->Arg(0)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

// --- open and section -------------------------------------------------------

std::vector<uint8_t> SmallDocument(int rulers, uint32_t textBlockBytes, uint64_t textBytes) {
  GenParams p;
  p.textBytes = textBytes;
  p.textBlockBytes = textBlockBytes;
  p.rulers = rulers;
  p.codesPerBlock = std::max<uint32_t>(1, textBlockBytes / 25);
  return GenerateDocument(p).bytes;
}

void BM_OpenRulers(benchmark::State& state) {
  const std::vector<uint8_t> bytes = SmallDocument(static_cast<int>(state.range(0)), 4096, 16384);
  OpenDocument reader;
  for (auto _ : state) {
    if (!reader.Open(bytes)) {
      state.SkipWithError("the filter refused the document");
      return;
    }
  }
  state.counters["seeks"] = static_cast<double>(reader.file.seeks);
  state.counters["reads"] = static_cast<double>(reader.file.reads);
}
BENCHMARK(BM_OpenRulers)->Arg(1)->Arg(8)->Arg(32)->Arg(127)->Unit(benchmark::kMicrosecond);

// Open and section start against the number of text and code blocks: the
// section start loads only the first entry of each list.
void BM_OpenSectionBlocks(benchmark::State& state) {
  const auto blocks = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bytes = SmallDocument(8, 2048, uint64_t{2048} * blocks);
  OpenDocument reader;
  for (auto _ : state) {
    if (!reader.Open(bytes) || !reader.Section()) {
      state.SkipWithError("the filter refused the document");
      return;
    }
  }
  state.counters["seeks"] = static_cast<double>(reader.file.seeks);
  state.counters["reads"] = static_cast<double>(reader.file.reads);
}
BENCHMARK(BM_OpenSectionBlocks)
    ->Arg(2)
    ->Arg(16)
    ->Arg(128)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond);

// --- many blocks ------------------------------------------------------------

// A document of about `blocks` code blocks of four codes each (a code every
// 10 to 40 text bytes, so 100 text bytes a block) and its text in blocks of
// 4 MiB: every change of code block walks the chain from the stream
// directory to the block, past the text blocks and every code block before
// it, so the walks of a whole read grow with the square of the blocks.
GeneratedDocument ManyCodeBlocks(uint32_t blocks) {
  GenParams p;
  p.codesPerBlock = 4;
  p.textBytes = uint64_t{blocks} * 100;
  return GenerateDocument(p);
}

// A whole read (open, section start, every paragraph) of ManyCodeBlocks:
// the time, and the host calls and the hops of the walks (the headers read:
// hops and reads are the same whatever the filter does inside).
void BM_ReadManyCodeBlocks(benchmark::State& state) {
  const GeneratedDocument doc = ManyCodeBlocks(static_cast<uint32_t>(state.range(0)));
  OpenDocument reader;
  for (auto _ : state) {
    if (!reader.Open(doc.bytes) || !reader.Section()) {
      state.SkipWithError("the filter refused the document");
      return;
    }
    reader.ReadToEnd();
  }
  if (reader.out.chars != doc.stats.printable) {
    state.SkipWithError("the filter reported another number of characters");
    return;
  }
  state.counters["code_blocks"] = doc.stats.codeBlocks;
  state.counters["seeks"] = static_cast<double>(reader.file.seeks);
  state.counters["reads"] = static_cast<double>(reader.file.reads);
}

// --- summary ----------------------------------------------------------------

// Keeps every run (the median when runs are repeated) for the summary.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (!aggregate && medians_.count(name) != 0) continue;  // a median replaces single runs
      if (aggregate) medians_[name] = true;
      runs_[name] = run;
    }
  }
  const Run* Find(const std::string& name) const {
    auto it = runs_.find(name);
    return it == runs_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Run> runs_;
  std::map<std::string, bool> medians_;
};

double Counter(const benchmark::BenchmarkReporter::Run* run, const char* name) {
  if (run == nullptr) return 0;
  auto it = run->counters.find(name);
  return it == run->counters.end() ? 0 : static_cast<double>(it->second);
}

double MicrosPerIteration(const benchmark::BenchmarkReporter::Run* run) {
  if (run == nullptr) return 0;
  return run->GetAdjustedCPUTime() * (run->time_unit == benchmark::kMillisecond   ? 1000.0
                                      : run->time_unit == benchmark::kMicrosecond ? 1.0
                                      : run->time_unit == benchmark::kNanosecond  ? 0.001
                                                                                  : 1e6);
}

void PrintSummary(const CollectingReporter& r) {
  const LargeDocument& doc = Large();
  auto* filter = r.Find("BM_FilterRead");
  auto* limit = r.Find("BM_LimitLoop");
  std::printf("\n== summary ==\n");
  std::printf(
      "document: %.1f MiB decoded text, %.1f MiB file, %llu paragraphs, %llu codes, "
      "%d text blocks, %d code blocks\n",
      static_cast<double>(doc.stats.textBytes) / (1 << 20),
      static_cast<double>(doc.bytes.size()) / (1 << 20),
      static_cast<unsigned long long>(doc.stats.paragraphs),
      static_cast<unsigned long long>(doc.stats.codes), doc.stats.textBlocks, doc.stats.codeBlocks);
  if (filter != nullptr && limit != nullptr) {
    const double f = Counter(filter, "bytes_per_second") / (1 << 20);
    const double l = Counter(limit, "bytes_per_second") / (1 << 20);
    std::printf("throughput: filter %.0f MiB/s, limit loop %.0f MiB/s (run apart)\n", f, l);
  }
  if (auto* ratio = r.Find("BM_FilterToLimitRatio/min_time:2.000")) {
    std::printf(
        "filter / limit loop, passes in turn: %.2f (goal 0.80); against the loop inside "
        "the host: %.2f [filter %.1f ms, limit loop %.1f ms, in the host %.1f ms]\n",
        Counter(ratio, "ratio"), Counter(ratio, "ratio_in_host"), Counter(ratio, "filter_ms"),
        Counter(ratio, "limit_ms"), Counter(ratio, "in_host_ms"));
  }
  if (auto* io = r.Find("BM_HostIoStraightRead/iterations:1")) {
    std::printf(
        "host I/O, straight read: %.3f reads and %.3f seeks per 512 file bytes "
        "(%g reads, %g seeks, %g blocks); %.3f bytes read per file byte\n",
        Counter(io, "reads_per_512"), Counter(io, "seeks_per_512"), Counter(io, "reads"),
        Counter(io, "seeks"), Counter(io, "blocks"), Counter(io, "bytes_read_per_byte"));
  }
  std::printf("restore (start / middle / end):");
  for (const char* at : {"0", "50", "100"}) {
    auto* run = r.Find(std::string("BM_Restore/") + at);
    std::printf(" %.2f us [%g seeks, %g reads, %g bytes]", MicrosPerIteration(run) / 2,
                Counter(run, "seeks"), Counter(run, "reads"), Counter(run, "bytes_read"));
  }
  std::printf("\nopen against rulers (1 / 8 / 32 / 127):");
  for (const char* n : {"1", "8", "32", "127"}) {
    auto* run = r.Find(std::string("BM_OpenRulers/") + n);
    std::printf(" %.2f us [%g reads]", MicrosPerIteration(run), Counter(run, "reads"));
  }
  std::printf("\nopen + section against blocks (2 / 16 / 128 / 1024 / 8192 / 16000):");
  for (const char* n : {"2", "16", "128", "1024", "8192", "16000"}) {
    auto* run = r.Find(std::string("BM_OpenSectionBlocks/") + n);
    std::printf(" %.2f us [%g reads]", MicrosPerIteration(run), Counter(run, "reads"));
  }
  auto* small = r.Find("BM_OpenSectionBlocks/128");
  auto* large = r.Find("BM_OpenSectionBlocks/16000");
  if (small != nullptr && large != nullptr) {
    std::printf("; %.1f ns a block from 128 to 16000",
                1000 * (MicrosPerIteration(large) - MicrosPerIteration(small)) / (16000 - 128));
  }
  std::printf("\nwhole read against code blocks:");
  for (const long blocks : gManyBlocks) {
    auto* run = r.Find("BM_ReadManyCodeBlocks/" + std::to_string(blocks) + "/" +
                       std::to_string(blocks) + "/iterations:1");
    std::printf(" %ld: %.1f ms [%g reads, %g seeks]", blocks, MicrosPerIteration(run) / 1000,
                Counter(run, "reads"), Counter(run, "seeks"));
  }
  std::printf("\n");
}

// A corpus of small documents (2 to 60 KB of text each, seeded) in `dir`,
// and `whole`, one document with the same amount of text: the inputs of the
// per-document cost figure.
int WriteCorpus(const std::string& dir, const std::string& whole, int count) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> size(2 << 10, 60 << 10);
  uint64_t total = 0;
  auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  };
  for (int i = 0; i < count; ++i) {
    GenParams p;
    p.seed = static_cast<uint64_t>(i) + 1;
    p.textBytes = size(rng);
    total += p.textBytes;
    char name[32];
    std::snprintf(name, sizeof name, "/d%05d.jw", i);
    if (!write(dir + name, GenerateDocument(p).bytes)) return 1;
  }
  GenParams p;
  p.textBytes = total;
  if (!write(whole, GenerateDocument(p).bytes)) return 1;
  std::printf("corpus: %d documents, %.1f MiB of text\n", count,
              static_cast<double>(total) / 1048576);
  return 0;
}

// One pass of the filter or of the limit loop, for callgrind.
int RunOnce(std::string_view what) {
  if (what.starts_with("write-run:")) {
    // write-run:FILE:BYTE:COUNT: a small document whose one text block is
    // COUNT copies of BYTE (the converter's hostile inputs).
    std::string arg(what.substr(10));
    const size_t c2 = arg.rfind(':');
    const size_t c1 = c2 == std::string::npos ? c2 : arg.rfind(':', c2 - 1);
    if (c1 == std::string::npos) return 2;
    const auto byte = static_cast<uint8_t>(std::strtoul(arg.c_str() + c1 + 1, nullptr, 0));
    const auto count = static_cast<uint32_t>(std::strtoul(arg.c_str() + c2 + 1, nullptr, 0));
    const std::vector<uint8_t> bytes = jwtest::RunDocument(byte, count);
    std::FILE* f = std::fopen(arg.substr(0, c1).c_str(), "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  if (what.starts_with("write-many-blocks:")) {
    // write-many-blocks:FILE:N: the document of BM_ReadManyCodeBlocks.
    std::string arg(what.substr(18));
    const size_t colon = arg.rfind(':');
    if (colon == std::string::npos) return 2;
    const auto blocks = static_cast<uint32_t>(std::strtoul(arg.c_str() + colon + 1, nullptr, 0));
    const std::vector<uint8_t> bytes = ManyCodeBlocks(blocks).bytes;
    std::FILE* f = std::fopen(arg.substr(0, colon).c_str(), "wb");
    if (f == nullptr) return 1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  if (what.starts_with("corpus:")) {
    // corpus:DIR:WHOLE:COUNT
    std::string rest(what.substr(7));
    size_t a = rest.find(':');
    size_t b = rest.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return 2;
    return WriteCorpus(rest.substr(0, a), rest.substr(a + 1, b - a - 1),
                       std::atoi(rest.c_str() + b + 1));
  }
  const LargeDocument& doc = Large();
  if (what == "filter") {
    OpenDocument reader;
    if (!reader.Open(doc.bytes) || !reader.Section()) return 1;
    reader.ReadToEnd();
    std::printf("filter: %llu characters of %llu text bytes\n",
                static_cast<unsigned long long>(reader.out.chars),
                static_cast<unsigned long long>(doc.stats.textBytes));
    return reader.out.chars == doc.stats.printable ? 0 : 1;
  }
  if (what == "limit") {
    OutputCounts counts;
    OutCharFn out = &CountChar;
    benchmark::DoNotOptimize(out);
    DecodeTextLimit(doc.textBlocks, out, reinterpret_cast<uintptr_t>(&counts));
    std::printf("limit: %llu characters of %llu text bytes\n",
                static_cast<unsigned long long>(counts.chars),
                static_cast<unsigned long long>(doc.stats.textBytes));
    return counts.chars == doc.stats.printable ? 0 : 1;
  }
  if (what == "generate") return doc.bytes.empty() ? 1 : 0;
  if (what.starts_with("write:") || what.starts_with("write-text:")) {
    // The document, or the decoded text of its text blocks, into a file:
    // the inputs of the converter and iconv figures.
    const bool text = what.starts_with("write-text:");
    const std::string path(what.substr(what.find(':') + 1));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    bool ok = true;
    if (text) {
      for (const TextBlock& block : doc.textBlocks) {
        std::vector<uint8_t> decoded = jwt::RleDecode(block.coded, block.length);
        ok = ok && std::fwrite(decoded.data(), 1, decoded.size(), f) == decoded.size();
      }
    } else {
      ok = std::fwrite(doc.bytes.data(), 1, doc.bytes.size(), f) == doc.bytes.size();
    }
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  std::fprintf(stderr,
               "--jw-once takes filter, limit, generate, write:FILE, write-text:FILE, "
               "corpus:DIR:WHOLE:COUNT, write-run:FILE:BYTE:COUNT or "
               "write-many-blocks:FILE:BLOCKS\n");
  return 2;
}

}  // namespace
}  // namespace jwbench

int main(int argc, char** argv) {
  // Own flags first: --jw-text-mib=N sets the size of the large document,
  // --jw-code-gap=MIN,MAX the text bytes between two format codes (10,40),
  // --jw-only-code=TYPE one type for all of them (24, 34 or 37),
  // --jw-once=WHAT makes one pass without the framework.
  std::vector<char*> rest;
  std::string once;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--jw-text-mib=")) {
      jwbench::gTextMiB = std::strtoull(argv[i] + 14, nullptr, 10);
    } else if (arg.starts_with("--jw-code-gap=")) {
      char* next = nullptr;
      jwbench::gMinCodeGap = static_cast<int>(std::strtol(argv[i] + 14, &next, 10));
      jwbench::gMaxCodeGap = *next == ',' ? static_cast<int>(std::strtol(next + 1, nullptr, 10))
                                          : jwbench::gMinCodeGap;
    } else if (arg.starts_with("--jw-only-code=")) {
      // --jw-only-code=TYPE: every code of the large document of one type
      jwbench::gOnlyCodeType = static_cast<int>(std::strtol(argv[i] + 15, nullptr, 10));
    } else if (arg.starts_with("--jw-many-blocks=")) {
      // --jw-many-blocks=N,N,...: the whole reads of documents of N code blocks
      jwbench::gManyBlocks.clear();
      for (const char* p = argv[i] + 17; *p != '\0';) {
        char* next = nullptr;
        const long blocks = std::strtol(p, &next, 10);
        if (next == p) break;
        jwbench::gManyBlocks.push_back(blocks);
        p = *next == ',' ? next + 1 : next;
      }
    } else if (arg.starts_with("--jw-once=")) {
      once = std::string(arg.substr(10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!once.empty()) return jwbench::RunOnce(once);
  for (const long blocks : jwbench::gManyBlocks) {
    benchmark::RegisterBenchmark(("BM_ReadManyCodeBlocks/" + std::to_string(blocks)).c_str(),
                                 jwbench::BM_ReadManyCodeBlocks)
        ->Arg(blocks)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  jwbench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  jwbench::PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
