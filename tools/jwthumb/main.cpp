// jwthumb: the thumbnailer of the desktop's file managers. Writes the first
// page of a document as a PNG image whose longer side is SIZE pixels, laid
// out as jwconv's page images are. Only as much of the document is read as
// the first page needs.
//
// The work runs in a child process with a cap on its address space and on
// its CPU time; the parent ends it when the wall-clock limit passes, removes
// whatever it left, and reports the failure. A file manager calls it through
// /usr/share/thumbnailers/jwfilter.thumbnailer:
//
//   jwthumb -s %s %i %o
#include <cairo.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "jwhost/convert.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/formats.h"
#include "jwhost/model.h"
#include "jwhost/output.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"

namespace {

constexpr const char* kUsage =
    "usage: jwthumb [-s SIZE] [--timeout SECONDS] [--max-memory MIB] [--max-output MIB] INPUT "
    "OUTPUT.png\n";

struct Options {
  int size = 256;                 // the longer side, in pixels
  double timeoutSeconds = 5;      // wall clock, for the whole job
  long maxMemoryMiB = 512;        // the child's address space
  uint64_t maxOutput = 16 << 20;  // what the paragraphs read for the first page may expand to
  std::string input;
  std::string output;
};

// The page size of the layout: Letter, as jwconv's default.
constexpr double kPageWidthIn = 8.5;
constexpr double kPageHeightIn = 11.0;
// The page is drawn at twice the thumbnail's resolution and scaled down, so
// that the text's strokes blend into gray instead of breaking up; images
// larger than the desktop's largest thumbnails (1024) are drawn at their
// own size, to stay well inside the memory cap.
int Oversample(int size) { return size <= 1024 ? 2 : 1; }

void Fail(const std::string& message) { std::fprintf(stderr, "jwthumb: %s\n", message.c_str()); }

// Writes a surface as PNG into `path` through a temporary name beside it.
bool WritePng(cairo_surface_t* surface, const std::string& path, const std::string& temp) {
  if (cairo_surface_write_to_png(surface, temp.c_str()) != CAIRO_STATUS_SUCCESS) {
    Fail(path + ": cannot write the image");
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Fail(path + ": cannot put the image in place: " + std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// The child's work: the first page at a resolution of its own into `page`,
// then scaled to the thumbnail's size into `output` (through `temp`).
int Render(const Options& o, const std::string& page, const std::string& temp) {
  try {
    jwhost::ConvertOptions options;
    options.format = jwhost::FindFormat("png");
    if (options.format == nullptr || options.format->makeWriter == nullptr) {
      Fail("this build has no page images");
      return 1;
    }
    options.maxOutput = o.maxOutput;
    options.page.firstPage = 1;
    options.page.lastPage = 1;
    options.page.dpi =
        std::max(1, static_cast<int>(std::ceil(o.size * Oversample(o.size) / kPageHeightIn)));

    jwhost::FileSource source(o.input);
    auto target = jwhost::OutputTarget::File(page);
    std::unique_ptr<jwhost::ModelSink> writer = options.format->makeWriter(*target, options);
    jwhost::ReadOptions read;
    read.decoder = &jwhost::DecoderFor(options.encoding);
    read.maxOutput = options.maxOutput;
    jwhost::DocumentReader reader(source, *writer, read);
    reader.Open();
    reader.StartSection();
    // The page image is written when the first page is full; the rest of the
    // document is not read.
    bool more = true;
    while (more && target->written() == 0) more = reader.ReadParagraph();
    if (more) writer->EndDocument(reader.paragraphs());
    target->Commit();
  } catch (const std::exception& e) {
    Fail(jwhost::FailureMessage(o.input, e, true));
    return 1;
  }

  cairo_surface_t* drawn = cairo_image_surface_create_from_png(page.c_str());
  if (cairo_surface_status(drawn) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(drawn);
    Fail(o.input + ": cannot read back the page image");
    return 1;
  }
  int w = cairo_image_surface_get_width(drawn);
  int h = cairo_image_surface_get_height(drawn);
  // The longer side is the page's height (portrait pages alone).
  int th = o.size;
  int tw = std::max(1, static_cast<int>(std::lround(o.size * kPageWidthIn / kPageHeightIn)));
  cairo_surface_t* thumb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, tw, th);
  cairo_t* cr = cairo_create(thumb);
  cairo_scale(cr, static_cast<double>(tw) / w, static_cast<double>(th) / h);
  cairo_set_source_surface(cr, drawn, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(drawn);
  bool ok = cairo_surface_status(thumb) == CAIRO_STATUS_SUCCESS && WritePng(thumb, o.output, temp);
  cairo_surface_destroy(thumb);
  return ok ? 0 : 1;
}

void LimitChild(const Options& o) {
  if (o.maxMemoryMiB > 0) {
    rlimit as{};
    as.rlim_cur = as.rlim_max = static_cast<rlim_t>(o.maxMemoryMiB) << 20;
    ::setrlimit(RLIMIT_AS, &as);
  }
  rlimit cpu{};
  cpu.rlim_cur = static_cast<rlim_t>(std::ceil(o.timeoutSeconds));
  cpu.rlim_max = cpu.rlim_cur + 1;
  ::setrlimit(RLIMIT_CPU, &cpu);
}

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

int Usage(const std::string& message) {
  if (!message.empty()) Fail(message);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  static const option kLong[] = {
      {"size", required_argument, nullptr, 's'},
      {"timeout", required_argument, nullptr, 't'},
      {"max-memory", required_argument, nullptr, 'm'},
      {"max-output", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  double value = 0;
  while ((c = getopt_long(argc, argv, "s:hV", kLong, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!ParseNumber(optarg, 1, 4096, value) || value != std::floor(value))
          return Usage(std::string("--size: a whole number of pixels from 1 to 4096: ") + optarg);
        o.size = static_cast<int>(value);
        break;
      case 't':
        if (!ParseNumber(optarg, 0.01, 3600, value))
          return Usage(std::string("--timeout: seconds, from 0.01 to 3600: ") + optarg);
        o.timeoutSeconds = value;
        break;
      case 'm':
        if (!ParseNumber(optarg, 0, 1 << 20, value) || (value != 0 && value < 64))
          return Usage(std::string("--max-memory: MiB, at least 64 (0: no cap): ") + optarg);
        o.maxMemoryMiB = static_cast<long>(value);
        break;
      case 'o':
        if (!ParseNumber(optarg, 1, 1 << 20, value) || value != std::floor(value))
          return Usage(std::string("--max-output: a whole number of MiB, at least 1: ") + optarg);
        o.maxOutput = static_cast<uint64_t>(value) << 20;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::puts(
            "Writes the first page of a JustWrite or Q&A Write document as a PNG image\n"
            "whose longer side is SIZE pixels (default 256), as a thumbnailer of the\n"
            "desktop does.\n\n"
            "  -s, --size SIZE        the longer side of the image, in pixels\n"
            "      --timeout SECONDS  the longest the job may take (default 5)\n"
            "      --max-memory MIB   the address space of the process that reads the\n"
            "                         document (default 512; 0: no cap)\n"
            "      --max-output MIB   what the paragraphs read for the first page may\n"
            "                         expand to (default 16)\n"
            "  -h, --help             this help\n"
            "  -V, --version          the version\n\n"
            "Exit status 0 when the image was written, 1 when the document could not\n"
            "be read in time and memory (no image is left), 2 on a usage error.");
        return 0;
      case 'V':
        std::printf("jwthumb %s\n", JW_VERSION);
        return 0;
      default:
        return Usage("");
    }
  }
  if (argc - optind != 2) return Usage("an input and an output are needed");
  o.input = argv[optind];
  o.output = argv[optind + 1];

  // A folder of our own for the page as drawn; the thumbnail's temporary
  // name is beside the output, so that the rename puts it in place at once.
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/jwthumb.XXXXXX";
  if (::mkdtemp(work.data()) == nullptr) {
    Fail(work + ": cannot make a temporary folder: " + std::strerror(errno));
    return 1;
  }
  std::string page = work + "/page.png";
  std::string temp = jwhost::OutputTarget::TempNameFor(o.output, std::to_string(::getpid()));

  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    Fail(std::string("cannot start the process that reads the document: ") + std::strerror(errno));
    ::rmdir(work.c_str());
    return 1;
  }
  if (child == 0) {
    LimitChild(o);
    int status = Render(o, page, temp);
    std::fflush(nullptr);
    ::_exit(status);
  }

  // The parent waits for the child, at most the timeout.
  double deadline = Now() + o.timeoutSeconds;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      status = 1 << 8;
      break;
    }
    if (Now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      timedOut = true;
      break;
    }
    timespec nap{0, 2'000'000};  // 2 ms
    ::nanosleep(&nap, nullptr);
  }
  ::unlink(page.c_str());
  ::rmdir(work.c_str());

  if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  ::unlink(temp.c_str());
  if (timedOut) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", o.timeoutSeconds);
    Fail(o.input + ": timed out after " + limit + " s");
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    Fail(o.input + (sig == SIGXCPU ? std::string(": ran out of CPU time")
                                   : std::string(": the reading process ended by signal ") +
                                         std::to_string(sig)));
  }
  return 1;
}
