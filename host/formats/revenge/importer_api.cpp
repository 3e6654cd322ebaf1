// JWDocument (jwhost/importer.h) in libjwhost: its calls go to the module of
// the librevenge bridge, loaded on the first one, so that the library needs
// no librevenge of its own. Where the module cannot be loaded, a stream is
// no document (CONFIDENCE_NONE) and a parse fails (RESULT_UNKNOWN_ERROR).
#include "core/format_registry.h"
#include "jwhost/importer.h"
#include "jwhost/limits.h"

namespace jwhost {

namespace {

const ImporterCalls* Calls() {
  try {
    return LoadModule(ModuleId::kRevenge).importer;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

JWDocument::Confidence JWDocument::isSupported(librevenge::RVNGInputStream* input, Family* family,
                                               int* version) {
  if (family != nullptr) *family = FAMILY_UNKNOWN;
  if (version != nullptr) *version = -1;
  const ImporterCalls* calls = Calls();
  if (calls == nullptr) return CONFIDENCE_NONE;
  int f = FAMILY_UNKNOWN;
  int v = -1;
  const int c = calls->isSupported(input, &f, &v);
  if (family != nullptr) *family = static_cast<Family>(f);
  if (version != nullptr) *version = v;
  return static_cast<Confidence>(c);
}

JWDocument::Result JWDocument::parse(librevenge::RVNGInputStream* input,
                                     librevenge::RVNGTextInterface* document,
                                     const char* encoding) {
  return parse(input, document, encoding, kDefaultMaxOutput);
}

JWDocument::Result JWDocument::parse(librevenge::RVNGInputStream* input,
                                     librevenge::RVNGTextInterface* document, const char* encoding,
                                     unsigned long long maxOutput) {
  if (input == nullptr) return RESULT_FILE_ACCESS_ERROR;
  if (document == nullptr) return RESULT_UNKNOWN_ERROR;
  const ImporterCalls* calls = Calls();
  if (calls == nullptr) return RESULT_UNKNOWN_ERROR;
  return static_cast<Result>(calls->parse(input, document, encoding, maxOutput));
}

const char* JWDocument::resultName(Result result) {
  switch (result) {
    case RESULT_OK:
      return "ok";
    case RESULT_FILE_ACCESS_ERROR:
      return "file access error";
    case RESULT_UNSUPPORTED_FORMAT:
      return "not a document of this family";
    case RESULT_PARSE_ERROR:
      return "parse error";
    case RESULT_UNSUPPORTED_ENCODING:
      return "unknown code page";
    case RESULT_OUTPUT_LIMIT:
      return "output limit reached";
    case RESULT_UNKNOWN_ERROR:
      break;
  }
  return "unknown error";
}

}  // namespace jwhost
