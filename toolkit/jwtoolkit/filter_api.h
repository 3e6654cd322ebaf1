// The filter's entry points as a table of function pointers, so that the
// same host code can drive a filter linked into the program or one loaded as
// a library (the Windows test host loads the DLL).
#ifndef JWTOOLKIT_FILTER_API_H
#define JWTOOLKIT_FILTER_API_H

#include "jwfilter.h"

namespace jwt {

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

struct FilterApi {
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
  static FilterApi FromEntryTable(void* const* table);
  // True when every operation slot 1 to 14 is set.
  bool complete() const;
};

}  // namespace jwt

#endif  // JWTOOLKIT_FILTER_API_H
