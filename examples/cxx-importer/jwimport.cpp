// jwimport: a host of the C++ host library, in the two ways a host uses it.
//
//   jwimport DOCUMENT            prints the document's text, read through
//                                the librevenge importer interface into
//                                librevenge's text generator
//   jwimport DOCUMENT OUTPUT     converts it as jwconv does, the format from
//                                OUTPUT's extension (.txt .html .odt ...)
#include <jwhost/convert.h>
#include <jwhost/error.h>
#include <jwhost/formats.h>
#include <jwhost/importer.h>
#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>

#include <cstdio>

namespace {

const char* ConfidenceName(jwhost::JWDocument::Confidence c) {
  switch (c) {
    case jwhost::JWDocument::CONFIDENCE_HIGH:
      return "high";
    case jwhost::JWDocument::CONFIDENCE_MEDIUM:
      return "medium";
    case jwhost::JWDocument::CONFIDENCE_LOW:
      return "low";
    default:
      return "none";
  }
}

int PrintText(const char* path) {
  librevenge::RVNGFileStream input(path);
  jwhost::JWDocument::Family family;
  int version = -1;
  jwhost::JWDocument::Confidence confidence =
      jwhost::JWDocument::isSupported(&input, &family, &version);
  if (confidence == jwhost::JWDocument::CONFIDENCE_NONE) {
    std::fprintf(stderr, "%s: not a document of this family\n", path);
    return 1;
  }
  std::fprintf(stderr, "%s: version %d, confidence %s\n", path, version,
               ConfidenceName(confidence));

  librevenge::RVNGString text;
  jwhost::JWDocument::Result result;
  {
    librevenge::RVNGTextTextGenerator generator(text);
    result = jwhost::JWDocument::parse(&input, &generator);
  }
  if (result != jwhost::JWDocument::RESULT_OK) {
    std::fprintf(stderr, "%s: %s\n", path, jwhost::JWDocument::resultName(result));
    return 1;
  }
  std::fputs(text.cstr(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Convert(const char* input, const char* output) {
  jwhost::ConvertOptions options;
  options.format = jwhost::FormatForPath(output);
  if (options.format == nullptr) {
    std::fprintf(stderr, "%s: the extension names no output format (%s)\n", output,
                 jwhost::FormatNames().c_str());
    return 2;
  }
  try {
    jwhost::ConvertDocument(input, output, options);
  } catch (const jwhost::HostError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return PrintText(argv[1]);
  if (argc == 3) return Convert(argv[1], argv[2]);
  std::fprintf(stderr, "usage: jwimport DOCUMENT [OUTPUT]\n");
  return 2;
}
