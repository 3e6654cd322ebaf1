# Makes GTest::gtest, GTest::gtest_main and GTest::gmock available, once per
# build: the system package on native builds, and the sources that
# libgtest-dev ships when cross-building (-m32), where the system's 64-bit
# libraries cannot be linked.
#
# The top folder includes this file first and leaves the tests out when
# GoogleTest cannot be had (the targets below are then missing); every test
# folder includes it again. The targets are made once and global
# (imported targets are otherwise visible only in the folder that found
# them); include(GoogleTest) runs in every including folder, because
# gtest_discover_tests needs the variables it sets in the caller's scope.
if(NOT TARGET GTest::gtest_main)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_package(GTest QUIET)
    foreach(lib gtest gtest_main gmock gmock_main GTest Main)
      if(TARGET GTest::${lib})
        get_target_property(jw_aliased GTest::${lib} ALIASED_TARGET)
        get_target_property(jw_imported GTest::${lib} IMPORTED)
        if(NOT jw_aliased AND jw_imported)
          set_target_properties(GTest::${lib} PROPERTIES IMPORTED_GLOBAL TRUE)
        endif()
      endif()
    endforeach()
  endif()
endif()
if(NOT TARGET GTest::gtest_main AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.11 and later define the GTest:: aliases themselves.
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
if(NOT TARGET GTest::gmock)
  find_library(JW_GMOCK_LIBRARY gmock)
  if(JW_GMOCK_LIBRARY)
    add_library(GTest::gmock UNKNOWN IMPORTED GLOBAL)
    set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION ${JW_GMOCK_LIBRARY})
  endif()
endif()
if(TARGET GTest::gtest_main)
  include(GoogleTest)
endif()
