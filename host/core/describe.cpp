// What --info prints of a document: detection, the open, the host's probe
// of the block chain and the font table.
#include <cstdio>
#include <memory>
#include <sstream>

#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

std::string DescribeDocument(const std::string& input, const ConvertOptions& options) {
  const CharDecoder& decoder = DecoderFor(options.encoding);
  std::unique_ptr<ByteSource> source = OpenInputSource(input);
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
}  // namespace jwhost
