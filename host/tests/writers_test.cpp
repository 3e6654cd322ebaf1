// The writers: text, JSON Lines, HTML and the ODT package, and the output
// files they go to.
#include "jwhost/writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cstring>

#include "fixtures.h"
#include "formats/revenge/revenge.h"
#include "jwhost/convert.h"
#include "jwhost/output.h"

namespace jwhost::test {
namespace {

// Commit has to come before the read, because the file gets its name only then. The result is the
// raw bytes of the output, so it serves for the ODT package as well.
std::string Convert(const std::vector<uint8_t>& doc, std::string_view format) {
  std::string path = TempDir("writers") + "/out";
  MemorySource source(doc, "doc");
  std::unique_ptr<OutputTarget> out = OutputTarget::File(path);
  ConvertOptions options;
  options.format = FindFormat(format);
  ConvertSource(source, *out, options, CharDecoder());
  out->Commit();
  return ReadFile(path);
}

// A small document that touches every kind of record.
std::vector<uint8_t> Letter() {
  // The ruler stands after the first paragraph's text and still formats all of it. The second
  // paragraph has no ruler and falls back to left alignment and zero indents. It has no
  // ParagraphEnd either: the end of the text closes it, so the document counts two paragraphs. The
  // byte 0xE9 comes out as C3 A9 in UTF-8.
  jwt::ContentBuilder content(2);
  content.Text("Dear  \"Sir\"")
      .Special(1)
      .Attr(2, true)
      .Text("bold")
      .Attr(2, false)
      .Ruler(3)
      .ParagraphEnd()
      .Attr(3, true)
      .Text("caf\xE9")
      .Attr(3, false)
      .Special(3)
      .Text("re")
      .Special(6)
      .Text("ply")
      .Special(8)
      .Special(4)
      .Text("end");
  return Document(content);
}

TEST(Writers, JsonLinesFollowTheDocumentedForm) {
  // Both paragraphs open with a span of their own. Switching bold off at the end of the first
  // gives no span, because nothing follows it there. The optional hyphen does not split the text:
  // "re", U+00AD (C2 AD) and "ply" form one record, while tabs, breaks and fields get records of
  // their own.
  const std::string want =
      "{\"type\":\"document\",\"format\":\"JustWrite 1.0\",\"version\":2}\n"
      "{\"type\":\"section\"}\n"
      "{\"type\":\"font\",\"number\":0,\"kind\":4130,\"name\":\"Roman\"}\n"
      "{\"type\":\"font\",\"number\":1,\"kind\":4145,\"name\":\"Mono\"}\n"
      "{\"type\":\"paragraph\",\"alignment\":\"center\",\"leftIndent\":720,\"rightIndent\":360,"
      "\"firstIndent\":360,\"lineSpacing\":360,\"spaceBefore\":60,\"spaceAfter\":120,\"tabs\":["
      "{\"kind\":\"right\",\"leader\":\".\",\"position\":2000},"
      "{\"kind\":\"decimal\",\"leader\":\"_\",\"position\":4000}]}\n"
      "{\"type\":\"span\",\"font\":0,\"fontName\":\"Roman\",\"height\":24,\"bold\":false,"
      "\"italic\":false,\"underline\":false,\"strike\":false,\"position\":\"normal\"}\n"
      "{\"type\":\"text\",\"text\":\"Dear  \\\"Sir\\\"\"}\n"
      "{\"type\":\"tab\"}\n"
      "{\"type\":\"span\",\"font\":0,\"fontName\":\"Roman\",\"height\":24,\"bold\":true,"
      "\"italic\":false,\"underline\":false,\"strike\":false,\"position\":\"normal\"}\n"
      "{\"type\":\"text\",\"text\":\"bold\"}\n"
      "{\"type\":\"end-paragraph\"}\n"
      "{\"type\":\"paragraph\",\"alignment\":\"left\",\"leftIndent\":0,\"rightIndent\":0,"
      "\"firstIndent\":0,\"lineSpacing\":240,\"spaceBefore\":0,\"spaceAfter\":0,\"tabs\":[]}\n"
      "{\"type\":\"span\",\"font\":0,\"fontName\":\"Roman\",\"height\":24,\"bold\":false,"
      "\"italic\":true,\"underline\":false,\"strike\":false,\"position\":\"normal\"}\n"
      "{\"type\":\"text\",\"text\":\"caf\xC3\xA9\"}\n"
      "{\"type\":\"span\",\"font\":0,\"fontName\":\"Roman\",\"height\":24,\"bold\":false,"
      "\"italic\":false,\"underline\":false,\"strike\":false,\"position\":\"normal\"}\n"
      "{\"type\":\"line-break\"}\n"
      "{\"type\":\"text\",\"text\":\"re\xC2\xADply\"}\n"
      "{\"type\":\"field\",\"field\":\"page-number\"}\n"
      "{\"type\":\"page-break\"}\n"
      "{\"type\":\"text\",\"text\":\"end\"}\n"
      "{\"type\":\"end-paragraph\"}\n"
      "{\"type\":\"end\",\"paragraphs\":2}\n";
  EXPECT_EQ(Convert(Letter(), "json"), want);
}

TEST(Writers, TextKeepsTabsAndSpacesAndDropsTheOptionalHyphen) {
  // A line break and a paragraph end both give a newline, the page number gives # and the page
  // break a form feed.
  EXPECT_EQ(Convert(Letter(), "text"), "Dear  \"Sir\"\tbold\ncaf\xC3\xA9\nreply#\fend\n");
}

TEST(Writers, JsonStringsEscapeOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\x1f\n\x0c", 4), "\"\\u0001\\u001f\\u000a\\u000c\""},
      {"/ \x7f \xC2\x81 \xE2\x82\xAC", "\"/ \x7f \xC2\x81 \xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter::AppendString(c.in, out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Writers, HtmlShowsTabsSpacesFieldsAndPageBreaks) {
  std::string html = Convert(Letter(), "html");
  // Paragraphs keep runs of spaces (white-space:pre-wrap in the head).
  EXPECT_NE(html.find("Dear  &quot;Sir&quot;"), std::string::npos) << html;
  // The first tab of the line goes to the paragraph's first stop, 2000
  // twips, a right stop with a dot leader: a box as wide as the gap before
  // the text after it, with the leader.
  EXPECT_NE(html.find("<span class=\"t ld\" style=\"width:"), std::string::npos) << html;
  EXPECT_NE(html.find("<span class=\"field\">#</span>"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"page-break\"></span>"), std::string::npos);
  // The paragraph goes on after its page break without a new first line.
  EXPECT_NE(html.find("class=\"cont\"><span class=\"page-break\"></span>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("<span class=\"b "), std::string::npos);
  EXPECT_NE(html.find("<p class=\"c\""), std::string::npos);
  EXPECT_EQ(html.find("</span>\n<span"), std::string::npos);  // no space between spans
}

TEST(Writers, FinishHtmlKeepsEverythingElse) {
  // Only the newline between two spans goes; the one before </p> stays. The private-use character
  // U+E004 is a placeholder for the time field.
  EXPECT_EQ(FinishHtml("a</span>\n<span>b\xEE\x80\x84</span>\n</p>"),
            "a</span><span>b<span class=\"field\">[time]</span></span>\n</p>");
  // U+E006 and U+E007 enclose a tab's width, and U+E001 is a tab without one. The literal is split
  // because the 0 of the width would otherwise be read as part of the \x86 escape.
  EXPECT_EQ(FinishHtml("x\xEE\x80\x86"
                       "0.5000in\xEE\x80\x87y\xEE\x80\x81z"),
            "x<span class=\"tab\" style=\"white-space:pre;tab-size:0.5000in\">\t</span>y"
            "<span class=\"tab\" style=\"white-space:pre\">\t</span>z");
}

std::string ZipEntry(const std::string& zipBytes, const char* name) {
  zip_error_t error;
  // The 0 tells libzip not to free the buffer, so zipBytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error);
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &error);
  // A successful open takes over the source, and zip_close releases it later; after a failed open
  // it still has to be freed here.
  if (zip == nullptr) {
    zip_source_free(src);
    return "";
  }
  std::string out;
  // An absent entry gives an empty string, so a search in the result fails the calling test.
  if (zip_file_t* f = zip_fopen(zip, name, 0)) {
    char buf[4096];
    // Signed, because zip_fread returns -1 on an error; that and the 0 at the end both stop the
    // loop.
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  zip_close(zip);
  return out;
}

TEST(Writers, OdtIsAZipWithTheMimetypeFirstAndStored) {
  std::string odt = Convert(Letter(), "odt");
  // Local file header of the first entry: signature, method 0 (stored), the
  // name "mimetype", then the type itself uncompressed.
  ASSERT_GT(odt.size(), 100u);
  EXPECT_EQ(odt.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(odt[8], 0);
  EXPECT_EQ(odt[9], 0);
  uint16_t nameLength = static_cast<uint8_t>(odt[26]) | static_cast<uint8_t>(odt[27]) << 8;
  uint16_t extraLength = static_cast<uint8_t>(odt[28]) | static_cast<uint8_t>(odt[29]) << 8;
  EXPECT_EQ(odt.substr(30, nameLength), "mimetype");
  EXPECT_EQ(odt.substr(30 + nameLength + extraLength, 39),
            "application/vnd.oasis.opendocument.text");

  std::string content = ZipEntry(odt, "content.xml");
  // The paragraph formats are named styles of styles.xml; the continuation
  // after the page break an automatic style of content.xml.
  const std::string styles = ZipEntry(odt, "styles.xml");
  EXPECT_NE(content.find("fo:font-weight=\"bold\""), std::string::npos);
  EXPECT_NE(content.find("fo:font-style=\"italic\""), std::string::npos);
  EXPECT_NE(styles.find("<style:tab-stop style:position=\"0.8889in\" style:type=\"right\" "
                        "style:leader-style=\"dotted\" style:leader-text=\".\"/>"),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find("style:position=\"2.2778in\" style:type=\"char\" style:char=\".\" "
                        "style:leader-style=\"solid\" style:leader-text=\"_\""),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find("fo:text-align=\"center\""), std::string::npos);
  EXPECT_NE(styles.find("fo:margin-left=\"0.5000in\""), std::string::npos);
  EXPECT_NE(styles.find("fo:text-indent=\"-0.2500in\""), std::string::npos);
  EXPECT_NE(content.find("Dear <text:s/>&quot;Sir&quot;<text:tab/>"), std::string::npos);
  EXPECT_NE(content.find("<text:page-number"), std::string::npos);
  EXPECT_NE(content.find("fo:break-before=\"page\""), std::string::npos);
  EXPECT_NE(ZipEntry(odt, "styles.xml").find("office:document-styles"), std::string::npos);
  EXPECT_NE(ZipEntry(odt, "META-INF/manifest.xml").find("content.xml"), std::string::npos);
}

// Until Commit the target's name shows nothing new: a file that did not
// exist does not, one that did keeps what it held; a target given up leaves
// no other file. Whether or not the caller chose the temporary name (which
// it removes when it kills the writer), the file is unnamed until then where
// the file system can have unnamed files, and has that name otherwise.
TEST(Output, AFileAppearsOnlyWhenCommitted) {
  struct Case {
    const char* what;
    const char* before;  // the file there before; nullptr: none
    bool ownTemp;
  };
  for (const Case& c : {Case{"new", nullptr, false}, Case{"replacing", "old", false},
                        Case{"own temporary name", nullptr, true},
                        Case{"own temporary name, replacing", "old", true}}) {
    SCOPED_TRACE(c.what);
    std::string dir = TempDir("output");
    std::string path = dir + "/doc.txt";
    std::string temp = c.ownTemp ? dir + "/.doc.txt.mine.part" : "";
    std::vector<std::string> before;
    if (c.before != nullptr) {
      WriteFile(path, std::vector<uint8_t>(c.before, c.before + std::strlen(c.before)));
      before.push_back("doc.txt");
    }
    {
      std::unique_ptr<OutputTarget> out = OutputTarget::File(path, temp);
      EXPECT_FALSE(out->direct());
      std::vector<std::string> writing = before;
      if (!out->tempPath().empty()) {
        // No unnamed file here: the chosen name, or a fresh one beside the output.
        if (c.ownTemp) {
          EXPECT_EQ(out->tempPath(), temp);
        }
        writing.insert(writing.begin(), out->tempPath().substr(dir.size() + 1));
      }
      out->Write("partial");
      EXPECT_EQ(ListDir(dir), writing);
    }
    EXPECT_EQ(ListDir(dir), before);
    if (c.before != nullptr) {
      EXPECT_EQ(ReadFile(path), c.before);
    }
    std::unique_ptr<OutputTarget> out = OutputTarget::File(path, temp);
    out->Write("whole");
    out->Commit();
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(ReadFile(path), "whole");
  }
}

// A write that fails (here past the file-size limit, which a full disk
// resembles) fails the commit and leaves no file under any name, and a file
// that was there keeps what it held; in a child, for the limit.
TEST(Output, AFailedWriteLeavesNoFile) {
  for (bool ownTemp : {false, true}) {
    for (const char* before : {static_cast<const char*>(nullptr), "old"}) {
      SCOPED_TRACE(std::string(ownTemp ? "own temporary name" : "default") +
                   (before != nullptr ? ", replacing" : ""));
      std::string dir = TempDir("output-fail");
      std::string path = dir + "/doc.txt";
      if (before != nullptr) {
        WriteFile(path, std::vector<uint8_t>(before, before + std::strlen(before)));
      }
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool threw = false;
        try {
          std::unique_ptr<OutputTarget> out =
              OutputTarget::File(path, ownTemp ? dir + "/.doc.txt.mine.part" : "");
          out->Write(std::string(1 << 20, 'x'));
          out->Commit();
        } catch (const HostError& e) {
          threw = e.kind() == ErrorKind::kOutput;
        }
        ::_exit(threw ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the commit did not fail";
      if (before != nullptr) {
        EXPECT_EQ(ListDir(dir), std::vector<std::string>{"doc.txt"});
        EXPECT_EQ(ReadFile(path), before);
      } else {
        EXPECT_TRUE(ListDir(dir).empty());
      }
    }
  }
}

// A temporary file beside an output (a page image's) takes its mode from the
// umask, which is not read (reading it means setting it); in a child, so
// that the test's own umask stays.
TEST(Output, TemporaryFilesTakeTheirModeFromTheUmask) {
  std::string dir = TempDir("output-mode");
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::umask(mask);
      std::string temp;
      int slot = -1;
      int fd = CreateTemporaryFile(dir + "/page-1.png", temp, slot);
      struct stat st;
      bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) == (0666 & ~mask) &&
                temp.rfind(dir + "/.page-1.png.", 0) == 0 && ::umask(mask) == mask;
      ::unlink(temp.c_str());
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::oct << mask;
  }
  EXPECT_TRUE(ListDir(dir).empty());
}

// `-o /dev/null` or a FIFO: the output goes into it, and it stays what it
// was (a temporary file renamed over it would replace it with a file).
TEST(Output, ADeviceOrPipeIsWrittenInPlace) {
  std::string dir = TempDir("output-fifo");
  std::string path = dir + "/pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reading end first, so that opening the writing end does not wait.
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::unique_ptr<OutputTarget> out = OutputTarget::File(path);
  EXPECT_TRUE(out->direct());
  EXPECT_TRUE(out->tempPath().empty());
  out->Write("through the pipe");
  out->Commit();
  char got[64] = {};
  ssize_t n = ::read(reader, got, sizeof got);
  ::close(reader);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace jwhost::test
