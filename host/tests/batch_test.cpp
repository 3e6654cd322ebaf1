// Many documents: threads, child processes with a timeout, and one damaged
// document among good ones.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwwriter/rle.h"

namespace jwhost::test {
namespace {

// One paragraph, which the text writer turns into the text and a line feed, as the check of
// "third\n" below relies on.
std::vector<uint8_t> Good(const std::string& text) {
  jwt::ContentBuilder content(2);
  content.Text(text).ParagraphEnd();
  return Document(content);
}

// A text block whose one run would produce 2^30 characters after the code
// stream has ended: one read call that runs for a long time.
std::vector<uint8_t> RunBomb() {
  jwt::DocumentSpec spec = BaseSpec();
  jwt::ContentBuilder content(3);
  content.Text("x");
  content.Fill(spec);
  const uint32_t count = 1u << 30;
  // The coded block is only a few bytes long: the run mark 0xEE, the groups of the count, and the
  // byte to repeat.
  std::vector<uint8_t> coded = {0xEE};
  std::vector<uint8_t> groups = jwt::RleCountGroups(count);
  coded.insert(coded.end(), groups.begin(), groups.end());
  coded.push_back('a');
  spec.text.front().tweak.coded = coded;
  // The declared length agrees with the run; 2^30 is 1073741824 and still fits an int32_t.
  spec.text.front().tweak.length = static_cast<int32_t>(count);
  return jwt::WriteDocument(spec);
}

struct Batch {
  std::string in, out;
  std::vector<BatchJob> jobs;
  std::vector<std::string> errors;
};

// Writes each document to its own input folder and pairs name.jw with name.txt in a separate
// output folder, so that a listing of the output shows results only.
Batch MakeBatch(const std::string& name,
                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& docs) {
  Batch b;
  b.in = TempDir(name + "-in");
  b.out = TempDir(name + "-out");
  for (const auto& [file, bytes] : docs) {
    WriteFile(b.in + "/" + file + ".jw", bytes);
    b.jobs.push_back({b.in + "/" + file + ".jw", b.out + "/" + file + ".txt"});
  }
  return b;
}

class BatchModes : public testing::TestWithParam<double> {};

// With threads (timeout 0) and with one process per document alike.
TEST_P(BatchModes, ADamagedDocumentDoesNotStopTheOthers) {
  std::vector<uint8_t> damaged = Good("cut short");
  // The document must be longer than 320 bytes for this to cut it; resize would fill a shorter one
  // with zeros.
  damaged.resize(320);
  Batch b = MakeBatch("batch", {{"one", Good("first")},
                                {"two", Good("second")},
                                {"bad", damaged},
                                {"three", Good("third")},
                                {"four", Good("fourth")}});
  // This file is never written, so its job fails on opening. With "bad" it makes the two failures
  // expected below.
  b.jobs.push_back({b.in + "/missing.jw", b.out + "/missing.txt"});
  BatchOptions options;
  options.jobs = 3;
  options.timeoutSeconds = GetParam();
  BatchResult r = RunBatch(b.jobs, ConvertOptions{}, options,
                           [&](const std::string& m) { b.errors.push_back(m); });
  EXPECT_EQ(r.converted, 4u);
  EXPECT_EQ(r.failed, 2u);
  // Neither bad.txt nor missing.txt may appear: a failed job leaves no output behind.
  EXPECT_EQ(ListDir(b.out),
            (std::vector<std::string>{"four.txt", "one.txt", "three.txt", "two.txt"}));
  EXPECT_EQ(ReadFile(b.out + "/three.txt"), "third\n");
  ASSERT_EQ(b.errors.size(), 2u);
  // Jobs run side by side, so the messages come in no fixed order. Sorted, "bad.jw" stands before
  // "missing.jw"; rfind with position 0 then tests how each one begins.
  std::sort(b.errors.begin(), b.errors.end());
  EXPECT_EQ(b.errors[0].rfind(b.in + "/bad.jw: ", 0), 0u) << b.errors[0];
  EXPECT_EQ(b.errors[1].rfind(b.in + "/missing.jw: cannot open", 0), 0u) << b.errors[1];
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndProcesses, BatchModes, testing::Values(0.0, 30.0));

TEST(Batch, ATimeoutEndsOnlyTheSlowDocumentAndLeavesNoFile) {
  Batch b = MakeBatch("timeout", {{"slow", RunBomb()}, {"quick", Good("quick")}});
  BatchOptions options;
  options.jobs = 2;
  // Above zero, so each document gets a process of its own, which can be ended in the middle of a
  // read call.
  options.timeoutSeconds = 1.0;
  ConvertOptions convert;
  convert.maxOutput = 1000;  // no disk is filled while the run goes on
  auto start = std::chrono::steady_clock::now();
  BatchResult r =
      RunBatch(b.jobs, convert, options, [&](const std::string& m) { b.errors.push_back(m); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.converted, 1u);
  EXPECT_EQ(r.failed, 1u);
  // ASSERT and not EXPECT, because the next line reads the first element.
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_NE(b.errors[0].find("slow.jw: timed out after 1 s"), std::string::npos) << b.errors[0];
  EXPECT_EQ(ListDir(b.out), std::vector<std::string>{"quick.txt"});
  // A wide limit for slow machines, measured with a clock that does not jump when the system time
  // is changed.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace jwhost::test
