// One document from file to output, --info, and batches in threads or child
// processes.
#include "jwhost/convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

#include "jwhost/detect.h"
#include "jwhost/entry_points.h"
#include "jwhost/error.h"
#include "jwhost/messages.h"
#include "jwhost/reader.h"
#include "jwhost/trace.h"
#include "jwhost/writers.h"

namespace jwhost {

namespace {

// Trace lines one read call may record before the document counts as one
// whose output does not end (the lines of one call are held until it ends).
constexpr size_t kMaxTraceLinesPerCall = size_t{1} << 20;

std::unique_ptr<ByteSource> OpenInput(const std::string& input) {
  if (input == "-") return FileSource::FromStandardInput();
  return std::make_unique<FileSource>(input);
}

// Drives the trace host through a fixed sequence: allocate, register, open, start the section,
// then one read call after another until the end of the text. Without salvage, a cut block chain
// is refused before anything is written.
void WriteTrace(ByteSource& source, OutputTarget& out, uint64_t maxOutput, bool salvage) {
  if (!salvage && ProbeDocument(source, false).chainCut) {
    throw HostError(ErrorKind::kTruncated, source.name(),
                    "truncated: the block chain runs past the end of the file (" +
                        std::to_string(source.Size()) + " bytes)");
  }
  TraceOptions options;
  options.maxLines = kMaxTraceLinesPerCall;
  options.maxReadCalls = SIZE_MAX;
  // The loop below can test capped() only between calls, so a single call that goes on recording
  // lines has to be stopped from inside, by making its reads fail.
  options.onCap = [&source] { source.FailAllReads(); };
  TraceHost host(Entries(), options);
  uint64_t written = 0;
  bool limit = false;
  // Moves the lines the host holds to the output and empties the host, so memory is bounded by one
  // call's lines. The limit is tested after each write, so the line that crosses it is still
  // written: with maxOutput 10 and lines of 5 characters, the count goes 6, 12, and the third line
  // is dropped. A maxOutput of 0 means no limit.
  auto flush = [&] {
    for (const std::string& line : host.lines()) {
      if (limit) break;
      out.Write(line);
      out.Put('\n');
      written += line.size() + 1;
      if (maxOutput != 0 && written > maxOutput) {
        limit = true;
        source.FailAllReads();
      }
    }
    host.ClearLines();
  };
  if (host.Alloc() == nullptr || host.LocalUp(source.host()) == nullptr) {
    throw HostError(ErrorKind::kResource, source.name(), "the filter cannot allocate its record");
  }
  host.Register();
  host.SetUser();
  int16_t opened = host.Open();
  int16_t section = -1;
  if (opened == 0) section = host.Section();
  // Runs before the results are looked at, so that the lines of a failed opening reach the output
  // too.
  flush();
  if (opened == 0 && section == 0) {
    // The end of the text is tested after the flush, so the lines of the last call are not lost.
    while (!limit && !host.capped()) {
      host.ReadCall();
      flush();
      if (host.endOfText()) break;
    }
  }
  // The host is wound down before the checks below, because each of them may throw.
  host.LocalDown();
  host.Free();
  // An exception, not a short result: ConvertDocument then never reaches Commit, and a file target
  // drops the partial trace.
  if (limit || host.capped()) {
    throw HostError(ErrorKind::kOutputLimit, source.name(),
                    "output limit reached (the document's text expands without end?); "
                    "raise it with --max-output");
  }
  if (opened != 0 || section != 0) {
    // The trace host only knows -1; the reader's diagnosis says what failed.
    ModelSink none;
    ReadOptions ro;
    ro.salvage = salvage;
    DocumentReader reader(source, none, ro);
    reader.Open();
    // Normally one of these two calls throws the precise error; the general one below is for a
    // document that the reader opens although the trace host could not.
    reader.StartSection();
    throw HostError(ErrorKind::kBadOpeningCodes, source.name(), "the document cannot be opened");
  }
}

// Runs a reader over the whole document into `sink`.
ConvertResult ReadInto(ByteSource& source, ModelSink& sink, const ConvertOptions& options,
                       const CharDecoder& decoder) {
  // The reader gets a pointer to the decoder, so the decoder must outlive the read. A negative
  // truncatedAt means that no cut was met; paragraphs counts what went into the sink before it.
  ReadOptions ro;
  ro.decoder = &decoder;
  ro.maxOutput = options.maxOutput;
  ro.salvage = options.salvage;
  DocumentReader reader(source, sink, ro);
  reader.ReadAll();
  ConvertResult result;
  result.truncatedAt = reader.truncatedAt();
  result.paragraphs = reader.paragraphs();
  if (result.truncatedAt >= 0 && result.paragraphs == 0) {
    // An empty output would pass for a salvaged document.
    throw HostError(ErrorKind::kTruncated, source.name(),
                    "truncated: the block chain runs past the end of the file (" +
                        std::to_string(result.truncatedAt) +
                        " bytes), and no paragraph lies before the cut");
  }
  return result;
}

// Upper-case digits without padding: 26 gives "0x1A". The longest result is "0x", 16 digits and
// the terminator, 19 bytes of the 24.
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

// Takes the decoder only to have the parameters that ConvertSource passes to a format's own
// convert function; the trace makes no use of it.
void WriteTraceFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                      const CharDecoder&) {
  WriteTrace(source, out, options.maxOutput, options.salvage);
}

// Meant for a result whose truncatedAt is not negative. A cut at 5120 after 12 paragraphs gives
// "truncated at byte 5120: converted paragraphs 1 to 12"; a format that does not count its
// paragraphs gets the vaguer wording instead of a false zero.
std::string SalvageNote(const ConvertResult& result) {
  std::string note = "truncated at byte " + std::to_string(result.truncatedAt) + ": ";
  if (!result.paragraphsKnown) return note + "converted what could be read";
  if (result.paragraphs == 0) return note + "no paragraph could be converted";
  return note + "converted paragraphs 1 to " + std::to_string(result.paragraphs);
}

// A format either converts the source by itself or supplies a writer that a DocumentReader feeds.
// With no format chosen, the text format is used.
ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder) {
  const Format& format = options.format ? *options.format : TextFormat();
  if (format.convert) {
    ConvertResult result;
    result.paragraphsKnown = false;
    // A format's own convert function returns no cut position, so the chain is probed here first,
    // and the cut is taken to be the file's size. Without salvage the probe is skipped and
    // truncatedAt keeps its default.
    if (options.salvage && ProbeDocument(source, false).chainCut)
      result.truncatedAt = source.Size();
    format.convert(source, out, options, decoder);
    return result;
  }
  std::unique_ptr<ModelSink> writer = format.makeWriter(out, options);
  return ReadInto(source, *writer, options, decoder);
}

// The decoder and the input come before the output target, so a failure in either leaves no trace
// in the output folder. If anything throws later, the target's destructor removes its uncommitted
// file, and a regular file already at the output path keeps its content.
ConvertResult ConvertDocument(const std::string& input, const std::string& output,
                              const ConvertOptions& options, const std::string& tempPath,
                              bool newFolder) {
  const CharDecoder& decoder = DecoderFor(options.encoding);
  std::unique_ptr<ByteSource> source = OpenInput(input);
  std::unique_ptr<OutputTarget> out = output == "-"
                                          ? OutputTarget::StandardOutput()
                                          : OutputTarget::File(output, tempPath, newFolder);
  try {
    ConvertResult result = ConvertSource(*source, *out, options, decoder);
    // Must stay last: it is the step that puts the finished file in place, and it also reports
    // write errors that stdio held back until the flush or close.
    out->Commit();
    return result;
  } catch (HostError& e) {
    // Errors raised deep in the conversion may not know which document they belong to; those that
    // already name a file, such as the output path, pass through unchanged.
    if (e.file().empty()) throw e.WithFile(source->name());
    throw;
  }
}

// The order of the tests matters little to the type but decides the kind: a HostError keeps its
// own, a failed allocation is reported as out of memory, and everything else as an internal error.
std::string FailureMessage(const std::string& input, const std::exception& e, bool verbose) {
  if (const auto* h = dynamic_cast<const HostError*>(&e)) {
    return h->file().empty() ? h->WithFile(input).Message(verbose) : h->Message(verbose);
  }
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return HostError(ErrorKind::kOutOfMemory, input, e.what()).Message(verbose);
  }
  return HostError(ErrorKind::kInternal, input, e.what()).Message(verbose);
}

// Combines the probe's block statistics with what a reader learns by opening the document; no text
// is converted. The report is built in memory, so if a step throws, the caller gets no half
// report.
std::string DescribeDocument(const std::string& input, const ConvertOptions& options) {
  const CharDecoder& decoder = DecoderFor(options.encoding);
  std::unique_ptr<ByteSource> source = OpenInput(input);
  Probe probe = ProbeDocument(*source);
  std::ostringstream s;
  const Detection& d = probe.detection;
  s << "file: " << source->name() << "\n";
  s << "size: " << source->Size() << " bytes\n";
  s << "detected: " << (d.family ? "a document of this family" : "not a document of this family");
  if (d.family) s << ", version " << d.version;
  s << ", confidence " << ConfidenceName(d.confidence) << " (" << d.reason << ")\n";

  ModelSink none;
  DocumentReader reader(*source, none, ReadOptions{&decoder, 0});
  reader.Open();
  s << "format: " << reader.formatName() << "\n";
  s << "version: " << reader.version() << "\n";
  s << "chain start: " << d.chainStart << "\n";
  s << "blocks: " << probe.blockCount << " (" << probe.chainEnd << ")\n";
  // The first match wins, and a type that fits none of the probed roles is listed as "other".
  for (const auto& [type, count] : probe.typeCounts) {
    const char* what = type == probe.infoBlockType     ? "information"
                       : type == probe.rulerBlockType  ? "rulers"
                       : type == probe.fontTableType   ? "font table"
                       : type == probe.streamBlockType ? "stream directory, text and codes"
                                                       : "other";
    s << "  type " << Hex(type) << ": " << count << " (" << what << ")\n";
  }
  s << "rulers: " << probe.rulerCount << "\n";
  s << "default tab interval: " << probe.tabInterval << " twips\n";
  // Must precede the questions about fonts below, which depend on what the reader has met by then.
  reader.StartSection();
  if (reader.fontTableReported()) {
    s << "fonts: " << reader.fonts().size() << "\n";
    for (const FontEntry& f : reader.fonts()) {
      s << "  " << f.number << ": \"" << f.name << "\" (kind " << Hex(f.kind) << ")\n";
    }
  } else {
    s << "fonts: no font table (the text is not read)\n";
  }
  if (probe.directoryFound) {
    s << "text blocks: " << probe.textBlockCount << "\n";
    s << "code blocks: " << probe.codeBlockCount << "\n";
  }
  s << "encoding: " << decoder.encoding() << "\n";
  return s.str();
}

// --- batches -------------------------------------------------------------------

int (*processStartFault)(size_t job) = nullptr;

namespace {

// A one-line bar on stderr, redrawn in place. It does no locking: RunThreads calls it under its
// mutex once workers run. When disabled it draws nothing, but Message still hands the text on.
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
    // Goes back to the start of the line and erases to its end; otherwise a message shorter than
    // the bar would leave part of it visible.
    if (enabled_) std::fputs("\r\033[K", stderr);
  }
  void Draw() {
    if (!enabled_) return;
    constexpr size_t kWidth = 30;
    // Rounds down: 7 of 20 gives 7 * 30 / 20 = 10 marks and 20 dots. An empty batch shows a full
    // bar, which also avoids dividing by zero.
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
// A string is used because a child process can send it through its pipe as it is; the mark at the
// front carries the salvaged state along. A salvaged document gets its note even without verbose.
std::string DocumentNote(const BatchJob& job, const ConvertResult& r, bool verbose) {
  if (r.truncatedAt >= 0) return kSalvagedMark + job.input + ": salvaged: " + SalvageNote(r);
  if (verbose) return job.input + ": converted to " + job.output;
  return "";
}

// Workers take jobs from a shared counter and convert without the lock; only the bookkeeping is
// serialized. Messages therefore come in order of completion, not in the order of the jobs.
BatchResult RunThreads(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                       const BatchOptions& batch,
                       const std::function<void(const std::string&)>& onError) {
  BatchResult result;
  std::mutex mutex;
  Progress progress(batch.progress, jobs.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add gives each index to one worker. With 3 jobs and 2 threads, 0, 1 and 2 are handed
    // out, then 3 and 4 tell the workers to stop.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      std::string error, note;
      try {
        ConvertResult r =
            ConvertDocument(jobs[i].input, jobs[i].output, options, "", jobs[i].newFolder);
        note = DocumentNote(jobs[i], r, batch.verbose);
      } catch (const std::exception& e) {
        error = FailureMessage(jobs[i].input, e, batch.verbose);
      }
      // Covers the counts, the bar and onError, so the callback is never entered by two workers at
      // once. It is taken after the conversion, which would otherwise run one document at a time.
      std::lock_guard<std::mutex> lock(mutex);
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
  };
  // Values below 1 count as 1, and there are never more threads than jobs. One job, or none, runs
  // on the calling thread.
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

// One child process per document, at most batch.jobs at a time; a child
// that outlives the timeout is killed and its temporary file removed.
BatchResult RunProcesses(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                         const BatchOptions& batch,
                         const std::function<void(const std::string&)>& onError) {
  using Clock = std::chrono::steady_clock;
  // What the parent keeps of a live child. The pipe is its read end: it brings the child's message
  // and, by closing, the news that the child is done.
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
  size_t next = 0;
  size_t limit = static_cast<size_t>(batch.jobs < 1 ? 1 : batch.jobs);
  auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(batch.timeoutSeconds));
  // fork copies unwritten stdio buffers, and the child flushes stdout before it ends, so text
  // still pending here could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < limit) {
      const BatchJob& job = jobs[next];
      std::string temp;
      // The parent picks the name so that it can remove the file of a child it had to kill.
      // Standard output has no temporary file, and the name stays empty.
      if (job.output != "-") {
        temp = OutputTarget::TempNameFor(
            job.output, "jwconv-" + std::to_string(::getpid()) + "-" + std::to_string(next));
      }
      // Counts the job as failed and steps past it, so that the callers' continue goes on with the
      // following document instead of trying this one again.
      auto startFailed = [&](int err) {
        ++result.failed;
        progress.Message(onError, job.input + ": cannot start a process: " + std::strerror(err));
        progress.Done();
        ++next;
      };
      int fds[2];
      // The parent has to close its copy of the write end after each fork: end of file arrives
      // only when no process holds it, and children forked later would inherit it as well.
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        startFailed(errno);
        continue;
      }
      // A nonzero value is used as the errno of a fork that failed, and no process is started.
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
      pid_t pid = fault != 0 ? -1 : ::fork();
      if (pid == 0) {
        ForgetAllInProgress();  // the other children's files are not this one's
        // Comes after the table is emptied: a cleanup signal taken earlier could make this child
        // kill its siblings through the entries it inherited.
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        ::close(fds[0]);
        int status = 0;
        std::string m;
        try {
          m = DocumentNote(job,
                           ConvertDocument(job.input, job.output, options, temp, job.newFolder),
                           batch.verbose);
        } catch (const std::exception& e) {
          m = FailureMessage(job.input, e, batch.verbose);
          status = 1;
        }
        // A pipe may accept fewer bytes than offered, so the rest is sent in further writes. If
        // one fails, the message is cut short, but the exit status still tells success from
        // failure.
        for (size_t at = 0; at < m.size();) {
          ssize_t n = ::write(fds[1], m.data() + at, m.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        // _exit does not flush stdio, so output still buffered would be lost.
        std::fflush(stdout);
        ::_exit(status);
      }
      // Saved at once, since the calls that follow may change errno.
      const int forkError = fault != 0 ? fault : errno;
      // An interrupted batch ends the child and removes its temporary file.
      int slot = pid > 0 && !temp.empty() ? RegisterInProgress(temp, pid) : -1;
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
      ::close(fds[1]);
      if (pid < 0) {
        ::close(fds[0]);
        startFailed(forkError);
        continue;
      }
      running.push_back({next, pid, fds[0], temp, Clock::now() + timeout, "", slot});
      ++next;
    }
    // Every document that was left failed to start: nothing to wait for.
    if (running.empty()) continue;
    // Wait for a child to finish (its pipe closes) or the nearest deadline.
    Clock::time_point nearest = running.front().deadline;
    // Entry i here belongs to running[i]; the loop below relies on the two having the same order.
    std::vector<pollfd> fds;
    for (const Running& r : running) {
      fds.push_back({r.pipe, POLLIN, 0});
      if (r.deadline < nearest) nearest = r.deadline;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
    // The milliseconds are cut to a whole number, so 1 is added: with 0.4 ms left, poll waits 1 ms
    // rather than returning at once again and again. A deadline that has passed gives 0, and no
    // wait exceeds about a second.
    int ms = wait.count() < 0 ? 0 : wait.count() > 1000 ? 1000 : static_cast<int>(wait.count()) + 1;
    ::poll(fds.data(), fds.size(), ms);
    // Goes backwards because finished children are erased on the way: only entries already visited
    // move, and fds[i] still fits running[i].
    for (size_t i = running.size(); i-- > 0;) {
      Running& r = running[i];
      char chunk[512];
      bool closed = false;
      // Also true for a hang-up, where data may still be waiting. One chunk is read each round;
      // what is left makes the next poll return, and only a read of nothing or an error counts as
      // the end.
      if (fds[i].revents != 0) {
        ssize_t n = ::read(r.pipe, chunk, sizeof chunk);
        if (n > 0) {
          r.message.append(chunk, static_cast<size_t>(n));
        } else {
          closed = true;
        }
      }
      // A closed pipe takes precedence, so a child that finishes right at its deadline is judged
      // by its exit status.
      bool timedOut = !closed && Clock::now() >= r.deadline;
      if (!closed && !timedOut) continue;
      if (timedOut) ::kill(r.pid, SIGKILL);
      int status = 0;
      // Waiting also after a kill makes sure the child can no longer create its file when it is
      // unlinked below, and leaves no zombie.
      while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
      }
      ::close(r.pipe);
      // Once the child is reaped its pid may be given to another process, which the signal handler
      // must not kill. A slot of -1 is ignored.
      ForgetInProgress(r.slot);
      std::string error;
      if (timedOut) {
        // The file often does not exist, since an unnamed output takes this name at most during
        // its commit; the failed unlink is then ignored.
        if (!r.temp.empty()) ::unlink(r.temp.c_str());
        std::ostringstream m;
        m << jobs[r.job].input << ": timed out after " << batch.timeoutSeconds
          << " s (--timeout); the document was not converted";
        error = m.str();
      } else if (WIFSIGNALED(status)) {
        // A child ended by a signal ran no destructors, so its temporary file has to be removed
        // from here.
        if (!r.temp.empty()) ::unlink(r.temp.c_str());
        error = jobs[r.job].input + ": the converting process ended with signal " +
                std::to_string(WTERMSIG(status));
      } else if (WEXITSTATUS(status) != 0) {
        error = r.message.empty() ? jobs[r.job].input + ": failed" : r.message;
      }
      if (error.empty()) {
        ++result.converted;
        std::string note = r.message;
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
      // Must be the last step of the round, because r refers to the erased element.
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  progress.Finish();
  return result;
}

}  // namespace

// A timeout needs processes, since a single stuck thread cannot be ended without the whole
// program. Zero or a negative timeout selects threads. Either way each job ends up counted once,
// as converted or as failed.
BatchResult RunBatch(const std::vector<BatchJob>& jobs, const ConvertOptions& options,
                     const BatchOptions& batch,
                     const std::function<void(const std::string&)>& onError) {
  if (batch.timeoutSeconds > 0) return RunProcesses(jobs, options, batch, onError);
  return RunThreads(jobs, options, batch, onError);
}

}  // namespace jwhost
