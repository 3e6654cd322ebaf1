// The input walk and the output layout (jwhost/layout.h): the tree under an
// output folder, and every output a conversion writes checked against the
// inputs before anything is written.
#include "jwhost/layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace jwhost::test {
namespace {

// Runs FindInputs, PlanOutputs and MakeOutputFolders on real files in a temporary folder of each
// test's own. Walk turns arguments into inputs, ToFolder and ToFile make the requests that -O and
// -o stand for, and Outputs reduces a plan to its paths. A plan either has jobs or a usage error,
// and the errors are compared as whole sentences, so a change of wording fails here. No document
// is converted: the folders are made last, from a finished plan.
std::vector<uint8_t> Doc() {
  jwt::ContentBuilder content(2);
  content.Text("x").ParagraphEnd();
  return Document(content);
}

// Global so that the plain function Say can reach it. It keeps growing over every walk, so a test
// that reads it clears it first.
std::vector<std::string> Messages;
void Say(const std::string& m) { Messages.push_back(m); }

// The output folder is given to the walk as well as to the plan, because the walk must leave that
// folder out. An empty outDir stands for no -O.
InputList Walk(const std::vector<std::string>& args, const std::string& outDir = "",
               bool verbose = false) {
  WalkOptions w;
  w.recursive = true;
  w.outputDir = outDir;
  w.verbose = verbose;
  return FindInputs(args, w, &Say);
}

// An empty dir stands for no -O, and outputFile stays unset, so one input then goes to standard
// output. pageFiles is set throughout, but it matters for page images alone: the text format
// ignores it.
OutputRequest ToFolder(const std::string& dir, const char* format = "text") {
  OutputRequest r;
  r.outputDir = dir;
  r.format = FindFormat(format);
  r.pageFiles = true;
  return r;
}

OutputRequest ToFile(const std::string& file, const char* format) {
  OutputRequest r;
  r.outputFile = file;
  r.format = FindFormat(format);
  r.pageFiles = true;
  return r;
}

std::vector<std::string> Outputs(const OutputPlan& plan) {
  std::vector<std::string> outs;
  for (const BatchJob& j : plan.jobs) outs.push_back(j.output);
  return outs;
}

TEST(Layout, TheWalkKeepsSubfoldersUnderTheOutputFolder) {
  const std::string dir = TempDir("layout-walk");
  const std::string in = dir + "/in";
  ASSERT_EQ(::mkdir(in.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((in + "/a").c_str(), 0777), 0);
  WriteFile(in + "/a/b.jw", Doc());
  WriteFile(in + "/c.doc", Doc());
  // Not found by the walk: the three documents counted below are a/b, c and the file named as an
  // argument.
  WriteFile(in + "/.hidden.jw", Doc());
  WriteFile(in + "/notes.txt", {'n', 'o', '\n'});
  Messages.clear();
  // Slashes at the end of the argument must not leak into the stem: "in//" still gives "a/b", not
  // "/a/b".
  for (const std::string& arg : {in, in + "/", in + "//"}) {
    // The second argument is a file that the walk finds too. It is kept as an entry of its own,
    // with the stem "b", and not merged with "a/b".
    InputList found = Walk({arg, dir + "/in/a/b.jw"}, "", true);
    ASSERT_TRUE(found.usageError.empty());
    ASSERT_EQ(found.documents.size(), 3u) << arg;
    EXPECT_EQ(found.documents[0].outStem, "a/b");
    EXPECT_EQ(found.documents[1].outStem, "c");
    EXPECT_EQ(found.documents[2].outStem, "b");  // a file named: its name alone
    OutputPlan plan = PlanOutputs({found.documents[0], found.documents[1]}, ToFolder(dir + "/out"));
    ASSERT_TRUE(plan.usageError.empty()) << plan.usageError;
    EXPECT_EQ(Outputs(plan), (std::vector<std::string>{dir + "/out/a/b.txt", dir + "/out/c.txt"}));
  }
  // The file that is not a document was reported as passed over.
  ASSERT_FALSE(Messages.empty());
  // The first message comes from the first round, whose argument has no slash at its end, so the
  // path is spelt with a single one.
  EXPECT_EQ(Messages[0], in + "/notes.txt: passed over: not a document");

  // The output folder inside the walked one is not walked.
  const std::string inner = in + "/out";
  ASSERT_EQ(::mkdir(inner.c_str(), 0777), 0);
  WriteFile(inner + "/old.jw", Doc());
  // The same tree is walked twice: a/b and c when inner is the output folder, and old.jw as a
  // third when no output folder is given. So it is the request that excludes the folder, not its
  // name.
  EXPECT_EQ(Walk({in}, inner).documents.size(), 2u);
  EXPECT_EQ(Walk({in}).documents.size(), 3u);
}

TEST(Layout, UsageErrors) {
  const std::string dir = TempDir("layout-usage");
  WriteFile(dir + "/a.jw", Doc());
  WriteFile(dir + "/sub.jw", Doc());
  ::mkdir((dir + "/x").c_str(), 0777);
  // The folder x serves two cases: it holds a second input with the stem "a", and it lets the path
  // x/../a.jw resolve to the first one.
  WriteFile(dir + "/x/a.jw", Doc());
  WriteFile(dir + "/file", Doc());
  EXPECT_EQ(Walk({"-", "-"}).usageError, "standard input can be read only once");

  const std::vector<InputDocument> one = {{dir + "/a.jw", "a"}};
  // Different files with equal stems: under -O both would become o/a.txt.
  const std::vector<InputDocument> two = {{dir + "/a.jw", "a"}, {dir + "/x/a.jw", "a"}};
  struct Case {
    std::vector<InputDocument> inputs;
    OutputRequest request;
    std::string error;
  } cases[] = {
      {two, ToFile(dir + "/o.txt", "text"), "-o takes one input; use -O DIR"},
      {two, ToFolder(""), "several inputs need -O DIR"},
      {two, ToFolder(dir + "/o"), "two inputs would both be written to " + dir + "/o/a.txt"},
      {one, ToFolder(dir + "/file"), dir + "/file is not a folder"},
      {one, ToFile(dir + "/a.jw", "text"),
       dir + "/a.jw is the input " + dir +
           "/a.jw itself: the output would replace it; choose another output"},
      {one, ToFile(dir + "/x/../a.jw", "html"),
       dir + "/x/../a.jw is the input " + dir +
           "/a.jw itself: the output would replace it; choose another output"},
  };
  for (const Case& c : cases) {
    OutputPlan plan = PlanOutputs(c.inputs, c.request);
    EXPECT_EQ(plan.usageError, c.error);
    // A refused plan has no jobs at all, so none of its outputs can be started.
    EXPECT_TRUE(plan.jobs.empty());
  }
  // Standard output is no file: one input, no -o, no -O.
  OutputPlan plan = PlanOutputs(one, ToFolder(""));
  EXPECT_TRUE(plan.usageError.empty());
  EXPECT_EQ(Outputs(plan), std::vector<std::string>{"-"});
}

// Page images write NAME-K.png beside NAME.png: each is an output, and one
// that an input is (by any of its names) is refused before anything is
// written, for -o and for every document under -O.
TEST(Layout, PageFilesAreOutputsToo) {
  const std::string dir = TempDir("layout-pages");
  WriteFile(dir + "/a-1.png", Doc());
  WriteFile(dir + "/b.jw", Doc());
  // A hard link makes h-12.png the same file as a-1.png, so page 12 of h.png would overwrite the
  // input under a name that the input was not given by.
  ASSERT_EQ(::link((dir + "/a-1.png").c_str(), (dir + "/h-12.png").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/b.jw").c_str(), (dir + "/s-3.png").c_str()), 0);
  // Page numbers have no leading zero, so a-01.png is no page of a.png. Nor is a-x.png, which has
  // no number, or ab-1.png, which is a page of ab.png.
  WriteFile(dir + "/a-01.png", Doc());
  WriteFile(dir + "/a-x.png", Doc());
  WriteFile(dir + "/ab-1.png", Doc());
  const std::string page1 = dir + "/a-1.png";
  auto refused = [](const std::string& out, const std::string& in) {
    return out + " is the input " + in +
           " itself: the output would replace it; choose another output";
  };
  // The outputs a.png, a.PNG and a all have a-1.png as their first page. In the -O case the first
  // document's stem "a" leads to a page that is the second document's input, so each output is
  // held against all inputs, not just its own.
  struct Case {
    std::vector<InputDocument> inputs;
    OutputRequest request;
    std::string error;  // empty: allowed
  } cases[] = {
      {{{page1, "a-1"}}, ToFile(dir + "/a.png", "png"), refused(page1, page1)},
      {{{page1, "a-1"}}, ToFile(dir + "/a.PNG", "png"), refused(page1, page1)},
      {{{page1, "a-1"}}, ToFile(dir + "/a", "png"), refused(page1, page1)},
      {{{page1, "a-1"}}, ToFile(dir + "/h.png", "png"), refused(dir + "/h-12.png", page1)},
      {{{dir + "/b.jw", "b"}},
       ToFile(dir + "/s.png", "png"),
       refused(dir + "/s-3.png", dir + "/b.jw")},
      {{{dir + "/b.jw", "a"}, {page1, "x"}}, ToFolder(dir, "png"), refused(page1, page1)},
      // Not a page's name, or not page images.
      {{{dir + "/a-01.png", "a-01"}}, ToFile(dir + "/a.png", "png"), ""},
      {{{dir + "/a-x.png", "a-x"}}, ToFile(dir + "/a.png", "png"), ""},
      {{{dir + "/ab-1.png", "ab-1"}}, ToFile(dir + "/a.png", "png"), ""},
      {{{page1, "a-1"}}, ToFile(dir + "/a.png", "text"), ""},
      {{{page1, "a-1"}}, ToFile("-", "png"), ""},
  };
  for (Case& c : cases) {
    EXPECT_EQ(PlanOutputs(c.inputs, c.request).usageError, c.error)
        << c.inputs[0].path << " " << c.request.outputFile.value_or(c.request.outputDir);
    // Without page files the page names are nobody's.
    c.request.pageFiles = false;
    EXPECT_EQ(PlanOutputs(c.inputs, c.request).usageError, "");
  }
  // The page number goes before the .png ending; a path without that ending gets one after the
  // number.
  EXPECT_EQ(PageImagePath("dir/letter.png", 2), "dir/letter-2.png");
  EXPECT_EQ(PageImagePath("dir/letter", 10), "dir/letter-10.png");
}

TEST(Layout, OutputFoldersAreMadeUnderTheOutputFolderOnly) {
  const std::string dir = TempDir("layout-folders");
  WriteFile(dir + "/a.jw", Doc());
  OutputPlan plan =
      PlanOutputs({{dir + "/a.jw", "x/y/a"}, {dir + "/a.jw", "z"}}, ToFolder(dir + "/out"));
  ASSERT_TRUE(plan.usageError.empty()) << plan.usageError;
  EXPECT_EQ(MakeOutputFolders(plan), "");
  struct stat st;
  EXPECT_EQ(::stat((dir + "/out/x/y").c_str(), &st), 0);
  ASSERT_EQ(plan.jobs.size(), 2u);
  // The second job's folder is out itself, which had to be made on the way to out/x/y. It still
  // counts as new for that job, since it was absent before the call.
  EXPECT_TRUE(plan.jobs[0].newFolder);
  EXPECT_TRUE(plan.jobs[1].newFolder);
  // Made already: the folders are not new.
  EXPECT_EQ(MakeOutputFolders(plan), "");
  EXPECT_FALSE(plan.jobs[0].newFolder);

  // A single output's folder is not made.
  OutputPlan single = PlanOutputs({{dir + "/a.jw", "a"}}, ToFile(dir + "/none/a.txt", "text"));
  // Success, although the folder is missing: with -o nothing is made and nothing is reported at
  // this step.
  EXPECT_EQ(MakeOutputFolders(single), "");
  EXPECT_NE(::stat((dir + "/none").c_str(), &st), 0);

  // A file where a folder must go.
  WriteFile(dir + "/out/blocked", Doc());
  OutputPlan blocked = PlanOutputs({{dir + "/a.jw", "blocked/a"}}, ToFolder(dir + "/out"));
  // rfind from position 0 tests for a prefix, which leaves the system's reason after the colon
  // open.
  EXPECT_EQ(MakeOutputFolders(blocked).rfind(dir + "/out/blocked: cannot create the folder: ", 0),
            0u);
}

}  // namespace
}  // namespace jwhost::test
