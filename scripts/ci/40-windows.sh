#!/usr/bin/env bash
# 32-bit Windows: jwfilter.dll cross-built with MinGW-w64 (cmake/mingw-i686.cmake),
# its export and import tables checked with objdump, and the Windows test host
# (windows/) run under wine: the interface checks and every shared end-to-end
# case through the DLL's EntryTable. Where wine cannot be run, the stage checks
# the DLL's tables only and then fails under CI=true (wine can be run there),
# or elsewhere ends as skipped (exit status 77, counted so by scripts/test.sh).
source "$(dirname "$0")/common.sh"
dir=windows-i686
prefix=$ROOT/build/$dir/wineprefix
configure $dir -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DJW_BUILD_CONVERTER=OFF
build $dir

# Whatever happens below, no wineserver of this prefix is left running.
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
if probe=$(bash "$ROOT/windows/run_under_wine.sh" --prepare "$prefix" 2>&1); then
  run_ctest $dir -LE wine
  # The host itself rather than its ctest entry, so that its line per case
  # shows in the log whether it passes or not.
  echo "--- jwwinhost.exe under wine ---"
  bash "$ROOT/windows/run_under_wine.sh" "$prefix" "$ROOT/build/$dir/jwwinhost.exe"
else
  echo "40-windows: WINE CANNOT BE RUN HERE, so the Windows test host was NOT run;"
  echo "40-windows: only the DLL's export and import tables are checked. Reason:"
  sed 's/^/    /' <<<"$probe"
  run_ctest $dir -LE wine
  if [[ ${CI:-} == true ]]; then
    echo "40-windows: FAILED: under CI=true wine must run (scripts/install-deps.sh installs it)"
    exit 1
  fi
  echo "40-windows: SKIPPED: the end-to-end cases under wine did not run"
  exit 77
fi
