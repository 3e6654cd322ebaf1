// Host errors: the kind's name and sentence come from the table of messages.
#include "jwhost/error.h"

#include "jwhost/messages.h"

namespace jwhost {

// Joins an error kind with a file and a detail, taking the kind's name and plain sentence from the
// message table. The exception's own text carries the detail, while Message builds the text for
// people around the plain sentence.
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
  std::string m = file_.empty() ? plain_ : file_ + ": " + plain_;
  // A detail that is empty or equal to the plain sentence is left out even when verbose, so
  // nothing is said twice.
  if ((verbose || MessageFor(kind_).detailForPeople) && !detail_.empty() && detail_ != plain_) {
    m += ": " + detail_;
  }
  return m;
}

}  // namespace jwhost
