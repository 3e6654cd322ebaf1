#!/usr/bin/env bash
# Runs a Windows program under wine in a 32-bit prefix of its own, without a
# display, and hands back the program's exit status.
#
#   run_under_wine.sh PREFIX PROGRAM.exe [ARGS...]
#   run_under_wine.sh --prepare PREFIX      only makes the prefix (a probe
#                                           whether wine can run here at all)
#
# The prefix is made on first use (wineboot, about 10-15 s). A crash ends the
# program without a debugger dump (winedbg is disabled). The wineserver of the
# prefix is ended before the script returns, so nothing is left running.
# Exit status 125 when wine itself cannot be run.
set -uo pipefail
prepare_only=0
if [[ ${1:-} == --prepare ]]; then
  prepare_only=1
  shift
elif [[ $# -lt 2 ]]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGS...] | --prepare PREFIX" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift

# Wine converts file names between UTF-8 and UTF-16 by the locale; the cases
# use names outside ASCII, so they need a UTF-8 one whatever the caller has.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export WINEPREFIX=$prefix
unset DISPLAY WAYLAND_DISPLAY

if ! command -v wine >/dev/null 2>&1; then
  echo "run_under_wine: wine is not installed"
  exit 125
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

if [[ ! -f $prefix/system.reg ]]; then
  mkdir -p "$(dirname "$prefix")"
  if ! { wineboot -i && wineserver -w; } >"$prefix.boot.log" 2>&1; then
    echo "run_under_wine: could not make the wine prefix $prefix:"
    cat "$prefix.boot.log"
    rm -rf "$prefix"
    exit 125
  fi
fi

((prepare_only)) && exit 0
wine "$@"
status=$?
exit $status
