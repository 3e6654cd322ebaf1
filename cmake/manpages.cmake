# The manual pages of jwconv and jwmake, made at build time by help2man from
# the programs' --help (so jwconv's lists every format of the table) and the
# sections in man/TOOL.h2m (its NAME among them); jwinfo, which has no --help, keeps its page in
# man/jwinfo.1. SOURCE_DATE_EPOCH, where set, dates the pages.
#   build/man/jwconv.1, build/man/jwmake.1 (target jw_man_pages)
find_program(JW_HELP2MAN help2man)
set(JW_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(jw_man_pages "")
foreach(tool jwconv jwmake)
  if(TARGET ${tool} AND JW_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    add_custom_command(OUTPUT ${JW_MAN_DIR}/${tool}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${JW_MAN_DIR}
      COMMAND ${JW_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --include=${PROJECT_SOURCE_DIR}/man/${tool}.h2m
              --output=${JW_MAN_DIR}/${tool}.1 $<TARGET_FILE:${tool}>
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/man/${tool}.h2m
      COMMENT "Generating the manual page ${tool}.1 from ${tool} --help"
      VERBATIM)
    list(APPEND jw_man_pages ${JW_MAN_DIR}/${tool}.1)
  elseif(TARGET ${tool})
    message(STATUS "${tool}: help2man not found (or a cross build): no manual page")
  endif()
endforeach()
if(jw_man_pages)
  add_custom_target(jw_man_pages ALL DEPENDS ${jw_man_pages})
endif()
