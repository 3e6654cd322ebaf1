#!/usr/bin/env bash
# Command-line tests of jwconv, run by ctest:
#   cli_test.sh JWCONV JWMAKE SOURCE_DIR WORK_DIR GROUP
# GROUP is one of: golden odt bad-inputs usage limit parallel stdio info jwmake.
set -u
JWCONV=$1 JWMAKE=$2 SRC=$3 WORK=$4 GROUP=$5
DOCS=$SRC/docs
EXPECTED=$SRC/expected
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_status WANT CMD...: runs CMD with stdout to out.stdout, stderr to out.stderr.
expect_status() {
  local want=$1
  shift
  "$@" >out.stdout 2>out.stderr
  local got=$?
  [[ $got == "$want" ]] || fail "exit status $got, wanted $want: $* ($(head -c 300 out.stderr))"
}

# The documents of the golden tests, made with jwmake.
make_docs() {
  for m in "$DOCS"/*.jwm; do
    "$JWMAKE" "$m" -o "$(basename "${m%.jwm}").jw" || fail "jwmake $m"
  done
}

# No file of the failed conversion, temporary files included, may be left.
expect_no_outputs() {
  local dir=$1
  local left
  left=$(ls -A "$dir" 2>/dev/null | grep -v -e '\.jwm\?$' -e '^out\.std' -e '^in$' || true)
  [[ -z $left ]] || fail "files left behind in $dir: $left"
}

case $GROUP in
golden)
  # Every document, every streamed format and HTML, against the hand-written files.
  make_docs
  for expected in "$EXPECTED"/*; do
    name=$(basename "$expected")
    doc=${name%.*}
    ext=${name##*.}
    expect_status 0 "$JWCONV" "$doc.jw" -o "out.$ext"
    if ! cmp -s "$expected" "out.$ext"; then
      fail "$name differs:"
      diff "$expected" "out.$ext" | head -20
    fi
    [[ -s out.stderr ]] && fail "$name: unexpected messages: $(cat out.stderr)"
  done
  ;;

odt)
  make_docs
  expect_status 0 "$JWCONV" basic.jw -o basic.odt
  unzip -Z1 basic.odt >entries || fail "basic.odt is not a zip"
  [[ $(head -1 entries) == mimetype ]] || fail "mimetype is not the first entry: $(head -1 entries)"
  unzip -Zv basic.odt mimetype | grep -q 'compression method: *none (stored)' ||
    fail "mimetype is compressed"
  [[ $(unzip -p basic.odt mimetype) == application/vnd.oasis.opendocument.text ]] ||
    fail "wrong mimetype"
  for entry in content.xml styles.xml meta.xml settings.xml META-INF/manifest.xml; do
    grep -qx "$entry" entries || fail "$entry missing"
  done
  unzip -p basic.odt content.xml >content.xml
  for want in 'Hello ' '>bold<' '>italic<' 'fo:font-weight="bold"' 'fo:font-style="italic"' \
    '<style:tab-stop style:leader-style="dotted" style:leader-text="." style:position="1.3889in" style:type="right"/>' \
    'style:char="." style:leader-style="solid" style:leader-text="_" style:position="2.0833in" style:type="char"' \
    'fo:text-align="center"' '<text:tab/>' 'style:font-name="Roman"'; do
    grep -qF -- "$want" content.xml || fail "content.xml lacks $want"
  done
  xmllint --noout content.xml 2>/dev/null || { command -v xmllint >/dev/null && fail "content.xml is not well-formed"; }
  ;;

bad-inputs)
  make_docs
  : >empty.jw
  printf '\x13\x37\xde\xad\xbe\xef random bytes \x00\x01\x02 that are no document' >random.jw
  head -c 400 basic.jw >truncated.jw
  head -c $(($(wc -c <specials.jw) - 40)) specials.jw >cut.jw
  mkdir folder.jw
  for bad in empty.jw random.jw truncated.jw cut.jw folder.jw missing.jw; do
    for to in text odt json; do
      rm -f out.*
      expect_status 1 "$JWCONV" --to "$to" "$bad" -o "out.$to"
      [[ -s out.stdout ]] && fail "$bad: output on standard output"
      [[ $(wc -l <out.stderr) == 1 ]] || fail "$bad: not one line on standard error: $(cat out.stderr)"
      grep -q "^jwconv: $bad: " out.stderr || fail "$bad: the message does not name the file: $(cat out.stderr)"
      [[ -e out.$to ]] && fail "$bad: an output file was left"
      expect_no_outputs .
    done
  done
  # What each failure says.
  "$JWCONV" empty.jw 2>&1 | grep -q 'not a document of this family (the file is empty)' || fail "empty: message"
  "$JWCONV" random.jw 2>&1 | grep -q 'not a document of this family' || fail "random: message"
  "$JWCONV" folder.jw 2>&1 | grep -q 'is a directory' || fail "folder: message"
  "$JWCONV" missing.jw 2>&1 | grep -q 'cannot open' || fail "missing: message"
  "$JWCONV" truncated.jw 2>/dev/null && fail "truncated: converted"
  "$JWCONV" cut.jw 2>&1 | grep -q 'cut.jw: truncated: the block chain runs past the end of the file' ||
    fail "cut: message"
  # To standard output too: nothing on it.
  expect_status 1 "$JWCONV" random.jw
  [[ -s out.stdout ]] && fail "random to stdout: output written"
  ;;

usage)
  make_docs
  expect_status 2 "$JWCONV"
  expect_status 2 "$JWCONV" --bogus basic.jw
  expect_status 2 "$JWCONV" --to pdf basic.jw
  expect_status 2 "$JWCONV" basic.jw specials.jw -o x.txt
  expect_status 2 "$JWCONV" basic.jw specials.jw
  expect_status 2 "$JWCONV" --encoding NO-SUCH-CODE-PAGE basic.jw
  grep -q 'unknown encoding' out.stderr || fail "encoding: message"
  expect_status 2 "$JWCONV" --max-output lots basic.jw
  expect_status 2 "$JWCONV" -j 0 basic.jw
  expect_status 2 "$JWCONV" --timeout -1 basic.jw
  [[ -s out.stdout ]] && fail "usage errors wrote to standard output"
  expect_status 0 "$JWCONV" --help
  grep -q '^usage: jwconv' out.stdout || fail "--help"
  expect_status 0 "$JWCONV" --version
  grep -q '^jwconv [0-9]' out.stdout || fail "--version"
  ;;

limit)
  # One paragraph of 300000 characters: a limit of 1000 bytes ends it.
  { echo '@blocks text=4096'; head -c 300000 /dev/zero | tr '\0' a; echo; } >long.jwm
  "$JWMAKE" long.jwm -o long.jw || fail "jwmake long"
  for to in text json html odt trace markdown raw; do
    rm -f out.*
    expect_status 1 "$JWCONV" --max-output 1000 --to "$to" long.jw -o "out.$to"
    grep -q "^jwconv: long.jw: output limit of 1000 bytes reached\|^jwconv: long.jw: output limit reached" out.stderr ||
      fail "$to: message: $(cat out.stderr)"
    [[ -e out.$to ]] && fail "$to: an output file was left"
    expect_no_outputs .
  done
  expect_status 0 "$JWCONV" --max-output 1M long.jw -o out.txt
  [[ $(wc -c <out.txt) == 300001 ]] || fail "the whole text: $(wc -c <out.txt) bytes"
  ;;

parallel)
  make_docs
  mkdir in
  for i in 1 2 3 4 5 6; do cp basic.jw "in/good$i.jw"; done
  head -c 350 specials.jw >in/damaged.jw
  for mode in "-j 4" "-j 3 --timeout 30"; do
    rm -rf outdir
    # shellcheck disable=SC2086
    expect_status 1 "$JWCONV" $mode -O outdir in/*.jw
    [[ $(ls outdir | wc -l) == 6 ]] || fail "$mode: $(ls outdir | wc -l) outputs, wanted 6: $(ls -A outdir)"
    [[ -e outdir/damaged.txt ]] && fail "$mode: the damaged file has an output"
    for i in 1 2 3 4 5 6; do
      cmp -s "$EXPECTED/basic.txt" "outdir/good$i.txt" || fail "$mode: good$i.txt differs"
    done
    grep -c '^jwconv: in/damaged.jw: ' out.stderr | grep -qx 1 || fail "$mode: messages: $(cat out.stderr)"
    grep -qx 'jwconv: 6 converted, 1 failed' out.stderr || fail "$mode: summary: $(cat out.stderr)"
    [[ -s out.stdout ]] && fail "$mode: output on standard output"
    # no progress bar when standard error is not a terminal
    grep -q '\[#' out.stderr && fail "$mode: a progress bar on a file"
  done
  # On a terminal (script gives one) the progress bar runs on standard error.
  # (Skipped where no pseudo-terminal can be had.)
  if command -v script >/dev/null &&
    script -qec "$JWCONV -j 2 -O ttyout in/good1.jw in/good2.jw in/good3.jw" /dev/null >tty.log 2>&1; then
    grep -q '\[##############################\] 3/3' tty.log || fail "no progress bar on a terminal: $(cat -A tty.log | head -c 300)"
  fi
  expect_status 0 "$JWCONV" --to json -j 2 -O jsonout in/good1.jw in/good2.jw
  cmp -s "$EXPECTED/basic.jsonl" jsonout/good2.jsonl || fail "-O with --to json"
  ;;

stdio)
  make_docs
  "$JWCONV" - <basic.jw >out.txt 2>out.stderr || fail "stdin to stdout"
  cmp -s "$EXPECTED/basic.txt" out.txt || fail "stdin to stdout differs"
  "$JWCONV" --to json -o - - <specials.jw >out.jsonl || fail "json to -o -"
  cmp -s "$EXPECTED/specials.jsonl" out.jsonl || fail "json on stdout differs"
  "$JWCONV" specials.jw -o from-extension.jsonl || fail "format from the extension"
  cmp -s "$EXPECTED/specials.jsonl" from-extension.jsonl || fail "the extension did not choose JSON"
  # Another code page: byte 0x82 is U+00E9 in CP437.
  printf '{byte 130}{byte 128}\n' >cp.jwm
  "$JWMAKE" cp.jwm -o cp.jw
  [[ $("$JWCONV" --encoding CP437 cp.jw) == $'\xc3\xa9\xc3\x87' ]] || fail "CP437"
  [[ $("$JWCONV" cp.jw) == $'\xe2\x80\x9a\xe2\x82\xac' ]] || fail "Windows-1252"
  ;;

info)
  make_docs
  expect_status 0 "$JWCONV" --info basic.jw
  for want in 'format: JustWrite 1.0' 'version: 2' 'rulers: 2' 'fonts: 1' '  0: "Roman" (kind 0x1000)' \
    'detected: a document of this family, version 2, confidence high'; do
    grep -qF -- "$want" out.stdout || fail "--info lacks \"$want\": $(cat out.stdout)"
  done
  expect_status 0 "$JWCONV" --detect specials.jw
  grep -q '^specials.jw: this family, version 8, confidence high' out.stdout || fail "--detect: $(cat out.stdout)"
  printf 'plain text, not a document' >plain.jw
  expect_status 1 "$JWCONV" --detect plain.jw
  grep -q 'not this family' out.stdout || fail "--detect plain"
  expect_status 1 "$JWCONV" --info plain.jw
  grep -q '^jwconv: plain.jw: not a document of this family' out.stderr || fail "--info plain: $(cat out.stderr)"
  ;;

jwmake)
  # Faults in the markup: exit status 1, the line named, no output file.
  while IFS='|' read -r markup message; do
    printf '%b' "$markup" >bad.jwm
    rm -f bad.jw
    expect_status 1 "$JWMAKE" bad.jwm -o bad.jw
    grep -qF -- "$message" out.stderr || fail "jwmake on \"$markup\": $(cat out.stderr)"
    [[ -e bad.jw || -e bad.jw.part ]] && fail "jwmake on \"$markup\": an output file was left"
  done <<'CASES'
@version 9\n|line 1: version 9 is out of range
# fine\n@ruler 1 align=left\n|line 2: ruler number 1 is out of range
@ruler 2 align=middle\n|unknown alignment "middle"
@ruler 2 tabs=left:1004\n|tab positions are multiples of 8
text {bogus} text\n|line 1: unknown mark {bogus}
one\ntwo {b\n|line 2: { without }
snow \xe2\x98\x83\n|U+2603 cannot be written in Windows-1252
@use 7\ntext\n|@use 7: no such @ruler
@font "A name that is far too long for a font entry"\n|at most 30 characters
@frobnicate\n|unknown directive @frobnicate
CASES
  expect_status 2 "$JWMAKE" --bogus
  printf 'fine\n' | "$JWMAKE" >piped.jw || fail "jwmake from standard input"
  [[ $("$JWCONV" piped.jw) == fine ]] || fail "jwmake from standard input: $("$JWCONV" piped.jw)"
  ;;

*)
  echo "unknown group $GROUP"
  exit 2
  ;;
esac

if ((failures)); then
  echo "$GROUP: $failures failures"
  exit 1
fi
echo "$GROUP: passed"
