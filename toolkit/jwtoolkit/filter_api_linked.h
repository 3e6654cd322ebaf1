// The FilterApi of the filter linked into this program. Header-only, so that
// the toolkit library itself never links the filter: only programs that
// include this header and link jwfilter_testable (or jwfilter) do.
#ifndef JWTOOLKIT_FILTER_API_LINKED_H
#define JWTOOLKIT_FILTER_API_LINKED_H

#include "jwfilter.h"
#include "jwtoolkit/filter_api.h"

namespace jwt {

inline FilterApi LinkedFilterApi() {
  void* table[kEntryTableSlots] = {};
  VwGetRtns(table, kEntryTableSlots);
  FilterApi api = FilterApi::FromEntryTable(table);
  api.getRtns = &VwGetRtns;
  return api;
}

}  // namespace jwt

#endif  // JWTOOLKIT_FILTER_API_LINKED_H
