// The jwmake markup parser.
#include "markup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace jwmake {

namespace {

// Windows-1252 positions 0x80 to 0x9F (undefined ones are the C1 controls).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and 0xA0 to 0xFF keep their value; other characters are searched in the table, where the
// index gives the byte. U+2019 is entry 18 and becomes 0x92. Control characters below 0x20 have no
// result, so ordinary text cannot produce byte 13, the paragraph mark.
std::optional<uint8_t> ToCp1252(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x80) return static_cast<uint8_t>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<uint8_t>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// Reads one UTF-8 code point at s[i]; advances i.
uint32_t NextCodePoint(const std::string& s, size_t& i, int line) {
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  // The lead byte tells how many bytes follow: 0xE2 gives 2. A continuation byte (0x80 to 0xBF) in
  // the lead position gives -1 and is refused.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  // The index already stands behind the lead byte, so this refuses a sequence cut off by the end
  // of the string before its bytes are read. The negative case is tested first, because the cast
  // would turn -1 into a huge number.
  if (extra < 0 || i + static_cast<size_t>(extra) > s.size()) {
    throw MarkupError(line, "the text is not valid UTF-8");
  }
  // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three more
  // bytes. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC.
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    auto d = static_cast<unsigned char>(s[i++]);
    if ((d & 0xC0) != 0x80) throw MarkupError(line, "the text is not valid UTF-8");
    cp = cp << 6 | (d & 0x3F);
  }
  return cp;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. Empty text needs
// its own test, since strtol then stops at the terminator just as it does after a good number.
long Number(const std::string& text, int line, const std::string& what, long lo, long hi) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') throw MarkupError(line, "bad " + what + " \"" + text + "\"");
  if (v < lo || v > hi) {
    throw MarkupError(line, what + " " + text + " is out of range (" + std::to_string(lo) + " to " +
                                std::to_string(hi) + ")");
  }
  return v;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    // A quote only switches the state and is dropped, so it may also stand inside a word: font
    // "Times New Roman" kind=2 gives three words. An empty pair of quotes yields no word, and an
    // unclosed quote runs to the end of the line.
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// key=value words of a directive.
std::map<std::string, std::string> Pairs(const std::vector<std::string>& words, size_t from,
                                         int line) {
  // A repeated key keeps its last value. The map hands the pairs back in key order and not as
  // written, so a caller must not rely on their order. Only the first '=' splits, so a value may
  // contain more of them.
  std::map<std::string, std::string> out;
  for (size_t i = from; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos)
      throw MarkupError(line, "expected key=value, got \"" + words[i] + "\"");
    out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return out;
}

uint8_t AlignmentCode(const std::string& name, int line) {
  // The file's 2-bit code: 0 left, 1 right, 2 center, 3 justified.
  if (name == "left") return 0;
  if (name == "right") return 1;
  if (name == "center") return 2;
  if (name == "justify") return 3;
  throw MarkupError(line, "unknown alignment \"" + name + "\" (left, center, right, justify)");
}

uint8_t LeaderCode(const std::string& name, int line) {
  // The empty name is what ParseTab passes for a spec that ends in a colon, such as "left:720:".
  if (name.empty() || name == "none") return 0;
  if (name == ".") return 1;
  if (name == "_") return 2;
  throw MarkupError(line, "unknown tab leader \"" + name + "\" (none, . or _)");
}

// kind:position[:leader], e.g. right:4320:.
uint16_t ParseTab(const std::string& spec, int line) {
  std::vector<std::string> parts;
  std::stringstream ss(spec);
  for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
  // getline yields no empty part after a final colon, so it is added here: "left:720:" becomes
  // "left", "720" and "".
  if (spec.back() == ':') parts.push_back("");
  if (parts.size() < 2 || parts.size() > 3) {
    throw MarkupError(line, "a tab stop is kind:position[:leader], got \"" + spec + "\"");
  }
  // Code 3 means decimal for a tab but justified for a paragraph. AlignmentCode would therefore
  // let "justify" through as a decimal tab, which is why the next line refuses it by name.
  uint8_t kind = parts[0] == "decimal" ? 3 : AlignmentCode(parts[0], line);
  if (parts[0] == "justify") throw MarkupError(line, "tab kinds are left, center, right, decimal");
  // The upper bound is the largest multiple of 8 that fits a signed 16-bit number.
  long pos = Number(parts[1], line, "tab position", 0, 32760);
  if (pos % 8 != 0) throw MarkupError(line, "tab positions are multiples of 8 twips");
  uint8_t leader = parts.size() == 3 ? LeaderCode(parts[2], line) : 0;
  return jwt::TabWord(kind, leader, static_cast<uint16_t>(pos));
}

// Holds the state of one document and is used for one Parse call. Directives take effect while the
// lines are read; the paragraphs wait in body_ and are turned into content afterwards, because the
// opening ruler and the place of each ruler code depend on @use lines found on the way.
class Parser {
 public:
  jwt::DocumentSpec Parse(const std::string& text, MarkupLines* lines);

 private:
  void Directive(const std::string& body);
  void Paragraph(const std::string& body);
  void Inline(const std::string& tag);
  void Toggle(int attribute, bool on);

  jwt::DocumentSpec spec_;
  // Empty until the opening ruler is known. Paragraph, Inline and Toggle use it unchecked, so they
  // may run only after Parse has set it.
  std::optional<jwt::ContentBuilder> content_;
  // The line named in error messages: counted up while the source is read, then set back to the
  // line of each paragraph while the content is built.
  int line_ = 0;
  int blocksLine_ = 0;
  jwt::SplitSizes sizes_;
  uint16_t firstRuler_ = 1;
  std::vector<std::string> body_;               // paragraph lines, kept until the end
  std::vector<std::pair<int, uint16_t>> uses_;  // (paragraph index, ruler) from @use
};

void Parser::Toggle(int attribute, bool on) { content_->Attr(attribute, on); }

// Handles what stands between the braces. Attributes and special codes must be the only word, and
// a mark with the wrong number of words falls through to the unknown mark error.
void Parser::Inline(const std::string& tag) {
  std::vector<std::string> w = Words(tag);
  if (w.empty()) throw MarkupError(line_, "empty {}");
  static const std::map<std::string, int> kAttributes = {{"b", 2},  {"i", 3},    {"u", 4},
                                                         {"s", 12}, {"sup", 11}, {"sub", 10}};
  static const std::map<std::string, int> kSpecials = {{"tab", 1},  {"br", 3},   {"page", 4},
                                                       {"shy", 6},  {"nbsp", 7}, {"pagenum", 8},
                                                       {"time", 9}, {"date", 10}};
  const std::string& name = w[0];
  if (w.size() == 1 && kAttributes.count(name)) {
    Toggle(kAttributes.at(name), true);
  } else if (w.size() == 1 && name[0] == '/' && kAttributes.count(name.substr(1))) {
    // The slash is cut off before the lookup, so {/b} switches off the attribute that {b} switches
    // on.
    Toggle(kAttributes.at(name.substr(1)), false);
  } else if (w.size() == 1 && kSpecials.count(name)) {
    content_->Special(kSpecials.at(name));
  } else if (name == "font" && w.size() == 2) {
    content_->Font(static_cast<uint16_t>(Number(w[1], line_, "font number", 0, 65535)));
  } else if (name == "height" && w.size() == 2) {
    // Heights are written in half points, as the filter reports them; the
    // code's parameter is five times the height.
    long h = Number(w[1], line_, "height", 1, 13107);
    // Height 24 gives 120. The bound 13107 is chosen so that five times the height, 65535, still
    // fits the 16-bit parameter.
    content_->Height(static_cast<uint16_t>(h * 5));
  } else if (name == "ruler" && w.size() == 2) {
    content_->Ruler(static_cast<uint16_t>(Number(w[1], line_, "ruler number", 0, 65535)));
  } else if (name == "code" && w.size() >= 2 && w.size() <= 3) {
    auto type = static_cast<uint8_t>(Number(w[1], line_, "code type", 0, 255));
    auto param = w.size() == 3 ? static_cast<uint16_t>(Number(w[2], line_, "code param", 0, 65535))
                               : uint16_t{0};
    content_->Code(type, param);
  } else if (name == "byte" && w.size() == 2) {
    // Does not pass through ToCp1252, so it can write values that ordinary text refuses, such as
    // those below 0x20.
    uint8_t b = static_cast<uint8_t>(Number(w[1], line_, "byte", 0, 255));
    content_->Bytes(std::span<const uint8_t>(&b, 1));
  } else {
    throw MarkupError(line_, "unknown mark {" + tag + "}");
  }
}

// Collects converted characters into a run and hands it to the builder before each mark, so that
// text and codes arrive in source order.
void Parser::Paragraph(const std::string& body) {
  std::vector<uint8_t> text;
  auto flush = [&] {
    // Two marks side by side leave nothing between them, and the builder then gets no empty run.
    if (!text.empty()) content_->Bytes(text);
    text.clear();
  };
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      // \{ \} \\ \@ stand for themselves.
      ++i;
      // Takes a whole code point, so an escaped multi-byte character is not split. Whatever
      // follows the backslash is taken literally; a backslash at the very end of the line does not
      // get here and stands for itself.
      uint32_t cp = NextCodePoint(body, i, line_);
      auto b = ToCp1252(cp);
      if (!b) throw MarkupError(line_, "a character that Windows-1252 cannot hold");
      text.push_back(*b);
      continue;
    }
    if (c == '{') {
      // The first closing brace ends the mark, even one inside quotes. A closing brace outside a
      // mark is ordinary text.
      size_t close = body.find('}', i);
      if (close == std::string::npos) throw MarkupError(line_, "{ without }");
      flush();
      Inline(body.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    // A typed tab gives the same special code as {tab}; further down ToCp1252 would refuse it as a
    // control character.
    if (c == '\t') {
      flush();
      content_->Special(1);
      ++i;
      continue;
    }
    uint32_t cp = NextCodePoint(body, i, line_);
    auto b = ToCp1252(cp);
    if (!b) {
      throw MarkupError(
          line_, "U+" + [&] {
            char h[12];
            std::snprintf(h, sizeof h, "%04X", cp);
            return std::string(h);
          }() + " cannot be written in Windows-1252");
    }
    text.push_back(*b);
  }
  // Hands over the text behind the last mark; without it a paragraph with no marks would lose all
  // its text.
  flush();
}

// Each branch also tests the number of words, so a known directive without its value ends in the
// unknown directive error.
void Parser::Directive(const std::string& body) {
  std::vector<std::string> w = Words(body);
  if (w.empty()) throw MarkupError(line_, "empty directive");
  const std::string& d = w[0];
  if (d == "version" && w.size() == 2) {
    spec_.header.version = static_cast<uint8_t>(Number(w[1], line_, "version", 0, 8));
  } else if (d == "font" && w.size() >= 2) {
    jwt::FontSpec f;
    f.name = w[1];
    if (f.name.size() > 30) throw MarkupError(line_, "font names have at most 30 characters");
    auto pairs = Pairs(w, 2, line_);
    for (const auto& [k, v] : pairs) {
      if (k != "kind") throw MarkupError(line_, "unknown font setting \"" + k + "\"");
      f.kind = static_cast<uint8_t>(Number(v, line_, "font kind", 0, 255));
    }
    // Fonts are kept in source order and are not merged: a second @font with the same name adds
    // another entry.
    spec_.fontTable.fonts.push_back(f);
  } else if (d == "default-font" && w.size() == 2) {
    spec_.header.defaultFont = static_cast<uint8_t>(Number(w[1], line_, "font number", 0, 255));
  } else if (d == "page") {
    // @page width=9360 interval=720 trim=0: the line width (word 0 minus
    // word 6 of the information block), the default tab interval, the trim.
    for (const auto& [k, v] : Pairs(w, 1, line_)) {
      if (k == "width") {
        long width = Number(v, line_, "width", 0, 32767);
        // Stored as a sum because the line width is the difference of the two words: with 1440 in
        // word 6, a width of 9360 gives 10800 here. The cast wraps modulo 65536, which leaves that
        // difference intact.
        spec_.info.words[0] = static_cast<uint16_t>(spec_.info.words[6] + width);
      } else if (k == "interval") {
        spec_.info.words[2] = static_cast<uint16_t>(Number(v, line_, "interval", 0, 65535));
      } else if (k == "trim") {
        // A negative trim is stored as its 16-bit two's complement, so -20 becomes 65516.
        spec_.info.words[4] = static_cast<uint16_t>(Number(v, line_, "trim", -32768, 32767));
      } else {
        throw MarkupError(line_, "unknown page setting \"" + k + "\"");
      }
    }
  } else if (d == "ruler" && w.size() >= 2) {
    jwt::RulerSpec r;
    // Ruler 1 heads the ruler chain and is never applied by the reader (it
    // is not in the ruler index and lies before the place it is searched
    // from), so user rulers start at 2; "@use 1" is the default format.
    r.sequence = static_cast<uint16_t>(Number(w[1], line_, "ruler number", 2, 65535));
    for (const auto& [k, v] : Pairs(w, 2, line_)) {
      if (k == "align") {
        r.flags = AlignmentCode(v, line_);
      } else if (k == "left") {
        r.leftIndent = static_cast<int16_t>(Number(v, line_, "indent", -32768, 32767));
      } else if (k == "right") {
        r.rightIndent = static_cast<int16_t>(Number(v, line_, "indent", -32768, 32767));
      } else if (k == "first") {
        r.firstLine = static_cast<int16_t>(Number(v, line_, "indent", -32768, 32767));
      } else if (k == "before") {
        r.spaceBefore = static_cast<uint8_t>(Number(v, line_, "spacing", 0, 255));
      } else if (k == "after") {
        r.spaceAfter = static_cast<uint8_t>(Number(v, line_, "spacing", 0, 255));
      } else if (k == "spacing") {
        r.lineSpacing = static_cast<uint8_t>(Number(v, line_, "line spacing", 0, 255));
      } else if (k == "tabs") {
        std::stringstream ss(v);
        // Commas separate the stops and colons the parts of one stop: left:720,right:4320:. gives
        // two tab words, kept in the order written.
        for (std::string t; std::getline(ss, t, ',');) r.tabs.push_back(ParseTab(t, line_));
        if (r.tabs.size() > 32) throw MarkupError(line_, "at most 32 tab stops per ruler");
      } else {
        throw MarkupError(line_, "unknown ruler setting \"" + k + "\"");
      }
    }
    bool replaced = false;
    // A second @ruler with the same number takes the place of the first. The whole spec is
    // replaced and not merged, so settings left out the second time go back to their defaults. A
    // @use higher up in the source gets the new definition as well.
    for (jwt::RulerSpec& existing : spec_.rulers) {
      if (existing.sequence == r.sequence) {
        existing = r;
        replaced = true;
      }
    }
    if (!replaced) spec_.rulers.push_back(r);
  } else if (d == "use" && w.size() == 2) {
    auto n = static_cast<uint16_t>(Number(w[1], line_, "ruler number", 1, 65535));
    // The number of paragraphs so far is the index of the next one, so a @use after two paragraphs
    // is stored with 2. Whether the ruler exists is checked at the end of the source, so a @use
    // may come before its @ruler.
    uses_.push_back({static_cast<int>(body_.size()), n});
  } else if (d == "blocks") {
    blocksLine_ = line_;
    for (const auto& [k, v] : Pairs(w, 1, line_)) {
      auto n = static_cast<size_t>(Number(v, line_, "block size", 1, 1 << 20));
      if (k == "text") {
        // Replaces the whole list with one size, so a later @blocks overrides an earlier one, but
        // only for the keys it names.
        sizes_.text = {n};
      } else if (k == "codes") {
        sizes_.codes = {n};
      } else {
        throw MarkupError(line_, "unknown block setting \"" + k + "\" (text, codes)");
      }
    }
  } else {
    throw MarkupError(line_, "unknown directive @" + body);
  }
}

jwt::DocumentSpec Parser::Parse(const std::string& text, MarkupLines* out) {
  std::vector<int> lines;  // source line of each paragraph
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    ++line_;
    // getline removes only the newline, and the carriage return of a CRLF file would otherwise be
    // refused by ToCp1252.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a '#' in the first column makes a comment. The line is still counted, so later messages
    // name the right line.
    if (line.rfind("#", 0) == 0) continue;
    if (line.rfind("@", 0) == 0) {
      Directive(line.substr(1));
      continue;
    }
    // An empty line gets here too and becomes an empty paragraph. Both lists grow together, so one
    // index serves the text and its source line.
    body_.push_back(line);
    lines.push_back(line_);
  }
  // Rulers named with @use must exist, so that the reader applies them.
  for (const auto& [at, ruler] : uses_) {
    bool found = false;
    for (const jwt::RulerSpec& r : spec_.rulers) found = found || r.sequence == ruler;
    if (!found) throw MarkupError(line_, "@use " + std::to_string(ruler) + ": no such @ruler");
  }
  // A ruler code takes effect for the paragraph after the one in which the
  // reader meets it, so a @use before paragraph k puts the code at the end of
  // paragraph k-1, right before its paragraph mark; before the first
  // paragraph it is the opening ruler.
  std::map<int, uint16_t> useAt;
  // When several @use lines stand before the same paragraph, the last one wins.
  for (const auto& [at, ruler] : uses_) useAt[at] = ruler;
  if (useAt.count(0)) firstRuler_ = useAt[0];
  content_.emplace(firstRuler_);
  for (size_t p = 0; p < body_.size(); ++p) {
    line_ = lines[p];
    Paragraph(body_[p]);
    auto next = useAt.find(static_cast<int>(p + 1));
    // For a @use stored with index 2 the code is written at the end of paragraph 1. It has to
    // precede ParagraphEnd, or it would fall into paragraph 2 and take effect one paragraph late.
    if (next != useAt.end()) content_->Ruler(next->second);
    content_->ParagraphEnd();
  }
  // Runs after the last paragraph, when the builder has received all the content and the block
  // sizes are final.
  content_->Fill(spec_, sizes_);
  if (out != nullptr) {
    out->paragraphs = std::move(lines);
    out->blocks = blocksLine_;
  }
  return spec_;
}

// The line of the paragraph that holds byte `offset` of the text stream
// (paragraphs end at byte 13).
int LineOfText(const jwt::DocumentSpec& spec, uint64_t offset, const MarkupLines& lines) {
  size_t paragraph = 0;
  uint64_t at = 0;
  for (const jwt::TextBlockSpec& t : spec.text) {
    for (uint8_t b : t.data) {
      // The counter moves on even when the offset is hit, which is how the outer loop knows to
      // stop. The byte at the offset is not counted: in A, 13, B the offset 1 still belongs to
      // paragraph 0, and offset 2 to paragraph 1.
      if (at++ == offset) break;
      if (b == 13) ++paragraph;
    }
    if (at > offset) break;
  }
  if (lines.paragraphs.empty()) return 1;
  // An offset behind the last paragraph mark would count one paragraph too many, so it is held at
  // the last one.
  return lines.paragraphs[std::min(paragraph, lines.paragraphs.size() - 1)];
}

// The text offset at which format code `index` (counted over every code
// block) stands: each code counts the text bytes that follow it.
uint64_t TextOffsetOfCode(const jwt::DocumentSpec& spec, uint64_t index) {
  uint64_t offset = 0, n = 0;
  for (const jwt::CodeBlockSpec& c : spec.codes) {
    for (const jwt::CodeRecord& code : c.codes) {
      // Returns before the code's own count is added: with counts 5, 3 and 0 the third code stands
      // at offset 8. An index past the last code gives the sum of all counts.
      if (n++ == index) return offset;
      // A length code with value 170 carries its count in the parameter; for the other codes the
      // value itself is the count.
      offset += code.type == jwt::kCodeLength && code.value == 170 ? code.param : code.value;
    }
  }
  return offset;
}

}  // namespace

jwt::DocumentSpec ParseMarkup(const std::string& text, MarkupLines* lines) {
  // Each call gets a new Parser, so no rulers, fonts or line numbers pass from one document to the
  // next.
  return Parser().Parse(text, lines);
}

void CheckLimits(const jwt::DocumentSpec& spec, const MarkupLines& lines) {
  std::vector<jwt::LimitFault> faults = jwt::CheckLimits(spec);
  if (faults.empty()) return;
  // Only the first fault is reported. Its place in the document is turned into a text offset and
  // from there into a source line.
  const jwt::LimitFault& f = faults.front();
  int line = 1;
  uint64_t offset = 0;
  switch (f.where) {
    case jwt::LimitFault::Where::kTextBlock:
      // Adds up the blocks before the faulty one, which gives the offset of its first byte.
      for (size_t i = 0; i < f.index && i < spec.text.size(); ++i)
        offset += spec.text[i].data.size();
      line = LineOfText(spec, offset, lines);
      break;
    case jwt::LimitFault::Where::kCodeBlock: {
      uint64_t code = 0;
      for (size_t i = 0; i < f.index && i < spec.codes.size(); ++i)
        code += spec.codes[i].codes.size();
      // Too many codes in one block: the first one past the limit.
      if (f.index < spec.codes.size() &&
          spec.codes[f.index].codes.size() > static_cast<size_t>(jwt::kMaxCodesPerBlock)) {
        // Codes are counted from 0, so adding the limit lands on the first one too many: with a
        // limit of 100, codes 0 to 99 fit and code 100 is named.
        code += static_cast<uint64_t>(jwt::kMaxCodesPerBlock);
      }
      line = LineOfText(spec, TextOffsetOfCode(spec, code), lines);
      break;
    }
    case jwt::LimitFault::Where::kFontTable:
    case jwt::LimitFault::Where::kDocument:
      line = lines.paragraphs.empty() ? 1 : lines.paragraphs.back();
      break;
  }
  // Block sizes set by hand can themselves break a limit, so the message also points to the last
  // @blocks line if there was one.
  std::string where = lines.blocks ? " (@blocks at line " + std::to_string(lines.blocks) + ")" : "";
  throw MarkupError(line, "beyond " + f.limit + ": " + f.message + where);
}

}  // namespace jwmake
