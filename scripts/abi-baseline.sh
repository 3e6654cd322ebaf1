#!/usr/bin/env bash
# Writes the ABI baseline of libjwhost.so.2, from a build with debug
# information:
#   debian/libjwhost2.abi-whitelist  the exported symbols of the installed
#       interface (scripts/abi-public-symbols.py: what the headers of
#       host/include/jwhost declare; not the private writers' classes that
#       the library exports for its tests, nor the standard library's
#       template instances);
#   debian/libjwhost2.abi.xz  what abidw (abigail-tools) reads of those
#       functions and variables and of the types of the public headers.
# Stage 90 compares the packaged library with it and fails on any change of
# those symbols or types but an addition.
#
# A change of the installed interface (a member, a parameter, a class
# layout) needs a new SONAME (JW_HOST_SOVERSION in host/CMakeLists.txt,
# which names the library and the package libjwhost<N>: rename the debian/
# files with it) and a new baseline; only before that SONAME is first
# released may the baseline be refreshed over it.
#   scripts/abi-baseline.sh          writes debian/libjwhost2.abi.xz
set -euo pipefail
source "$(dirname "$0")/ci/common.sh"
cd "$ROOT"
configure abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJW_BUILD_TESTS=OFF
build abi jwhost
/usr/bin/python3 scripts/abi-public-symbols.py "$ROOT/build/abi/host/libjwhost.so.2" host/include/jwhost \
  >"$ROOT/debian/libjwhost2.abi-whitelist"
abidw --kmi-whitelist "$ROOT/debian/libjwhost2.abi-whitelist" --headers-dir host/include/jwhost \
  --drop-private-types --no-corpus-path --no-show-locs --type-id-style hash \
  "$ROOT/build/abi/host/libjwhost.so.2" --out-file "$ROOT/build/abi/libjwhost2.abi"
xz -9 -c "$ROOT/build/abi/libjwhost2.abi" >"$ROOT/debian/libjwhost2.abi.xz"
echo "abi-baseline: debian/libjwhost2.abi.xz ($(grep -c '<elf-symbol' "$ROOT/build/abi/libjwhost2.abi") symbols)"
