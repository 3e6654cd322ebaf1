// Host errors: the kind's name and sentence come from the table of messages.
#include "jwhost/error.h"

#include "jwhost/messages.h"

namespace jwhost {

const char* ErrorKindName(ErrorKind kind) { return MessageFor(kind).name.data(); }

HostError::HostError(ErrorKind kind, const std::string& file, const std::string& detail)
    : HostError(kind, file, std::string(MessageFor(kind).plain), detail) {}

HostError::HostError(ErrorKind kind, const std::string& file, const std::string& plain,
                     const std::string& detail)
    : std::runtime_error(file.empty() ? detail : file + ": " + detail),
      kind_(kind),
      file_(file),
      plain_(plain),
      detail_(detail) {}

std::string HostError::Message(bool verbose) const {
  // A detail that is itself written for people (a system error, a limit the
  // user set) says more than the kind's sentence and stands alone.
  const std::string& sentence =
      MessageFor(kind_).detailForPeople && !detail_.empty() ? detail_ : plain_;
  std::string m = file_.empty() ? sentence : file_ + ": " + sentence;
  if (verbose && &sentence != &detail_ && !detail_.empty()) m += ": " + detail_;
  return m;
}

}  // namespace jwhost
