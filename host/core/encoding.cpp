// Code page tables: Windows-1252 built in, everything else from iconv, one
// table of 256 UTF-8 sequences per decoder so that decoding a character is a
// table look-up.
#include "jwhost/encoding.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "jwhost/error.h"

namespace jwhost {

namespace {

// Windows-1252 positions 0x80 to 0x9F. The five bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control code
// points of the same number.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr uint32_t kReplacementCodePoint = 0xFFFD;

bool IsCp1252Name(const std::string& name) {
  static const char* const kNames[] = {"windows-1252", "cp1252", "win1252", "ms-ansi"};
  for (const char* n : kNames) {
    if (strcasecmp(name.c_str(), n) == 0) return true;
  }
  return false;
}

// Decodes one UTF-8 sequence that iconv produced; returns false unless the
// bytes are exactly one well-formed code point.
bool SingleCodePoint(const unsigned char* s, size_t n, uint32_t& cp) {
  if (n == 1 && s[0] < 0x80) {
    cp = s[0];
    return true;
  }
  if (n == 2 && (s[0] & 0xE0) == 0xC0) {
    cp = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    return cp >= 0x80;
  }
  if (n == 3 && (s[0] & 0xF0) == 0xE0) {
    cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
  }
  if (n == 4 && (s[0] & 0xF8) == 0xF0) {
    cp = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    return cp >= 0x10000 && cp <= 0x10FFFF;
  }
  return false;
}

// The code pages of the machines these documents were written on, and the
// other common single-byte ones.
constexpr const char* kSingleByte[] = {
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "CP437",        "CP737",        "CP775",
    "CP850",        "CP852",        "CP855",        "CP857",        "CP860",        "CP861",
    "CP862",        "CP863",        "CP864",        "CP865",        "CP866",        "CP869",
    "CP874",        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "MACINTOSH",
    "MAC-CYRILLIC", "TIS-620",
};

std::string Suggestions() {
  return "single-byte code pages only, such as windows-1252, windows-1250, CP437, CP850, "
         "ISO-8859-2 (--list-encodings lists them)";
}

}  // namespace

std::vector<std::string> SingleByteEncodings() {
  std::vector<std::string> names;
  for (const char* name : kSingleByte) {
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    iconv_close(cd);
    names.emplace_back(name);
  }
  return names;
}

void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCodePoint;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void CharDecoder::Set(uint32_t byte, uint32_t codePoint) {
  std::string s;
  AppendUtf8(codePoint, s);
  Sequence& e = table_[byte];
  e = Sequence{};
  std::memcpy(e.bytes, s.data(), s.size());
  e.length = static_cast<uint8_t>(s.size());
}

CharDecoder::CharDecoder() : encoding_("windows-1252") {
  for (uint32_t b = 0; b < 256; ++b) {
    Set(b, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
}

CharDecoder::CharDecoder(const std::string& encoding) : CharDecoder() {
  if (IsCp1252Name(encoding)) return;
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw HostError(ErrorKind::kEncoding, "",
                    "unknown encoding \"" + encoding + "\": " + Suggestions());
  }
  encoding_ = encoding;
  bool multiByte = false;
  for (uint32_t b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char in = static_cast<char>(b);
    char* inp = &in;
    size_t inLeft = 1;
    unsigned char out[8];
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    uint32_t cp = 0;
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    if (r != static_cast<size_t>(-1) && inLeft == 0 &&
        SingleCodePoint(out, sizeof out - outLeft, cp)) {
      Set(b, cp);
    } else {
      // A byte that iconv calls the start of an incomplete sequence: the
      // encoding has characters of more than one byte (or shift states).
      if (r == static_cast<size_t>(-1) && errno == EINVAL) multiByte = true;
      Set(b, kReplacementCodePoint);
    }
  }
  iconv_close(cd);
  if (multiByte) {
    throw HostError(ErrorKind::kEncoding, "",
                    "\"" + encoding + "\" is not a single-byte code page: " + Suggestions());
  }
}

CharDecoder::CharDecoder(const std::string& encoding, const std::array<uint32_t, 256>& codePoints)
    : encoding_(encoding) {
  for (uint32_t b = 0; b < 256; ++b) Set(b, codePoints[b]);
}

void CharDecoder::AppendName(const char* name, std::string& out) const {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p < 32) {
      out.append(kReplacement);
    } else {
      out.append(Decode(*p));
    }
  }
}

const CharDecoder& DecoderFor(const std::string& encoding) {
  // A few code pages per thread, the one used last first.
  constexpr size_t kKept = 4;
  // Keyed by the name asked for: several names give the same code page.
  thread_local std::vector<std::pair<std::string, std::unique_ptr<CharDecoder>>> kept;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].first == encoding) {
      if (i != 0) std::swap(kept[0], kept[i]);
      return *kept[0].second;
    }
  }
  auto made = std::make_unique<CharDecoder>(encoding);
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), {encoding, std::move(made)});
  return *kept[0].second;
}

}  // namespace jwhost
