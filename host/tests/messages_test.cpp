// The table of messages, foreign formats, salvage in the reader, and the
// removal of temporary files on signals.
#include "jwhost/messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <set>

#include "fixtures.h"
#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/output.h"
#include "jwhost/source.h"

namespace jwhost::test {
namespace {

// Checks the words a failure is reported in and what a failure leaves behind. The first tests hold
// the rows of Messages() against ErrorKind, HostError, FailureMessage and the JavaScript and JSON
// exports, so that a kind reads the same everywhere. The reader tests send bytes from a
// MemorySource through DocumentReader and compare the lines a RecordingSink gathers. The signal
// tests fork: the child opens files and raises the signal, and the parent judges by the wait
// status and by what is left in the folder.
TEST(Messages, OneRowPerKindInTheOrderOfTheKinds) {
  std::set<std::string_view> names;
  size_t i = 0;
  for (const MessageRow& m : Messages()) {
    EXPECT_EQ(static_cast<size_t>(m.kind), i++) << m.name;
    EXPECT_FALSE(m.plain.empty()) << m.name;
    // insert reports false in second for a name already in the set, so two rows cannot share a
    // name.
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_EQ(ErrorKindName(m.kind), m.name);
    // Compares addresses: the lookup must return the table's own row, not a copy.
    EXPECT_EQ(&MessageFor(m.kind), &m);
  }
  // The last kind is named by hand, so a kind added after it has to be put here too.
  EXPECT_EQ(i, static_cast<size_t>(ErrorKind::kDamagedBlock) + 1);  // the last kind
}

TEST(Messages, ThePlainSentenceFirstTheDetailOnRequest) {
  HostError cut(ErrorKind::kTruncated, "a.jw", "truncated: the block chain runs past the end");
  // The three texts differ: Message(false) is file and plain sentence, Message(true) adds the
  // detail after them, and what() is file and detail without the plain sentence.
  EXPECT_EQ(cut.Message(false), "a.jw: the file ends before the document does");
  EXPECT_EQ(cut.Message(true),
            "a.jw: the file ends before the document does: truncated: the block chain runs past "
            "the end");
  EXPECT_EQ(std::string(cut.what()), "a.jw: truncated: the block chain runs past the end");
  // A detail that is itself for people stands alone.
  HostError missing(ErrorKind::kInput, "b.jw", "cannot open: No such file or directory");
  EXPECT_EQ(missing.Message(false), "b.jw: cannot open: No such file or directory");
  EXPECT_EQ(missing.Message(true), "b.jw: cannot open: No such file or directory");
  // The new name replaces b.jw; it is not put in front of it.
  EXPECT_EQ(missing.WithFile("c.jw").Message(false),
            "c.jw: cannot open: No such file or directory");
}

TEST(Messages, OutOfMemoryAndOtherExceptionsNameTheFile) {
  // bad_alloc gets a sentence of its own, while another standard exception shows its what() text
  // even when no detail was asked for.
  EXPECT_EQ(FailureMessage("big.jw", std::bad_alloc(), false),
            "big.jw: memory ran out while the document was converted");
  EXPECT_EQ(FailureMessage("odd.jw", std::runtime_error("vector::_M_range_check"), false),
            "odd.jw: vector::_M_range_check");
  // The error carries no file name, so the one passed to FailureMessage is used.
  EXPECT_EQ(FailureMessage("x.jw", HostError(ErrorKind::kBadOpeningCodes, "", "bad codes"), true),
            "x.jw: the document is damaged: its text does not begin as a document's does: bad "
            "codes");
}

TEST(Messages, TheJavaScriptModuleHoldsEveryRow) {
  std::string js = MessagesAsJavaScript();
  std::string json = MessagesAsJson();
  EXPECT_NE(js.find("export const messages = {"), std::string::npos);
  EXPECT_NE(js.find("export function messageFor(name, detail, verbose = false)"),
            std::string::npos);
  for (const MessageRow& m : Messages()) {
    // Built in steps (GCC 12 -O3 -Wrestrict).
    std::string row(1, '"');
    // The sentence is matched as it stands in the table. One with a quote or a backslash, exported
    // escaped, would not be found.
    row += m.name;
    row += "\": {plain: \"";
    row += m.plain;
    row += '"';
    EXPECT_NE(js.find(row), std::string::npos) << row;
    // Differs from the JavaScript row in the quotes around plain, which JSON requires of a key.
    std::string jsonRow(1, '"');
    jsonRow += m.name;
    jsonRow += "\": {\"plain\": \"";
    jsonRow += m.plain;
    jsonRow += '"';
    EXPECT_NE(json.find(jsonRow), std::string::npos) << jsonRow;
  }
}

// bytes is a std::string because samples may hold zero bytes. An empty looks means that the format
// is not recognised.
struct ForeignCase {
  const char* name;
  std::string bytes;
  std::string_view looks;
};

TEST(Messages, ForeignFormatsAreNamedByTheirSignatures) {
  // In the ZIP samples the 4 byte signature and 26 zeros fill the 30 bytes of a local header, so
  // the entry's name starts at offset 30 although the header's name length is zero. The binary
  // sample needs its explicit length, or it would end at its zero byte. The UTF-8 sample is two
  // literals because the letters c, a and f are hex digits and would be read as part of the escape
  // before them.
  const ForeignCase cases[] = {
      {"pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "a PDF file"},
      {"odt",
       std::string("PK\x03\x04", 4) + std::string(26, '\0') +
           "mimetypeapplication/vnd.oasis.opendocument.text",
       "an OpenDocument text document"},
      {"docx", std::string("PK\x03\x04", 4) + std::string(26, '\0') + "[Content_Types].xml",
       "an Office Open XML file"},
      {"docx with word/",
       std::string("PK\x03\x04", 4) + std::string(26, '\0') + "word/document.xml",
       "an Office Open XML text document"},
      {"zip", std::string("PK\x03\x04", 4) + std::string(26, '\0') + "readme.txt", "a ZIP archive"},
      {"rtf", "{\\rtf1\\ansi Hello}", "an RTF document"},
      {"ole", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(100, '\0'),
       "an OLE compound file (the container of older office documents)"},
      {"text", "Dear Sir,\r\nthis is a letter.\r\n", "plain text"},
      {"utf-8 text",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9 cr\xC3\xA8me\n",
       "plain text"},
      {"html", "<!DOCTYPE html>\n<html><body>x</body></html>", "an HTML page"},
      {"binary", std::string("\x01\x02\x00\x03\x04", 5), ""},
      {"empty", "", ""},
  };
  for (const ForeignCase& c : cases) {
    EXPECT_EQ(ForeignFormat(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.looks)
        << c.name;
  }
  EXPECT_EQ(NotThisFamilySentence("a PDF file"),
            "this is not a document of this family: it looks like a PDF file");
  // With no format to name, the clause after the colon is dropped.
  EXPECT_EQ(NotThisFamilySentence(""), "this is not a document of this family");
}

TEST(Messages, TheReaderNamesAForeignFile) {
  std::string pdf = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n";
  MemorySource source(std::vector<uint8_t>(pdf.begin(), pdf.end()), "doc.pdf");
  RecordingSink sink;
  DocumentReader reader(source, sink);
  try {
    reader.ReadAll();
    // Reached if ReadAll does not throw. FAIL returns from the test and throws nothing, so the
    // handler below does not see it.
    FAIL() << "a PDF file was read";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotThisFamily);
    // The format is named without verbose, so it belongs to the message itself and not to the
    // detail.
    EXPECT_EQ(e.Message(false),
              "doc.pdf: this is not a document of this family: it looks like a "
              "PDF file");
  }
}

// A document of several paragraphs in several text and code blocks.
std::vector<uint8_t> Paragraphs() {
  jwt::ContentBuilder content(2);
  for (int i = 0; i < 40; ++i) {
    content.Text("paragraph ").Attr(2, true).Text(std::to_string(i)).Attr(2, false);
    content.ParagraphEnd();
  }
  jwt::DocumentSpec spec = BaseSpec();
  // The small split sizes spread the forty paragraphs over many blocks, so that cuts fall inside
  // blocks as well as between them.
  return Document(spec, content, jwt::SplitSizes{{64}, {8}});
}

TEST(Salvage, EveryCutGivesAPrefixOfTheWholeModel) {
  const std::vector<uint8_t> whole = Paragraphs();
  const std::vector<std::string> all = ReadBytes(whole).lines;
  ASSERT_EQ(all.back(), "end 40");
  size_t salvaged = 0;
  // Tries each length from one byte to one short of the whole file.
  for (size_t n = 1; n < whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    ReadOptions options;
    options.salvage = true;
    MemorySource source(cut, "cut.jw");
    RecordingSink sink;
    try {
      DocumentReader reader(source, sink, options);
      reader.ReadAll();
      // A salvaged read reports the length of the cut file as the place where the document broke
      // off.
      ASSERT_EQ(reader.truncatedAt(), static_cast<int64_t>(n));
      ++salvaged;
    } catch (const HostError&) {
      continue;  // nothing to salvage: the open or the section start failed
    }
    // Every line before the closing ones is the whole document's; the last
    // paragraph may stop inside its text.
    std::vector<std::string>& got = sink.lines;
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back().rfind("end ", 0), 0u);
    for (size_t i = 0; i + 3 < got.size(); ++i) {
      ASSERT_EQ(got[i], all[i]) << "cut at " << n << ", line " << i;
    }
  }
  // Cuts in the blocks before the text (and in the code blocks that the
  // section start needs) leave nothing to salvage.
  EXPECT_GT(salvaged, whole.size() / 4);
}

TEST(Salvage, WithoutItACutIsRefused) {
  std::vector<uint8_t> cut = Paragraphs();
  // One missing byte at the very end is enough for a refusal when salvage is not asked for.
  cut.pop_back();
  MemorySource source(cut, "cut.jw");
  RecordingSink sink;
  DocumentReader reader(source, sink);
  try {
    reader.ReadAll();
    FAIL() << "a cut document was read";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kTruncated);
  }
}

// In a child: handlers installed, an output file in progress, then the
// signal. The temporary file must be gone and the status the signal's.
TEST(Signals, TemporaryFilesGoAndTheStatusIsTheSignals) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::string dir = TempDir("signals-" + std::to_string(sig));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must end by the signal or by _exit. Returning would let the copied process go on
    // with the remaining tests, and a normal exit would run cleanup that could hide a file the
    // handler missed.
    if (pid == 0) {
      ::signal(sig, SIG_DFL);  // as a process starts
      InstallCleanupOnSignals();
      std::unique_ptr<OutputTarget> out = OutputTarget::File(dir + "/out.txt");
      out->Write("partial");
      // Nothing is written to this one: a file counts as in progress from its opening.
      std::unique_ptr<OutputTarget> other = OutputTarget::File(dir + "/other.txt");
      // Under a temporary name of its own, as a child converting for a batch.
      std::unique_ptr<OutputTarget> named =
          OutputTarget::File(dir + "/named.txt", dir + "/.named.txt.part");
      named->Write("partial");
      // A page image being written.
      std::string page;
      int slot = -1;
      // Leaves without a signal, so the parent's WIFSIGNALED check fails if the page file could
      // not be made.
      if (CreateTemporaryFile(dir + "/out-1.png", page, slot) < 0) ::_exit(3);
      ::raise(sig);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    // WTERMSIG has a meaning only for a child that a signal ended.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    // No output was committed, so neither the temporary files nor the final names may be there.
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{}) << sig;
  }
}

TEST(Signals, CommittedAndFinishedFilesAreForgotten) {
  std::string dir = TempDir("signals-committed");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallCleanupOnSignals();
    {
      // The inner scope destroys the target before the signal comes, so the handler runs after
      // both the commit and the destructor.
      std::unique_ptr<OutputTarget> done = OutputTarget::File(dir + "/done.txt");
      done->Write("whole");
      done->Commit();
    }
    // A file that another process writes, registered by its parent.
    int fd = ::open((dir + "/.child.part").c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
    // No OutputTarget owns this file; its path in the register is all that the handler has to go
    // by.
    RegisterInProgress(dir + "/.child.part");
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // One listing covers both halves: the committed file stays, and the registered one is not there.
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"done.txt"});
  EXPECT_EQ(ReadFile(dir + "/done.txt"), "whole");
}

}  // namespace
}  // namespace jwhost::test
