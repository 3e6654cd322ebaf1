// The host's file objects as the filter sees them.
#include "jwhost/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace jwhost::test
