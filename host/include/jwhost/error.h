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
  kEncoding,           // the chosen code page is not known, or not a single-byte one
  kOutOfMemory,        // memory ran out while the document was converted
  kInternal,           // any other failure (an exception of unknown kind)
  kDamagedBlock,       // a text or code block cannot be read (damaged data, a broken chain)
};

// A short name for the kind, as used in messages and the JSON of --info.
const char* ErrorKindName(ErrorKind kind);

// what() is the technical form, "FILE: DETAIL", as developers and logs read
// it; Message() is what people read: the plain sentence of the kind (from the
// table of messages, jwhost/messages.h), the detail after it on request.
class HostError : public std::runtime_error {
 public:
  // `file` is the name shown to the user ("-" for standard input, "" when no
  // file is concerned); `detail` says what failed, technically. The plain
  // sentence is the kind's.
  HostError(ErrorKind kind, const std::string& file, const std::string& detail);
  // With a plain sentence of its own (one that names what a foreign file
  // looks like, say).
  HostError(ErrorKind kind, const std::string& file, const std::string& plain,
            const std::string& detail);

  ErrorKind kind() const { return kind_; }
  const std::string& file() const { return file_; }
  const std::string& plain() const { return plain_; }
  const std::string& detail() const { return detail_; }
  // "FILE: PLAIN", then ": DETAIL" when `verbose`; "FILE: DETAIL" when the
  // kind's detail is itself for people (a system error, a limit the user set).
  std::string Message(bool verbose) const;
  // The same error about another file name.
  HostError WithFile(const std::string& file) const {
    return HostError(kind_, file, plain_, detail_);
  }

 private:
  ErrorKind kind_;
  std::string file_;
  std::string plain_;
  std::string detail_;
};

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_ERROR_H
