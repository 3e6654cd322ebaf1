#!/usr/bin/env bash
# The whole test suite: installs what is missing, then runs every stage in
# scripts/ci/ in order (each builds its own configuration once and runs its
# tests), and ends with a summary line. Exit status 0 only if every stage
# passed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export JW_ROOT=$ROOT
export JW_JOBS=${JW_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
mkdir -p "$ROOT/build"

scripts/install-deps.sh || { echo "test: installing the dependencies failed"; exit 1; }

passed=0
failed=0
failed_names=()
for stage in scripts/ci/[0-9]*.sh; do
  name=$(basename "$stage" .sh)
  if [[ -n "${JW_STAGES:-}" && ! " $JW_STAGES " =~ " ${name%%-*} " ]]; then continue; fi
  echo "=== stage $name ==="
  start=$SECONDS
  if bash "$stage"; then
    passed=$((passed + 1))
    echo "=== stage $name passed in $((SECONDS - start)) s ==="
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "=== stage $name FAILED in $((SECONDS - start)) s ==="
  fi
done
((failed)) && echo "failed stages: ${failed_names[*]}"
echo "stages: $passed passed, $failed failed"
((failed == 0))
