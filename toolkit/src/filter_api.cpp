/*
 * Turns a table of untyped routine addresses into a struct of typed function pointers, and tells
 * whether the fourteen operations are there. Conversion checks nothing: an empty slot becomes a
 * null pointer, which complete() then reveals, so call it before using the result.
 */
#include "jwtoolkit/filter_api.h"

namespace jwt {

namespace {

// The table holds routine addresses as data pointers; converting one back to
// a function pointer is supported by every compiler this project uses.
template <typename Fn>
Fn Slot(void* const* table, int slot) {
  // Slots count from 1 and the array from 0: slot 14 is read from table[13].
  return reinterpret_cast<Fn>(table[slot - 1]);
}

}  // namespace

FilterApi FilterApi::FromEntryTable(void* const* table) {
  FilterApi api;
  api.streamOpen = Slot<StreamOpenFn>(table, kRtnStreamOpen);
  api.streamSection = Slot<StreamSectionFn>(table, kRtnStreamSection);
  api.streamRead = Slot<StreamReadFn>(table, kRtnStreamRead);
  api.streamTell = Slot<StreamTellFn>(table, kRtnStreamTell);
  api.streamSeek = Slot<StreamSeekFn>(table, kRtnStreamSeek);
  api.getInfo = Slot<GetInfoFn>(table, kRtnGetInfo);
  api.getData = Slot<GetDataFn>(table, kRtnGetData);
  api.setData = Slot<SetDataFn>(table, kRtnSetData);
  api.localUp = Slot<LocalUpFn>(table, kRtnLocalUp);
  api.localDown = Slot<LocalDownFn>(table, kRtnLocalDown);
  api.allocProc = Slot<AllocProcFn>(table, kRtnAllocProc);
  api.freeProc = Slot<FreeProcFn>(table, kRtnFreeProc);
  api.setUser = Slot<SetUserFn>(table, kRtnSetUser);
  api.setSoRtn = Slot<SetSoRtnFn>(table, kRtnSetSoRtn);
  api.noOp = table[kRtnNoOp - 1];
  return api;
}

bool FilterApi::complete() const {
  // noOp and getRtns are not tested, so a table without them still counts as complete.
  return streamOpen && streamSection && streamRead && streamTell && streamSeek && getInfo &&
         getData && setData && localUp && localDown && allocProc && freeProc && setUser && setSoRtn;
}

}  // namespace jwt
