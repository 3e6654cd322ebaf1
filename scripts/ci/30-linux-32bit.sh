#!/usr/bin/env bash
# 32-bit Linux (-m32), where the record layout is exact; GoogleTest is built
# from the sources that libgtest-dev ships. The converter needs 64-bit
# librevenge and is left out here.
source "$(dirname "$0")/common.sh"
configure linux-i686 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/linux-i686.cmake" -DJW_BUILD_CONVERTER=OFF
build linux-i686
run_ctest linux-i686
