#!/usr/bin/env bash
# 32-bit Linux (-m32), where the record layout is exact, with AddressSanitizer
# and UndefinedBehaviorSanitizer so that the layout that hosts rely on is also
# the one checked for misaligned and out-of-bounds access; GoogleTest is built
# from the sources that libgtest-dev ships. The converter needs 64-bit
# librevenge and is left out here.
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -g1: line tables for the sanitizers' reports without full debug information,
# which makes this the slowest stage to compile on two cores (a fifth less).
configure linux-i686 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/linux-i686.cmake" -DJW_BUILD_CONVERTER=OFF \
  -DJW_SANITIZE=address,undefined
build linux-i686
run_ctest linux-i686
