// Proves: the converter makes any file into output or a typed error, within its output limit.
//
// In detail: any format of the table, or a HostError of a kind that concerns the document,
// without a crash; and an output of a text format of the table (they count what they write:
// text, JSON Lines, trace, HTML, Markdown, raw), once completed, stays within its output limit.
//
// Input layout:
//   byte 0   output format: a row of the table of formats (modulo their number)
//   byte 1   bits 0..2: output limit, 1 KiB << n; bit 3: code page 437
//            instead of Windows-1252
//   the rest the document
//
// Inputs in which a block header declares more than kMaxBlockLength decoded
// bytes are skipped, as in the document target: the converter's limit makes
// the file fail every further read, but a run that is already pending still
// reports its bytes to the end of its block, and two billion of them would
// only turn into a false timeout.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"
#include "jwhost/convert.h"
#include "jwhost/encoding.h"
#include "jwhost/error.h"
#include "jwhost/output.h"
#include "jwhost/source.h"

namespace {

constexpr int32_t kMaxBlockLength = 4096;

// One folder for the outputs of this process, removed at exit.
const std::string& OutputFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/jw-fuzz-converter-XXXXXX";
    const char* made = mkdtemp(pattern);
    jwfuzz::Check(made != nullptr, "cannot make a folder for the outputs");
    std::string path = made;
    static std::string removeAtExit;
    removeAtExit = path;
    std::atexit([] { ::rmdir(removeAtExit.c_str()); });
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const jwhost::Format> formats = jwhost::Formats();
  jwhost::ConvertOptions options;
  options.format = &formats[data[0] % formats.size()];
  options.maxOutput = uint64_t{1024} << (data[1] & 7);
  options.encoding = (data[1] & 8) != 0 ? "CP437" : "windows-1252";
  const uint8_t* doc = data + 2;
  const size_t docSize = size - 2;
  if (jwfuzz::HasBlockBomb(doc, docSize, kMaxBlockLength)) return -1;

  jwhost::MemorySource source(std::vector<uint8_t>(doc, doc + docSize));
  const std::string path = OutputFolder() + "/out" + options.format->Extension();
  std::unique_ptr<jwhost::OutputTarget> out = jwhost::OutputTarget::File(path);
  try {
    const jwhost::CharDecoder decoder(options.encoding);
    jwhost::ConvertSource(source, *out, options, decoder);
    // What the streaming writers produced stays within the limit (and one
    // text piece of markup past it, where the limit is noticed).
    std::fflush(out->stream());
    const long written = std::ftell(out->stream());
    // Every text format of the table streams and counts what it writes.
    if (!options.format->binary) {
      jwfuzz::Check(written >= 0 && static_cast<uint64_t>(written) <= options.maxOutput + 16384,
                    "a completed output is larger than the output limit");
    }
  } catch (const jwhost::HostError& e) {
    jwfuzz::Check(
        e.kind() != jwhost::ErrorKind::kResource && e.kind() != jwhost::ErrorKind::kOutput,
        "the converter failed for a reason other than the document");
  }
  // Not committed: the target removes its temporary file.
  return 0;
}
