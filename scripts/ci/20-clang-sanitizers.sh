#!/usr/bin/env bash
# Clang 14, AddressSanitizer and UndefinedBehaviorSanitizer (its function-type
# check included), warnings as errors.
source "$(dirname "$0")/common.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure clang-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJW_SANITIZE=address,undefined
build clang-asan
run_ctest clang-asan
