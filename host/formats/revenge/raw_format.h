// The raw format: librevenge's raw text generator's dump of the librevenge
// calls that the document makes through RevengeSink, one per line, as the
// importers' *2raw tools print them.
#ifndef JWHOST_RAW_FORMAT_H
#define JWHOST_RAW_FORMAT_H
#pragma GCC visibility push(default)  // the library exports what this header declares

namespace jwhost {

class ByteSource;
class CharDecoder;
class OutputTarget;
struct ConvertOptions;

// The raw generator prints to the process's standard output as it goes
// (and keeps nothing). So that its lines reach `out` without redirecting the
// whole process's output, the document is read in a child process whose
// standard output is a pipe; this process copies what comes through it into
// `out`, counting it against the output limit. Throws HostError.
void WriteRawFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                    const CharDecoder& decoder);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_RAW_FORMAT_H
