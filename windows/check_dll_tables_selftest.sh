#!/usr/bin/env bash
# Proves that check_dll_tables.sh finds each fault it is meant to find: every
# case damages a copy of the real DLL's `objdump -p` output in one way (a sed
# script) and names a fragment of the message that must come out. The
# undamaged output must pass.
#
#   check_dll_tables_selftest.sh OBJDUMP DLL
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checker=$here/check_dll_tables.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" -p "$2" >"$work/good.txt" || { echo "selftest: $1 -p $2 failed"; exit 2; }

# The RVA of an ordinal in the undamaged dump.
rva_of() { sed -nE "s/^\s*\[ *[0-9]+\] \+base\[ *$1\] +([0-9a-fA-F]+) Export RVA.*/\1/p" "$work/good.txt"; }

# name | sed script applied to the dump | expected message fragment ("" = must pass)
CASES=(
  "intact||"
  "ordinals swapped|s/\\] VwDoSpecial\$/] VwTMP/;s/\\] VwFreeProc\$/] VwDoSpecial/;s/\\] VwTMP\$/] VwFreeProc/|VwDoSpecial has ordinal 3, expected 2"
  "decorated name|s/\\] VwGetRtns\$/] _VwGetRtns@8/|VwGetRtns is not exported by name"
  "alias apart|/+base\\[  14\\]/s/ [0-9a-f]* Export RVA/ 9999 Export RVA/|VwStreamClose is at RVA 9999"
  "routine on the no-op address|/+base\\[   6\\]/s/ [0-9a-f]* Export RVA/ $(rva_of 2) Export RVA/|VwGetRtns shares the no-op routine's RVA"
  "two routines on one address|/+base\\[   4\\]/s/ [0-9a-f]* Export RVA/ $(rva_of 5) Export RVA/|VwGetInfo and VwGetData share RVA"
  "extra export|/\\] VwStreamTell\$/{p;s/\\[ *19\\] VwStreamTell/[  20] NoOpRoutine/}|unexpected export NoOpRoutine"
  "ordinal base 0|s/^Ordinal Base.*/Ordinal Base\\t\\t\\t0/|ordinal base is '0', expected 1"
  "runtime DLL imported|0,/DLL Name: msvcrt.dll/s/DLL Name: msvcrt.dll/DLL Name: libwinpthread-1.dll/|imports libwinpthread-1.dll"
  "no global memory|/ GlobalAlloc\$/d|GlobalAlloc is not imported from KERNEL32.dll"
  "64-bit image|s/file format pei-i386/file format pei-x86-64/|not a 32-bit PE file"
  "not a DLL|/^Characteristics/,/^\$/{/^\\s*DLL\$/d}|the DLL flag is not set"
)

passed=0
failed=0
for entry in "${CASES[@]}"; do
  IFS='|' read -r name script expect <<<"$entry"
  sed -e "$script" "$work/good.txt" >"$work/case.txt"
  if [[ -n $script ]] && cmp -s "$work/good.txt" "$work/case.txt"; then
    echo "FAIL $name: the damage did not change the dump"
    failed=$((failed + 1))
    continue
  fi
  out=$(bash "$checker" --dump "$work/case.txt")
  rc=$?
  if [[ -z $expect ]]; then
    ok=$((rc == 0))
  else
    ok=$((rc == 1)) && [[ $out == *"$expect"* ]] || ok=0
  fi
  if ((ok)); then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name: exit $rc, expected ${expect:-a pass}; output:"
    sed 's/^/       /' <<<"$out"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
