// The magic file for file(1) (data/magic): every version, with and without
// the header's extension, is named with its version; other files are not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"

namespace jwhost::test {
namespace {

// What `file -b -m data/magic PATH` prints, without the line end.
std::string FileSays(const std::vector<uint8_t>& bytes) {
  static int serial = 0;
  std::string path = TempDir("magic") + "/doc" + std::to_string(++serial);
  WriteFile(path, bytes);
  std::string command =
      std::string(JW_FILE_PROGRAM) + " -b -m '" + JW_MAGIC_FILE + "' '" + path + "' 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  EXPECT_EQ(::pclose(p), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<uint8_t> Doc(uint8_t version, uint16_t extensionWord, int16_t n,
                         std::vector<uint8_t> garbage = {}) {
  jwt::DocumentSpec spec = BaseSpec();
  spec.header.version = version;
  spec.header.extensionWord = extensionWord;
  spec.header.extensionN = n;
  spec.header.scanGarbage = std::move(garbage);
  spec.header.lead = {'J', 'W', 0x1A, 0x7F, 0xFF, 0, 1, 2};  // bytes 0 to 7 say nothing
  jwt::ContentBuilder content(2);
  content.Text("magic").ParagraphEnd();
  content.Fill(spec);
  return jwt::WriteDocument(spec);
}

TEST(Magic, EveryVersionWithAndWithoutExtension) {
  for (uint8_t version = 0; version <= 8; ++version) {
    const std::string want = "JustWrite or Q&A Write document, version " + std::to_string(version);
    SCOPED_TRACE(want);
    EXPECT_EQ(FileSays(Doc(version, 0, 0)), want);
    if (version == 0) continue;  // version 0 has no extension word
    EXPECT_EQ(FileSays(Doc(version, 1, 0)), want);
    EXPECT_EQ(FileSays(Doc(version, 0x1234, 200, {0x5A, 0xFE, 0xF0, 0x00, 0x5A})), want);
  }
}

TEST(Magic, OtherFilesAreNotDocuments) {
  std::vector<uint8_t> badVersion = Doc(2, 0, 0);
  badVersion[8] = 9;
  std::vector<uint8_t> nonZero = Doc(2, 0, 0);
  nonZero[11] = 1;
  std::vector<uint8_t> noChain = Doc(3, 0, 0);
  noChain[305] = 0x5B;  // the first block's magic damaged
  std::vector<uint8_t> wrongPlace = Doc(0, 0, 0);
  wrongPlace[8] = 4;  // a version 0 layout that calls itself version 4
  const std::string text(400, 'a');
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"version byte 9", badVersion},
      {"header byte 11 not zero", nonZero},
      {"no block where the chain begins", noChain},
      {"the chain where another version has it", wrongPlace},
      {"zeros", std::vector<uint8_t>(2048, 0)},
      {"text", std::vector<uint8_t>(text.begin(), text.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileSays(c.bytes).find("JustWrite"), std::string::npos);
  }
}

}  // namespace
}  // namespace jwhost::test
