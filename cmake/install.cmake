# What `cmake --install` puts where (GNU directory names, so that a package
# build may move the library folder, e.g. to lib/x86_64-linux-gnu):
#   lib/libjwfilter.so.1, include/jwfilter.h        the filter and its header
#   lib/libjwhost.so.2, include/jwhost/*.h          the host library
#   bin/jwconv, bin/jwmake, bin/jwinfo              the tools
#   lib/pkgconfig/jwfilter.pc, jwhost.pc            pkg-config
#   lib/cmake/jwfilter/                             find_package(jwfilter CONFIG)
#   share/man/man1, bash-completion, mime/packages  what the tools carry (the
#                                                   pages made from --help)
#   share/jwfilter/magic                            the file(1) magic
#   share/jwfilter/viewer/index.html                the viewer page, when given
#   <python3's folder>/jwfilter/                    the Python module (python/)
# Components: "runtime" (libraries), "development" (headers, pkg-config,
# CMake package, link names), "tools" and "python". The WebAssembly build
# (emcmake cmake) installs the viewer page alone (component "viewer").
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(JW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jwfilter CACHE STRING
  "Where the CMake package files are installed (relative to the prefix)")
# The viewer page comes from a build of its own (emscripten, scripts/build-viewer.sh),
# which installs it itself; a native install that should carry one built
# elsewhere names its index.html here.
set(JW_VIEWER_PAGE "" CACHE FILEPATH "A built viewer page (index.html) to install")

# The filter.
install(TARGETS jwfilter EXPORT jwfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/jwfilter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config files. The prefix is the install prefix, so that
# PKG_CONFIG_SYSROOT_DIR can point the compiler at an unpacked copy.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(JW_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(JW_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/jwfilter.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/jwfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/jwfilter.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(EXPORT jwfilterTargets NAMESPACE jwfilter:: DESTINATION ${JW_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/jwfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/jwfilterConfig.cmake INSTALL_DESTINATION ${JW_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/jwfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/jwfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/jwfilterConfigVersion.cmake
  DESTINATION ${JW_CMAKE_DIR} COMPONENT development)

# The host library, its headers and its own pkg-config and target files (a
# package of the filter alone installs without them).
if(TARGET jwhost)
  get_target_property(jw_host_type jwhost TYPE)
  if(jw_host_type STREQUAL "SHARED_LIBRARY")
    install(TARGETS jwhost EXPORT jwhostTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    # The public headers, and only they, are in host/include/jwhost.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/jwhost DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
      COMPONENT development FILES_MATCHING PATTERN "*.h")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/jwhost.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/jwhost.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/jwhost.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
    install(EXPORT jwhostTargets NAMESPACE jwfilter:: DESTINATION ${JW_CMAKE_DIR}
      COMPONENT development)
    # The format modules, which the library opens when one of their formats
    # is used, and the raw format's helper process, which its module starts.
    foreach(module jwhost_package jwhost_paged jwhost_revenge)
      if(TARGET ${module})
        install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/jwfilter
          COMPONENT runtime)
      endif()
    endforeach()
    install(TARGETS jwhost_raw RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/jwfilter
      COMPONENT runtime)
  endif()
endif()

# The tools and what they carry: the manual pages of jwconv and jwmake are
# made from their --help (cmake/manpages.cmake), jwinfo's and jwthumb's are written.
include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
foreach(tool jwconv jwmake jwinfo jwthumb)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    if(EXISTS ${PROJECT_SOURCE_DIR}/man/${tool}.1)
      install(FILES ${PROJECT_SOURCE_DIR}/man/${tool}.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/man/${tool}.h2m AND JW_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
      install(FILES ${JW_MAN_DIR}/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()
  endif()
endforeach()
if(TARGET jwconv)
  install(FILES ${PROJECT_SOURCE_DIR}/data/jwconv.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME jwconv COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/magic
  DESTINATION ${CMAKE_INSTALL_DATADIR}/jwfilter COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/data/jwfilter-mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME jwfilter.xml COMPONENT tools)
if(JW_VIEWER_PAGE)
  install(FILES ${JW_VIEWER_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/jwfilter/viewer
    RENAME index.html COMPONENT viewer)
endif()
