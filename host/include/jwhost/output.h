// Output targets. A file is written to a temporary file in the same folder
// and renamed into place only when the document has been converted, so that
// a failure never leaves a partial output file behind.
#ifndef JWHOST_OUTPUT_H
#define JWHOST_OUTPUT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "jwhost/error.h"

namespace jwhost {

// Temporary files in progress, removed when the process is interrupted.
// Each OutputTarget that writes through a temporary file registers its path
// in a fixed table (no allocation, atomic flags) that a signal handler can
// walk; the converter's main installs the handlers once, before any thread
// starts.
//
// Installs handlers for SIGINT, SIGTERM and SIGHUP (a signal that the process
// was started with ignored, as nohup does, stays ignored): they remove every
// temporary file in progress, end the child processes registered, and end the
// process by the same signal, with its usual exit status.
void InstallCleanupOnSignals();
// What an entry of the table of files in progress stands for.
enum InProgressKind : int {
  kInProgressFile = 0,    // a temporary file: removed
  kInProgressFolder = 1,  // a folder of page images: its files and itself removed
  // A child process that converts one document: ended, then its temporary
  // file removed and the folder of page images beside it (".pages" for
  // ".part", see OutputTarget::PagesFolderFor).
  kInProgressChild = 2,
};
// Registers a temporary file or folder, or a process: `pid` (when not 0) is
// ended and waited for first, then `path` (which may be empty for a process
// alone) is removed as `kind` says. Returns a slot for ForgetInProgress, or
// -1 when the table is full (4096 entries, more than any batch holds).
int RegisterInProgress(const std::string& path, int pid = 0, InProgressKind kind = kInProgressFile);
void ForgetInProgress(int slot);
// In a child process just forked: forgets every entry of the parent's, whose
// files are not the child's to remove.
void ForgetAllInProgress();
// Creates a file of a fresh temporary name beside `path` (OutputTarget's
// TempNameFor), of mode 0666 less the umask, registered for the signal
// handlers until ForgetInProgress(slot). Returns its descriptor, open for
// reading and writing, and its name in `temp`; -1 with errno on failure.
int CreateTemporaryFile(const std::string& path, std::string& temp, int& slot);
// Creates the private folder `folder` (mode 0700) for files that are named
// only when a document is whole (page images), registered for the signal
// handlers: an interruption removes it with what it holds. Returns 0, or -1
// with errno; `slot` is for RemovePagesFolder.
int CreatePagesFolder(const std::string& folder, int& slot);
// Creates the file `path` of a folder of CreatePagesFolder for writing (mode
// 0666 less the umask), so that a signal handled meanwhile by another thread
// does not miss it. Returns its descriptor, or -1 with errno.
int CreateInPagesFolder(const std::string& path);
// Removes the folder and the files left in it, and its registration.
void RemovePagesFolder(const std::string& folder, int slot);
// The tag of this process's temporary names, "jwconv-PID-MACHINE-UNIQUE":
// a later run that finds such a name of a process of this machine that is
// gone (killed by SIGKILL) removes it (see OutputTarget::File).
std::string TemporaryTag(const std::string& unique);

class OutputTarget {
 public:
  // Standard output; Commit flushes it.
  static std::unique_ptr<OutputTarget> StandardOutput();
  // A stream of the caller's (the viewer's, over its own buffer), written
  // as it goes like standard output: Commit flushes it, nothing closes it.
  // `name` is the target's name in messages.
  static std::unique_ptr<OutputTarget> Stream(std::FILE* stream, const std::string& name);
  // `path` through a temporary file. `tempPath` names the temporary file
  // (a process that may be killed lets its parent choose it, to remove it);
  // empty: a fresh name next to `path`, or none until Commit. A `path` that
  // names a device or a pipe is written directly. `newFolder`: the caller
  // made the folder of `path` and puts nothing there but its own outputs, so
  // no device or pipe is looked for (a lookup of a name that is not there
  // waits for every file another thread puts in the folder meanwhile).
  // Throws HostError(kOutput).
  static std::unique_ptr<OutputTarget> File(const std::string& path,
                                            const std::string& tempPath = "",
                                            bool newFolder = false);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  std::FILE* stream() { return stream_; }
  // A target is written by one thread at a time: the stream is not locked
  // for each call (stdio locks it in every process that has started a
  // thread).
  void Write(std::string_view bytes) {
    if (fwrite_unlocked(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) [[unlikely]]
      NoteWriteError();
    written_ += bytes.size();
  }
  void Put(char c) {
    if (putc_unlocked(c, stream_) == EOF) [[unlikely]]
      NoteWriteError();
    ++written_;
  }
  // Bytes passed to Write and Put so far.
  uint64_t written() const { return written_; }
  // Closes the stream and renames the temporary file into place. Throws
  // HostError(kOutput) when writing failed.
  void Commit();
  // The writer put the document into files of its own (page images): Commit
  // then removes the temporary file instead of putting it in place.
  void Discard() { discard_ = true; }
  // The temporary file's path (empty for standard output, a device or a
  // pipe, and for a file that has no name until Commit).
  const std::string& tempPath() const { return temp_; }
  // Standard output, a device or a pipe: written as it goes, no file that
  // can have files beside it.
  bool direct() const { return isStdout_ || direct_; }
  const std::string& path() const { return path_; }

  // A temporary name in the folder of `path`: ".NAME.TAG.part", with `tag`
  // making it unique (TemporaryTag).
  static std::string TempNameFor(const std::string& path, const std::string& tag);
  // The private folder in which the page images of `path` (NAME-K.png
  // beside this target's file) are written until the document is whole:
  // ".NAME.TAG.pages", TAG that of the temporary name a parent process chose
  // for this target, so that it can remove the folder if it must end this
  // process, else a fresh one.
  std::string PagesFolderFor(const std::string& path) const;
  // The cause of the first failed write (errno), 0 when none failed.
  int writeError() const { return writeError_; }

 private:
  explicit OutputTarget(std::string path) : path_(std::move(path)) {}
  void CommitUnnamed();
  void NoteWriteError();
  // "cannot write the output file: CAUSE".
  HostError WriteFailed() const;
  std::FILE* stream_ = nullptr;
  // The stream's buffer for a file (stdio would take the file system's block
  // size, a system call every 4 KiB); it outlives the stream.
  std::unique_ptr<char[]> buffer_;
  std::string path_;
  std::string temp_;
  uint64_t written_ = 0;
  bool isStdout_ = false;
  bool committed_ = false;
  bool discard_ = false;
  bool direct_ = false;   // a device or a pipe, written in place
  bool unnamed_ = false;  // an unnamed file (O_TMPFILE), linked by Commit
  int slot_ = -1;         // of the temporary file in the table of files in progress
  int writeError_ = 0;    // errno of the first write that failed
  // An unnamed file's name before it is renamed over an existing file: the
  // temporary name the caller chose (empty: a fresh one).
  std::string linkName_;
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_OUTPUT_H
