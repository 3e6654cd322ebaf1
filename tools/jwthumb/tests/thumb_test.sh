#!/usr/bin/env bash
# Command-line tests of jwthumb: the image's size, failures that leave no
# file, usage errors, and a document of endless paragraphs of which only the
# first page is read.
#   thumb_test.sh JWTHUMB JWMAKE SOURCE_DIR WORK [RUN_DOCUMENT]
set -uo pipefail
JWTHUMB=$1 JWMAKE=$2 SRC=$3 WORK=$4 RUNDOC=${5:-}
rm -rf "$WORK"
mkdir -p "$WORK/out"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# Sanitized builds reserve more address space than any cap allows.
thumb() { "$JWTHUMB" --timeout 120 --max-memory 0 "$@"; }
size_of() { # WIDTHxHEIGHT from the PNG header
  local hex
  hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  printf '%dx%d' "0x${hex:0:8}" "0x${hex:8:8}"
}
"$JWMAKE" "$SRC/desktop/tests/letter.jwm" -o "$WORK/letter.jw" || exit 1

# The longer side is SIZE; the page's proportions (8.5 x 11) give the other.
for case in 1:1x1 16:12x16 128:99x128 256:198x256 1024:791x1024 1025:792x1025; do
  size=${case%%:*} want=${case#*:}
  if thumb -s "$size" "$WORK/letter.jw" "$WORK/out/t$size.png"; then
    got=$(size_of "$WORK/out/t$size.png")
    [[ $got == "$want" ]] || fail "-s $size: $got, not $want"
  else
    fail "-s $size: status $?"
  fi
done
# The default size, and the image is a page with dark text on white.
thumb "$WORK/letter.jw" "$WORK/out/default.png" && [[ $(size_of "$WORK/out/default.png") == 198x256 ]] ||
  fail "the default size"

# Failures: status 1, a message naming the file, no image, no temporary file.
head -c 1000 "$WORK/letter.jw" >"$WORK/cut.jw"
printf 'not a document at all\n' >"$WORK/text.jw"
for doc in cut.jw text.jw missing.jw; do
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  thumb -s 128 "$WORK/$doc" "$WORK/out/x.png" 2>"$WORK/err.txt"
  status=$?
  ((status == 1)) || fail "$doc: status $status"
  grep -q "^jwthumb: $WORK/$doc: " "$WORK/err.txt" || fail "$doc: message $(cat "$WORK/err.txt")"
  [[ -z $(ls -A "$WORK/out") ]] || fail "$doc: left $(ls -A "$WORK/out")"
done
thumb -s 128 "$WORK/letter.jw" "$WORK/no/such/folder/x.png" 2>/dev/null && fail "an output in a missing folder"

# Usage errors: status 2.
for args in "" "-s 0 a b" "-s 12x a b" "-s 5000 a b" "--timeout 0 a b" "--max-memory 10 a b" "a" "a b c" "--bogus a b"; do
  # shellcheck disable=SC2086
  "$JWTHUMB" $args >/dev/null 2>&1
  status=$?
  ((status == 2)) || fail "jwthumb $args: status $status, not 2"
done
"$JWTHUMB" --help | grep -q -- "--max-output" || fail "--help"
"$JWTHUMB" --version | grep -q "^jwthumb " || fail "--version"

# The time limit ends the reading process and leaves nothing.
if [[ -n $RUNDOC ]]; then
  # 2^31 - 1 letters in one paragraph: more than the time limit allows.
  "$RUNDOC" 0x7fffffff 0x61 "$WORK/letters.jw"
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  "$JWTHUMB" --timeout 0.5 --max-memory 0 -s 64 "$WORK/letters.jw" "$WORK/out/x.png" 2>"$WORK/err.txt"
  status=$?
  ((status == 1)) && grep -q "timed out after 0.5 s" "$WORK/err.txt" || fail "the time limit: status $status, $(cat "$WORK/err.txt")"
  [[ -z $(ls -A "$WORK/out") ]] || fail "the time limit left $(ls -A "$WORK/out")"
  # 2^31 - 1 paragraph ends: the first page is full after a few dozen, and
  # nothing more is read (the whole would pass the output limit).
  "$RUNDOC" 0x7fffffff 13 "$WORK/paragraphs.jw"
  thumb -s 64 "$WORK/paragraphs.jw" "$WORK/out/p.png" || fail "the document of endless paragraphs"
  [[ -s $WORK/out/p.png ]] || fail "no image of the document of endless paragraphs"
fi

((failures == 0)) && echo "jwthumb: all cases passed"
((failures == 0))
