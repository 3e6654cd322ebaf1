# Every public header of the host library marks what it declares as exported
# (the library is built with hidden visibility): "#pragma GCC visibility
# push(default)" and "pop". A header without them builds, but what it
# declares is missing from libjwhost.so.2, and a host that uses it does not
# link. entry_points.h holds only inline code.
#   cmake -DHEADERS=<folder jwhost> -P exported_headers.cmake
file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
set(missing "")
foreach(h ${headers})
  if(h STREQUAL "entry_points.h")
    continue()
  endif()
  file(READ ${HEADERS}/${h} text)
  string(FIND "${text}" "#pragma GCC visibility push(default)" push)
  string(FIND "${text}" "#pragma GCC visibility pop" pop)
  if(push EQUAL -1 OR pop EQUAL -1)
    list(APPEND missing ${h})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "jwhost headers without the visibility lines (see host/CMakeLists.txt): ${missing}")
endif()
list(LENGTH headers n)
message(STATUS "${n} headers checked")
