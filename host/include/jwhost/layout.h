// Where a conversion's outputs go: the one input walk and the one output
// layout of every front end (jwconv, the Python module and its batch), so
// that the same inputs and options give the same tree of outputs whoever
// converts them.
//
//   jwhost::InputList in = jwhost::FindInputs({"letters"}, {.recursive = true, .outputDir = "out"},
//   say); jwhost::OutputPlan plan = jwhost::PlanOutputs(in.documents, {.outputDir = "out", .format
//   = f}); std::string error = plan.usageError.empty() ? jwhost::MakeOutputFolders(plan) : "";
//   ... RunBatch(plan.jobs, ...)
//
// letters/a/b.jw under -r -O out becomes out/a/b.txt: the documents found in
// a folder keep their place under it; a named file becomes out/NAME.txt.
#ifndef JWHOST_LAYOUT_H
#define JWHOST_LAYOUT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jwhost/convert.h"
#include "jwhost/formats.h"

namespace jwhost {

// One document to convert: its path as given or found ("-": standard
// input), and the path of its output under an output folder without the
// extension ("a/b" for letters/a/b.jw found by the walk of "letters",
// "stdin" for standard input).
struct InputDocument {
  std::string path;
  std::string outStem;
};

struct WalkOptions {
  // Inputs that are folders are walked: every document of this family under
  // them, in name order, hidden entries, other files and symbolic links to
  // folders passed over. Without it a folder is an input like a file (and
  // fails as one).
  bool recursive = false;
  // The output folder, which the walk does not go into (empty: none).
  std::string outputDir;
  // Each file passed over for not being a document is reported.
  bool verbose = false;
};

struct InputList {
  std::vector<InputDocument> documents;
  // Not empty: a usage error ("standard input can be read only once");
  // nothing may be converted.
  std::string usageError;
};

// The documents that `args` name, walked as `options` says. A folder that
// cannot be read, and with `verbose` each file passed over, is reported to
// `onMessage` ("letters/x: cannot read the folder: Permission denied"), and
// the walk goes on.
InputList FindInputs(const std::vector<std::string>& args, const WalkOptions& options,
                     const std::function<void(const std::string&)>& onMessage);

struct OutputRequest {
  // -o: the one output ("-": standard output). Unset: none.
  std::optional<std::string> outputFile;
  // -O: the output folder (empty: none); each output is named after its
  // input's outStem with the format's extension.
  std::string outputDir;
  const Format* format = &TextFormat();
  // Page images are written as NAME-1.png, NAME-2.png, ... beside a file
  // output (PageOptions::pageFiles); those names are outputs too.
  bool pageFiles = false;
};

struct OutputPlan {
  // One job per document, in the order of the inputs.
  std::vector<BatchJob> jobs;
  // Not empty: a usage error (several inputs without an output folder, two
  // inputs that would be written to one name, an output that is an input
  // itself); nothing may be written.
  std::string usageError;
  // The request's output folder (empty: none).
  std::string outputDir;
};

// Where each document's output goes, and whether it may: no output, nor any
// file a conversion writes beside it, may be one of the inputs (by identity,
// through links). Nothing is created.
OutputPlan PlanOutputs(const std::vector<InputDocument>& documents, const OutputRequest& request);

// Under an output folder: creates the folders of the jobs' outputs as needed
// and marks the jobs whose folder it made (BatchJob::newFolder). Returns an
// error message ("out/a: cannot create the folder: ...") or an empty string.
// A single output (-o) is written into a folder that exists or not at all.
std::string MakeOutputFolders(OutputPlan& plan);

// The file of page `page` of page images written to `path` (with
// OutputRequest::pageFiles): "dir/letter.png", page 2: "dir/letter-2.png"
// (".png" in any case is dropped first; a name without it keeps its whole
// name).
std::string PageImagePath(const std::string& path, uint32_t page);

// The name without its folder and extension ("stdin" for "-"): the output's
// name under an output folder, and the title of an HTML page.
std::string InputStem(const std::string& input);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_LAYOUT_H
