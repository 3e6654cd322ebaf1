// The raw format: librevenge's raw text generator's dump of the librevenge
// calls that the document makes through RevengeSink, one per line, as the
// importers' *2raw tools print them.
#ifndef JWHOST_RAW_FORMAT_H
#define JWHOST_RAW_FORMAT_H

namespace jwhost {

class ByteSource;
class CharDecoder;
class OutputTarget;
struct ConvertOptions;

// The raw generator prints to the process's standard output as it goes
// (and keeps nothing). So that its lines reach `out` without redirecting the
// whole process's output (which other threads share), the document is read
// by a helper process, jwhost-raw, started with exec (posix_spawn: never a
// fork without exec, which a process with threads cannot do soundly), whose
// standard output is a pipe; this process copies what comes through it into
// `out`, counting it against the output limit. The helper reads the same open
// file (or a copy in memory of a source that is no file), with the same
// encoding, limit and salvage option, ends with its parent's thread
// (PR_SET_PDEATHSIG) and is ended by the signal handlers of
// InstallCleanupOnSignals. It is looked for beside libjwhost (the build
// tree), else in its installed folder (LIBDIR/jwfilter). Throws
// HostError.
void WriteRawFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                    const CharDecoder& decoder);

}  // namespace jwhost

#endif  // JWHOST_RAW_FORMAT_H
