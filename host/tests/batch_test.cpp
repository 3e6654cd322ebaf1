// Many documents: threads, child processes with a timeout, and one damaged
// document among good ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwwriter/rle.h"

namespace jwhost::test {
namespace {

// Runs RunBatch on small sets of generated documents and checks its counts, its messages and the
// files left in the output folder. MakeBatch writes the inputs and pairs each with an output path;
// a callback gathers the messages in Batch::errors. Where several messages are expected they are
// sorted first, as documents may finish in any order. Two fixtures change state of the whole
// process, the start-fault hook and the umask, and put it back afterwards, so these tests must not
// overlap with others in one process.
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
  // A run is the marker 0xEE, the count in groups and the byte to repeat, so a few bytes in the
  // file stand for 2^30 characters.
  std::vector<uint8_t> coded = {0xEE};
  std::vector<uint8_t> groups = jwt::RleCountGroups(count);
  coded.insert(coded.end(), groups.begin(), groups.end());
  coded.push_back('a');
  spec.text.front().tweak.coded = coded;
  // The block's stated length agrees with the run, and 2^30 still fits an int32_t, whose largest
  // value is 2^31 - 1.
  spec.text.front().tweak.length = static_cast<int32_t>(count);
  return jwt::WriteDocument(spec);
}

struct Batch {
  std::string in, out;
  std::vector<BatchJob> jobs;
  // The callbacks append here without a lock, which relies on RunBatch reporting one message at a
  // time.
  std::vector<std::string> errors;
};

Batch MakeBatch(const std::string& name,
                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& docs) {
  Batch b;
  b.in = TempDir(name + "-in");
  b.out = TempDir(name + "-out");
  for (const auto& [file, bytes] : docs) {
    WriteFile(b.in + "/" + file + ".jw", bytes);
    // Jobs keep the order of docs, so a job's index is the document's position in the list; the
    // start-fault cases depend on it.
    b.jobs.push_back({b.in + "/" + file + ".jw", b.out + "/" + file + ".txt"});
  }
  return b;
}

class BatchModes : public testing::TestWithParam<double> {};

// With threads (timeout 0) and with one process per document alike.
TEST_P(BatchModes, ADamagedDocumentDoesNotStopTheOthers) {
  std::vector<uint8_t> damaged = Good("cut short");
  damaged.resize(320);
  Batch b = MakeBatch("batch", {{"one", Good("first")},
                                {"two", Good("second")},
                                {"bad", damaged},
                                {"three", Good("third")},
                                {"four", Good("fourth")}});
  // This input is not written, so the job fails at opening, while "bad" opens and fails on its
  // content.
  b.jobs.push_back({b.in + "/missing.jw", b.out + "/missing.txt"});
  BatchOptions options;
  options.jobs = 3;
  options.timeoutSeconds = GetParam();
  BatchResult r = RunBatch(b.jobs, ConvertOptions{}, options,
                           [&](const std::string& m) { b.errors.push_back(m); });
  // Six jobs: four good documents, the cut one and the missing one.
  EXPECT_EQ(r.converted, 4u);
  EXPECT_EQ(r.failed, 2u);
  EXPECT_EQ(ListDir(b.out),
            (std::vector<std::string>{"four.txt", "one.txt", "three.txt", "two.txt"}));
  EXPECT_EQ(ReadFile(b.out + "/three.txt"), "third\n");
  // An ASSERT, because the lines below index both messages.
  ASSERT_EQ(b.errors.size(), 2u);
  std::sort(b.errors.begin(), b.errors.end());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(b.errors[0].rfind(b.in + "/bad.jw: ", 0), 0u) << b.errors[0];
  EXPECT_EQ(b.errors[1].rfind(b.in + "/missing.jw: cannot open", 0), 0u) << b.errors[1];
}

// 30 seconds selects the process mode without the timeout being likely to strike.
INSTANTIATE_TEST_SUITE_P(ThreadsAndProcesses, BatchModes, testing::Values(0.0, 30.0));

TEST(Batch, ATimeoutEndsOnlyTheSlowDocumentAndLeavesNoFile) {
  Batch b = MakeBatch("timeout", {{"slow", RunBomb()}, {"quick", Good("quick")}});
  BatchOptions options;
  // Two jobs let the quick document run beside the slow one.
  options.jobs = 2;
  options.timeoutSeconds = 1.0;
  ConvertOptions convert;
  convert.maxOutput = 1000;  // no disk is filled while the run goes on
  auto start = std::chrono::steady_clock::now();
  BatchResult r =
      RunBatch(b.jobs, convert, options, [&](const std::string& m) { b.errors.push_back(m); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.converted, 1u);
  EXPECT_EQ(r.failed, 1u);
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_NE(b.errors[0].find("slow.jw: timed out after 1 s"), std::string::npos) << b.errors[0];
  EXPECT_EQ(ListDir(b.out), std::vector<std::string>{"quick.txt"});
  // The bound is wide for the sake of slow machines, yet it fails if the batch waits long after
  // the 1 s timeout.
  EXPECT_LT(took, std::chrono::seconds(20));
}

struct StartFaultCase {
  const char* name;
  std::vector<size_t> failing;  // jobs whose process cannot be started
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its bytes.
void PrintTo(const StartFaultCase& c, std::ostream* os) { *os << c.name; }

class BatchStartFaults : public testing::TestWithParam<StartFaultCase> {
 protected:
  // Static because the hook is a plain function pointer, which cannot carry the fixture or a
  // capture.
  static std::vector<size_t> failing_;
  // Returns the errno value that starting the job's process is to fail with, or 0 to let it start.
  static int Fault(size_t job) {
    return std::find(failing_.begin(), failing_.end(), job) != failing_.end() ? EAGAIN : 0;
  }
  void SetUp() override {
    // The list is filled before the hook is installed, so Fault does not see the previous case's
    // jobs.
    failing_ = GetParam().failing;
    processStartFault = &Fault;
  }
  // Without this, later tests in the same process would run with the fault still in place.
  void TearDown() override { processStartFault = nullptr; }
};
std::vector<size_t> BatchStartFaults::failing_;

// A document whose process cannot be started is reported as failed and the
// others go on, wherever it lies among them (the last ones left nothing to
// wait for).
TEST_P(BatchStartFaults, ADocumentThatCannotStartFailsAloneWithAMessage) {
  const std::vector<size_t>& failing = GetParam().failing;
  Batch b = MakeBatch(
      "start",
      {{"d0", Good("zero")}, {"d1", Good("one")}, {"d2", Good("two")}, {"d3", Good("three")}});
  BatchOptions options;
  options.jobs = 2;
  // A timeout other than 0 is what gives each document its own process, and so brings the hook
  // into play.
  options.timeoutSeconds = 30;
  BatchResult r = RunBatch(b.jobs, ConvertOptions{}, options,
                           [&](const std::string& m) { b.errors.push_back(m); });
  EXPECT_EQ(r.failed, failing.size());
  EXPECT_EQ(r.converted, b.jobs.size() - failing.size());
  std::vector<std::string> outputs, messages;
  // Builds both expected lists in job order, which for d0 to d3 is also alphabetical. For
  // "lastTwo" the outputs are d0.txt and d1.txt and the messages name d2.jw and d3.jw.
  for (size_t i = 0; i < b.jobs.size(); ++i) {
    // Appended rather than "d" + to_string(i): GCC 12 at -O3 warns of an
    // overlapping memcpy in operator+ (-Wrestrict), a known false positive.
    std::string name = "d";
    name += std::to_string(i);
    if (std::find(failing.begin(), failing.end(), i) == failing.end()) {
      outputs.push_back(name + ".txt");
    } else {
      messages.push_back(b.in + "/" + name +
                         ".jw: cannot start a process: " + std::strerror(EAGAIN));
    }
  }
  EXPECT_EQ(ListDir(b.out), outputs);
  std::sort(b.errors.begin(), b.errors.end());
  EXPECT_EQ(b.errors, messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchStartFaults,
                         testing::Values(StartFaultCase{"all", {0, 1, 2, 3}},
                                         StartFaultCase{"lastTwo", {2, 3}},
                                         StartFaultCase{"last", {3}}, StartFaultCase{"first", {0}}),
                         [](const testing::TestParamInfo<StartFaultCase>& param) {
                           // The name becomes part of the test's name, so it has to be unique and
                           // made of letters, digits or underscores.
                           return std::string(param.param.name);
                         });

// A file created with 0666 gets 0666 & ~umask: 022 gives 0644 and 077 gives 0600.
struct UmaskCase {
  mode_t umask;
  mode_t mode;  // of every output file
};
void PrintTo(const UmaskCase& c, std::ostream* os) {
  *os << "umask " << std::oct << c.umask << ", mode " << c.mode << std::dec;
}

class BatchUmask : public testing::TestWithParam<UmaskCase> {};

// The process's umask as the kernel reports it, read without setting it;
// -1 where /proc does not say.
int UmaskOfProcess(int statusFd) {
  char text[4096];
  // pread at offset 0 gets fresh text from /proc each time and leaves the shared file position
  // alone, so several threads can use one descriptor. One byte is kept for the terminating zero.
  ssize_t n = ::pread(statusFd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  // The searched text is seven characters long, so the number starts after it; strtol skips the
  // blank before it and reads it as octal.
  return line == nullptr ? -1 : static_cast<int>(std::strtol(line + 7, nullptr, 8));
}

TEST_P(BatchUmask, OutputsGetTheModeOfTheUmaskWhichStaysUnchanged) {
  constexpr int kDocuments = 300;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> docs;
  const std::vector<uint8_t> doc = Good("mode");
  for (int i = 0; i < kDocuments; ++i) docs.push_back({"doc" + std::to_string(i), doc});
  Batch b = MakeBatch("umask", docs);
  // The umask belongs to the whole process. The input files and folders already exist, so the
  // tested value does not affect them.
  const mode_t before = ::umask(GetParam().umask);  // no thread runs yet
  // Watchers read the umask all the while, so that a change that is undone
  // at once is seen too.
  const int statusFd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  std::atomic<bool> done{false};
  // -1 means no change seen; a real umask is not negative.
  std::atomic<int> changed{-1};
  std::vector<std::thread> watchers;
  // Without /proc no watcher starts, and the check of changed then passes without having tested
  // anything.
  for (int i = 0; statusFd >= 0 && i < 4; ++i) {
    watchers.emplace_back([&] {
      while (!done.load()) {
        int now = UmaskOfProcess(statusFd);
        if (now >= 0 && now != static_cast<int>(GetParam().umask)) changed.store(now);
      }
    });
  }
  BatchOptions options;
  options.jobs = 8;
  BatchResult r = RunBatch(b.jobs, ConvertOptions{}, options,
                           [&](const std::string& m) { b.errors.push_back(m); });
  done.store(true);
  // The watchers are joined before the descriptor they read is closed.
  for (std::thread& w : watchers) w.join();
  if (statusFd >= 0) ::close(statusFd);
  // One call restores the old umask and returns the one in force until now.
  const mode_t after = ::umask(before);
  EXPECT_EQ(after, GetParam().umask);
  EXPECT_EQ(changed.load(), -1) << "the umask was changed while the batch ran";
  EXPECT_EQ(r.converted, static_cast<size_t>(kDocuments));
  // The streamed part is evaluated only if the expectation fails, and then errors has a first
  // element.
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  const std::vector<std::string> names = ListDir(b.out);
  EXPECT_EQ(names.size(), static_cast<size_t>(kDocuments));
  for (const std::string& name : names) {
    struct stat st {};
    ASSERT_EQ(::stat((b.out + "/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, GetParam().mode) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, BatchUmask,
                         testing::Values(UmaskCase{022, 0644}, UmaskCase{077, 0600}));

}  // namespace
}  // namespace jwhost::test
