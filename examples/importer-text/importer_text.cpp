// importer_text: the example of jwhost/importer.h as a program. Prints the
// text of a document read through the librevenge importer interface into
// librevenge's text generator:
//
//   importer_text DOCUMENT
//
// Built with the flags pkg-config gives for jwhost (which brings librevenge
// and its streams) and librevenge's generators, nothing else (Makefile).
#include <jwhost/importer.h>
#include <librevenge-generators/librevenge-generators.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: importer_text DOCUMENT\n", stderr);
    return 2;
  }
  librevenge::RVNGFileStream input(argv[1]);
  if (jwhost::JWDocument::isSupported(&input) == jwhost::JWDocument::CONFIDENCE_NONE) {
    std::fprintf(stderr, "%s: not a document of this family\n", argv[1]);
    return 1;
  }
  librevenge::RVNGString text;
  librevenge::RVNGTextTextGenerator generator(text);
  if (jwhost::JWDocument::parse(&input, &generator) != jwhost::JWDocument::RESULT_OK) {
    std::fprintf(stderr, "%s: the document cannot be read\n", argv[1]);
    return 1;
  }
  std::fputs(text.cstr(), stdout);
  return 0;
}
