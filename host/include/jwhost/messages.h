// The one table of failure messages. Every failure kind has a plain sentence
// for people and a stable name; the technical detail of one failure (which
// block, which byte) comes after it. The converter, the host library's
// exceptions, the Python module and the viewer (a JavaScript module generated
// from this table at build time) all speak from it, so that one failure reads
// the same wherever it shows.
#ifndef JWHOST_MESSAGES_H
#define JWHOST_MESSAGES_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jwhost/error.h"

namespace jwhost {

struct MessageRow {
  ErrorKind kind;
  std::string_view name;   // stable, for JSON and scripts: "truncated"
  std::string_view plain;  // the sentence for people: "the file ends before the document does"
  // The detail is itself written for people (a system error, a limit that
  // the user set): it is shown instead of the sentence, which it says more
  // precisely.
  bool detailForPeople;
  std::string_view hint;  // what the converter's user can do about it; may be empty
};

// Every kind, in the order of ErrorKind.
std::span<const MessageRow> Messages();
const MessageRow& MessageFor(ErrorKind kind);

// What a file that is not of this family looks like, from its first bytes:
// "a PDF file", "a ZIP archive", "plain text"; empty when nothing is
// recognised. (src/foreign.cpp)
std::string_view ForeignFormat(const uint8_t* data, size_t size);
// What ForeignFormat says of text: the one answer that is no signature.
constexpr std::string_view kPlainText = "plain text";

// The sentence for a file that is not of this family, naming what it looks
// like when its signature is known.
std::string NotThisFamilySentence(std::string_view foreign);

// The table as a JavaScript module (export const messages = {...}) and as
// JSON, for the viewer and the Python module.
std::string MessagesAsJavaScript();
std::string MessagesAsJson();

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_MESSAGES_H
