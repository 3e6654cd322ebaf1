#!/usr/bin/env bash
# Command-line tests of jwconv, run by ctest:
#   cli_test.sh JWCONV JWMAKE SOURCE_DIR WORK_DIR GROUP
# GROUP is one of: golden odt bad-inputs usage limit parallel modes stdio info
# jwmake same-file signals extensions terminal salvage messages options recursive
# interrupt write-errors modules.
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
  for entry in content.xml styles.xml meta.xml META-INF/manifest.xml; do
    grep -qx "$entry" entries || fail "$entry missing"
  done
  unzip -p basic.odt content.xml >content.xml
  unzip -p basic.odt styles.xml >styles.xml
  for want in 'Hello ' '>bold<' '>italic<' 'fo:font-weight="bold"' 'fo:font-style="italic"' \
    '<text:p text:style-name="Format_20_1">' '<text:tab/>' 'style:font-name="Times New Roman"' \
    'style:font-family-generic="roman" style:font-pitch="variable"'; do
    grep -qF -- "$want" content.xml || fail "content.xml lacks $want"
  done
  # The paragraph formats are named styles; tab stops from the left indent (0.5 in).
  for want in '<style:tab-stop style:position="0.8889in" style:type="right" style:leader-style="dotted" style:leader-text="."/>' \
    'style:position="1.5833in" style:type="char" style:char="." style:leader-style="solid" style:leader-text="_"' \
    'style:display-name="Format 1"' 'fo:text-align="center"'; do
    grep -qF -- "$want" styles.xml || fail "styles.xml lacks $want"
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
    for to in $("$JWCONV" --list-formats | cut -f1); do
      rm -f out.*
      expect_status 1 "$JWCONV" --to "$to" "$bad" -o "out.$to"
      [[ -s out.stdout ]] && fail "$bad: output on standard output"
      [[ $(wc -l <out.stderr) == 1 ]] || fail "$bad: not one line on standard error: $(cat out.stderr)"
      grep -q "^jwconv: $bad: " out.stderr || fail "$bad: the message does not name the file: $(cat out.stderr)"
      [[ -e out.$to ]] && fail "$bad: an output file was left"
      expect_no_outputs .
    done
  done
  # What each failure says: the plain sentence, the detail after it with -v.
  [[ $("$JWCONV" empty.jw 2>&1) == 'jwconv: empty.jw: this is not a document of this family' ]] ||
    fail "empty: message: $("$JWCONV" empty.jw 2>&1)"
  "$JWCONV" -v empty.jw 2>&1 | grep -q ': not a document of this family (the file is empty)' || fail "empty: -v message"
  "$JWCONV" random.jw 2>&1 | grep -q 'not a document of this family' || fail "random: message"
  "$JWCONV" folder.jw 2>&1 | grep -q 'is a directory' || fail "folder: message"
  "$JWCONV" missing.jw 2>&1 | grep -q 'cannot open' || fail "missing: message"
  "$JWCONV" truncated.jw 2>/dev/null && fail "truncated: converted"
  [[ $("$JWCONV" cut.jw 2>&1) == 'jwconv: cut.jw: the file ends before the document does' ]] ||
    fail "cut: message: $("$JWCONV" cut.jw 2>&1)"
  "$JWCONV" --verbose cut.jw 2>&1 | grep -q 'cut.jw: the file ends before the document does: the file ends at byte [0-9]*, inside block [0-9]*; the document needs at least [0-9]* bytes$' ||
    fail "cut: -v message"
  # To standard output too: nothing on it.
  expect_status 1 "$JWCONV" random.jw
  [[ -s out.stdout ]] && fail "random to stdout: output written"
  ;;

usage)
  make_docs
  expect_status 2 "$JWCONV"
  expect_status 2 "$JWCONV" --bogus basic.jw
  expect_status 2 "$JWCONV" --to no-such-format basic.jw
  expect_status 2 "$JWCONV" basic.jw specials.jw -o x.txt
  expect_status 2 "$JWCONV" basic.jw specials.jw
  expect_status 2 "$JWCONV" --encoding NO-SUCH-CODE-PAGE basic.jw
  grep -q 'unknown encoding' out.stderr || fail "encoding: message"
  expect_status 2 "$JWCONV" --max-output lots basic.jw
  expect_status 2 "$JWCONV" -j 0 basic.jw
  expect_status 2 "$JWCONV" --timeout -1 basic.jw
  [[ -s out.stdout ]] && fail "usage errors wrote to standard output"
  expect_status 0 "$JWCONV" --help
  grep -q '^Usage: jwconv' out.stdout || fail "--help"
  expect_status 0 "$JWCONV" --version
  grep -q '^jwconv [0-9]' out.stdout || fail "--version"
  ;;

limit)
  # One paragraph of 300000 characters: a limit of 1000 bytes ends it.
  { echo '@blocks text=4096'; head -c 300000 /dev/zero | tr '\0' a; echo; } >long.jwm
  "$JWMAKE" long.jwm -o long.jw || fail "jwmake long"
  for to in $("$JWCONV" --list-formats | cut -f1); do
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
  # The paged formats side by side (in processes of their own): the same
  # bytes as one at a time, a damaged document failing alone.
  if "$JWCONV" --list-formats | grep -q '^pdf'; then
    cp ./*.jw in/
    for to in pdf png; do
      rm -rf one four
      SOURCE_DATE_EPOCH=1700000000 expect_status 1 "$JWCONV" --to "$to" -j 1 -O one in/*.jw
      SOURCE_DATE_EPOCH=1700000000 expect_status 1 "$JWCONV" --to "$to" -j 4 -O four in/*.jw
      grep -c '^jwconv: in/damaged.jw: ' out.stderr | grep -qx 1 || fail "--to $to -j 4: messages: $(cat out.stderr)"
      [[ $(ls four | wc -l) -gt 6 ]] || fail "--to $to -j 4: $(ls four | wc -l) outputs"
      diff -r one four >/dev/null || fail "--to $to: -j 4 differs from -j 1: $(diff -rq one four | head -3)"
    done
  fi
  ;;

modes)
  # Output files take their mode from the umask, also when threads convert.
  make_docs
  mkdir in
  for i in $(seq 1 200); do cp basic.jw "in/doc$i.jw"; done
  for case in 022:644 077:600; do
    rm -rf outdir
    (umask "${case%:*}" && "$JWCONV" -j 8 -O outdir in/*.jw) || fail "umask ${case%:*}: status $?"
    modes=$(stat -c %a outdir/* | sort | uniq -c | sed 's/^ *//')
    [[ $modes == "200 ${case#*:}" ]] || fail "umask ${case%:*}: modes $modes, wanted 200 ${case#*:}"
  done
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
  grep -q 'not this family (it looks like plain text)' out.stdout || fail "--detect plain names plain text"
  # --info shows the technical detail after the plain sentence.
  expect_status 1 "$JWCONV" --info plain.jw
  grep -q '^jwconv: plain.jw: this is not a document of this family: it looks like plain text: not a document of this family (header byte 8' out.stderr ||
    fail "--info plain: $(cat out.stderr)"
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
  # The limits of the format: at each limit the document reads whole, one past
  # it jwmake refuses, naming the limit and the line, and writes nothing.
  toggles() { /usr/bin/python3 -c "n = $1; print('{b}x{/b}' * (n // 2) + ('{b}x' if n % 2 else ''))"; }
  while IFS='|' read -r name count message; do
    case $name in
    text-blocks) { echo '@blocks text=1'; head -c $((count - 1)) /dev/zero | tr '\0' a; echo; } >limit.jwm ;;
    issue-text-blocks) { echo '@blocks text=16384'; yes "$(head -c 16383 /dev/zero | tr '\0' x)" | head -n "$count"; } >limit.jwm ;;
    codes-per-block) toggles $((count - 3)) >limit.jwm ;; # 3 opening codes
    code-blocks) { echo '@blocks codes=1'; toggles $((count + 2 - 3)); } >limit.jwm ;; # the first block holds 3
    esac
    rm -f limit.jw
    if [[ $message == opens ]]; then
      # Read whole, this one takes long: every code block is searched for
      # from the directory (quadratic in their number). It opens, starts its
      # section and reads on until the output limit.
      expect_status 0 "$JWMAKE" limit.jwm -o limit.jw
      expect_status 1 "$JWCONV" --max-output 1K -o limit.txt limit.jw
      grep -q 'output limit of 1024 bytes reached' out.stderr || fail "$name $count: $(cat out.stderr)"
    elif [[ -z $message ]]; then
      expect_status 0 "$JWMAKE" limit.jwm -o limit.jw
      "$JWCONV" -o limit.txt limit.jw 2>/dev/null || fail "$name $count: the document at the limit is not read"
      /usr/bin/python3 -c "import sys; sys.exit(open('limit.txt','rb').read() != b''.join(l for l in open('limit.jwm','rb') if not l.startswith(b'@')).replace(b'{b}', b'').replace(b'{/b}', b''))" ||
        fail "$name $count: the text differs"
    else
      expect_status 1 "$JWMAKE" limit.jwm -o limit.jw
      grep -qF -- "$message" out.stderr || fail "$name $count: $(cat out.stderr)"
      [[ -e limit.jw ]] && fail "$name $count: a document was written"
    fi
  done <<'CASES'
text-blocks|3275|
text-blocks|3276|line 2: beyond the position of the stream directory's code block list, a signed 16-bit word (at most 32767): 3276 text blocks
issue-text-blocks|3275|
issue-text-blocks|3276|line 3277: beyond the position of the stream directory's code block list
codes-per-block|32767|
codes-per-block|32768|line 1: beyond the count of format codes in a code block, a signed 16-bit word (at most 32767)
code-blocks|32767|opens
code-blocks|32768|line 2: beyond the count of code blocks, a signed 16-bit word (at most 32767): 32768 code blocks
CASES
  printf 'fine\n' | "$JWMAKE" >piped.jw || fail "jwmake from standard input"
  [[ $("$JWCONV" piped.jw) == fine ]] || fail "jwmake from standard input: $("$JWCONV" piped.jw)"
  ;;

interrupt)
  # Interrupted conversions leave no file and no process: page images are
  # named only when whole, children end with jwconv, and what SIGKILL leaves
  # the next run removes. Every process of a run carries JW_CLI_MARK in its
  # environment, so that one left behind is found wherever it went.
  # marked MARK: the pids of live processes whose environment has the mark.
  marked() {
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "JW_CLI_MARK=$1" || continue
      [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == Z ]] && continue
      echo "$pid"
    done
  }
  # no_process_left MARK WHAT: fails when a marked process outlives its run.
  no_process_left() {
    local left
    for _ in $(seq 1 40); do
      left=$(marked "$1")
      [[ -z $left ]] && return 0
      sleep 0.05
    done
    fail "$2: processes left: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
    kill -9 $left 2>/dev/null
  }
  # start MARK ARGS...: jwconv in the background with job control (SIGINT
  # is not ignored then), in a process group of its own; its pid in $started.
  start() {
    local mark=$1
    shift
    set -m
    JW_CLI_MARK=$mark "$JWCONV" "$@" >/dev/null 2>int.stderr &
    started=$!
    set +m
  }
  # wait_for COUNT DIR: until DIR holds COUNT files in its hidden folders of
  # page images (at most 20 s).
  wait_for_pages() {
    for _ in $(seq 1 400); do
      (($(find "$2" -path '*/.*.pages/*' 2>/dev/null | wc -l) >= $1)) && return 0
      sleep 0.05
    done
    return 1
  }
  make_docs
  "$JWMAKE" "$SRC/../../../samples/sample.jwm" -o sample.jw || fail "jwmake sample"
  # Page images of many small pages (--dpi 8): a document of 3,000 pages.
  { echo '@version 6'; yes 'a short line, one to a paragraph' | head -n 120000; } >pages.jwm
  "$JWMAKE" pages.jwm -o pages.jw || fail "jwmake pages"
  # A raw dump that takes a while: many paragraphs.
  { echo '@blocks text=16384'; yes 'a paragraph that repeats, again and again and again' | head -n 200000; } >big.jwm
  "$JWMAKE" big.jwm -o big.jw || fail "jwmake big"
  n=0
  for sig in INT TERM; do
    for to in "png --dpi 8" "png --dpi 8 --timeout 600" "png --dpi 8 -j 2 --timeout 600"; do
      for target in process group; do
        n=$((n + 1))
        rm -rf out && mkdir out
        cp pages.jw out/../pages2.jw
        # shellcheck disable=SC2086
        start "int$n" --to $to -O out pages.jw pages2.jw
        # Past the 1,024 entries of a table that held a page each.
        wait_for_pages 1100 out || fail "SIG$sig --to $to: no pages written in 20 s"
        if [[ $target == group ]]; then kill -s "$sig" -- "-$started"; else kill -s "$sig" "$started"; fi
        wait "$started"
        status=$?
        [[ $status == $((128 + $(kill -l "$sig"))) ]] || fail "SIG$sig to the $target, --to $to: exit status $status"
        no_process_left "int$n" "SIG$sig to the $target, --to $to"
        [[ -z $(ls -A out) ]] || fail "SIG$sig to the $target, --to $to: left: $(ls -A out | head -5)"
      done
    done
  done
  # --to raw: the helper process ends with jwconv (it was a fork that went on).
  for sig in INT TERM KILL; do
    for mode in "" "-j 2" "--timeout 600"; do
      n=$((n + 1))
      rm -rf out && mkdir out
      # shellcheck disable=SC2086
      start "int$n" --to raw $mode -O out big.jw
      for _ in $(seq 1 100); do
        pgrep -f jwhost-raw -P "$started" >/dev/null && break
        [[ -n $(marked "int$n" | grep -v "^$started$") ]] && break
        sleep 0.02
      done
      kill -s "$sig" "$started"
      wait "$started"
      no_process_left "int$n" "--to raw $mode, SIG$sig"
      [[ -z $(ls -A out) ]] || fail "--to raw $mode, SIG$sig: left: $(ls -A out)"
    done
  done
  # SIGKILL: the children go with jwconv (PR_SET_PDEATHSIG), and the next
  # run removes what was left in the folder.
  for mode in "" "--timeout 600" "-j 2 --timeout 600"; do
    n=$((n + 1))
    rm -rf out && mkdir out
    # shellcheck disable=SC2086
    start "int$n" --to png --dpi 8 $mode -O out pages.jw
    wait_for_pages 200 out || fail "SIGKILL $mode: no pages written"
    kill -9 "$started"
    wait "$started"
    no_process_left "int$n" "SIGKILL $mode"
    left=$(ls -A out)
    [[ -z $left || $left == .pages.png.jwconv-*.pages ]] || fail "SIGKILL $mode: an unknown file left: $left"
    # shellcheck disable=SC2086
    JW_CLI_MARK=next$n "$JWCONV" --to png --dpi 8 --pages 1-3 $mode -O out basic.jw 2>/dev/null
    [[ $(ls -A out | tr '\n' ' ') == "basic-1.png " ]] || fail "SIGKILL $mode: the next run left: $(ls -A out | head)"
  done
  # A child killed at --timeout leaves no page image.
  rm -rf out
  expect_status 1 "$JWCONV" --to png --dpi 8 --timeout 1 -O out pages.jw
  grep -q 'timed out after 1 s' out.stderr || fail "--timeout 1: $(cat out.stderr)"
  [[ -z $(ls -A out) ]] || fail "--timeout 1: left: $(ls -A out | head -5)"
  # A FIFO as input: refused at once, never waited on (a child whose parent
  # was killed stayed blocked on it for ever).
  mkfifo fifo.jw
  for mode in "" "--timeout 600"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    JW_CLI_MARK=int$n timeout 10 "$JWCONV" $mode fifo.jw -o fifo.txt >/dev/null 2>out.stderr
    status=$?
    [[ $status == 1 ]] || fail "FIFO $mode: exit status $status"
    grep -q 'fifo.jw: .*not a regular file' out.stderr || fail "FIFO $mode: $(cat out.stderr)"
    no_process_left "int$n" "FIFO $mode"
  done
  # With threads at work, the raw dump honours --salvage and never hangs
  # (a forked child once waited on the allocator's lock of a thread that
  # was not copied with it).
  mkdir cuts
  size=$(wc -c <sample.jw)
  for i in $(seq 1 60); do head -c $((size - i)) sample.jw >"cuts/$i.jw"; done
  timeout 120 "$JWCONV" --salvage --to raw -j 4 -O rawcuts cuts/*.jw >/dev/null 2>rawcuts.log
  status=$?
  ((status <= 1)) || fail "--salvage --to raw -j 4: exit status $status (124: it hung)"
  [[ $(ls rawcuts | wc -l) -gt 0 ]] || fail "--salvage --to raw -j 4: nothing salvaged: $(tail -3 rawcuts.log)"
  head -c $((size - 20)) sample.jw >short.jw
  expect_status 1 "$JWCONV" --to raw short.jw -o short.raw
  expect_status 0 "$JWCONV" --salvage --to raw short.jw -o short.raw
  grep -q 'salvaged: the file ends at byte' out.stderr || fail "--salvage --to raw: $(cat out.stderr)"
  tail -1 short.raw | grep -qx 'endDocument()' || fail "--salvage --to raw: $(tail -2 short.raw)"
  ;;

write-errors)
  # A write that fails names its cause, once: a full device, a file-size
  # limit (as a full disk, without one), standard output on a full device.
  # No file is left.
  make_docs
  { echo '@version 6'; yes 'a paragraph of a document larger than the limit' | head -n 400; } >large.jwm
  "$JWMAKE" large.jwm -o large.jw || fail "jwmake large"
  for to in text html odt docx json pdf png trace markdown raw; do
    expect_status 1 "$JWCONV" --to "$to" specials.jw -o /dev/full
    # (The lines of jwconv's own: a sanitizer's summary may follow.)
    [[ $(grep '^jwconv' out.stderr) == "jwconv: /dev/full: cannot write the output file: No space left on device" ]] ||
      fail "--to $to -o /dev/full: $(cat out.stderr)"
    rm -rf lim && mkdir lim
    (
      trap '' XFSZ
      ulimit -f 1
      "$JWCONV" --to "$to" -O lim large.jw 2>lim.stderr >/dev/null
    )
    grep '^jwconv' lim.stderr | grep -c 'File too large' | grep -qx 1 || fail "--to $to past the file-size limit: $(cat lim.stderr)"
    grep -q 'libxml\|I/O error' lim.stderr && fail "--to $to: a second message: $(cat lim.stderr)"
    [[ -z $(ls -A lim) ]] || fail "--to $to past the file-size limit: left: $(ls -A lim)"
  done
  "$JWCONV" basic.jw >/dev/full 2>out.stderr
  [[ $? == 1 && $(grep '^jwconv' out.stderr) == "jwconv: -: cannot write to standard output: No space left on device" ]] ||
    fail "standard output on /dev/full: $(cat out.stderr)"
  ;;

same-file)
  # No output may replace an input: refused before anything is written.
  make_docs
  cp basic.jw keep.jw
  cp keep.jw keep.orig
  ln -s keep.jw link.jw
  ln keep.jw hard.txt
  here=$(basename "$PWD")
  for out in keep.jw ./keep.jw "../$here/keep.jw" ./././keep.jw link.jw hard.txt; do
    expect_status 2 "$JWCONV" --to text keep.jw -o "$out"
    grep -q "is the input keep.jw itself" out.stderr || fail "-o $out: message: $(cat out.stderr)"
    cmp -s keep.jw keep.orig || fail "-o $out: the input was changed"
  done
  expect_status 2 "$JWCONV" --to text -o keep.jw - <keep.jw
  cmp -s keep.jw keep.orig || fail "standard input: the input was changed"
  # -O . with an input named as its output would be.
  cp basic.jw s3.txt
  expect_status 2 "$JWCONV" --to text -O . s3.txt
  cmp -s s3.txt basic.jw || fail "-O .: the input s3.txt was changed"
  # One input's output is another input: nothing is converted.
  cp basic.jw b.jw
  cp basic.jw b.txt
  expect_status 2 "$JWCONV" --to text -O . specials.jw b.jw b.txt
  cmp -s b.txt basic.jw || fail "-O .: the input b.txt was changed"
  [[ -e specials.txt ]] && fail "-O .: another document was converted before the refusal"
  # Page images: every page file NAME-K.png is an output too, and so are the
  # page files of each document under -O (by identity: a link is the input).
  if "$JWCONV" --list-formats | grep -q '^png'; then
    cp basic.jw a-1.png
    cp basic.jw pages-orig
    ln a-1.png hard-3.png
    mkdir -p sub
    ln -s ../a-1.png sub/q-2.png
    while read -r args; do
      expect_status 2 "$JWCONV" $args
      grep -q "is the input .* itself: the output would replace it" out.stderr ||
        fail "$args: message: $(cat out.stderr)"
      cmp -s a-1.png pages-orig || fail "$args: the input was changed"
      ls -A | grep -q '\.part$' && fail "$args: temporary files left"
    done <<'CASES'
a-1.png -o a.png
a-1.png --to png -o a
a-1.png --pages 2- -o a.png
hard-3.png -o hard.png
sub/q-2.png -o sub/q.png
-O . --to png a-1.png
-O . --to png specials.jw a-1.png
CASES
    [[ -e a-2.png || -e specials-1.png ]] && fail "a page was written before the refusal"
    # Names that are not a page's: converted.
    cp basic.jw a-01.png
    cp basic.jw a-x.png
    expect_status 0 "$JWCONV" a-01.png -o a.png
    cmp -s a-01.png basic.jw || fail "a-01.png was changed"
    expect_status 0 "$JWCONV" a-x.png -o a.png
    cmp -s a-x.png basic.jw || fail "a-x.png was changed"
    [[ -s a-1.png ]] && cmp -s a-1.png pages-orig && fail "a.png: page 1 not written over an unrelated a-1.png"
  fi
  ls -A | grep -q '\.part$' && fail "temporary files left: $(ls -A | grep '\.part$')"
  ;;

signals)
  # A conversion interrupted by a signal removes its temporary files and ends
  # by the signal. A document whose trace takes seconds to write:
  { echo '@blocks text=16384'; yes 'a paragraph that repeats, again and again and again' | head -n 400000; } >big.jwm
  "$JWMAKE" big.jwm -o big.jw || fail "jwmake big"
  cp big.jw big2.jw
  # writing_into PID DIR: whether an output file is being written into DIR:
  # a temporary file there, or a file that PID or one of its children has
  # open there and that has no name yet ("DIR/#123 (deleted)").
  writing_into() {
    local dir pid
    ls -A "$2" 2>/dev/null | grep -q '\.part$' && return 0
    dir=$(cd "$2" && pwd -P) || return 1
    for pid in "$1" $(pgrep -P "$1"); do
      for fd in /proc/"$pid"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == "$dir"/'#'* ]] && return 0
      done
    done
    return 1
  }
  # run_and_signal SIGNAL DIR ARGS...: starts jwconv (job control on, so that
  # SIGINT is not ignored as it is for background jobs), signals it once it
  # writes an output file into DIR, and prints its exit status.
  run_and_signal() {
    local sig=$1 dir=$2
    shift 2
    (
      set -m
      "$JWCONV" "$@" >/dev/null 2>sig.stderr &
      pid=$!
      for _ in $(seq 1 1000); do
        writing_into "$pid" "$dir" && break
        sleep 0.01
      done
      kill -s "$sig" "$pid"
      wait "$pid"
      echo $?
    )
  }
  for sig in INT TERM HUP; do
    want=$((128 + $(kill -l "$sig")))
    rm -rf outdir big.trace
    got=$(run_and_signal "$sig" . --to trace big.jw -o big.trace)
    [[ $got == "$want" ]] || fail "SIG$sig: exit status $got, wanted $want ($(cat sig.stderr))"
    [[ -e big.trace ]] && fail "SIG$sig: an output file was left"
    ls -A | grep -q '\.part$' && fail "SIG$sig: temporary files left: $(ls -A | grep '\.part$')"
    # Threads and child processes: every temporary file goes, and the children too.
    for mode in "-j 2" "-j 2 --timeout 600"; do
      rm -rf outdir
      mkdir outdir
      # shellcheck disable=SC2086
      got=$(run_and_signal "$sig" outdir --to trace $mode -O outdir big.jw big2.jw)
      [[ $got == "$want" ]] || fail "SIG$sig $mode: exit status $got, wanted $want"
      sleep 0.2
      left=$(ls -A outdir)
      [[ -z $left ]] && continue
      sleep 2 # a child still running would go on writing
      fail "SIG$sig $mode: files left: $(ls -A outdir)"
    done
  done
  # A signal ignored at the start (nohup) stays ignored.
  rm -f big.trace
  (trap '' HUP; "$JWCONV" --to text big.jw -o big.txt) || fail "with SIGHUP ignored"
  [[ -s big.txt ]] || fail "with SIGHUP ignored: no output"
  ;;

extensions)
  make_docs
  # The format comes from the extension in any case.
  while read -r name want; do
    rm -f "$name"
    expect_status 0 "$JWCONV" basic.jw -o "$name"
    case $want in
    text) cmp -s "$EXPECTED/basic.txt" "$name" || fail "$name: not text" ;;
    html) grep -qi '<html' "$name" || fail "$name: not HTML" ;;
    odt) [[ $(unzip -p "$name" mimetype) == application/vnd.oasis.opendocument.text ]] || fail "$name: not ODT" ;;
    json) cmp -s "$EXPECTED/basic.jsonl" "$name" || fail "$name: not JSON Lines" ;;
    esac
    [[ -s out.stderr ]] && fail "$name: messages: $(cat out.stderr)"
  done <<'CASES'
out.TXT text
out.Text text
out.HTML html
out.Htm html
out.ODT odt
out.JSONL json
noextension text
CASES
  # An extension that names no format is an error that lists the formats,
  # unless it is one of a format that the table has gained.
  "$JWCONV" --list-formats | cut -f2 | tr ' ' '\n' >known-extensions
  for ext in docx pdf md rtf doc wpd DOCX; do
    rm -f "out.$ext"
    lower=$(echo "$ext" | tr 'A-Z' 'a-z')
    if grep -qx "\.$lower" known-extensions; then
      expect_status 0 "$JWCONV" basic.jw -o "out.$ext"
      continue
    fi
    expect_status 2 "$JWCONV" basic.jw -o "out.$ext"
    grep -q "extension \"\.$ext\" of out.$ext names no output format" out.stderr || fail ".$ext: message: $(cat out.stderr)"
    for name in $("$JWCONV" --list-formats | cut -f1); do
      grep -q "$name (" out.stderr || fail ".$ext: the message does not list $name"
    done
    [[ -e out.$ext ]] && fail ".$ext: a file was written"
  done
  # With --to, a warning where the extension is not the format's.
  expect_status 0 "$JWCONV" --to html basic.jw -o page.txt
  grep -q 'warning: page.txt: the extension ".txt" is not that of html' out.stderr || fail "--to html -o page.txt: $(cat out.stderr)"
  grep -qi '<html' page.txt || fail "--to html -o page.txt: not HTML"
  expect_status 0 "$JWCONV" --to html basic.jw -o page.docx
  grep -q 'warning: page.docx' out.stderr || fail "--to html -o page.docx: no warning"
  expect_status 0 "$JWCONV" -q --to html basic.jw -o page.txt
  [[ -s out.stderr ]] && fail "-q: the warning was shown"
  expect_status 0 "$JWCONV" --to html basic.jw -o page.HTML
  [[ -s out.stderr ]] && fail "--to html -o page.HTML: a warning: $(cat out.stderr)"
  ;;

terminal)
  # Binary formats stay off terminals unless -o - asks; script gives a
  # terminal (skipped where no pseudo-terminal can be had).
  make_docs
  if ! command -v script >/dev/null || ! script -qec true /dev/null >/dev/null 2>&1; then
    echo "terminal: no pseudo-terminal, skipped"
    exit 0
  fi
  binary=$("$JWCONV" --list-formats | awk -F'\t' '/\(binary\)$/ {print $1}')
  [[ -n $binary ]] || fail "no binary format in --list-formats"
  binary=${binary:-odt}
  for to in $binary; do
    script -qec "$JWCONV --to $to basic.jw" /dev/null >tty.log 2>&1
    status=$?
    [[ $status == 2 ]] || fail "--to $to on a terminal: exit status $status"
    grep -q "binary format and standard output is a terminal" tty.log || fail "--to $to: $(head -c 300 tty.log)"
    grep -q 'PK' tty.log && fail "--to $to: binary on the terminal"
    script -qec "$JWCONV --to $to basic.jw -o -" /dev/null >tty.log 2>&1 || fail "--to $to -o -: refused"
  done
  script -qec "$JWCONV basic.jw" /dev/null >tty.log 2>&1 || fail "text on a terminal: refused"
  grep -q 'Hello' tty.log || fail "text on a terminal: $(head -c 200 tty.log)"
  # Redirected, binary output is written.
  "$JWCONV" --to odt basic.jw >piped.odt || fail "--to odt to a pipe"
  unzip -Z1 piped.odt >/dev/null || fail "--to odt to a pipe: not a zip"
  # jwmake likewise.
  script -qec "$JWMAKE $DOCS/basic.jwm" /dev/null >tty.log 2>&1
  status=$?
  [[ $status == 2 ]] || fail "jwmake on a terminal: exit status $status"
  grep -q 'terminal' tty.log || fail "jwmake on a terminal: $(head -c 300 tty.log)"
  script -qec "$JWMAKE $DOCS/basic.jwm -o -" /dev/null >tty.log 2>&1 || fail "jwmake -o - on a terminal: refused"
  ;;

salvage)
  # The sample cut at every byte and bit-flipped at every byte: never a crash.
  # Every cut past the information block is salvaged: the same diagnosis as
  # without --salvage, and at least 95 % of the text characters that the file
  # holds before the cut, a prefix of the whole text's but for the gap markers
  # (and for what only the codes make: fields, special characters). A flipped
  # copy that reads whole converts as without --salvage.
  "$JWMAKE" "$SRC/../../../samples/sample.jwm" -o sample.jw || fail "jwmake sample"
  "$JWCONV" sample.jw -o whole.txt || fail "the whole sample"
  "$JWCONV" --info sample.jw >info.txt || fail "--info of the sample"
  size=$(wc -c <sample.jw)
  # Every cut and every flip (bit n % 8 of byte n) as a file, converted in
  # batches: one process for all of them, so that the loop stays short.
  mkdir cuts flips
  /usr/bin/python3 -c "
d = open('sample.jw', 'rb').read()
for n in range(1, len(d)):
    open('cuts/%05d.jw' % n, 'wb').write(d[:n])
for n in range(len(d)):
    f = bytearray(d)
    f[n] ^= 1 << (n % 8)
    open('flips/%05d.jw' % n, 'wb').write(f)
"
  "$JWCONV" --max-output 1M -O cut-plain cuts/*.jw >/dev/null 2>cut-plain.log
  status=$?
  [[ $status == 1 ]] || fail "cuts without --salvage: exit status $status"
  grep -qx "jwconv: 0 converted, $((size - 1)) failed" cut-plain.log || fail "cuts without --salvage: $(tail -1 cut-plain.log)"
  "$JWCONV" -v --max-output 1M -O cut-verbose cuts/*.jw >/dev/null 2>cut-verbose.log
  "$JWCONV" --salvage --max-output 1M -O cut-salvaged cuts/*.jw >/dev/null 2>cut-salvaged.log
  status=$?
  [[ $status == 1 ]] || fail "cuts with --salvage: exit status $status"
  "$JWCONV" --max-output 1M -j 2 --timeout 3 -O flip-plain flips/*.jw >/dev/null 2>flip-plain.log
  status=$?
  ((status <= 1)) || fail "flips without --salvage: exit status $status"
  "$JWCONV" --salvage --max-output 1M -j 2 --timeout 3 -O flip-salvaged flips/*.jw >/dev/null 2>flip-salvaged.log
  status=$?
  ((status <= 1)) || fail "flips with --salvage: exit status $status"
  grep -q 'timed out' flip-plain.log flip-salvaged.log && fail "a flipped copy timed out: $(grep -h 'timed out' flip-*.log | head -3)"
  /usr/bin/python3 - "$size" <<'CHECK' || fail "salvage: see above"
import os, re, sys
size = int(sys.argv[1])
data = open('sample.jw', 'rb').read()
whole = open('whole.txt', encoding='utf-8').read()
bad = 0
def fault(message):
    global bad
    bad += 1
    if bad <= 20:
        print('FAIL:', message)

# The text blocks (from --info) and their decoded bytes, block by block, with
# the file position after which each decoded byte is complete.
info = open('info.txt').read()
seqs = [int(x) for x in re.findall(r'(\d+) at \d+', re.search(r'^text blocks: .*$', info, re.M).group(0))]
blocks = {int(m.group(2)): int(m.group(1)) for m in
          re.finditer(r'^  block \d+ at (\d+): type 0x\w+ \(\w[^)]*\), sequence (\d+)', info, re.M)
          if '(text)' in m.group(0)}
info_end = int(re.search(r'^  block 1 at \d+: .*data to (\d+)', info, re.M).group(1))
def decoded(pos):
    length = int.from_bytes(data[pos + 16:pos + 20], 'little')
    out, at = [], pos + 20
    while len(out) < length:
        b = data[at]; at += 1
        if b != 0xEE:
            out.append((b, at)); continue
        c = data[at]; at += 1
        if c == 0:
            out.append((0xEE, at)); continue
        count, shift = 0, 0
        while c & 0x80:
            count += (c & 0x7F) << shift; shift += 7; c = data[at]; at += 1
        count += c << shift
        r = data[at]; at += 1
        out.extend([(r, at)] * min(count, length - len(out)))
    return out
text = [x for s in seqs for x in decoded(blocks[s])]

def chars(t):
    # What only the codes make is left out: fields, no-break spaces, optional
    # hyphens; and the white space that paragraph ends and tabs make.
    for made in ('[date]', '[time]', '#', '\u00a0', '\u00ad'):
        t = t.replace(made, '')
    return re.sub(r'[\n\t\f]', '', t)
whole_chars = chars(whole)

notes, verbose = {}, {}
for log, into in (('cut-salvaged.log', notes), ('cut-verbose.log', verbose)):
    for line in open(log, encoding='utf-8'):
        m = re.match(r'jwconv: cuts/(\d+)\.jw: (.*)$', line.rstrip('\n'))
        if m:
            into[int(m.group(1))] = m.group(2)
salvaged, worst, held_sum, got_sum = 0, 1.0, 0, 0
for n in range(1, size):
    out = 'cut-salvaged/%05d.txt' % n
    note = notes.get(n, '')
    # One diagnosis: the plain read's detail is the salvage note's.
    plain = verbose.get(n, '')
    if n < 12:  # before the version byte and bytes 9 to 11, the family cannot be told
        if os.path.exists(out) or not plain.startswith('this is not a document of this family'):
            fault('cut at %d: %r' % (n, plain))
        continue
    if not plain.startswith('the file ends before the document does: the file ends at byte %d, inside ' % n):
        fault('cut at %d: not named as cut: %r' % (n, plain))
        continue
    finding = plain[len('the file ends before the document does: '):]
    if n < info_end:
        if os.path.exists(out):
            fault('cut at %d: salvaged before the information block ends' % n)
        continue
    if not os.path.exists(out):
        fault('cut at %d: not salvaged: %r' % (n, note))
        continue
    salvaged += 1
    if not note.startswith('salvaged: ' + finding + ': '):
        fault('cut at %d: note %r, the diagnosis %r' % (n, note, finding))
    lines = open(out, encoding='utf-8').read().split('\n')
    got = chars('\n'.join(l for l in lines if not l.startswith('[\u2026 ')))
    if not whole_chars.startswith(got):
        fault('cut at %d: not a prefix of the whole text: %r' % (n, got[-60:]))
    held = sum(1 for b, end in text if end <= n and b >= 32)
    if len(got) * 100 < held * 95:
        fault('cut at %d: %d of %d characters recovered' % (n, len(got), held))
    if held:
        worst = min(worst, len(got) / held)
    held_sum += held
    got_sum += min(len(got), held)
print('salvage: %d of %d cuts salvaged (every cut from byte %d, the end of the information block, on); '
      '%d of %d characters held before the cuts recovered, the worst cut %.1f %%'
      % (salvaged, size - 1, info_end, got_sum, held_sum, 100 * worst))
compared = 0
for n in range(size):
    plain = 'flip-plain/%05d.txt' % n
    salvaged = 'flip-salvaged/%05d.txt' % n
    if os.path.exists(plain) and os.path.exists(salvaged) and \
            open(plain, 'rb').read() != open(salvaged, 'rb').read():
        fault('flip at %d: --salvage changed the text of a whole document' % n)
    if os.path.exists(plain):
        compared += 1
if compared < size // 4:
    fault('only %d flipped copies converted' % compared)
sys.exit(1 if bad else 0)
CHECK
  # One byte missing: the paragraphs before the cut, and in JSON a record.
  head -c $((size - 1)) sample.jw >one-short.jw
  expect_status 0 "$JWCONV" --salvage --to json one-short.jw -o one-short.jsonl
  grep -qx "{\"type\":\"salvaged\",\"truncatedAt\":$((size - 1)),\"paragraphs\":[1-9][0-9]*}" one-short.jsonl ||
    fail "JSON: no salvaged record: $(tail -2 one-short.jsonl)"
  [[ $(tail -1 one-short.jsonl) == '{"type":"end","paragraphs":'* ]] || fail "JSON: no end record"
  expect_status 0 "$JWCONV" --to json sample.jw -o whole.jsonl
  grep -q '"salvaged"' whole.jsonl && fail "JSON of the whole document says salvaged"
  # A damaged text block: skipped, the rest read, the gap marked and named.
  /usr/bin/python3 -c "
d = bytearray(open('sample.jw', 'rb').read())
d[643] ^= 0x01
open('flipped.jw', 'wb').write(d)
"
  expect_status 1 "$JWCONV" -v flipped.jw
  grep -q 'part of its text cannot be read: the document is damaged: the data of text block 1 (sequence 2, at byte 624) runs into the block header at byte 899' out.stderr ||
    fail "damaged block: $(cat out.stderr)"
  expect_status 0 "$JWCONV" --salvage flipped.jw -o flipped.txt
  grep -q 'gaps: bytes 624 to 898 unreadable$' out.stderr || fail "damaged block, salvaged: $(cat out.stderr)"
  head -1 flipped.txt | grep -qx '\[… 275 bytes unreadable …\]' || fail "damaged block: no marker: $(head -2 flipped.txt)"
  grep -q 'this is the last paragraph' flipped.txt || fail "damaged block: the rest is lost"
  # In a batch, the summary counts the salvaged documents.
  mkdir in
  cp sample.jw in/whole.jw
  cp one-short.jw in/short.jw
  head -c 200 sample.jw >in/bad.jw
  expect_status 1 "$JWCONV" --salvage -O outdir in/whole.jw in/short.jw in/bad.jw
  grep -qx 'jwconv: 2 converted, 1 failed, 1 salvaged' out.stderr || fail "batch summary: $(cat out.stderr)"
  grep -q '^jwconv: in/short.jw: salvaged: the file ends at byte' out.stderr || fail "batch note: $(cat out.stderr)"
  ;;

messages)
  # Foreign files are named; the plain sentence comes first, the detail with -v.
  make_docs
  "$JWCONV" --to odt basic.jw -o real.odt || fail "odt"
  printf '%%PDF-1.7\n%%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n' >doc.pdf
  printf '{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Hello}\n' >doc.rtf
  # An OLE header: signature, a zero class id, version 3.62, byte order FFFE.
  { printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1'; head -c 16 /dev/zero; printf '\x3e\x00\x03\x00\xfe\xff\x09\x00'; head -c 488 /dev/zero; } >doc.ole
  printf 'Dear reader,\nthis is a plain letter.\n' >letter.txt
  /usr/bin/python3 -c "
import zipfile
with zipfile.ZipFile('doc.ooxml', 'w') as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('word/document.xml', '<document/>')
with zipfile.ZipFile('plain.zip', 'w') as z:
    z.writestr('readme', 'hello')
"
  while IFS='|' read -r file looks; do
    expect_status 1 "$JWCONV" "$file"
    [[ $(cat out.stderr) == "jwconv: $file: this is not a document of this family: it looks like $looks" ]] ||
      fail "$file: $(cat out.stderr)"
  done <<'CASES'
doc.pdf|a PDF file
real.odt|an OpenDocument text document
doc.ooxml|an Office Open XML text document
plain.zip|a ZIP archive
doc.rtf|an RTF document
doc.ole|an OLE compound file (the container of older office documents)
letter.txt|plain text
CASES
  # A damaged information block gives a number that is no block type: it is
  # not printed as one.
  "$JWMAKE" "$SRC/../../../samples/sample.jwm" -o sample.jw || fail "jwmake sample"
  /usr/bin/python3 -c "d=bytearray(open('sample.jw','rb').read()); d[342]^=0x40; open('info.jw','wb').write(d)"
  expect_status 1 "$JWCONV" info.jw
  [[ $(cat out.stderr) == 'jwconv: info.jw: the document is damaged: its paragraph formats cannot be found' ]] ||
    fail "damaged information block: $(cat out.stderr)"
  expect_status 1 "$JWCONV" -v info.jw
  grep -q '(type 0x[0-9A-F]*, sequence 1)' out.stderr && fail "the garbage number shown as a type: $(cat out.stderr)"
  grep -q "no block has the type that the document information block gives the rulers, 0x40000102 (the chain's types: 0x101, 0x102, 0x103, 0x104;" out.stderr ||
    fail "damaged information block, -v: $(cat out.stderr)"
  ;;

options)
  make_docs
  # Attached and separate values alike.
  expect_status 0 "$JWCONV" -ohtml.txt basic.jw
  cmp -s "$EXPECTED/basic.txt" html.txt || fail "-ohtml.txt"
  expect_status 0 "$JWCONV" -Ojj2 basic.jw
  cmp -s "$EXPECTED/basic.txt" jj2/basic.txt || fail "-Ojj2"
  expect_status 0 "$JWCONV" -j8 -O j8 basic.jw specials.jw
  cmp -s "$EXPECTED/specials.txt" j8/specials.txt || fail "-j8"
  for args in "-tjson" "-t json" "--to=json" "--to json"; do
    # shellcheck disable=SC2086
    expect_status 0 "$JWCONV" $args basic.jw
    cmp -s "$EXPECTED/basic.jsonl" out.stdout || fail "$args"
  done
  printf '{byte 130}{byte 128}\n' >cp.jwm
  "$JWMAKE" cp.jwm -o cp.jw
  for args in "-eCP437" "-e CP437" "--encoding=CP437" "--encoding CP437"; do
    # shellcheck disable=SC2086
    [[ $("$JWCONV" $args cp.jw) == $'\xc3\xa9\xc3\x87' ]] || fail "$args"
  done
  expect_status 0 "$JWCONV" basic.jw -o after.txt # options after inputs
  expect_status 0 "$JWCONV" -- basic.jw
  # Contradictory options are usage errors.
  for args in "--info --detect" "--detect --info" "-v -q" "--info -o x.txt" "--detect --to html" \
    "-o x.txt -O dir" "-r basic.jw" "--info --salvage"; do
    # shellcheck disable=SC2086
    expect_status 2 "$JWCONV" $args basic.jw
    [[ -s out.stdout ]] && fail "$args: output on standard output"
  done
  # Bad values.
  for args in "-j 0" "-j 1025" "-jx" "--page-size b5" "--dpi 0" "--pages 5-2" "--pages x" \
    "--max-pages 0" "--timeout 0" "-t" "--to pdfx"; do
    # shellcheck disable=SC2086
    expect_status 2 "$JWCONV" $args basic.jw
  done
  for args in "--page-size a4" "--dpi 300" "--pages 2-" "--pages -3" "--pages 4" "--max-pages 5"; do
    # shellcheck disable=SC2086
    expect_status 0 "$JWCONV" $args basic.jw
  done
  # Single-byte code pages only, refused with the list.
  for enc in UTF-8 utf8 SHIFT_JIS EUC-JP UTF-16 GB18030; do
    expect_status 2 "$JWCONV" --encoding "$enc" basic.jw
    grep -q "\"$enc\" is not a single-byte code page: .*--list-encodings" out.stderr || fail "--encoding $enc: $(cat out.stderr)"
  done
  expect_status 0 "$JWCONV" --list-encodings
  for enc in windows-1252 windows-1250 CP437 CP850 ISO-8859-2; do
    grep -qx "$enc" out.stdout || fail "--list-encodings lacks $enc"
  done
  grep -qi 'utf' out.stdout && fail "--list-encodings lists UTF"
  while read -r enc; do
    "$JWCONV" -e "$enc" basic.jw >/dev/null 2>&1 || fail "--list-encodings lists $enc, which is refused"
  done <out.stdout
  # Every format of --list-formats is one that --to takes.
  expect_status 0 "$JWCONV" --list-formats
  cut -f1 out.stdout >formats
  [[ -s formats ]] || fail "--list-formats is empty"
  while read -r name; do
    "$JWCONV" --to "$name" basic.jw -o "list.$name" 2>/dev/null || fail "--to $name (listed) fails"
  done <formats
  # --help shows every option and every format.
  expect_status 0 "$JWCONV" --help
  for opt in -t, --to -o, --output -O, --output-dir -r, --recursive -j, --jobs -e, --encoding --salvage \
    --max-output --timeout --page-size --dpi --pages --max-pages --info --detect -v, --verbose -q, --quiet \
    --list-formats --list-encodings -h, --help -V, --version; do
    grep -q -- "$opt" out.stdout || fail "--help lacks $opt"
  done
  while read -r name; do
    grep -q "^  $name " out.stdout || fail "--help lacks the format $name"
  done <formats
  # The versions and the filter's build date.
  for v in -V --version; do
    expect_status 0 "$JWCONV" $v
    grep -q '^jwconv [0-9][0-9.]*$' out.stdout || fail "$v: $(cat out.stdout)"
    grep -Eq '^filter [0-9][0-9.]*, built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}$' out.stdout || fail "$v: $(cat out.stdout)"
    expect_status 0 "$JWMAKE" $v
    grep -q '^jwmake [0-9][0-9.]*$' out.stdout || fail "jwmake $v: $(cat out.stdout)"
  done
  # -v reports each document; -q says nothing but errors.
  expect_status 0 "$JWCONV" -v -O vout basic.jw
  grep -q '^jwconv: basic.jw: converted to vout/basic.txt$' out.stderr || fail "-v: $(cat out.stderr)"
  expect_status 0 "$JWCONV" -q -O qout basic.jw specials.jw
  [[ -s out.stderr ]] && fail "-q: $(cat out.stderr)"
  ;;

recursive)
  # -r walks folder inputs, keeping their subfolders under -O.
  make_docs
  mkdir -p tree/sub/deeper tree/empty
  cp basic.jw tree/a.jw
  cp specials.jw tree/sub/b.jw
  cp fonts.jw tree/sub/deeper/c.doc
  cp basic.jw tree/.hidden.jw
  printf 'notes, not a document\n' >tree/sub/notes.txt
  ln -s .. tree/sub/loop
  expect_status 0 "$JWCONV" -r -O out tree
  (cd out && find . -type f | sort) >found
  printf './a.txt\n./sub/b.txt\n./sub/deeper/c.txt\n' >wanted
  cmp -s found wanted || fail "-r: $(cat found)"
  cmp -s "$EXPECTED/specials.txt" out/sub/b.txt || fail "-r: sub/b.txt differs"
  cmp -s "$EXPECTED/fonts.txt" out/sub/deeper/c.txt || fail "-r: sub/deeper/c.txt differs"
  # Files named on the command line are converted as before, next to a folder.
  expect_status 0 "$JWCONV" -r --to json -O out2 tree/sub basic.jw
  [[ -e out2/b.jsonl && -e out2/deeper/c.jsonl && -e out2/basic.jsonl ]] || fail "-r with a file: $(cd out2 && find . -type f)"
  # An output folder inside the walked one is not walked.
  expect_status 0 "$JWCONV" -r --to text -O tree/converted tree
  expect_status 0 "$JWCONV" -r --to text -O tree/converted tree
  [[ -e tree/converted/converted ]] && fail "-r walked its own output folder"
  # The tree under -O starts below the folder named: in/a/b.jw is out/a/b.txt
  # (not out/in/a/b.txt), with a slash after the folder's name or not.
  mkdir -p in/a
  cp basic.jw in/a/b.jw
  for arg in in in/ ./in; do
    rm -rf outs
    expect_status 0 "$JWCONV" -r -O outs "$arg"
    (cd outs && find . -type f) >found
    [[ $(cat found) == ./a/b.txt ]] || fail "-r -O outs $arg: $(cat found)"
    cmp -s "$EXPECTED/basic.txt" outs/a/b.txt || fail "-r -O outs $arg: a/b.txt differs"
  done
    # A folder without -r is an input that cannot be read, as before.
  expect_status 1 "$JWCONV" -O out3 tree
  grep -q 'is a directory' out.stderr || fail "folder without -r: $(cat out.stderr)"
  ;;

modules)
  # The format modules are opened when one of their formats is used: the
  # core's formats work, and every format is listed, without any; a format
  # whose module cannot be loaded fails its documents alone, naming the
  # module and why, and leaves no output.
  make_docs
  mkdir -p none
  for f in text html markdown json trace; do
    expect_status 0 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" --to "$f" basic.jw -o "out.$f"
    [[ -s out.$f ]] || fail "--to $f without modules wrote nothing"
  done
  cmp -s "$EXPECTED/basic.txt" out.text || fail "--to text without modules differs"
  expect_status 0 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" --list-formats
  for f in odt docx raw; do
    grep -q "^$f\b" out.stdout || fail "--list-formats without modules lacks $f: $(cat out.stdout)"
  done
  for case in "odt jwhost-package.so" "docx jwhost-package.so" "raw jwhost-revenge.so"; do
    read -r f module <<<"$case"
    expect_status 1 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" basic.jw -o "missing.$f"
    grep -q "cannot load the format module $module: .*$PWD/none/$module: cannot open shared object file" \
      out.stderr || fail "--to $f without its module: $(cat out.stderr)"
    [[ -e missing.$f ]] && fail "--to $f without its module left missing.$f"
  done
  if "$JWCONV" --list-formats | grep -q '^pdf\b'; then
    expect_status 1 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" basic.jw -o missing.pdf
    grep -q "cannot load the format module jwhost-paged.so" out.stderr ||
      fail "--to pdf without its module: $(cat out.stderr)"
    # A batch that runs the paged documents in processes reports each.
    expect_status 1 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" -j 2 --to pdf -O pdfs ./*.jw
    [[ $(grep -c "jwhost-paged.so" out.stderr) -ge 1 ]] || fail "-j 2 --to pdf without its module: $(cat out.stderr)"
  fi
  # The other documents of a batch are not held up by one format's module:
  # a text batch with the modules missing converts every document.
  expect_status 0 env JWHOST_MODULE_DIR="$PWD/none" "$JWCONV" -j 2 --to text -O texts ./*.jw
  [[ $(ls texts | wc -l) -eq $(ls ./*.jw | wc -l) ]] || fail "text batch without modules: $(ls texts)"
  # Where they are: the modules are found beside the library, and a text
  # conversion loads none of them, nor their libraries.
  LD_DEBUG=files "$JWCONV" --to text basic.jw -o loaded.txt 2>ld.log || fail "LD_DEBUG text conversion"
  for lib in jwhost-package jwhost-paged jwhost-revenge libxml2 libzip librevenge libpango libcairo; do
    grep -q "file=[^ ]*$lib" ld.log && fail "a text conversion loaded $lib"
  done
  LD_DEBUG=files "$JWCONV" --to odt basic.jw -o loaded.odt 2>ld.log || fail "LD_DEBUG odt conversion"
  grep -q "file=[^ ]*jwhost-package.so" ld.log || fail "an ODT conversion did not load jwhost-package.so"
  grep -q "file=[^ ]*jwhost-paged.so" ld.log && fail "an ODT conversion loaded jwhost-paged.so"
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
