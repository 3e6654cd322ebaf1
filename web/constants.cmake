# Writes the viewer's constants.js from the public header, so that the
# JavaScript host names the interface's numbers exactly as the filter does
# and no copy of them can drift:
#   cmake -DHEADER=include/jwfilter.h -DOUT=constants.js -P constants.cmake
# Every enumerator of the header (NAME = number, decimal or hex) becomes a
# top-level `const NAME = number;`, visible to the scripts that follow it in
# the page and in the worker.
if(NOT HEADER OR NOT OUT)
  message(FATAL_ERROR "constants.cmake: HEADER and OUT are needed")
endif()
file(READ ${HEADER} text)
# Comments out, so that no number written in one is taken for a value.
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
# The bodies of the enums, then the enumerators in them.
string(REGEX MATCHALL "enum[ \t\n]*[A-Za-z_0-9]*[ \t\n]*{[^}]*}" enums "${text}")
set(out "// Generated from include/jwfilter.h by web/constants.cmake at build time; do not edit.\n")
string(APPEND out "'use strict';\n\n")
set(count 0)
foreach(body IN LISTS enums)
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*[ \t\n]*=[ \t\n]*(0[xX][0-9A-Fa-f]+|[0-9]+)" entries
         "${body}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^([A-Za-z_0-9]+)[ \t\n]*=[ \t\n]*([0-9A-Fa-fxX]+)$" "\\1;\\2" pair
           "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    string(APPEND out "const ${name} = ${value};\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "constants.cmake: no enumerators found in ${HEADER}")
endif()
# Written only when it changes, so that the page is not rebuilt for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE ${OUT} "${out}")
