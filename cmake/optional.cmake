# Optional parts of the build and the packages they need.
#
# jw_option(NAME DOC DEFAULT) declares an option like option() and remembers
# whether the user chose its value or took the default: a -DNAME=... on the
# first configure, or a value that differs from the default taken before,
# counts as a choice, and stays one.
#
# jw_part_missing(NAME WHAT PACKAGES) is called by a part whose packages are
# not found. A part the user asked for stops the configure with the Debian
# packages to install; a part that is on only by default is left out, with
# one line saying so, and NAME is OFF from there on in the calling folder and
# the folders it adds afterwards.

macro(jw_option name doc default)
  if(DEFINED CACHE{${name}} AND NOT "${${name}}" STREQUAL "${_JW_DEFAULTED_${name}}")
    set(_JW_CHOSEN_${name} ON CACHE INTERNAL "")
  endif()
  option(${name} "${doc}" ${default})
  if(NOT _JW_CHOSEN_${name})
    # Taken from the default: a later -D with another value counts as a choice.
    set(_JW_DEFAULTED_${name} "${${name}}" CACHE INTERNAL "")
  endif()
endmacro()

macro(jw_part_missing name what packages)
  if(_JW_CHOSEN_${name})
    message(FATAL_ERROR "${name}=${${name}} needs ${what}: install ${packages} (apt-get install "
      "${packages}), or configure with -D${name}=OFF")
  endif()
  message(STATUS "${name}: ${what} not found (install ${packages}); left out of this build")
  set(${name} OFF)
endmacro()
