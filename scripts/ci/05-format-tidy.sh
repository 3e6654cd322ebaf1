#!/usr/bin/env bash
# Formatting and static checks, before anything is built: clang-format-14
# with the committed .clang-format over every C and C++ file of the tree, the
# generated font metrics against the fonts, and
# clang-tidy-14 with the committed .clang-tidy over the sources of the filter,
# its memory layer and the host library, from the compile commands of a
# configure-only clang build (about a minute on two cores).
source "$(dirname "$0")/common.sh"
cd "$ROOT"

# The tree's files: what git knows and what it would add, or everything
# outside build folders when this is no git checkout.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h'
  else
    find . \( -path ./build -o -path ./out -o -name node_modules \) -prune -o \
      -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
  fi
}
mapfile -t files < <(sources | sort)

echo "--- clang-format: ${#files[@]} files"
status=0
if ! clang-format-14 --dry-run --Werror "${files[@]}"; then
  echo "05-format-tidy: the files above are not formatted; clang-format-14 -i FILE formats them"
  status=1
fi

# The core's font metrics are what the generator makes from the installed
# fonts (skipped, with a line saying so, when their version is another).
echo "--- font metrics"
rc=0
/usr/bin/python3 scripts/gen_font_metrics.py --check host/core/font_metrics_data.cpp || rc=$?
if ((rc != 0 && rc != 77)); then status=1; fi

# Configure only: clang-tidy needs the compile commands, not the objects. The
# converter is asked for, so that missing libraries stop the stage instead of
# leaving the host library unchecked.
configure tidy -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DJW_BUILD_CONVERTER=ON -DJW_BUILD_TESTS=OFF
mapfile -t tidied < <(printf '%s\n' "${files[@]}" |
  grep -E '^(filter|input|decode|memory|host/(core|formats/[a-z]*|run))/[^/]*\.(c|cpp)$' | grep -v '^filter/dllmain\.c$')
echo "--- clang-tidy: ${#tidied[@]} files"
# run-clang-tidy prints each file's findings together and fails when one
# file has any (.clang-tidy makes every warning an error).
if ! /usr/bin/python3 "$(command -v run-clang-tidy-14)" -quiet -p "$ROOT/build/tidy" -j "$JOBS" \
  "${tidied[@]/#/$ROOT/}" >"$ROOT/build/tidy.log" 2>&1; then
  # (run-clang-tidy colours the findings whatever the output is)
  sed 's/\x1b\[[0-9;]*m//g' "$ROOT/build/tidy.log" |
    grep -vE '^(clang-tidy-14 |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings)' || true
  echo "05-format-tidy: clang-tidy found the faults above (whole output: build/tidy.log)"
  status=1
fi
exit $status
