// The table of messages, and its forms for JavaScript and JSON.
#include "jwhost/messages.h"

#include "jwhost/writers.h"

namespace jwhost {

namespace {

// In the order of ErrorKind (checked by MessageFor and by the tests).
constexpr MessageRow kMessages[] = {
    {ErrorKind::kInput, "input", "the file cannot be read", true, ""},
    {ErrorKind::kNotThisFamily, "not-this-family", "this is not a document of this family", false,
     ""},
    {ErrorKind::kDamagedHeader, "damaged-header", "the document's header is damaged", false, ""},
    {ErrorKind::kNoInfoBlock, "no-information-block",
     "the document is damaged: its information block is missing", false, ""},
    {ErrorKind::kNoRuler, "no-ruler",
     "the document is damaged: its paragraph formats cannot be found", false, ""},
    {ErrorKind::kNoStreamDirectory, "no-stream-directory",
     "the document is damaged: the list of its text blocks cannot be found", false, ""},
    {ErrorKind::kBadOpeningCodes, "bad-opening-codes",
     "the document is damaged: its text does not begin as a document's does", false, ""},
    {ErrorKind::kTruncated, "truncated", "the file ends before the document does", false,
     "--salvage converts what can be read"},
    {ErrorKind::kResource, "resource", "there is not enough memory to open the document", false,
     ""},
    {ErrorKind::kOutputLimit, "output-limit", "the document produces more output than allowed",
     true, "--max-output raises the limit"},
    {ErrorKind::kTimeout, "timeout", "the document took too long to convert", true,
     "--timeout raises the limit"},
    {ErrorKind::kOutput, "output", "the output cannot be written", true, ""},
    {ErrorKind::kEncoding, "encoding", "the code page cannot be used", true,
     "--list-encodings lists the code pages"},
    {ErrorKind::kOutOfMemory, "out-of-memory", "memory ran out while the document was converted",
     false, ""},
    {ErrorKind::kInternal, "internal", "the conversion failed unexpectedly", true, ""},
    {ErrorKind::kDamagedBlock, "damaged-block",
     "the document is damaged: part of its text cannot be read", false,
     "--salvage converts what can be read"},
};

}  // namespace

std::span<const MessageRow> Messages() { return kMessages; }

const MessageRow& MessageFor(ErrorKind kind) {
  auto i = static_cast<size_t>(kind);
  if (i < std::size(kMessages) && kMessages[i].kind == kind) return kMessages[i];
  return kMessages[static_cast<size_t>(ErrorKind::kInternal)];
}

std::string NotThisFamilySentence(std::string_view foreign) {
  std::string s(MessageFor(ErrorKind::kNotThisFamily).plain);
  if (!foreign.empty()) {
    s += ": it looks like ";
    s += foreign;
  }
  return s;
}

std::string MessagesAsJavaScript() {
  std::string s =
      "// Generated from the host library's table of messages (host/core/messages.cpp);\n"
      "// do not edit.\n"
      "export const messages = {\n";
  for (const MessageRow& m : kMessages) {
    s += "  ";
    JsonWriter::AppendString(m.name, s);
    s += ": {plain: ";
    JsonWriter::AppendString(m.plain, s);
    s += ", detailForPeople: ";
    s += m.detailForPeople ? "true" : "false";
    s += ", hint: ";
    JsonWriter::AppendString(m.hint, s);
    s += "},\n";
  }
  s += "};\n\n";
  s += "// The sentence for a failure of kind `name` with its technical `detail`.\n";
  s += "export function messageFor(name, detail, verbose = false) {\n";
  s += "  const m = messages[name] || messages.internal;\n";
  s += "  if (m.detailForPeople && detail) return detail;\n";
  s += "  return verbose && detail ? m.plain + \": \" + detail : m.plain;\n";
  s += "}\n";
  return s;
}

std::string MessagesAsJson() {
  std::string s = "{\n";
  bool first = true;
  for (const MessageRow& m : kMessages) {
    if (!first) s += ",\n";
    first = false;
    s += "  ";
    JsonWriter::AppendString(m.name, s);
    s += ": {\"plain\": ";
    JsonWriter::AppendString(m.plain, s);
    s += ", \"detailForPeople\": ";
    s += m.detailForPeople ? "true" : "false";
    s += ", \"hint\": ";
    JsonWriter::AppendString(m.hint, s);
    s += "}";
  }
  s += "\n}\n";
  return s;
}

}  // namespace jwhost
