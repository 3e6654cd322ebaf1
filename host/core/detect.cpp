// Detection, the probe and the explanations of failures, on the filter's own
// input layer and open and section steps.
#include "jwhost/detect.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/format_record.h"
#include "core/salvage.h"
#include "decode/decode.h"
#include "filter/proc_record.h"
#include "jwhost/source.h"

namespace jwhost {

namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

bool HeaderFailed(jw::OpenResult r) {
  return r == jw::OpenResult::kBadVersion || r == jw::OpenResult::kNonZeroBytes ||
         r == jw::OpenResult::kNoChainStart;
}

// Judges what the open's header steps (their result `r`) found in a record
// that reads `size` bytes; `whole`: those are the whole file.
Detection Judge(FormatRecord& rec, jw::OpenResult r, const jw::HeaderFacts& facts, int64_t size,
                bool whole) {
  ProcRecord* proc = rec.proc();
  Detection d;
  if (r == jw::OpenResult::kBadVersion) {
    if (facts.versionByte >= 0) {
      d.reason = "header byte 8 (" + std::to_string(facts.versionByte) +
                 ") is not a document version (0 to 8)";
    } else {
      d.reason = size == 0 ? "the file is empty" : "the file is too short for a document header";
    }
    return d;
  }
  if (r == jw::OpenResult::kNonZeroBytes) {
    d.reason = facts.zerosCut ? "the file is too short for a document header"
                              : "header bytes 9 to 11 are not zero";
    return d;
  }
  d.version = proc->version;
  d.family = true;
  d.confidence = Confidence::kLow;
  if (facts.fontFieldsEnd > size) {
    d.reason = "the header fits, but the file ends before its font fields";
    return d;
  }
  if (facts.nEnd > size) {
    d.reason = "the header fits, but the file ends inside it";
    return d;
  }
  if (r == jw::OpenResult::kNoChainStart) {
    if (whole) {
      d.reason = "the header fits, but no block header follows it";
    } else {
      d.confidence = Confidence::kMedium;
      d.reason = "the header fits; the block chain starts beyond the bytes examined";
    }
    return d;
  }
  const int32_t start = proc->chainStart;
  (void)jw::SeekPos(proc, start, jw::kOriginStart);
  rec.TakeEnd();
  if (jw::ReadBlockHeader(proc) == 1) {
    d.confidence = Confidence::kHigh;
    d.chainStart = start;
    d.reason = "the first block header is at " + std::to_string(start);
  } else if (rec.TakeEnd() && !whole) {
    d.confidence = Confidence::kMedium;
    d.reason = "the header fits; the block chain starts beyond the bytes examined";
  } else {
    d.reason = "the header fits, but no block header stands at " + std::to_string(start);
  }
  return d;
}

// Decodes the data of the block whose header (the last one read) stands at
// `pos` to its end; true when the file ends before the data does. A buffer
// at a time, as the filter reads text (literals copied in one step), and a
// run that goes on past the buffer is skipped by a seek to its end: a run is
// one element however many bytes it makes. A file that ends inside the data
// is noticed at the buffer that needs its first missing byte.
bool DataRunsPastEnd(FormatRecord& rec, int32_t pos) {
  ProcRecord* proc = rec.proc();
  const jw::BlockHeader h = proc->header;
  if ((h.flags & jw::kBlockHasData) == 0) return false;
  jw::CodedStream* s = &proc->textStream;
  jw::StreamStart(s, jw::AddPos(pos, jw::kBlockHeaderSize), h.length);
  rec.TakeEnd();
  while (jw::StreamRefill(proc, s) >= 0) {
    if (rec.TakeEnd()) return true;
    if (s->runCount <= 0) continue;
    const int64_t produced = static_cast<int64_t>(s->base) + s->filled;
    // A run that makes the rest of the block leaves no coded byte to read.
    if (s->runCount >= s->remaining) break;
    if (jw::StreamSeek(proc, s, static_cast<int32_t>(produced + s->runCount)) != 0) break;
  }
  return rec.TakeEnd();
}

// Walks the chain from its start with the filter's hop, counting every
// block once.
void Walk(FormatRecord& rec, Probe& p, int64_t fileSize) {
  ProcRecord* proc = rec.proc();
  int32_t pos = static_cast<int32_t>(p.detection.chainStart);
  (void)jw::SeekPos(proc, pos, jw::kOriginStart);
  rec.TakeEnd();
  if (jw::ReadBlockHeader(proc) != 1) {
    p.chainEnd = "no block header at " + std::to_string(pos);
    p.chainCut = rec.TakeEnd();
    return;
  }
  std::unordered_set<int32_t> seen;
  // The block that stands last in the file: a file cut short ends inside
  // its data (a cut anywhere before it takes block headers with it, which
  // the walk itself notices), wherever it stands in the chain.
  int32_t lastInFile = pos;
  jw::CycleGuard guard(pos);
  for (;;) {
    if (seen.insert(pos).second) {
      if (pos > lastInFile) lastInFile = pos;
      ++p.blockCount;
      ++p.typeCounts[proc->header.type];
      // A block whose data would start at or past the end of the file was
      // cut off, wherever it stands in the chain (the data of the block last
      // in the file is decoded to its end below).
      // So was one whose header itself does not fit (the byte reader gives
      // the missing bytes as zeros, so such a header still reads).
      const jw::BlockHeader& h = proc->header;
      const int64_t dataStart =
          static_cast<int64_t>(pos) + static_cast<int64_t>(jw::kBlockHeaderSize);
      if (dataStart > fileSize ||
          ((h.flags & jw::kBlockHasData) != 0 && h.length > 0 && dataStart >= fileSize)) {
        p.chainCut = true;
      }
    }
    rec.TakeEnd();
    switch (jw::NextBlock(proc, &pos, &guard)) {
      case jw::ChainStep::kHopped:
        continue;
      case jw::ChainStep::kChainEnd:
        p.chainEnd = "end of the chain";
        if (!p.chainCut) {
          (void)jw::SeekPos(proc, lastInFile, jw::kOriginStart);
          rec.TakeEnd();
          p.chainCut = jw::ReadBlockHeader(proc) != 1 || DataRunsPastEnd(rec, lastInFile);
        }
        return;
      case jw::ChainStep::kCycle:
        p.chainEnd = "the chain leads back to a block already visited";
        return;
      case jw::ChainStep::kBadMagic:
        p.chainEnd = "no block header at " + std::to_string(pos);
        p.chainCut = rec.TakeEnd();
        return;
    }
  }
}

Probe ProbeWith(FormatRecord& rec, ByteSource& source, bool section);
Diagnosis DiagnoseWith(FormatRecord& rec, ByteSource& source);

Detection DetectBytes(std::vector<uint8_t> bytes, bool whole) {
  MemorySource source(std::move(bytes));
  FormatRecord rec(source);
  jw::HeaderFacts facts;
  jw::ResetForOpen(rec.proc());
  const jw::OpenResult r = jw::ReadDocumentHeader(rec.proc(), &facts);
  Detection d = Judge(rec, r, facts, source.Size(), whole);
  rec.RethrowFailure();
  return d;
}

}  // namespace

const char* ConfidenceName(Confidence c) {
  switch (c) {
    case Confidence::kNone:
      return "none";
    case Confidence::kLow:
      return "low";
    case Confidence::kMedium:
      return "medium";
    case Confidence::kHigh:
      return "high";
  }
  return "none";
}

Detection Detect(const uint8_t* data, size_t size) {
  return DetectBytes(std::vector<uint8_t>(data, data + size), size < kDetectBytes);
}

Detection DetectSource(ByteSource& source) {
  std::vector<uint8_t> head(kDetectBytes);
  uint32_t n = source.ReadAt(0, head.data(), static_cast<uint32_t>(head.size()));
  head.resize(n);
  return DetectBytes(std::move(head), n < kDetectBytes);
}

Probe ProbeDocument(ByteSource& source, bool section) {
  FormatRecord rec(source);
  Probe p = ProbeWith(rec, source, section);
  rec.RethrowFailure();
  return p;
}

Diagnosis DiagnoseDocument(ByteSource& source) {
  // A cut file is named as cut, and damaged blocks as damaged, whatever
  // step of the open or the section start fails for it.
  const Survey survey = SurveyDocument(source);
  if (survey.family && !survey.finding.empty()) {
    Diagnosis d;
    d.kind = survey.kind;
    d.message = survey.finding;
    return d;
  }
  FormatRecord rec(source);
  Diagnosis d = DiagnoseWith(rec, source);
  rec.RethrowFailure();
  return d;
}

namespace {

Probe ProbeWith(FormatRecord& rec, ByteSource& source, bool section) {
  Probe p;
  ProcRecord* proc = rec.proc();
  jw::HeaderFacts facts;
  const jw::OpenResult opened = jw::OpenDocument(proc, &facts);
  p.detection = Judge(rec, opened, facts, source.Size(), true);
  if (!p.detection.family) return p;
  p.infoBlockType = proc->infoBlockType;
  if (proc->version >= 1 && facts.fontFieldsEnd <= source.Size()) {
    p.hasFontFields = true;
    p.fontTableType = proc->fontTableType;
    p.fontCount = proc->fontCount;
    p.defaultFont = static_cast<uint8_t>(proc->save.fontId);
  }
  if (p.detection.chainStart < 0) {
    p.chainEnd = "no block chain found";
    return p;
  }
  Walk(rec, p, source.Size());
  if (HeaderFailed(opened) || opened == jw::OpenResult::kNoInfoBlock) return p;

  p.infoFound = true;
  p.rulerBlockType = proc->rulerBlockType;
  p.streamBlockType = proc->streamBlockType;
  p.tabInterval = proc->tabInterval;
  p.rulerFound = opened != jw::OpenResult::kNoRulerBlock;
  auto rulers = p.typeCounts.find(p.rulerBlockType);
  if (rulers != p.typeCounts.end()) p.rulerCount = rulers->second;
  if (!section) return p;
  (void)jw::SeekPos(proc, proc->chainStart, jw::kOriginStart);
  p.fontTableFound = jw::FindBlock(proc, proc->fontTableType, 1, &proc->infoStream) != -1;
  if (jw::StartSectionSteps(proc, false) != jw::SectionResult::kNoDirectory) {
    p.directoryFound = true;
    p.textBlockCount = proc->textBlockCount;
    p.codeBlockCount = proc->codeBlockCount;
  }
  return p;
}

Diagnosis DiagnoseWith(FormatRecord& rec, ByteSource& source) {
  ProcRecord* proc = rec.proc();
  jw::HeaderFacts facts;
  const jw::OpenResult opened = jw::OpenDocument(proc, &facts);
  Diagnosis d;
  auto fail = [&d](ErrorKind kind, std::string message) {
    d.kind = kind;
    d.message = std::move(message);
    return d;
  };
  switch (opened) {
    case jw::OpenResult::kBadVersion:
    case jw::OpenResult::kNonZeroBytes:
      return fail(ErrorKind::kNotThisFamily,
                  "not a document of this family (" +
                      Judge(rec, opened, facts, source.Size(), true).reason + ")");
    case jw::OpenResult::kNoChainStart:
      return fail(ErrorKind::kDamagedHeader,
                  "damaged header: " + Judge(rec, opened, facts, source.Size(), true).reason);
    case jw::OpenResult::kNoInfoBlock: {
      // Without a block header at the chain start the header is to blame.
      const uint32_t infoType = proc->infoBlockType;
      Detection detection = Judge(rec, opened, facts, source.Size(), true);
      if (detection.chainStart < 0) {
        return fail(ErrorKind::kDamagedHeader, "damaged header: " + detection.reason);
      }
      return fail(ErrorKind::kNoInfoBlock, "no document information block (type " + Hex(infoType) +
                                               ", sequence 1) in the block chain");
    }
    case jw::OpenResult::kNoRulerBlock:
      return fail(ErrorKind::kNoRuler, "no ruler: the block chain has no first ruler block (type " +
                                           Hex(proc->rulerBlockType) + ", sequence 1)");
    case jw::OpenResult::kBadRulerIndex:
      return fail(ErrorKind::kNoRuler,
                  "no ruler index: a block header in the chain of ruler blocks is damaged");
    case jw::OpenResult::kOpened:
      break;
  }
  switch (jw::StartSectionSteps(proc, false)) {
    case jw::SectionResult::kStarted:
      d.readable = true;
      return d;
    case jw::SectionResult::kNoDirectory:
      return fail(ErrorKind::kNoStreamDirectory, "no stream directory (type " +
                                                     Hex(proc->streamBlockType) +
                                                     ", sequence 1) in the block chain");
    case jw::SectionResult::kNoTextBlocks:
      return fail(ErrorKind::kNoStreamDirectory, "the stream directory lists no text blocks");
    case jw::SectionResult::kNoCodeBlocks:
      return fail(ErrorKind::kNoStreamDirectory, "the stream directory lists no code blocks");
    case jw::SectionResult::kNoTextBlock:
    case jw::SectionResult::kNoCodeBlock:
    case jw::SectionResult::kBadOpeningCodes:
      break;
  }
  return fail(ErrorKind::kBadOpeningCodes,
              "bad opening codes: the text and code streams do not begin as a document's do");
}

}  // namespace

}  // namespace jwhost
