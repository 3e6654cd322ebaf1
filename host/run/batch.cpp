// Batches of documents: in threads, or with a timeout in one child process
// per document, and the progress bar.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "core/format_registry.h"
#include "jwhost/convert.h"
#include "jwhost/output.h"

namespace jwhost {

int (*processStartFault)(size_t job) = nullptr;

namespace {

class Progress {
 public:
  Progress(bool enabled, size_t total) : enabled_(enabled), total_(total) { Draw(); }
  // Clears the bar so that a message can be printed, then draws it again.
  void Message(const std::function<void(const std::string&)>& onError, const std::string& m) {
    Clear();
    onError(m);
    Draw();
  }
  void Done() {
    ++done_;
    Draw();
  }
  void Finish() { Clear(); }

 private:
  void Clear() {
    if (enabled_) std::fputs("\r\033[K", stderr);
  }
  void Draw() {
    if (!enabled_) return;
    constexpr size_t kWidth = 30;
    size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), done_, total_);
    std::fflush(stderr);
  }
  bool enabled_;
  size_t total_;
  size_t done_ = 0;
};

// What is said of a converted document: the salvage note (marked, so that
// it is counted), or with `verbose` that it was converted.
constexpr const char* kSalvagedMark = "\x01";
std::string DocumentNote(const BatchJob& job, const ConvertResult& r, const SalvageReport& s,
                         bool verbose) {
  if (s.salvaged) return kSalvagedMark + job.input + ": salvaged: " + SalvageNote(r, s);
  if (verbose) return job.input + ": converted to " + job.output;
  return "";
}

// Counts one document's end, converted (with its note) or failed (with its
// message), and says so.
void Tally(BatchResult& result, Progress& progress, const BatchOptions& batch,
           const std::function<void(const std::string&)>& onError, std::string note,
           const std::string& error) {
  if (error.empty()) {
    ++result.converted;
    if (note.rfind(kSalvagedMark, 0) == 0) {
      ++result.salvaged;
      note.erase(0, std::strlen(kSalvagedMark));
    }
    if (!note.empty() && !batch.quiet) progress.Message(onError, note);
  } else {
    ++result.failed;
    progress.Message(onError, error);
  }
  progress.Done();
}

BatchResult RunThreads(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                       const BatchOptions& batch,
                       const std::function<void(const std::string&)>& onError) {
  BatchResult result;
  std::mutex mutex;
  Progress progress(batch.progress, jobs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      std::string error, note;
      try {
        SalvageReport salvage;
        ConvertResult r = ConvertDocument(jobs[i].input, jobs[i].output, options, "",
                                          jobs[i].newFolder, &salvage);
        note = DocumentNote(jobs[i], r, salvage, batch.verbose);
      } catch (const std::exception& e) {
        error = FailureMessage(jobs[i].input, e, batch.verbose);
      }
      std::lock_guard<std::mutex> lock(mutex);
      Tally(result, progress, batch, onError, std::move(note), error);
    }
  };
  size_t threads = static_cast<size_t>(batch.jobs < 1 ? 1 : batch.jobs);
  if (threads > jobs.size()) threads = jobs.size();
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  progress.Finish();
  return result;
}

// What a child that was ended leaves: its temporary file (named when it was
// being put in place) and the folder of its page images beside it.
void RemoveChildFiles(const std::string& temp) {
  if (temp.empty()) return;
  ::unlink(temp.c_str());
  RemovePagesFolder(temp.substr(0, temp.size() - 5) + ".pages", -1);
}

// One child process per document, at most batch.jobs at a time; a child
// that outlives the timeout (if any) is killed and its temporary file
// removed.
BatchResult RunProcesses(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                         const BatchOptions& batch,
                         const std::function<void(const std::string&)>& onError) {
  using Clock = std::chrono::steady_clock;
  struct Running {
    size_t job;
    pid_t pid;
    int pipe;
    std::string temp;
    Clock::time_point deadline;
    std::string message;
    int slot;  // in the table of files in progress
  };
  BatchResult result;
  Progress progress(batch.progress, jobs.size());
  std::vector<Running> running;
  // Whatever leaves this function early (an exception) ends the children
  // first and removes their files: none outlives the batch.
  struct EndChildren {
    std::vector<Running>& running;
    ~EndChildren() {
      for (Running& r : running) {
        ::kill(r.pid, SIGKILL);
        while (::waitpid(r.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(r.pipe);
        RemoveChildFiles(r.temp);
        ForgetInProgress(r.slot);
      }
    }
  } endChildren{running};
  size_t next = 0;
  size_t limit = static_cast<size_t>(batch.jobs < 1 ? 1 : batch.jobs);
  const bool timed = batch.timeoutSeconds > 0;
  auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(timed ? batch.timeoutSeconds : 0));
  std::fflush(stdout);
  std::fflush(stderr);
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < limit) {
      const BatchJob& job = jobs[next];
      std::string temp;
      if (job.output != "-") {
        // (Appended, not built with operator+: GCC 12's -Wrestrict false positive.)
        std::string unique(1, 'c');
        unique.append(std::to_string(next));
        temp = OutputTarget::TempNameFor(job.output, TemporaryTag(unique));
      }
      auto startFailed = [&](int err) {
        ++result.failed;
        progress.Message(onError, job.input + ": cannot start a process: " + std::strerror(err));
        progress.Done();
        ++next;
      };
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        startFailed(errno);
        continue;
      }
      const int fault = processStartFault != nullptr ? processStartFault(next) : 0;
      // The signals that remove files in progress wait until the child is
      // registered: one handled between the fork and the registration would
      // leave the child running, and its file behind.
      sigset_t cleanup, saved;
      sigemptyset(&cleanup);
      sigaddset(&cleanup, SIGINT);
      sigaddset(&cleanup, SIGTERM);
      sigaddset(&cleanup, SIGHUP);
      pthread_sigmask(SIG_BLOCK, &cleanup, &saved);
      const pid_t parent = ::getpid();
      pid_t pid = fault != 0 ? -1 : ::fork();
      if (pid == 0) {
        // Ended with the parent, whatever ends it (SIGKILL too): a child
        // whose parent is gone would go on, or wait on a FIFO for ever. A
        // parent that died before this line is no longer the parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(70);
        ForgetAllInProgress();  // the other children's files are not this one's
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::close(fds[0]);
        int status = 0;
        std::string m;
        try {
          SalvageReport salvage;
          const ConvertResult r =
              ConvertDocument(job.input, job.output, options, temp, job.newFolder, &salvage);
          m = DocumentNote(job, r, salvage, batch.verbose);
        } catch (const std::exception& e) {
          m = FailureMessage(job.input, e, batch.verbose);
          status = 1;
        }
        for (size_t at = 0; at < m.size();) {
          ssize_t n = ::write(fds[1], m.data() + at, m.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        std::fflush(stdout);
        ::_exit(status);
      }
      const int forkError = fault != 0 ? fault : errno;
      // An interrupted batch ends the child and removes its temporary file.
      int slot = pid > 0 ? RegisterInProgress(temp, pid, kInProgressChild) : -1;
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
      ::close(fds[1]);
      if (pid < 0) {
        ::close(fds[0]);
        startFailed(forkError);
        continue;
      }
      running.push_back({next, pid, fds[0], temp,
                         timed ? Clock::now() + timeout : Clock::time_point::max(), "", slot});
      ++next;
    }
    // Every document that was left failed to start: nothing to wait for.
    if (running.empty()) continue;
    // Wait for a child to finish (its pipe closes) or the nearest deadline.
    Clock::time_point nearest = running.front().deadline;
    std::vector<pollfd> fds;
    for (const Running& r : running) {
      fds.push_back({r.pipe, POLLIN, 0});
      if (r.deadline < nearest) nearest = r.deadline;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
    int ms = wait.count() < 0 ? 0 : wait.count() > 1000 ? 1000 : static_cast<int>(wait.count()) + 1;
    ::poll(fds.data(), fds.size(), ms);
    for (size_t i = running.size(); i-- > 0;) {
      Running& r = running[i];
      char chunk[512];
      bool closed = false;
      if (fds[i].revents != 0) {
        ssize_t n = ::read(r.pipe, chunk, sizeof chunk);
        if (n > 0) {
          r.message.append(chunk, static_cast<size_t>(n));
        } else {
          closed = true;
        }
      }
      bool timedOut = !closed && Clock::now() >= r.deadline;
      if (!closed && !timedOut) continue;
      if (timedOut) ::kill(r.pid, SIGKILL);
      int status = 0;
      pid_t waited;
      while ((waited = ::waitpid(r.pid, &status, 0)) < 0 && errno == EINTR) {
      }
      // Waited for by another (a signal handler that ended it): as if killed.
      if (waited < 0) status = SIGKILL;
      ::close(r.pipe);
      ForgetInProgress(r.slot);
      std::string error;
      if (timedOut || WIFSIGNALED(status)) RemoveChildFiles(r.temp);
      if (timedOut) {
        std::ostringstream m;
        m << jobs[r.job].input << ": timed out after " << batch.timeoutSeconds
          << " s (--timeout); the document was not converted";
        error = m.str();
      } else if (WIFSIGNALED(status)) {
        error = jobs[r.job].input + ": the converting process ended with signal " +
                std::to_string(WTERMSIG(status));
      } else if (WEXITSTATUS(status) != 0) {
        // (A child that failed removed its file; one that ended otherwise,
        // by exit status alone, may not have.)
        if (!r.temp.empty()) ::unlink(r.temp.c_str());
        error = r.message.empty() ? jobs[r.job].input + ": failed" : r.message;
      }
      Tally(result, progress, batch, onError, r.message, error);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  progress.Finish();
  return result;
}

}  // namespace

BatchResult RunBatch(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                     const BatchOptions& batch,
                     const std::function<void(const std::string&)>& onError) {
  // The format's module is loaded here, once, before any thread or process.
  PreloadModuleOf(*options.format);
  if (batch.timeoutSeconds > 0) return RunProcesses(jobs, options, batch, onError);
  // Documents of a format whose writers take turns in a process: side by
  // side in processes of their own.
  const BatchRule rule = BatchRuleOf(*options.format);
  if (rule.oneWriterAtATime && batch.jobs > 1 && jobs.size() > 1) {
    if (rule.prepare != nullptr) rule.prepare();
    return RunProcesses(jobs, options, batch, onError);
  }
  return RunThreads(jobs, options, batch, onError);
}

}  // namespace jwhost
