// The jwmake markup (docs/jwmake.md): a small text form of a document,
// turned into a jwt::DocumentSpec for the document writer (jwwriter).
#ifndef JWMAKE_MARKUP_H
#define JWMAKE_MARKUP_H

#include <stdexcept>
#include <string>

#include "jwwriter/document.h"

namespace jwmake {

class MarkupError : public std::runtime_error {
 public:
  MarkupError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// Parses the markup; throws MarkupError with the line of the first fault.
jwt::DocumentSpec ParseMarkup(const std::string& text);

}  // namespace jwmake

#endif  // JWMAKE_MARKUP_H
