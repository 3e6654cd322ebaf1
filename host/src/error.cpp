// Names of the error kinds.
#include "jwhost/error.h"

namespace jwhost {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInput:
      return "input";
    case ErrorKind::kNotThisFamily:
      return "not-this-family";
    case ErrorKind::kDamagedHeader:
      return "damaged-header";
    case ErrorKind::kNoInfoBlock:
      return "no-information-block";
    case ErrorKind::kNoRuler:
      return "no-ruler";
    case ErrorKind::kNoStreamDirectory:
      return "no-stream-directory";
    case ErrorKind::kBadOpeningCodes:
      return "bad-opening-codes";
    case ErrorKind::kTruncated:
      return "truncated";
    case ErrorKind::kResource:
      return "resource";
    case ErrorKind::kOutputLimit:
      return "output-limit";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kOutput:
      return "output";
    case ErrorKind::kEncoding:
      return "encoding";
  }
  return "unknown";
}

}  // namespace jwhost
