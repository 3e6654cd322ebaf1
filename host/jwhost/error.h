// Typed failures of the host library. Every failure that concerns one
// document is a HostError whose message names the file and what failed.
#ifndef JWHOST_ERROR_H
#define JWHOST_ERROR_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <stdexcept>
#include <string>

namespace jwhost {

enum class ErrorKind {
  kInput,              // the input cannot be opened or read (missing, a directory, I/O error)
  kNotThisFamily,      // the header is not one of this document family
  kDamagedHeader,      // the header looks right but does not lead to a block chain
  kNoInfoBlock,        // no document information block
  kNoRuler,            // no first ruler, or a broken ruler chain
  kNoStreamDirectory,  // no stream directory, or one that lists no text or code blocks
  kBadOpeningCodes,    // the text and code streams do not start as a document does
  kTruncated,          // the block chain runs past the end of the file
  kResource,           // the filter could not allocate its records
  kOutputLimit,        // the document would produce more output than allowed
  kTimeout,            // reading the document took longer than allowed
  kOutput,             // the output cannot be written
  kEncoding,           // the chosen code page is not known
};

// A short name for the kind, as used in messages and the JSON of --info.
const char* ErrorKindName(ErrorKind kind);

class HostError : public std::runtime_error {
 public:
  // `file` is the name shown to the user ("-" for standard input, "" when no
  // file is concerned); `what` says what failed.
  HostError(ErrorKind kind, const std::string& file, const std::string& what)
      : std::runtime_error(file.empty() ? what : file + ": " + what), kind_(kind), file_(file) {}

  ErrorKind kind() const { return kind_; }
  const std::string& file() const { return file_; }

 private:
  ErrorKind kind_;
  std::string file_;
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_ERROR_H
