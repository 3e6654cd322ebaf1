// One document from a named input to a named output, through a temporary
// file that is put in place only when the document has been converted.
#include <memory>

#include "jwhost/convert.h"
#include "jwhost/error.h"
#include "jwhost/output.h"
#include "jwhost/source.h"

namespace jwhost {

ConvertResult ConvertDocument(const std::string& input, const std::string& output,
                              const ConvertOptions& options, const std::string& tempPath,
                              bool newFolder) {
  return ConvertDocument(input, output, options, tempPath, newFolder, nullptr);
}

ConvertResult ConvertDocument(const std::string& input, const std::string& output,
                              const ConvertOptions& options, const std::string& tempPath,
                              bool newFolder, SalvageReport* report) {
  const CharDecoder& decoder = DecoderFor(options.encoding);
  std::unique_ptr<ByteSource> source = OpenInputSource(input);
  std::unique_ptr<OutputTarget> out = output == "-"
                                          ? OutputTarget::StandardOutput()
                                          : OutputTarget::File(output, tempPath, newFolder);
  try {
    ConvertResult result = ConvertSource(*source, *out, options, decoder, report);
    out->Commit();
    return result;
  } catch (HostError& e) {
    if (e.file().empty()) throw e.WithFile(source->name());
    throw;
  }
}
}  // namespace jwhost
