// Character decoding: the filter reports bytes 32 to 255 of the document's
// code page; the host turns them into UTF-8.
#ifndef JWHOST_ENCODING_H
#define JWHOST_ENCODING_H
#pragma GCC visibility push(default)  // the library exports what this header declares

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jwhost {

class CharDecoder {
 public:
  // Windows-1252, the code page of these documents unless the user says
  // otherwise.
  CharDecoder();
  // Any single-byte code page that iconv knows ("CP437", "ISO-8859-2", ...).
  // Throws HostError(kEncoding) when iconv does not know the name, or when
  // the encoding is not a single-byte one (UTF-8, Shift_JIS, UTF-16: the
  // filter reports single bytes, so their characters would come out as
  // replacement characters or as the wrong ones).
  explicit CharDecoder(const std::string& encoding);
  // The code page `encoding` given by the code point of each byte (a table
  // that CharDecoder(encoding) made elsewhere: the viewer's, whose iconv
  // knows fewer code pages than the converter's).
  CharDecoder(const std::string& encoding, const std::array<uint32_t, 256>& codePoints);

  const std::string& encoding() const { return encoding_; }

  // The UTF-8 form of one byte of the code page, in a field of four bytes
  // (the ones past `length` are zero), so that a caller with room for four
  // can copy all of them at once and advance by `length`.
  struct Sequence {
    char bytes[4];
    uint8_t length;
  };
  const Sequence& Lookup(uint8_t byte) const { return table_[byte]; }

  // The UTF-8 form of one reported character; values above 255 (never
  // reported) give U+FFFD.
  std::string_view Decode(uint32_t ch) const {
    return ch < 256 ? std::string_view(table_[ch].bytes, table_[ch].length) : kReplacement;
  }
  // Appends a NUL-terminated byte string (a font name), bytes below 32
  // replaced by U+FFFD so that the result is valid in XML too.
  void AppendName(const char* name, std::string& out) const;

  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

 private:
  void Set(uint32_t byte, uint32_t codePoint);
  std::array<Sequence, 256> table_{};
  std::string encoding_;
};

// The single-byte code pages that --list-encodings shows and messages
// suggest, those of them that this system's iconv knows (others that iconv
// knows are accepted too).
std::vector<std::string> SingleByteEncodings();

// The decoder of `encoding`, made once per thread and kept for the next
// documents (a batch converts thousands with the same code page; making the
// table asks iconv for 224 characters). Throws as the constructor does. The
// reference stays valid until the thread asks for more than a few other
// code pages.
const CharDecoder& DecoderFor(const std::string& encoding);

// Appends the UTF-8 form of a code point.
void AppendUtf8(uint32_t codePoint, std::string& out);

}  // namespace jwhost

#pragma GCC visibility pop
#endif  // JWHOST_ENCODING_H
