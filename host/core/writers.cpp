// The text and JSON Lines writers.
#include "jwhost/writers.h"

#include <cstdio>

namespace jwhost {

namespace {

// The UTF-8 form of U+00AD, two bytes long; TextWriter::Text steps over a match by this size.
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

void AppendInt(int64_t v, std::string& out) { out += std::to_string(v); }

}  // namespace

// Unlisted values fall back to "left", so the result is never null. OpenParagraph puts the word
// between quotes without escaping it, so a new word must need no JSON escapes.
const char* AlignmentName(int32_t alignment) {
  switch (alignment) {
    case kAlignCenter:
      return "center";
    case kAlignRight:
      return "right";
    case kAlignJustify:
      return "justify";
    default:
      return "left";
  }
}

// The DOCX writer also uses these words as its w:val for a tab, so changing one changes both
// formats.
const char* TabKindName(int32_t kind) {
  switch (kind) {
    case kTabCenter:
      return "center";
    case kTabRight:
      return "right";
    case kTabDecimal:
      return "decimal";
    default:
      return "left";
  }
}

const char* LeaderText(int32_t leader) {
  switch (leader) {
    case kLeaderDots:
      return ".";
    case kLeaderLine:
      return "_";
    default:
      return "";
  }
}

// Left and right become "start" and "end" here, unlike in AlignmentName; an unlisted value gives
// "start".
const char* OdfAlignment(int32_t alignment) {
  switch (alignment) {
    case kAlignCenter:
      return "center";
    case kAlignRight:
      return "end";
    case kAlignJustify:
      return "justify";
    default:
      return "start";
  }
}

// Differs from TabKindName in one word: a decimal tab is "char" in ODF.
const char* OdfTabType(int32_t kind) {
  switch (kind) {
    case kTabCenter:
      return "center";
    case kTabRight:
      return "right";
    case kTabDecimal:
      return "char";
    default:
      return "left";
  }
}

// --- text ----------------------------------------------------------------------

void TextWriter::Text(std::string_view utf8) {
  // The optional hyphen shows only where a line is broken: not in plain text.
  for (size_t at = 0;;) {
    size_t hyphen = utf8.find(kSoftHyphen, at);
    // On the last round the count is npos, which substr cuts to what remains. For "co", a hyphen,
    // "op": the hyphen is at 2, "co" is written, the search resumes at 4 and "op" ends the loop.
    // After a trailing hyphen, at equals the size, which substr accepts as an empty piece.
    out_.Write(utf8.substr(at, hyphen == std::string_view::npos ? hyphen : hyphen - at));
    if (hyphen == std::string_view::npos) break;
    at = hyphen + kSoftHyphen.size();
  }
}

// DocxWriter::Field shows the same placeholder texts inside its fields.
void TextWriter::Field(FieldKind kind) {
  switch (kind) {
    case FieldKind::kPageNumber:
      out_.Write("#");
      break;
    case FieldKind::kTime:
      out_.Write("[time]");
      break;
    case FieldKind::kDate:
      out_.Write("[date]");
      break;
  }
}

// --- JSON Lines -------------------------------------------------------------------

void JsonWriter::AppendString(std::string_view s, std::string& out) {
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // control characters below; as unsigned it is copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

// Ends the record built in line_ and empties the buffer. Each event method must finish with this
// call, or the next event would land on the same line.
void JsonWriter::Line() {
  line_.push_back('\n');
  out_.Write(line_);
  line_.clear();
}

void JsonWriter::StartDocument(const DocumentInfo& info) {
  // Kept for EndDocument, which is given only the paragraph count.
  truncatedAt_ = info.truncatedAt;
  line_ += "{\"type\":\"document\",\"format\":";
  AppendString(info.format, line_);
  line_ += ",\"version\":";
  AppendInt(info.version, line_);
  line_ += "}";
  Line();
}

void JsonWriter::StartSection() {
  line_ += "{\"type\":\"section\"}";
  Line();
}

void JsonWriter::Font(const FontEntry& font) {
  line_ += "{\"type\":\"font\",\"number\":";
  AppendInt(font.number, line_);
  line_ += ",\"kind\":";
  AppendInt(font.kind, line_);
  line_ += ",\"name\":";
  AppendString(font.name, line_);
  line_ += "}";
  Line();
}

// Numbers go out as the format holds them. The first-line indent in particular stays absolute,
// where the DOCX writer subtracts the left indent from it.
void JsonWriter::OpenParagraph(const ParagraphFormat& f) {
  line_ += "{\"type\":\"paragraph\",\"alignment\":\"";
  line_ += AlignmentName(f.alignment);
  line_ += "\",\"leftIndent\":";
  AppendInt(f.leftIndent, line_);
  line_ += ",\"rightIndent\":";
  AppendInt(f.rightIndent, line_);
  line_ += ",\"firstIndent\":";
  AppendInt(f.firstIndent, line_);
  line_ += ",\"lineSpacing\":";
  AppendInt(f.lineSpacing, line_);
  line_ += ",\"spaceBefore\":";
  AppendInt(f.spaceBefore, line_);
  line_ += ",\"spaceAfter\":";
  AppendInt(f.spaceAfter, line_);
  line_ += ",\"tabs\":[";
  for (size_t i = 0; i < f.tabs.size(); ++i) {
    // A comma goes before each stop but the first, so a paragraph without stops gives an empty
    // array.
    if (i) line_.push_back(',');
    line_ += "{\"kind\":\"";
    line_ += TabKindName(f.tabs[i].kind);
    line_ += "\",\"leader\":";
    AppendString(LeaderText(f.tabs[i].leader), line_);
    line_ += ",\"position\":";
    AppendInt(f.tabs[i].position, line_);
    line_ += "}";
  }
  line_ += "]}";
  Line();
}

void JsonWriter::OpenSpan(const CharFormat& c, const std::string* fontName) {
  auto flag = [&](const char* key, uint8_t bit) {
    line_ += ",\"";
    line_ += key;
    // Each literal also closes the quote that was opened before the key.
    line_ += (c.attributes & bit) ? "\":true" : "\":false";
  };
  line_ += "{\"type\":\"span\",\"font\":";
  AppendInt(c.font, line_);
  line_ += ",\"fontName\":";
  // A missing name is written as a bare null, distinct from an empty string.
  if (fontName) {
    AppendString(*fontName, line_);
  } else {
    line_ += "null";
  }
  line_ += ",\"height\":";
  AppendInt(c.height, line_);
  flag("bold", kBold);
  flag("italic", kItalic);
  flag("underline", kUnderline);
  flag("strike", kStrike);
  line_ += ",\"position\":\"";
  // Superscript wins when both bits are set, as it does in the DOCX run properties.
  line_ += (c.attributes & kSuperscript) ? "super" : (c.attributes & kSubscript) ? "sub" : "normal";
  line_ += "\"}";
  Line();
}

// Optional hyphens stay in the text here, while TextWriter drops them.
void JsonWriter::Text(std::string_view utf8) {
  line_ += "{\"type\":\"text\",\"text\":";
  AppendString(utf8, line_);
  line_ += "}";
  Line();
}

void JsonWriter::Tab() {
  line_ += "{\"type\":\"tab\"}";
  Line();
}

void JsonWriter::LineBreak() {
  line_ += "{\"type\":\"line-break\"}";
  Line();
}

void JsonWriter::PageBreak() {
  line_ += "{\"type\":\"page-break\"}";
  Line();
}

void JsonWriter::Field(FieldKind kind) {
  line_ += "{\"type\":\"field\",\"field\":\"";
  line_ += kind == FieldKind::kPageNumber ? "page-number"
           : kind == FieldKind::kTime     ? "time"
                                          : "date";
  line_ += "\"}";
  Line();
}

void JsonWriter::CloseParagraph() {
  line_ += "{\"type\":\"end-paragraph\"}";
  Line();
}

void JsonWriter::EndDocument(uint64_t paragraphs) {
  // Zero counts as a truncation point; only a negative value means there was none. With
  // truncatedAt 512 and 3 paragraphs, the salvaged line carries both numbers and the usual end
  // line still follows it.
  if (truncatedAt_ >= 0) {
    line_ += "{\"type\":\"salvaged\",\"truncatedAt\":";
    line_ += std::to_string(truncatedAt_);
    line_ += ",\"paragraphs\":";
    // The count is unsigned, so it is converted directly; AppendInt takes a signed value and would
    // print one above the int64_t range as negative.
    line_ += std::to_string(paragraphs);
    line_ += "}";
    Line();
  }
  line_ += "{\"type\":\"end\",\"paragraphs\":";
  line_ += std::to_string(paragraphs);
  line_ += "}";
  Line();
}

}  // namespace jwhost
