// The jwmake markup (docs/jwmake.md): a small text form of a document,
// turned into a jwt::DocumentSpec for the document writer (jwwriter).
#ifndef JWMAKE_MARKUP_H
#define JWMAKE_MARKUP_H

#include <stdexcept>
#include <string>
#include <vector>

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

// Where the parts of the document came from, for messages about them.
struct MarkupLines {
  std::vector<int> paragraphs;  // the line of each paragraph, in order
  int blocks = 0;               // the line of the last @blocks (0: none)
};

// Parses the markup; throws MarkupError with the line of the first fault.
jwt::DocumentSpec ParseMarkup(const std::string& text, MarkupLines* lines = nullptr);

// Refuses, with a MarkupError naming the limit and the line, a document that
// the format cannot hold (jwt::CheckLimits); `lines` come from ParseMarkup.
void CheckLimits(const jwt::DocumentSpec& spec, const MarkupLines& lines);

}  // namespace jwmake

#endif  // JWMAKE_MARKUP_H
