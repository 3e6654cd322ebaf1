// Proves: salvage never crashes, never runs past the output limit, and what it
// recovers of a cut or damaged copy of a known document is that document's
// text: its characters are a subsequence of the whole document's.
//
// In detail: the input picks one of the documents of the salvage tests
// (host/tests/salvage_docs.h: interleaved text and code blocks, code blocks
// last, many small blocks, one big block), an output limit, a cut, and block
// headers to damage (any of their twenty bytes, any bits). The host's survey
// and SalvageDocument read the copy; salvage either fails with the survey's
// own finding (nothing to begin from: the header or the information block)
// or with the output limit, or ends the document. Every character it hands
// the writer outside the gap markers is, in order, one of the whole text's
// (with one block header damaged: two damaged headers can hide each other,
// a length grown and the header after it gone, see docs/reliability.md);
// the bytes it hands the writer stay within the limit and one piece of text
// (the reader looks at the limit a piece at a time). Without salvage, the
// ordinary reader refuses a cut or damaged copy with the survey's finding.
//
// Input layout: byte 0 the document and the limit (bits 0-1 the layout,
// bits 2-7 the limit in KiB, 0 for none); bytes 1-4 the cut (little-endian,
// taken modulo the document's size plus one: the size keeps it whole); byte 5
// the block whose header is damaged (an index among the document's text and
// code blocks in the order of the file); then pairs of bytes: an offset in
// that header (modulo 20) and a mask that the byte is xored with.
#include <algorithm>
#include <string>
#include <vector>

#include "core/salvage.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"
#include "host/tests/salvage_docs.h"
#include "jwhost/error.h"
#include "jwhost/model.h"
#include "jwhost/reader.h"
#include "jwhost/source.h"

namespace {

using jwfuzz::Check;
using jwhost::ErrorKind;

struct Recovered : jwhost::ModelSink {
  std::string chars;      // outside the markers
  std::string paragraph;  // the one being written
  uint64_t bytes = 0;     // everything handed over
  bool ended = false;
  void OpenParagraph(const jwhost::ParagraphFormat&) override { paragraph.clear(); }
  void Text(std::string_view t) override {
    paragraph += t;
    bytes += t.size();
  }
  void Tab() override { ++bytes; }
  void LineBreak() override { ++bytes; }
  void PageBreak() override { ++bytes; }
  void CloseParagraph() override {
    ++bytes;
    if (paragraph.rfind("[\u2026 ", 0) != 0) chars += paragraph;
  }
  void EndDocument(uint64_t) override { ended = true; }
  uint64_t Produced() const override { return bytes; }
};

struct Known {
  jwhost::test::SalvageDoc doc;
  std::string whole;  // the characters of the whole document's text
};

const std::vector<Known>& Documents() {
  static const std::vector<Known> known = [] {
    std::vector<Known> k;
    for (const jwhost::test::SalvageLayout& layout : jwhost::test::SalvageLayouts()) {
      Known d;
      d.doc = jwhost::test::MakeSalvageDoc(layout);
      jwhost::MemorySource source(d.doc.bytes, "whole.jw");
      Recovered text;
      jwhost::DocumentReader reader(source, text);
      reader.ReadAll();
      d.whole = text.chars;
      k.push_back(std::move(d));
    }
    return k;
  }();
  return known;
}

bool Subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const Known& known = Documents()[data[0] & 3];
  const uint64_t limit = static_cast<uint64_t>(data[0] >> 2) * 1024;
  std::vector<uint8_t> bytes = known.doc.bytes;
  const uint32_t cutWord = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                           uint32_t{data[4]} << 24;
  const size_t cut = cutWord % (bytes.size() + 1);
  std::vector<uint32_t> headers;
  for (const jwhost::test::TextBlockPlace& t : known.doc.text) headers.push_back(t.header);
  headers.insert(headers.end(), known.doc.codeHeaders.begin(), known.doc.codeHeaders.end());
  std::sort(headers.begin(), headers.end());
  bool damaged = false;
  if (size > 5) {
    const uint32_t header = headers[data[5] % headers.size()];
    for (size_t i = 6; i + 2 <= size; i += 2) {
      if (data[i + 1] == 0) continue;
      bytes[header + data[i] % 20u] ^= data[i + 1];
      damaged = true;
    }
  }
  bytes.resize(cut);

  jwhost::MemorySource source(bytes, "copy.jw");
  const jwhost::Survey survey = jwhost::SurveyDocument(source);
  if (cut < known.doc.bytes.size() && !damaged) {
    Check(survey.family == (cut >= 12), "a cut copy of a document is not of its family");
    if (cut >= 12) Check(survey.cut && survey.kind == ErrorKind::kTruncated, "a cut not named");
  }
  Recovered text;
  jwhost::SalvageOptions options;
  options.maxOutput = limit;
  bool limited = false;
  try {
    (void)jwhost::SalvageDocument(source, survey, text, options);
    Check(text.ended, "salvage did not end the document");
  } catch (const jwhost::HostError& e) {
    if (e.kind() == ErrorKind::kOutputLimit) {
      Check(limit != 0, "the output limit without a limit");
      limited = true;
    } else {
      Check(!survey.Salvageable(), "salvage failed on a document it can begin");
    }
  }
  if (limit != 0) {
    Check(text.bytes <= limit + 4 * jwhost::kMaxTextPiece + 256, "the output ran past the limit");
  }
  Check(Subsequence(text.chars, known.whole),
        "salvage wrote characters that the document's text does not have, or not in its order");
  if (!limited && !damaged && survey.Salvageable()) {
    // A cut alone: the prefix of the text.
    Check(known.whole.compare(0, text.chars.size(), text.chars) == 0,
          "a cut copy's salvage is not a prefix of the text");
  }

  // Without salvage: refused with the survey's finding, or read whole.
  if (!survey.finding.empty()) {
    jwhost::ModelSink none;
    try {
      jwhost::DocumentReader reader(source, none);
      reader.ReadAll();
      Check(false, "a cut or damaged copy was read as whole");
    } catch (const jwhost::HostError& e) {
      Check(e.detail() == survey.finding || !survey.family ||
                (e.kind() != ErrorKind::kTruncated && e.kind() != ErrorKind::kDamagedBlock),
            "the reader's diagnosis is not the survey's");
    }
  }
  return 0;
}
