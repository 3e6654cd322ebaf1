# Helpers shared by the stage scripts; sourced, not run.
set -euo pipefail
# The tests write and read file names outside ASCII (wine turns them into
# UTF-16 by the locale): the same UTF-8 locale whatever the caller's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
ROOT=${JW_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
JOBS=${JW_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}

# configure DIR [cmake args...]: configures a build folder under build/.
configure() {
  local dir=$ROOT/build/$1
  shift
  mkdir -p "$ROOT/build"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DJW_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

# build DIR [targets...]
build() {
  local dir=$ROOT/build/$1
  shift
  cmake --build "$dir" -j "$JOBS" ${1:+--target "$@"}
}

# run_ctest DIR [ctest args...]
run_ctest() {
  local dir=$ROOT/build/$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" "$@"
}
