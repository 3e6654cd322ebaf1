// Naming the formats that people mistake for documents of this family, from
// their signatures: a user who passes a PDF file is told so.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "jwhost/messages.h"

namespace jwhost {

namespace {

bool StartsWith(const uint8_t* data, size_t size, std::string_view sig) {
  return size >= sig.size() && std::memcmp(data, sig.data(), sig.size()) == 0;
}

bool Contains(const uint8_t* data, size_t size, std::string_view s) {
  std::string_view hay(reinterpret_cast<const char*>(data), size);
  return hay.find(s) != std::string_view::npos;
}

// What a ZIP archive holds, from the names in its first local headers (all
// within the bytes examined for a small file; the first entry for others).
std::string_view ZipKind(const uint8_t* data, size_t size) {
  // OpenDocument puts "mimetype" first, stored, its content right after.
  if (Contains(data, size, "mimetypeapplication/vnd.oasis.opendocument.text")) {
    return "an OpenDocument text document";
  }
  if (Contains(data, size, "mimetypeapplication/vnd.oasis.opendocument")) {
    return "an OpenDocument file";
  }
  if (Contains(data, size, "[Content_Types].xml") || Contains(data, size, "word/") ||
      Contains(data, size, "_rels/")) {
    return Contains(data, size, "word/") ? "an Office Open XML text document"
                                         : "an Office Open XML file";
  }
  return "a ZIP archive";
}

// Text in UTF-8 or a single-byte code page: no NUL and few control
// characters besides tab, line feed, carriage return and form feed.
bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  size_t controls = 0;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == 0) return false;
    if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
  }
  return controls * 100 <= size;  // at most one in a hundred
}

}  // namespace

std::string_view ForeignFormat(const uint8_t* data, size_t size) {
  if (StartsWith(data, size, "%PDF-")) return "a PDF file";
  if (StartsWith(data, size, "PK\x03\x04") || StartsWith(data, size, "PK\x05\x06")) {
    return ZipKind(data, size);
  }
  if (StartsWith(data, size, "{\\rtf")) return "an RTF document";
  if (StartsWith(data, size, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    return "an OLE compound file (the container of older office documents)";
  }
  if (StartsWith(data, size, "\x89PNG\r\n\x1A\n")) return "a PNG image";
  if (StartsWith(data, size, "\xFF\xD8\xFF")) return "a JPEG image";
  if (StartsWith(data, size, "GIF87a") || StartsWith(data, size, "GIF89a")) return "a GIF image";
  if (StartsWith(data, size, "\x1F\x8B")) return "a gzip-compressed file";
  if (StartsWith(data, size,
                 "\x7F"
                 "ELF"))
    return "a program (ELF)";
  // Text last: the signatures above are text-like too.
  const uint8_t* p = data;
  size_t n = size;
  if (StartsWith(p, n, "\xEF\xBB\xBF")) {
    p += 3;
    n -= 3;
  }
  if (LooksLikeText(p, n)) {
    std::string_view head(reinterpret_cast<const char*>(p), std::min<size_t>(n, 256));
    size_t first = head.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && head[first] == '<' &&
        (Contains(p, std::min<size_t>(n, 512), "<html") ||
         Contains(p, std::min<size_t>(n, 512), "<HTML") ||
         Contains(p, std::min<size_t>(n, 512), "<!DOCTYPE html") ||
         Contains(p, std::min<size_t>(n, 512), "<!doctype html"))) {
      return "an HTML page";
    }
    return kPlainText;
  }
  return {};
}

}  // namespace jwhost
