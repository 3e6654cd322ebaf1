// What --info prints of a document: detection, the open, the host's probe
// of the block chain and the font table.
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/salvage.h"
#include "jwhost/convert.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

// Capital digits without padding: 255 becomes 0xFF. The longest result, with 16 digits, takes 19
// bytes including the final zero, so the buffer is large enough.
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// The order of the tests matters. Until the information block is read, the other type fields are
// not consulted. Where the font table and the streams share a type, the block is treated as a
// stream. Sequence 1 is the directory, and only the remaining ones are looked up in the lists, so
// with empty lists they come out as "stream, not listed".
const char* BlockKind(const Survey& s, const SurveyBlock& b) {
  if (b.type == s.infoBlockType) return "information";
  if (!s.infoRead) return "other";
  if (b.type == s.rulerBlockType) return "ruler";
  if (b.type == s.fontTableType && b.type != s.streamBlockType) return "font table";
  if (b.type != s.streamBlockType) return "other";
  if (b.sequence == 1) return "stream directory";
  for (uint16_t t : s.textList) {
    if (t == b.sequence) return "text";
  }
  for (const auto& [c, count] : s.codeList) {
    if (c == b.sequence) return "codes";
  }
  return "stream, not listed";
}

// " (sequences 2 at 624, 3 at 899, 4 not found)" for the blocks of a list.
std::string StreamList(const Survey& s, const std::vector<uint16_t>& list) {
  // An empty list adds nothing, so the caller's line ends with its count of 0.
  if (list.empty()) return "";
  std::string out = " (sequences ";
  constexpr size_t kShown = 64;
  // A list of 70 shows its first 64 entries and then ", ...", which also bounds the number of
  // lookups. The count printed by the caller remains the full one.
  for (size_t i = 0; i < list.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(list[i]);
    const SurveyBlock* b = s.Find(s.streamBlockType, list[i]);
    if (b == nullptr) {
      out += " not found";
    } else {
      out += " at " + std::to_string(b->pos);
      if (b->state == SurveyBlock::State::kCut) out += ", cut";
      if (b->state == SurveyBlock::State::kDamaged) out += ", damaged";
    }
  }
  if (list.size() > kShown) out += ", ...";
  return out + ")";
}

}  // namespace

// Appends to `out` stage by stage, so after an exception it still holds the stages flushed so far.
// A failed open of a document of the family is kept and thrown again at the very end, because the
// block listing is most useful just then.
void DescribeDocument(const std::string& input, const ConvertOptions& options, std::string& out) {
  const CharDecoder& decoder = DecoderFor(options.encoding);
  std::unique_ptr<ByteSource> source = OpenInputSource(input);
  std::ostringstream s;
  // Everything read before a failure is printed, then the failure.
  auto flush = [&] {
    out += s.str();
    s.str("");
  };
  // Nothing has been flushed yet: if the probe or the survey throws, `out` is as the caller passed
  // it.
  Probe probe = ProbeDocument(*source);
  const Survey survey = SurveyDocument(*source);
  const Detection& d = probe.detection;
  s << "file: " << source->name() << "\n";
  s << "size: " << source->Size() << " bytes\n";
  s << "detected: " << (d.family ? "a document of this family" : "not a document of this family");
  if (d.family) s << ", version " << d.version;
  s << ", confidence " << ConfidenceName(d.confidence) << " (" << d.reason << ")\n";
  flush();

  ModelSink none;
  DocumentReader reader(*source, none, ReadOptions{&decoder, 0});
  std::exception_ptr failure;
  // Only a HostError is held back. Another exception leaves at once, and lines not yet flushed are
  // lost with it.
  try {
    reader.Open();
  } catch (const HostError&) {
    failure = std::current_exception();
  }
  if (!failure) {
    s << "format: " << reader.formatName() << "\n";
    s << "version: " << reader.version() << "\n";
  } else if (!d.family) {
    // For a foreign file the detection lines are all there is to tell, so the failure ends the
    // description here.
    std::rethrow_exception(failure);
  }
  if (survey.family) {
    s << "header: information block type " << Hex(survey.infoBlockType);
    if (probe.hasFontFields) {
      s << ", font table type " << Hex(probe.fontTableType) << ", " << probe.fontCount
        << " fonts, default font " << unsigned{probe.defaultFont};
    }
    s << "\n";
  }
  s << "chain start: " << d.chainStart << "\n";
  s << "blocks: " << probe.blockCount << " (" << probe.chainEnd << ")\n";
  for (const auto& [type, count] : probe.typeCounts) {
    const char* what = type == probe.infoBlockType     ? "information"
                       : type == probe.rulerBlockType  ? "rulers"
                       : type == probe.fontTableType   ? "font table"
                       : type == probe.streamBlockType ? "stream directory, text and codes"
                                                       : "other";
    s << "  type " << Hex(type) << ": " << count << " (" << what << ")\n";
  }
  // Every block found, with the scans over the breaks of the chain.
  size_t skip = 0;
  for (size_t i = 0; i < survey.blocks.size(); ++i) {
    const SurveyBlock& b = survey.blocks[i];
    // Merges two lists that must both ascend by position. A scan that ended at 899 is printed just
    // above the block at 899, and `skip` moves on so that it is printed once.
    while (skip < survey.skips.size() && survey.skips[skip].to <= b.pos) {
      const Survey::Skip& k = survey.skips[skip++];
      s << "  scan: " << k.why << "; the next block header found is at " << k.to << "\n";
    }
    s << "  block " << (i + 1) << " at " << b.pos << ": type " << Hex(b.type) << " ("
      << BlockKind(survey, b) << "), sequence " << b.sequence << ", " << b.length
      << " bytes decoded, data to " << b.end;
    if (b.state == SurveyBlock::State::kCut) {
      s << ", cut: the file holds " << b.available << " decoded bytes";
    } else if (b.state == SurveyBlock::State::kDamaged) {
      s << ", damaged: its data runs into the block header at " << b.limit;
    }
    s << "\n";
  }
  // What remains are scans that no listed block follows.
  for (; skip < survey.skips.size(); ++skip) {
    const Survey::Skip& k = survey.skips[skip];
    s << "  scan: " << k.why << "; no block header found after it\n";
  }
  if (probe.infoFound) {
    s << "rulers: " << probe.rulerCount << "\n";
    s << "default tab interval: " << probe.tabInterval << " twips\n";
  }
  flush();
  // Takes the reader as an argument because the fonts may come from the reader of the file or from
  // one over the repaired copy.
  auto fonts = [&s](const DocumentReader& r, const char* how) {
    s << "fonts: " << r.fonts().size() << how << "\n";
    for (const FontEntry& f : r.fonts()) {
      s << "  " << f.number << ": \"" << f.name << "\" (kind " << Hex(f.kind) << ")\n";
    }
  };
  if (!failure) {
    try {
      reader.StartSection();
    } catch (const HostError&) {
      failure = std::current_exception();
    }
    // Asked even after a failure, since the font table may have been reported before the section
    // failed. Its absence is stated only when the section did start.
    if (reader.fontTableReported()) {
      fonts(reader, "");
    } else if (!failure) {
      s << "fonts: no font table (the text is not read)\n";
    }
  } else if (std::unique_ptr<ByteSource> repaired = RepairedDocument(*source, survey, true)) {
    // The font table of the blocks that are whole, as salvage reads it.
    DocumentReader whole(*repaired, none, ReadOptions{&decoder, 0});
    // An error here is dropped: the failure of the real document is already held and is the one to
    // report. Fonts reported before it are still printed.
    try {
      whole.Open();
      whole.StartSection();
    } catch (const HostError&) {
    }
    if (whole.fontTableReported()) fonts(whole, " (as --salvage reads the blocks that are whole)");
  }
  // The survey is preferred because it can give the place and state of each block, while the probe
  // supplies only counts.
  if (survey.directoryRead) {
    s << "text blocks: " << survey.textList.size() << StreamList(survey, survey.textList) << "\n";
    // StreamList takes plain sequence numbers, so the count paired with each code block is left
    // out.
    std::vector<uint16_t> codes;
    for (const auto& [sequence, count] : survey.codeList) codes.push_back(sequence);
    s << "code blocks: " << survey.codeList.size() << StreamList(survey, codes) << "\n";
  } else if (probe.directoryFound) {
    s << "text blocks: " << probe.textBlockCount << "\n";
    s << "code blocks: " << probe.codeBlockCount << "\n";
  }
  s << "encoding: " << decoder.encoding() << "\n";
  flush();
  // Comes after the last flush, so the caller has the complete text as well as the error.
  if (failure) std::rethrow_exception(failure);
}

// On failure the text gathered so far is lost with the local string. A caller that wants to show
// it uses the overload above.
std::string DescribeDocument(const std::string& input, const ConvertOptions& options) {
  std::string out;
  DescribeDocument(input, options, out);
  return out;
}
}  // namespace jwhost
