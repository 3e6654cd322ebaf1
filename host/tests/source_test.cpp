// The host's file objects as the filter sees them.
#include "jwhost/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "jwhost/error.h"

namespace jwhost::test {
namespace {

int32_t Read(ByteSource& s, void* buf, uint32_t size, uint32_t* count) {
  *count = size;
  return s.host()->read(s.host(), buf, size, count);
}

TEST(Source, SeeksAreCheckedAndReadsPastTheEndDeliverNothing) {
  MemorySource s({1, 2, 3, 4, 5});
  HostFile* f = s.host();
  uint8_t buf[8] = {};
  uint32_t count = 0;
  EXPECT_NE(f->seek(f, 0, -1), 0);  // negative positions are refused
  EXPECT_NE(f->seek(f, 1, 2), 0);   // only origin 0 is used by the filter
  EXPECT_EQ(f->seek(f, 0, 3), 0);
  EXPECT_EQ(Read(s, buf, 8, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(f->seek(f, 0, 100), 0);  // past the end: accepted, reads give 0
  EXPECT_EQ(Read(s, buf, 8, &count), 0);
  EXPECT_EQ(count, 0u);
  s.FailAllReads();
  EXPECT_EQ(f->seek(f, 0, 0), 0);
  EXPECT_NE(Read(s, buf, 8, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST(Source, MissingFilesAndFoldersAreInputErrorsThatNameThePath) {
  std::string dir = TempDir("source");
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {{dir + "/missing.jw", "cannot open"}, {dir, "is a directory"}};
  for (const Case& c : cases) {
    try {
      FileSource s(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInput);
      EXPECT_EQ(std::string(e.what()).rfind(c.path + ": ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Positions beyond 4 GB are read with 64-bit offsets (a sparse file).
TEST(Source, ReadsBeyondFourGigabytes) {
  std::string path = TempDir("large") + "/sparse.bin";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const off_t far = (off_t{5} << 30) + 7;
  const char tail[] = "TAIL";
  bool made = ::pwrite(fd, tail, 4, far) == 4;
  ::close(fd);
  if (!made) {
    ::unlink(path.c_str());
    GTEST_SKIP() << "the file system cannot hold a sparse 5 GB file";
  }
  FileSource s(path);
  EXPECT_EQ(s.Size(), far + 4);
  char buf[8] = {};
  EXPECT_EQ(s.ReadAt(far, buf, 8), 4u);
  EXPECT_EQ(std::string(buf, 4), "TAIL");
  ::unlink(path.c_str());
}

// Many small blocks: the filter walks the chain again for every block, so
// the file's cache of repeated reads serves most of them, the last short
// read at the end of the file included.
TEST(Source, AFileReadsLikeTheSameBytesInMemory) {
  jwt::ContentBuilder content(2);
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<char>('a' + i * 7 % 26));
  content.Text("from a file").ParagraphEnd().Attr(2, true).Text(text).ParagraphEnd().Text("end");
  std::vector<uint8_t> doc = Document(content, {{16}, {2}});
  std::string path = TempDir("file") + "/doc.jw";
  WriteFile(path, doc);
  FileSource file(path);
  RecordingSink fromFile;
  DocumentReader(file, fromFile).ReadAll();
  EXPECT_EQ(fromFile.lines, ReadBytes(doc).lines);
  EXPECT_GT(file.hostReads(), 0u);
}

// The file's read-ahead windows and its cache of repeated reads must give
// exactly what the file holds, whatever the order of the reads: streams read
// in turn and partly again, chain walks over the same positions, reads
// across and past the end, and a long mixed sequence. Also for files of at
// most one window, which the first read takes whole.
class SourceReads : public testing::TestWithParam<size_t> {};

TEST_P(SourceReads, InAnyOrderGiveTheFilesBytes) {
  std::vector<uint8_t> bytes(GetParam());
  uint32_t seed = 1;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  std::string path = TempDir("reads") + "/bytes.bin";
  WriteFile(path, bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());

  struct Read {
    int64_t pos;
    uint32_t size;
  };
  struct Pattern {
    const char* name;
    std::vector<Read> reads;
  };
  std::vector<Pattern> patterns;
  {
    Pattern p{"one stream to the end and past it", {}};
    for (int64_t pos = 0; pos < size + 1024; pos += 512) p.reads.push_back({pos, 512});
    patterns.push_back(p);
  }
  {
    // Two streams far apart, each going back over part of its last read.
    Pattern p{"two streams in turn, each reading part again", {}};
    for (int64_t a = 100, b = 150 * 1024; b < size + 600; a += 400, b += 450) {
      p.reads.push_back({a, 512});
      p.reads.push_back({b, 512});
    }
    patterns.push_back(p);
  }
  {
    // The same scattered headers walked again and again, more of them than
    // there are windows, with a stream read between the walks.
    Pattern p{"walks over the same positions", {}};
    for (int walk = 0; walk < 5; ++walk) {
      for (int64_t h = 0; h < size; h += 9001) p.reads.push_back({h, 512});
      for (int i = 0; i < 8; ++i) p.reads.push_back({70000 + walk * 4096 + i * 512, 512});
    }
    patterns.push_back(p);
  }
  {
    Pattern p{"at the end", {}};
    for (int64_t pos : {size - 512, size - 1, size - 600, size - 100, size, size + 1, size - 3}) {
      p.reads.push_back({pos, 512});
    }
    p.reads.push_back({size - 200, 1});
    p.reads.push_back({size - 5000, 4096});  // larger reads are read as asked
    p.reads.push_back({size - 100, 0});
    patterns.push_back(p);
  }
  {
    // The host's own walks over the chain read more than a line at once:
    // from where a window holds the bytes, across its end, and elsewhere.
    Pattern p{"larger reads in, across and past the windows", {}};
    for (int64_t pos = 0; pos < size + 2048; pos += 7001) {
      p.reads.push_back({pos, 512});
      for (uint32_t n : {1044u, 4116u, 65556u}) p.reads.push_back({pos + 17, n});
      p.reads.push_back({pos + 60000, 2068});
      p.reads.push_back({pos + 60100, 512});
    }
    patterns.push_back(p);
  }
  {
    Pattern p{"a long mixed sequence", {}};
    int64_t stream[3] = {0, 100000, 250000};
    for (int i = 0; i < 4000; ++i) {
      seed = seed * 1103515245u + 12345u;
      uint32_t r = seed >> 8;
      uint32_t n = 1 + r % 512;
      if (r % 7 == 0) {
        p.reads.push_back({static_cast<int64_t>(r % (bytes.size() + 700)), n});
      } else {
        int64_t& s = stream[r % 3];
        s += static_cast<int64_t>(r % 1100) - 400;
        if (s < 0 || s > size + 600) s = r % 1000;
        p.reads.push_back({s, n});
      }
    }
    patterns.push_back(p);
  }

  for (const Pattern& p : patterns) {
    FileSource file(path);
    std::vector<uint8_t> buf(65556);
    size_t index = 0;
    for (const Read& r : p.reads) {
      int64_t avail = r.pos < size ? size - r.pos : 0;
      uint32_t want = static_cast<uint32_t>(avail < r.size ? avail : r.size);
      uint32_t got = file.ReadAt(r.pos, buf.data(), r.size);
      ASSERT_EQ(got, want) << p.name << ", read " << index << " at " << r.pos;
      ASSERT_TRUE(got == 0 || std::equal(buf.begin(), buf.begin() + got, bytes.begin() + r.pos))
          << p.name << ", read " << index << " at " << r.pos;
      ++index;
    }
  }
}

// Not a multiple of 512 or of a window; one window less 1, exactly one, and
// a little more.
INSTANTIATE_TEST_SUITE_P(Sizes, SourceReads,
                         testing::Values(300 * 1024 + 77, 40 * 1024 + 77, 64 * 1024 - 1, 64 * 1024,
                                         64 * 1024 + 1));

// A thread hands the cache and the windows of a file that it has closed to
// the next file it opens: nothing read from the first may be served for the
// second, whether the first made a few cache entries or so many that every
// entry is reset.
TEST(Source, ANewFileNeverSeesTheBytesOfTheFileReadBeforeIt) {
  std::string dir = TempDir("reuse");
  auto bytes = [](uint8_t fill) {
    std::vector<uint8_t> b(6 * 1024 * 1024);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(fill + i / 512);
    return b;
  };
  WriteFile(dir + "/a.bin", bytes(1));
  WriteFile(dir + "/b.bin", bytes(100));
  // Positions far apart (no window holds two), each read twice so that the
  // second read comes from the cache.
  for (int positions : {16, 9000}) {
    SCOPED_TRACE(positions);
    auto walk = [&](const std::string& path, uint8_t fill) {
      FileSource file(path);
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < positions; ++i) {
          int64_t pos = static_cast<int64_t>(i) * 640 % (6 * 1024 * 1024 - 512);
          if (positions == 16) pos = static_cast<int64_t>(i) * 300 * 1024;
          uint8_t got[512];
          ASSERT_EQ(file.ReadAt(pos, got, 512), 512u);
          ASSERT_EQ(got[0], static_cast<uint8_t>(fill + pos / 512)) << "at " << pos;
        }
      }
    };
    walk(dir + "/a.bin", 1);
    walk(dir + "/b.bin", 100);
    walk(dir + "/a.bin", 1);
    // A thread that ends leaves its buffers to the threads after it.
    for (auto [path, fill] : {std::pair{"/b.bin", 100}, std::pair{"/a.bin", 1}}) {
      std::thread([&, path = path, fill = fill] { walk(dir + path, fill); }).join();
    }
  }
}

}  // namespace
}  // namespace jwhost::test
