// The filter's entry points as a table of function pointers, taken from the
// EntryTable that VwGetRtns fills: the one table through which every host
// drives the filter, whether it links the filter (the converter, the tests)
// or loads it as a library (the Windows test host loads the DLL). Header-only
// and free of the rest of the host library, so that any host can use it.
#ifndef JWHOST_ENTRY_POINTS_H
#define JWHOST_ENTRY_POINTS_H

#include "jwfilter.h"

namespace jwhost {

// decltype of a declaration is unevaluated: these name the types of the entry
// points without needing the filter linked in.
using GetRtnsFn = decltype(&VwGetRtns);
using GetInfoFn = decltype(&VwGetInfo);
using AllocProcFn = decltype(&VwAllocProc);
using FreeProcFn = decltype(&VwFreeProc);
using LocalUpFn = decltype(&VwLocalUp);
using LocalDownFn = decltype(&VwLocalDown);
using SetUserFn = decltype(&VwSetUser);
using GetDataFn = decltype(&VwGetData);
using SetDataFn = decltype(&VwSetData);
using SetSoRtnFn = decltype(&VwSetSoRtn);
using StreamOpenFn = decltype(&VwStreamOpen);
using StreamSectionFn = decltype(&VwStreamSection);
using StreamReadFn = decltype(&VwStreamRead);
using StreamTellFn = decltype(&VwStreamTell);
using StreamSeekFn = decltype(&VwStreamSeek);

struct EntryPoints {
  StreamOpenFn streamOpen = nullptr;        // slot 1
  StreamSectionFn streamSection = nullptr;  // slot 2
  StreamReadFn streamRead = nullptr;        // slot 3
  StreamTellFn streamTell = nullptr;        // slot 4
  StreamSeekFn streamSeek = nullptr;        // slot 5
  GetInfoFn getInfo = nullptr;              // slot 6
  GetDataFn getData = nullptr;              // slot 7
  SetDataFn setData = nullptr;              // slot 8
  LocalUpFn localUp = nullptr;              // slot 9
  LocalDownFn localDown = nullptr;          // slot 10
  AllocProcFn allocProc = nullptr;          // slot 11
  FreeProcFn freeProc = nullptr;            // slot 12
  SetUserFn setUser = nullptr;              // slot 13
  SetSoRtnFn setSoRtn = nullptr;            // slot 14
  void* noOp = nullptr;                     // slot 15, the no-op routine
  GetRtnsFn getRtns = nullptr;              // not in the table; set by whoever has it

  // Takes the entry points from an EntryTable that VwGetRtns has filled
  // (index = slot - 1; at least 15 slots are read).
  static EntryPoints FromEntryTable(void* const* table) {
    EntryPoints e;
    e.streamOpen = Slot<StreamOpenFn>(table, kRtnStreamOpen);
    e.streamSection = Slot<StreamSectionFn>(table, kRtnStreamSection);
    e.streamRead = Slot<StreamReadFn>(table, kRtnStreamRead);
    e.streamTell = Slot<StreamTellFn>(table, kRtnStreamTell);
    e.streamSeek = Slot<StreamSeekFn>(table, kRtnStreamSeek);
    e.getInfo = Slot<GetInfoFn>(table, kRtnGetInfo);
    e.getData = Slot<GetDataFn>(table, kRtnGetData);
    e.setData = Slot<SetDataFn>(table, kRtnSetData);
    e.localUp = Slot<LocalUpFn>(table, kRtnLocalUp);
    e.localDown = Slot<LocalDownFn>(table, kRtnLocalDown);
    e.allocProc = Slot<AllocProcFn>(table, kRtnAllocProc);
    e.freeProc = Slot<FreeProcFn>(table, kRtnFreeProc);
    e.setUser = Slot<SetUserFn>(table, kRtnSetUser);
    e.setSoRtn = Slot<SetSoRtnFn>(table, kRtnSetSoRtn);
    e.noOp = table[kRtnNoOp - 1];
    return e;
  }

  // True when every operation slot 1 to 14 is set.
  bool complete() const {
    return streamOpen && streamSection && streamRead && streamTell && streamSeek && getInfo &&
           getData && setData && localUp && localDown && allocProc && freeProc && setUser &&
           setSoRtn;
  }

 private:
  // The table holds routine addresses as data pointers; converting one back
  // to a function pointer is supported by every compiler this project uses.
  template <typename Fn>
  static Fn Slot(void* const* table, int slot) {
    return reinterpret_cast<Fn>(table[slot - 1]);
  }
};

// The entry points of the filter linked into this program. Inline, so that
// only a program that calls it needs the filter linked in; one that loads the
// library uses FromEntryTable on the table it got from there.
inline EntryPoints LinkedEntryPoints() {
  void* table[kEntryTableSlots] = {};
  VwGetRtns(table, kEntryTableSlots);
  EntryPoints e = EntryPoints::FromEntryTable(table);
  e.getRtns = &VwGetRtns;
  return e;
}

}  // namespace jwhost

#endif  // JWHOST_ENTRY_POINTS_H
