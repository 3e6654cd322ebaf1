// Converting one opened document into an output target: through the
// document model and a format's writer, or (the trace) through the trace
// host; and the messages of a failed or salvaged conversion.
#include "jwhost/convert.h"

#include <cstdio>
#include <memory>

#include "core/salvage.h"
#include "core/trace.h"
#include "jwhost/detect.h"
#include "jwhost/entry_points.h"
#include "jwhost/error.h"
#include "jwhost/reader.h"

namespace jwhost {

namespace {

// Trace lines one read call may record before the document counts as one
// whose output does not end (the lines of one call are held until it ends).
constexpr size_t kMaxTraceLinesPerCall = size_t{1} << 20;
// The filter's lines collect in the trace host, and flush moves them to the target after the open
// and after each read call, so nothing is written while a call is still running. A `maxOutput` of
// 0 means no limit.
void WriteTrace(ByteSource& source, OutputTarget& out, uint64_t maxOutput) {
  {
    // A document with a finding is refused before the filter is started, so no trace line of it
    // reaches the target.
    const Survey survey = SurveyDocument(source);
    if (!survey.finding.empty()) throw HostError(survey.kind, source.name(), survey.finding);
  }
  TraceOptions options;
  options.maxLines = kMaxTraceLinesPerCall;
  // The number of read calls is left open: the loop below ends at the end of the text, at the
  // output limit or at the line cap.
  options.maxReadCalls = SIZE_MAX;
  options.onCap = [&source] { source.FailAllReads(); };
  TraceHost host(Entries(), options);
  uint64_t written = 0;
  bool limit = false;
  // The limit is tested after a line is written, so the output can pass it by part of one line.
  // With a limit of 1024 and 1000 bytes written, a line of 39 characters still goes out, making
  // 1040, and the lines after it are dropped. The host's lines are cleared in either case, so none
  // is written twice.
  auto flush = [&] {
    for (const std::string& line : host.lines()) {
      if (limit) break;
      out.Write(line);
      out.Put('\n');
      written += line.size() + 1;
      if (maxOutput != 0 && written > maxOutput) {
        limit = true;
        source.FailAllReads();
      }
    }
    host.ClearLines();
  };
  if (host.Alloc() == nullptr || host.LocalUp(source.host()) == nullptr) {
    throw HostError(ErrorKind::kResource, source.name(), "the filter cannot allocate its record");
  }
  host.Register();
  host.SetUser();
  int16_t opened = host.Open();
  // Starting from -1 makes a failed open count as a failed section too, without Section being
  // called on a document that did not open.
  int16_t section = -1;
  if (opened == 0) section = host.Section();
  flush();
  if (opened == 0 && section == 0) {
    // Flushing comes before the test for the end of the text, because the last read call also
    // leaves lines behind. The lines of a call that hit the cap are written as well before the
    // loop stops.
    while (!limit && !host.capped()) {
      host.ReadCall();
      flush();
      if (host.endOfText()) break;
    }
  }
  // The filter's records are released before either of the throws below. The limit is then tested
  // ahead of the open's result: once the cap makes reads fail, a failed open may be no more than
  // its consequence.
  host.LocalDown();
  host.Free();
  if (limit || host.capped()) {
    throw HostError(ErrorKind::kOutputLimit, source.name(),
                    "output limit reached (the document's text expands without end?); "
                    "raise it with --max-output");
  }
  if (opened != 0 || section != 0) {
    // The trace host only knows -1; the reader's diagnosis says what failed.
    ModelSink none;
    // One of these two calls is expected to throw the precise error. The general one after them is
    // reached only if the reader accepts what the filter refused.
    DocumentReader reader(source, none);
    reader.Open();
    reader.StartSection();
    throw HostError(ErrorKind::kBadOpeningCodes, source.name(), "the document cannot be opened");
  }
}

// Runs a reader over the whole document into `sink`.
ConvertResult ReadInto(ByteSource& source, ModelSink& sink, const ConvertOptions& options,
                       const CharDecoder& decoder) {
  // The reader gets the decoder by address, so the caller's decoder has to live until ReadAll
  // returns. A failure leaves as an exception, and then there is no result at all.
  ReadOptions ro;
  ro.decoder = &decoder;
  ro.maxOutput = options.maxOutput;
  DocumentReader reader(source, sink, ro);
  reader.ReadAll();
  ConvertResult result;
  result.paragraphs = reader.paragraphs();
  return result;
}

// The position must not be negative: the cast would turn -1 into the largest 64-bit number.
std::string Position(int64_t at) { return GroupedNumber(static_cast<uint64_t>(at)); }

}  // namespace

// Has the parameters with which ConvertSource calls a format's `convert`. The decoder stays
// unnamed because the trace does not use it, and of the options only the output limit counts.
void WriteTraceFormat(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                      const CharDecoder&) {
  WriteTrace(source, out, options.maxOutput);
}

// Whether the count is known is asked first, since `paragraphs` says nothing when it is not. Cut
// at byte 4096 with 12 paragraphs, the note reads "truncated at byte 4096: converted paragraphs 1
// to 12".
std::string SalvageNote(const ConvertResult& result) {
  std::string note = "truncated at byte " + std::to_string(result.truncatedAt) + ": ";
  if (!result.paragraphsKnown) return note + "converted what could be read";
  if (result.paragraphs == 0) return note + "no paragraph could be converted";
  return note + "converted paragraphs 1 to " + std::to_string(result.paragraphs);
}

// Begins with the report's finding instead of the cut position, so it also suits a damaged file of
// full length. With no finding, 3 paragraphs and gaps A and B it gives "salvaged: converted
// paragraphs 1 to 3; gaps: A, B".
std::string SalvageNote(const ConvertResult& result, const SalvageReport& report) {
  std::string note = report.finding.empty() ? "salvaged" : report.finding;
  note += ": ";
  if (!result.paragraphsKnown) {
    note += "converted what could be read";
  } else if (result.paragraphs == 0) {
    note += "no paragraph could be converted";
  } else {
    note += "converted paragraphs 1 to " + std::to_string(result.paragraphs);
  }
  if (!report.gaps.empty()) {
    note += "; gaps: ";
    for (size_t i = 0; i < report.gaps.size(); ++i) {
      if (i > 0) note += ", ";
      note += report.gaps[i];
    }
  }
  return note;
}

// Without a report salvage works the same, but the caller does not learn of the gaps.
ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder) {
  return ConvertSource(source, out, options, decoder, nullptr);
}

ConvertResult ConvertSource(ByteSource& source, OutputTarget& out, const ConvertOptions& options,
                            const CharDecoder& decoder, SalvageReport* report) {
  SalvageReport unused;
  SalvageReport& salvage = report != nullptr ? *report : unused;
  // Clears what an earlier conversion left, so a report can be used again. If `salvaged` is still
  // false on return, the document took the ordinary path.
  salvage = SalvageReport{};
  const Format& format = options.format ? *options.format : TextFormat();
  if (options.salvage) {
    // One diagnosis with and without salvage: a document it finds whole (or
    // not of this family) is converted as without it.
    const Diagnosis d = DiagnoseDocument(source);
    // The two excluded kinds go on to the ordinary path below, which makes its own report of the
    // failure.
    if (!d.readable && d.kind != ErrorKind::kNotThisFamily && d.kind != ErrorKind::kDamagedHeader) {
      const Survey survey = SurveyDocument(source);
      if (!survey.Salvageable()) throw HostError(d.kind, source.name(), d.message);
      ConvertResult result;
      // Set before anything is converted, so the caller has the finding even if the conversion
      // then throws.
      salvage.salvaged = true;
      salvage.finding = d.message;
      if (survey.cut) result.truncatedAt = survey.size;
      if (format.convert) {
        // The trace: the filter's calls on the repaired document.
        std::unique_ptr<ByteSource> repaired = RepairedDocument(source, survey);
        if (!repaired) throw HostError(d.kind, source.name(), d.message);
        result.paragraphsKnown = false;
        format.convert(*repaired, out, options, decoder);
        return result;
      }
      std::unique_ptr<ModelSink> writer = format.makeWriter(out, options);
      SalvageOptions so;
      so.decoder = &decoder;
      so.maxOutput = options.maxOutput;
      const SalvageResult r = SalvageDocument(source, survey, *writer, so);
      result.paragraphs = r.paragraphs;
      for (const SalvageGap& g : r.gaps) {
        // A gap runs from `from` up to but not including `to`: 100 to 200 is printed as bytes 100
        // to 199. An empty gap needs its own wording, as `to - 1` would name a byte before its
        // start.
        if (g.fileEnds) {
          salvage.gaps.push_back("the rest lies past the end of the file (byte " +
                                 Position(g.from) + ")");
        } else if (g.to > g.from) {
          salvage.gaps.push_back("bytes " + Position(g.from) + " to " + Position(g.to - 1) +
                                 " unreadable");
        } else {
          salvage.gaps.push_back("a part of the text unreadable near byte " + Position(g.from));
        }
      }
      return result;
    }
  }
  if (format.convert) {
    ConvertResult result;
    result.paragraphsKnown = false;
    format.convert(source, out, options, decoder);
    return result;
  }
  if (!options.page.maxPagesGiven) {
    // The page limit by the document's size (jwhost/limits.h).
    ConvertOptions bounded = options;
    // The limit is changed in a copy, leaving the caller's options alone. `limitedBySize` is set
    // only when the size really changed the limit. The copy is declared before the writer and so
    // outlives it.
    bounded.page.maxPages = PageLimitFor(options.page.maxPages, source.Size());
    if (bounded.page.maxPages != options.page.maxPages) bounded.page.limitedBySize = source.Size();
    std::unique_ptr<ModelSink> writer = format.makeWriter(out, bounded);
    return ReadInto(source, *writer, bounded, decoder);
  }
  std::unique_ptr<ModelSink> writer = format.makeWriter(out, options);
  return ReadInto(source, *writer, options, decoder);
}

// The exception must come by reference, or the casts could not see its real type. A HostError that
// names no file is given `input`, and one that names a file keeps it.
std::string FailureMessage(const std::string& input, const std::exception& e, bool verbose) {
  if (const auto* h = dynamic_cast<const HostError*>(&e)) {
    return h->file().empty() ? h->WithFile(input).Message(verbose) : h->Message(verbose);
  }
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    return HostError(ErrorKind::kOutOfMemory, input, e.what()).Message(verbose);
  }
  return HostError(ErrorKind::kInternal, input, e.what()).Message(verbose);
}

}  // namespace jwhost
