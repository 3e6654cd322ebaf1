#!/usr/bin/env bash
# Checks the export and import tables of jwfilter.dll as the Windows loader
# sees them, from the output of `objdump -p`:
#   - a 32-bit PE DLL;
#   - exactly the twenty names, undecorated, ordinal base 1, ordinals 1 to 20
#     in the fixed order;
#   - the five names of the no-op routine share one address and no other
#     export has it; the other fifteen addresses are all different;
#   - imports from KERNEL32.dll and msvcrt.dll only (no MinGW runtime DLL),
#     and the four global-memory calls among the KERNEL32 imports.
#
#   check_dll_tables.sh OBJDUMP DLL      reads the DLL through OBJDUMP -p
#   check_dll_tables.sh --dump FILE      reads a saved `objdump -p` output
# Prints one line per fault; exit status 0 when there is none.
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 OBJDUMP DLL | --dump FILE" >&2
  exit 2
fi
if [[ $1 == --dump ]]; then
  dump=$(cat "$2") || exit 2
else
  dump=$("$1" -p "$2") || { echo "check_dll_tables: $1 -p $2 failed"; exit 2; }
fi

NAMES=(VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData
  VwLocalDown VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose
  VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell)
NOOP_NAMES=" VwDoSpecial VwGetSectionData VwSetSectionData VwStreamClose VwStreamReadRecord "
IMPORTS_ALLOWED=" kernel32.dll msvcrt.dll "
GLOBAL_MEMORY=(GlobalAlloc GlobalLock GlobalUnlock GlobalFree)

faults=0
fault() {
  echo "check_dll_tables: $*"
  faults=$((faults + 1))
}

grep -q 'file format pei-i386' <<<"$dump" || fault "not a 32-bit PE file (pei-i386)"
characteristics=$(sed -n '/^Characteristics/,/^$/p' <<<"$dump")
grep -Eq '^\s*DLL\s*$' <<<"$characteristics" || fault "the DLL flag is not set in the file characteristics"

base=$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$dump")
[[ $base == 1 ]] || fault "ordinal base is '${base}', expected 1"

# Export Address Table lines: "[   0] +base[   1] 1620 Export RVA"
declare -A rva_of_ordinal=()
while read -r ordinal rva; do
  rva_of_ordinal[$ordinal]=$rva
done < <(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" |
  sed -nE 's/^\s*\[ *[0-9]+\] \+base\[ *([0-9]+)\] +([0-9a-fA-F]+) Export RVA.*/\1 \2/p')

# Name table lines: "[   0] VwAllocProc", the number being the ordinal minus the base.
declare -A ordinal_of_name=()
name_count=0
while read -r index name; do
  name_count=$((name_count + 1))
  [[ -n ${ordinal_of_name[$name]:-} ]] && fault "name $name is exported twice"
  ordinal_of_name[$name]=$((index + ${base:-0}))
done < <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
  sed -nE 's/^\s*\[ *([0-9]+)\] +([^ ]+)\s*$/\1 \2/p')

[[ ${#rva_of_ordinal[@]} -eq 20 ]] ||
  fault "the export address table has ${#rva_of_ordinal[@]} entries, expected 20"
[[ $name_count -eq 20 ]] || fault "$name_count exported names, expected 20"

noop_rva=""
declare -A name_of_rva=()
for i in "${!NAMES[@]}"; do
  name=${NAMES[$i]}
  want=$((i + 1))
  got=${ordinal_of_name[$name]:-}
  if [[ -z $got ]]; then
    fault "$name is not exported by name (a decorated name such as _$name or $name@N does not count)"
    continue
  fi
  [[ $got -eq $want ]] || fault "$name has ordinal $got, expected $want"
  rva=${rva_of_ordinal[$got]:-}
  [[ -n $rva ]] || { fault "$name: ordinal $got has no address"; continue; }
  if [[ $NOOP_NAMES == *" $name "* ]]; then
    if [[ -z $noop_rva ]]; then
      noop_rva=$rva
    elif [[ $rva != "$noop_rva" ]]; then
      fault "$name is at RVA $rva, the other no-op names at $noop_rva"
    fi
  else
    [[ -n ${name_of_rva[$rva]:-} ]] && fault "$name and ${name_of_rva[$rva]} share RVA $rva"
    name_of_rva[$rva]=$name
  fi
done
for name in "${!ordinal_of_name[@]}"; do
  [[ " ${NAMES[*]} " == *" $name "* ]] || fault "unexpected export $name"
done
if [[ -n $noop_rva && -n ${name_of_rva[$noop_rva]:-} ]]; then
  fault "${name_of_rva[$noop_rva]} shares the no-op routine's RVA $noop_rva"
fi

# Imports: "DLL Name: KERNEL32.dll", then the imported names of that DLL.
mapfile -t dlls < <(sed -nE 's/^\s*DLL Name: (.+)$/\1/p' <<<"$dump")
[[ ${#dlls[@]} -gt 0 ]] || fault "no import table found"
for dll in "${dlls[@]}"; do
  [[ $IMPORTS_ALLOWED == *" ${dll,,} "* ]] || fault "imports $dll (only KERNEL32.dll and msvcrt.dll allowed)"
done
kernel32=$(awk '/DLL Name:/ {on = (tolower($3) == "kernel32.dll")} on' <<<"$dump")
for fn in "${GLOBAL_MEMORY[@]}"; do
  grep -Eq "[[:space:]]$fn\$" <<<"$kernel32" || fault "$fn is not imported from KERNEL32.dll"
done

if ((faults)); then
  echo "check_dll_tables: $faults fault(s)"
  exit 1
fi
echo "check_dll_tables: 20 exports with ordinals 1-20, no-op aliases at RVA $noop_rva," \
  "imports: ${dlls[*]}"
