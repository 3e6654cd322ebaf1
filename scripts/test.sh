#!/usr/bin/env bash
# The whole test suite: installs what is missing, then runs every stage in
# scripts/ci/ in order (each builds its own configuration once and runs its
# tests), and ends with a summary line. A stage that exits with status 77
# could not run here and counts as skipped. Exit status 0 only if no stage
# failed.
set -uo pipefail
# The tests write and read file names outside ASCII (wine turns them into
# UTF-16 by the locale): the same UTF-8 locale whatever the caller's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export JW_ROOT=$ROOT
export JW_JOBS=${JW_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
mkdir -p "$ROOT/build"

scripts/install-deps.sh || { echo "test: installing the dependencies failed"; exit 1; }

passed=0
failed=0
skipped=0
failed_names=()
skipped_names=()
for stage in scripts/ci/[0-9]*.sh; do
  name=$(basename "$stage" .sh)
  if [[ -n "${JW_STAGES:-}" && ! " $JW_STAGES " =~ " ${name%%-*} " ]]; then continue; fi
  echo "=== stage $name ==="
  start=$SECONDS
  bash "$stage"
  status=$?
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "=== stage $name passed in $((SECONDS - start)) s ==="
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    skipped_names+=("$name")
    echo "=== stage $name SKIPPED in $((SECONDS - start)) s ==="
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "=== stage $name FAILED in $((SECONDS - start)) s ==="
  fi
done
((skipped)) && echo "skipped stages: ${skipped_names[*]}"
((failed)) && echo "failed stages: ${failed_names[*]}"
echo "stages: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
