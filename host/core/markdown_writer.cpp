// The Markdown writer.
#include "core/markdown_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace jwhost {

namespace {

constexpr uint8_t kEmphasis = kBold | kItalic | kStrike;

bool IsAsciiWord(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether an emphasis delimiter may stand next to the character whatever is
// on its other side: letters and digits. Everything that CommonMark counts
// as whitespace or punctuation is not (and some symbols with them, which
// costs nothing: they only stay outside the delimiters).
bool IsWord(std::string_view ch) {
  auto c = static_cast<unsigned char>(ch[0]);
  if (c < 0x80) return IsAsciiWord(c);
  uint32_t cp = 0;
  if (c >= 0xF0 && ch.size() >= 4) {
    cp = (c & 0x07u) << 18 | (ch[1] & 0x3Fu) << 12 | (ch[2] & 0x3Fu) << 6 | (ch[3] & 0x3Fu);
  } else if (c >= 0xE0 && ch.size() >= 3) {
    cp = (c & 0x0Fu) << 12 | (ch[1] & 0x3Fu) << 6 | (ch[2] & 0x3Fu);
  } else if (ch.size() >= 2) {
    cp = (c & 0x1Fu) << 6 | (ch[1] & 0x3Fu);
  }
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;  // Latin-1 signs and spaces
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;           // punctuation, symbols, arrows
  if (cp >= 0x2E00 && cp <= 0x2E7F) return false;           // supplemental punctuation
  if (cp >= 0x3000 && cp <= 0x303F) return false;           // CJK punctuation
  if (cp >= 0xFE10 && cp <= 0xFE6F) return false;           // forms
  if (cp >= 0xFF00 && cp <= 0xFF65) {
    return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
           (cp >= 0xFF41 && cp <= 0xFF5A);
  }
  return cp < 0xFFF0;
}

size_t CharLength(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

const char* Delimiter(uint8_t bit) { return bit == kBold ? "**" : bit == kItalic ? "*" : "~~"; }

constexpr std::string_view kSoftHyphen = "\xC2\xAD";

// ASCII characters that need no escape inside a line (neither at its start
// nor at its end): letters, digits, space, tab and the harmless punctuation.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = true;
  for (unsigned char c : std::string_view("\\`*_[]<>&~|#!")) t[c] = false;
  t['\t'] = true;
  return t;
}();

}  // namespace

void MarkdownWriter::Flush() {
  out_.Write(buf_);
  buf_.clear();
}

void MarkdownWriter::BeginBlock() {
  if (blockStarted_) return;
  if (anyBlock_) Put("\n");
  blockStarted_ = true;
  anyBlock_ = true;
  lineStart_ = true;
  lineDigits_ = false;
}

void MarkdownWriter::EndBlock() {
  CloseDelimiters();
  FlushHeld(true, false);
  // A break at the end of a paragraph is no break in Markdown (a backslash
  // there is a backslash).
  pendingBreaks_ = 0;
  if (blockStarted_) Put("\n");
  blockStarted_ = false;
}

// Emphasis changes: the delimiters open that the run does not want close
// (innermost first), then those it wants open. Strike stays innermost: its
// delimiters between an emphasis delimiter and a letter would not close.
int MarkdownWriter::KeepFor(uint8_t want) const {
  int keep = 0;
  while (keep < openCount_ && (want & open_[keep]) != 0) ++keep;
  uint8_t kept = 0;
  for (int i = 0; i < keep; ++i) kept |= open_[i];
  if ((want & ~kept & (kBold | kItalic)) != 0 && keep > 0 && open_[keep - 1] == kStrike) --keep;
  return keep;
}

void MarkdownWriter::CloseTo(int keep) {
  while (openCount_ > keep) Put(Delimiter(open_[--openCount_]));
}

void MarkdownWriter::OpenMissing(uint8_t want) {
  uint8_t kept = 0;
  for (int i = 0; i < openCount_; ++i) kept |= open_[i];
  for (uint8_t bit : {kBold, kItalic, kStrike}) {
    if ((want & bit) == 0 || (kept & bit) != 0) continue;
    Emit({}, false);  // the pending breaks and the block first
    Put(Delimiter(bit));
    open_[openCount_++] = bit;
    lineStart_ = false;
    lineDigits_ = false;
  }
}

// Writes one character, escaped for where it stands; an empty `ch` writes
// only what must come before any character (the block's start, pending line
// breaks). `lineEnd`: the character ends its line.
void MarkdownWriter::Emit(std::string_view ch, bool lineEnd) {
  if (!blockStarted_) BeginBlock();
  for (; pendingBreaks_ > 0; --pendingBreaks_) {
    Put("\\\n");
    lineStart_ = true;
    lineDigits_ = false;
  }
  if (ch.empty()) return;
  auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() > 1) {
    lineStart_ = false;
    lineDigits_ = false;
    Put(ch);
    return;
  }
  if ((c < 0x20 && c != '\t') || c == 0x7F) {
    // A carriage return would end the line; controls go as references.
    char ref[8];
    std::snprintf(ref, sizeof ref, "&#%u;", c);
    Put(ref);
    lineStart_ = false;
    lineDigits_ = false;
    return;
  }
  if (lineStart_) {
    lineStart_ = false;
    // Leading spaces would be dropped or make a code block; these would
    // start a list, a setext underline or a thematic break.
    if (c == ' ') return Put("&#32;");
    if (c == '\t') return Put("&#9;");
    if (c == '-' || c == '+' || c == '=') {
      Put("\\");
      return Put(ch);
    }
    if (c >= '0' && c <= '9') {
      lineDigits_ = true;
      return Put(ch);
    }
  } else if (lineDigits_) {
    if (c >= '0' && c <= '9') return Put(ch);
    lineDigits_ = false;
    if (c == '.' || c == ')') {  // "1." and "1)" start ordered lists
      Put("\\");
      return Put(ch);
    }
  }
  // Trailing spaces would be dropped or make a hard break.
  if (lineEnd && c == ' ') return Put("&#32;");
  if (lineEnd && c == '\t') return Put("&#9;");
  if (std::strchr("\\`*_[]<>&~|#!", c) != nullptr) Put("\\");
  Put(ch);
}

void MarkdownWriter::FlushHeld(bool lineEnd, bool keepLast) {
  size_t end = held_.size();
  if (keepLast) {
    while (end > 0 && (static_cast<unsigned char>(held_[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0) --end;
  }
  for (size_t at = 0; at < end;) {
    size_t n = CharLength(static_cast<unsigned char>(held_[at]));
    if (at + n > end) n = end - at;
    Emit(std::string_view(held_).substr(at, n), lineEnd && at + n == held_.size());
    at += n;
  }
  held_.erase(0, end);
}

void MarkdownWriter::Word(std::string_view ch) {
  uint8_t open = 0;
  for (int i = 0; i < openCount_; ++i) open |= open_[i];
  // Only the emphasis that every held character has stays open across
  // them: plain text between two bold runs is not bold.
  const uint8_t across = held_.empty() ? want_ : static_cast<uint8_t>(want_ & heldWant_);
  if (open != want_ || (open & ~across) != 0) {
    // Closing delimiters go right after the last letter, before the held
    // spaces and punctuation; opening ones right before this letter.
    const int keep = std::min(KeepFor(across), KeepFor(want_));
    const bool closing = openCount_ > keep;
    CloseTo(keep);
    uint8_t kept = 0;
    for (int i = 0; i < openCount_; ++i) kept |= open_[i];
    // Closing and opening delimiters side by side would be read as one run
    // ("**a***b*"); an empty comment between keeps them apart and shows
    // nothing.
    if (closing && held_.empty() && (want_ & ~kept) != 0) Put("<!---->");
    FlushHeld(false, false);
    OpenMissing(want_);
  } else if (!held_.empty()) {
    FlushHeld(false, false);
  }
  Emit(ch, false);
}

void MarkdownWriter::Char(std::string_view ch) {
  if (IsWord(ch)) return Word(ch);
  heldWant_ = held_.empty() ? want_ : static_cast<uint8_t>(heldWant_ & want_);
  held_ += ch;
  if (held_.size() > kMaxHeld) {
    // Too much to hold: the emphasis closes here and opens again at the
    // next letter.
    CloseDelimiters();
    FlushHeld(false, true);
  }
}

void MarkdownWriter::OpenParagraph(const ParagraphFormat&) {
  blockStarted_ = false;
  pendingBreaks_ = 0;
}

void MarkdownWriter::OpenSpan(const CharFormat& format, const std::string*) {
  want_ = format.attributes & kEmphasis;
}

void MarkdownWriter::Text(std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[at]);
    if (c < 0x80 && held_.empty() && pendingBreaks_ == 0 && !lineStart_ && !lineDigits_ &&
        blockStarted_) {
      // Inside a line, in the delimiters already open: letters, digits,
      // spaces and the punctuation that needs no escape go as they are, up
      // to the last letter or digit of the piece (what follows it might end
      // the line or the run, and is held as usual).
      uint8_t open = 0;
      for (int i = 0; i < openCount_; ++i) open |= open_[i];
      if (open == want_) {
        size_t end = at;
        size_t last = std::string_view::npos;
        while (end < utf8.size() && kPlain[static_cast<unsigned char>(utf8[end])]) {
          if (IsAsciiWord(static_cast<unsigned char>(utf8[end]))) last = end;
          ++end;
        }
        if (last != std::string_view::npos) {
          Put(utf8.substr(at, last + 1 - at));
          at = last + 1;
          continue;
        }
      }
    }
    size_t n = CharLength(c);
    if (at + n > utf8.size()) n = utf8.size() - at;
    std::string_view ch = utf8.substr(at, n);
    at += n;
    if (ch == kSoftHyphen) continue;  // shows only where a line is broken
    Char(ch);
  }
}

void MarkdownWriter::LineBreak() {
  CloseDelimiters();
  FlushHeld(true, false);
  ++pendingBreaks_;
}

// A page break ends the paragraph; a thematic break stands for it (***,
// which no tool takes for the start of front matter as some do ---), and the
// rest of the paragraph follows as a new one.
void MarkdownWriter::PageBreak() {
  EndBlock();
  BeginBlock();
  Put("***\n");
  blockStarted_ = false;
}

void MarkdownWriter::Field(FieldKind kind) {
  Text(kind == FieldKind::kPageNumber ? "#" : kind == FieldKind::kTime ? "[time]" : "[date]");
}

void MarkdownWriter::CloseParagraph() { EndBlock(); }

void MarkdownWriter::EndDocument(uint64_t) {
  EndBlock();
  Flush();
}

}  // namespace jwhost
