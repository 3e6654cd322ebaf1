#!/usr/bin/env bash
# GCC, AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors:
# every native test, the tools included.
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure gcc-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DJW_SANITIZE=address,undefined
build gcc-asan
run_ctest gcc-asan
