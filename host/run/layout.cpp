// The input walk and the output layout (jwhost/layout.h).
#include "jwhost/layout.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "jwhost/detect.h"
#include "jwhost/source.h"

namespace jwhost {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

bool IdOf(const std::string& path, FileId& id) {
  struct stat st;
  if (path == "-" ? ::fstat(STDIN_FILENO, &st) != 0 : ::stat(path.c_str(), &st) != 0) return false;
  // Standard input from a pipe or a terminal is no file that an output could be.
  if (path == "-" && !S_ISREG(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a file name, without the dot; empty when it has none.
std::string ExtensionOf(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The documents under `dir`, in name order, subfolders walked; `rel` is
// their path under the output folder. Hidden entries (temporary files among
// them) and the output folder itself are passed over, and so are files that
// are not documents of this family (a folder of documents holds other files
// too). Symbolic links to folders are not followed (they can make cycles).
void Walk(const std::string& dir, const std::string& rel, const FileId* outDir, bool verbose,
          const std::function<void(const std::string&)>& onMessage,
          std::vector<InputDocument>& found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    onMessage(dir + ": cannot read the folder: " + std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir;
    path += '/';
    path += name;
    std::string under = rel;
    if (!under.empty()) under += '/';
    under += name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (outDir && st.st_dev == outDir->dev && st.st_ino == outDir->ino) continue;
      Walk(path, under, outDir, verbose, onMessage, found);
      continue;
    }
    if (S_ISLNK(st.st_mode) && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
    if (!S_ISREG(st.st_mode)) continue;
    try {
      FileSource source(path);
      if (!DetectSource(source).family) {
        if (verbose) onMessage(path + ": passed over: not a document");
        continue;
      }
    } catch (const std::exception&) {
      // Unreadable: converting it says why.
    }
    std::string stem = under;
    std::string ext = ExtensionOf(name);
    if (!ext.empty()) stem.resize(stem.size() - ext.size() - 1);
    found.push_back({path, stem});
  }
}

// The page image format writes its pages as files of their own beside its
// output (PageImagePath), and it alone.
bool WritesPageFiles(const OutputRequest& request) {
  return request.pageFiles && request.format != nullptr && request.format->name == "png";
}

// PageImagePath(output, K) without the page number: "dir/a-" for "dir/a.png".
std::string PagePrefix(const std::string& output) {
  std::string first = PageImagePath(output, 1);
  return first.substr(0, first.size() - std::string_view("1.png").size());
}

// Whether `name` is PageImagePath's name of some page for `prefix`'s base
// name ("a-" matches "a-1.png", "a-12.png", not "a-01.png" nor "a-.png").
bool IsPageName(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kPng = ".png";
  if (name.size() <= prefix.size() + kPng.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kPng.size()) != kPng) {
    return false;
  }
  std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - kPng.size());
  return number[0] != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Creates `dir` and its parents as needed; the folders it made go into
// `made`.
bool MakeFolders(const std::string& dir, std::set<std::string>& made) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), made)) {
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) {
    made.insert(dir);
    return true;
  }
  return errno == EEXIST;
}

}  // namespace

std::string PageImagePath(const std::string& path, uint32_t page) {
  std::string stem = path;
  size_t slash = stem.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (stem.size() >= base + 5) {
    std::string ext = stem.substr(stem.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") stem.resize(stem.size() - 4);
  }
  return stem + "-" + std::to_string(page) + ".png";
}

std::string InputStem(const std::string& input) {
  if (input == "-") return "stdin";
  std::string base = BaseName(input);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

InputList FindInputs(const std::vector<std::string>& args, const WalkOptions& options,
                     const std::function<void(const std::string&)>& onMessage) {
  InputList list;
  // The output folder, when it exists, is not walked into.
  FileId outDirId{};
  bool haveOutDirId = !options.outputDir.empty() && IdOf(options.outputDir, outDirId);
  for (const std::string& arg : args) {
    if (options.recursive && IsDirectory(arg)) {
      std::string root = arg;
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      Walk(root, "", haveOutDirId ? &outDirId : nullptr, options.verbose, onMessage,
           list.documents);
    } else {
      list.documents.push_back({arg, InputStem(arg)});
    }
  }
  if (std::count_if(list.documents.begin(), list.documents.end(),
                    [](const InputDocument& i) { return i.path == "-"; }) > 1) {
    list.usageError = "standard input can be read only once";
  }
  return list;
}

OutputPlan PlanOutputs(const std::vector<InputDocument>& documents, const OutputRequest& request) {
  OutputPlan plan;
  plan.outputDir = request.outputDir;
  auto refuse = [&plan](std::string message) {
    plan.jobs.clear();
    plan.usageError = std::move(message);
    return plan;
  };
  const std::string& outDir = request.outputDir;
  if (request.outputFile && documents.size() > 1) return refuse("-o takes one input; use -O DIR");
  if (outDir.empty() && documents.size() > 1) return refuse("several inputs need -O DIR");
  if (documents.empty()) return plan;

  // An output folder that does not exist yet holds no input.
  bool outDirMissing = false;
  if (!outDir.empty()) {
    struct stat st;
    if (::stat(outDir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return refuse(outDir + " is not a folder");
    } else {
      outDirMissing = errno == ENOENT;
    }
    std::set<std::string> names;
    for (const InputDocument& input : documents) {
      std::string out = outDir + "/" + input.outStem + request.format->Extension();
      if (!names.insert(out).second) return refuse("two inputs would both be written to " + out);
      plan.jobs.push_back({input.path, out});
    }
  } else {
    plan.jobs.push_back({documents[0].path, request.outputFile ? *request.outputFile : "-"});
  }

  // No output may be an input (the same file through links or "." alike):
  // checked before anything is written (in a folder that is not there yet
  // no output is anything: two system calls a document less).
  if (outDirMissing) return plan;
  std::set<FileId> inputIds;
  std::vector<std::pair<FileId, std::string>> inputFiles;
  for (const InputDocument& input : documents) {
    FileId id;
    if (IdOf(input.path, id) && inputIds.insert(id).second) inputFiles.push_back({id, input.path});
  }
  auto inputAt = [&](const std::string& output) -> std::string {
    FileId id;
    if (!IdOf(output, id) || !inputIds.count(id)) return "";
    for (const auto& [inputId, path] : inputFiles) {
      if (!(inputId < id) && !(id < inputId)) return path;
    }
    return "";
  };
  auto clash = [&](const std::string& output, const std::string& input) {
    return refuse(output + " is the input " + input +
                  " itself: the output would replace it; choose another output");
  };
  if (inputIds.empty()) return plan;
  for (const BatchJob& job : plan.jobs) {
    if (job.output == "-") continue;
    std::string input = inputAt(job.output);
    if (!input.empty()) return clash(job.output, input);
  }
  // The page files: every name of a page in the folders of the outputs,
  // whatever page numbers the document will have.
  if (WritesPageFiles(request)) {
    std::map<std::string, std::set<std::string>> prefixes;  // folder: base names "a-"
    for (const BatchJob& job : plan.jobs) {
      if (job.output == "-") continue;
      std::string prefix = PagePrefix(job.output);
      size_t slash = prefix.rfind('/');
      std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
      prefixes[folder].insert(slash == std::string::npos ? prefix : prefix.substr(slash + 1));
    }
    for (const auto& [folder, bases] : prefixes) {
      DIR* d = ::opendir(folder.c_str());
      if (d == nullptr) continue;  // nothing there to replace
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(d)) {
        std::string_view name = entry->d_name;
        for (const std::string& base : bases) {
          if (IsPageName(name, base)) {
            names.emplace_back(name);
            break;
          }
        }
      }
      ::closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        std::string path = folder == "." ? name : folder + name;
        std::string input = inputAt(path);
        if (!input.empty()) return clash(path, input);
      }
    }
  }
  return plan;
}

std::string MakeOutputFolders(OutputPlan& plan) {
  if (plan.outputDir.empty()) return "";
  std::vector<BatchJob>& jobs = plan.jobs;
  std::set<std::string> folders, made;
  for (const BatchJob& job : jobs) folders.insert(job.output.substr(0, job.output.rfind('/')));
  for (const std::string& folder : folders) {
    if (!MakeFolders(folder, made)) {
      return folder + ": cannot create the folder: " + std::strerror(errno);
    }
  }
  // In a folder made here no device or pipe can stand where an output goes.
  for (BatchJob& job : jobs)
    job.newFolder = made.count(job.output.substr(0, job.output.rfind('/'))) != 0;
  return "";
}

}  // namespace jwhost
