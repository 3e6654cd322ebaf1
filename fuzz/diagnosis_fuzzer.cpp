// Proves: the diagnosis says "readable" only when the filter's open and section start succeed.
//
// In detail: for any file, the host's DiagnoseDocument, which takes the filter's own open and
// section steps on a record of the host's, calls the document readable only when VwStreamOpen
// and VwStreamSection return 0 on a record of the filter's; a document that the filter opens is
// refused only as cut or damaged (the host's survey of the chain); otherwise it names a kind
// that belongs to the step that failed (the open's kinds when the open fails, the section
// start's when the section start fails), or the cut or the damage that made it fail, and says
// why. The probe and detection go over the same file without a
// crash or a hang, and agree with the diagnosis on whether the file is of this family at all.
//
// Input layout: the whole input is the document.
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_target.h"
#include "jwfilter.h"
#include "jwhost/detect.h"
#include "jwhost/error.h"
#include "jwhost/source.h"

namespace {

using jwfuzz::Check;
using jwhost::ErrorKind;

struct FilterOutcome {
  bool opened = false;
  bool started = false;
};

FilterOutcome RunFilter(jwhost::ByteSource& source) {
  FilterOutcome outcome;
  ProcRecord* proc = VwAllocProc();
  Check(proc != nullptr, "the filter cannot allocate its record");
  LocalRecord* local = nullptr;
  VwLocalUp(source.host(), &local, proc);
  Check(local != nullptr, "the filter cannot allocate its local record");
  outcome.opened = VwStreamOpen(local, 0, 0, nullptr, proc) == 0;
  if (outcome.opened) outcome.started = VwStreamSection(nullptr, proc) == 0;
  HostFile* file = nullptr;
  VwLocalDown(local, &file);
  VwFreeProc(proc);
  return outcome;
}

bool IsOpenKind(ErrorKind kind) {
  return kind == ErrorKind::kNotThisFamily || kind == ErrorKind::kDamagedHeader ||
         kind == ErrorKind::kNoInfoBlock || kind == ErrorKind::kNoRuler;
}

bool IsSectionKind(ErrorKind kind) {
  return kind == ErrorKind::kNoStreamDirectory || kind == ErrorKind::kBadOpeningCodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jwhost::MemorySource source(std::vector<uint8_t>(data, data + size));
  const FilterOutcome filter = RunFilter(source);
  const jwhost::Diagnosis diagnosis = jwhost::DiagnoseDocument(source);
  const bool cutOrDamaged =
      diagnosis.kind == ErrorKind::kTruncated || diagnosis.kind == ErrorKind::kDamagedBlock;
  if (diagnosis.readable) {
    Check(filter.opened && filter.started, "a document the filter cannot read is called readable");
  } else {
    Check(!diagnosis.message.empty(), "a diagnosis without a message");
    if (filter.opened && filter.started) {
      Check(cutOrDamaged, "a document the filter reads is refused, but not as cut or damaged");
    } else if (!cutOrDamaged) {
      Check(filter.opened ? IsSectionKind(diagnosis.kind) : IsOpenKind(diagnosis.kind),
            "the diagnosis names a kind of another step than the one that failed");
    }
  }
  const jwhost::Probe probe = jwhost::ProbeDocument(source);
  Check(
      probe.detection.family == (diagnosis.readable || diagnosis.kind != ErrorKind::kNotThisFamily),
      "the probe and the diagnosis disagree on the family");
  if (diagnosis.readable) {
    Check(probe.detection.confidence == jwhost::Confidence::kHigh,
          "a readable document whose first block header the probe does not find");
  }
  (void)jwhost::Detect(data, size < jwhost::kDetectBytes ? size : jwhost::kDetectBytes);
  return 0;
}
