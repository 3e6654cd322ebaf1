#!/usr/bin/env bash
# Debian packages: built with dpkg-buildpackage from a clean clone of the
# committed tree (the tests are left out of the package build: the other
# stages run them), the architecture-dependent ones and jwfilter-viewer (the
# page built with emscripten), checked with lintian (no error, no warning),
# unpacked into a staging root with dpkg-deb -x, and used from there alone:
# the two examples of examples/ built with CMake (find_package) and with
# pkg-config and run on the sample document, the Python module imported and
# its batch run, the viewer page's filter run in Node.js, the staged magic
# given to file(1), the MIME package compiled, the completion asked and every
# manual page rendered.
source "$(dirname "$0")/common.sh"
OUT=$ROOT/build/packages
STAGE=$OUT/stage
rm -rf "$OUT"
mkdir -p "$OUT"
MA=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

step() { echo "90-packages: $*"; }
fail() {
  echo "90-packages: FAILED: $*" >&2
  exit 1
}

# --- build ----------------------------------------------------------------
# A clone, so that nothing of the working tree but its commits goes in.
git clone -q --no-hardlinks "$ROOT" "$OUT/jwfilter"
git -C "$OUT/jwfilter" checkout -q --detach "$(git -C "$ROOT" rev-parse HEAD)"
step "dpkg-buildpackage -us -uc -b -Pnocheck (the nocheck profile: no test build dependencies; parallel=$JOBS)"
start=$SECONDS
# The native build (with the Python module) and the WebAssembly build of the
# page: 35 s on two cores without ccache, 9 s with a warm one, on the machine
# where it was measured; a build that hangs ends at 20 minutes. Debian's
# emscripten links against the system libraries it ships prebuilt, so even
# a first build compiles none of them.
(cd "$OUT/jwfilter" && DEB_BUILD_OPTIONS="nocheck parallel=$JOBS" timeout 1200 dpkg-buildpackage -us -uc -b -Pnocheck) \
  >"$OUT/build.log" 2>&1 || {
  tail -40 "$OUT/build.log"
  fail "dpkg-buildpackage (the whole log: $OUT/build.log)"
}
step "built in $((SECONDS - start)) s"
changes=$(ls "$OUT"/jwfilter_*.changes)

step "lintian"
lintian --fail-on error,warning -I "$changes" | tee "$OUT/lintian.log" || fail "lintian"

debs=()
for deb in "$OUT"/*.deb; do
  [[ $deb == *-dbgsym_* ]] && continue
  debs+=("$deb")
done
for deb in "${debs[@]}"; do
  echo "--- $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{print $6, $7, $8}'
  dpkg-deb -x "$deb" "$STAGE"
done

# The symbols file lists the twenty exports, and the library exports them alone.
exports=$(nm -D --defined-only "$STAGE/usr/lib/$MA/libjwfilter.so.1" | awk '$2 == "T" {print $3}' | sort)
listed=$(dpkg-deb --ctrl-tarfile "$OUT"/libjwfilter1_*.deb | tar -xO ./symbols |
  awk '/@Base/ {sub(/@Base/, "", $1); print $1}' | sort)
[[ $(wc -l <<<"$exports") -eq 20 && $exports == "$listed" ]] ||
  fail "the library's exports and its symbols file differ: $(diff <(echo "$exports") <(echo "$listed"))"
[[ $(readelf -d "$STAGE/usr/lib/$MA/libjwfilter.so.1" | grep -o 'soname: \[[^]]*\]') == "soname: [libjwfilter.so.1]" ]] ||
  fail "SONAME of libjwfilter"

# The installed interface of libjwhost.so.2 is the one it shipped with: the
# packaged library (its debug information from the dbgsym package) against
# debian/libjwhost2.abi.xz (scripts/abi-baseline.sh says when a new one may
# be written). Any change of an exported function or variable of the public
# headers, or of a type they use, harmless or not, fails; additions are only
# reported.
step "ABI of libjwhost.so.2 (abidiff against debian/libjwhost2.abi.xz)"
[[ $(readelf -d "$STAGE/usr/lib/$MA/libjwhost.so.2" | grep -o 'soname: \[[^]]*\]') == "soname: [libjwhost.so.2]" ]] ||
  fail "SONAME of libjwhost"
DBG=$OUT/dbgsym
mkdir -p "$DBG"
for deb in "$OUT"/libjwhost2-dbgsym_*.*deb; do dpkg-deb -x "$deb" "$DBG"; done
xz -dc "$ROOT/debian/libjwhost2.abi.xz" >"$OUT/libjwhost2.abi"
# Without its debug information abidiff would compare the symbols alone.
abidw --headers-dir "$STAGE/usr/include/jwhost" --drop-private-types --debug-info-dir "$DBG/usr/lib/debug" \
  "$STAGE/usr/lib/$MA/libjwhost.so.2" --out-file "$OUT/libjwhost2.staged.abi"
grep -q '<function-decl' "$OUT/libjwhost2.staged.abi" ||
  fail "no debug information for libjwhost.so.2 in its dbgsym package"
abi_status=0
# (The baseline holds the public headers' types alone; abidiff takes no
# header folder here, which would drop the baseline's types, whose
# locations it does not keep.)
# Only the symbols of the installed interface count (debian/libjwhost2.abi-whitelist).
abidiff --kmi-whitelist "$ROOT/debian/libjwhost2.abi-whitelist" --harmless --no-added-syms \
  --debug-info-dir2 "$DBG/usr/lib/debug" "$OUT/libjwhost2.abi" "$STAGE/usr/lib/$MA/libjwhost.so.2" \
  >"$OUT/abidiff.log" 2>&1 || abi_status=$?
if ((abi_status != 0)); then
  head -60 "$OUT/abidiff.log"
  fail "the ABI of libjwhost.so.2 changed (abidiff status $abi_status): a new SONAME, or before its first release a new baseline (scripts/abi-baseline.sh)"
fi
abidiff --debug-info-dir2 "$DBG/usr/lib/debug" "$OUT/libjwhost2.abi" "$STAGE/usr/lib/$MA/libjwhost.so.2" |
  grep -i 'added' || true
# The headers installed are host/include/jwhost's, all of them and no other.
diff <(cd "$ROOT/host/include/jwhost" && ls) <(cd "$STAGE/usr/include/jwhost" && ls) ||
  fail "the installed headers are not those of host/include/jwhost"

export LD_LIBRARY_PATH=$STAGE/usr/lib/$MA
BIN=$STAGE/usr/bin
EX=$OUT/examples
mkdir -p "$EX"

# The sample document, written by the staged jwmake.
"$BIN/jwmake" "$ROOT/samples/sample.jwm" -o "$EX/sample.jw"
sed 's/^@version .*/@version 3/' "$ROOT/samples/sample.jwm" | "$BIN/jwmake" -o "$EX/sample-v3.jw"
"$BIN/jwconv" --to text "$EX/sample.jw" -o "$EX/sample.txt"

# Runs an example and checks that it used the staged libraries.
check_staged() {
  local program=$1 lib
  local libs
  libs=$(ldd "$program")
  for lib in libjwfilter.so.1 ${2:+$2}; do
    [[ $libs == *"$lib => $STAGE/"* ]] || fail "$program does not load the staged $lib"
  done
}

step "examples with CMake (find_package(jwfilter CONFIG), CMAKE_PREFIX_PATH=$STAGE/usr)"
for ex in c-text cxx-importer; do
  cmake -S "$ROOT/examples/$ex" -B "$EX/$ex-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$STAGE/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release >"$EX/$ex-cmake.log" 2>&1 ||
    { cat "$EX/$ex-cmake.log"; fail "configuring $ex"; }
  grep -q "^jwfilter_DIR:PATH=$STAGE/" "$EX/$ex-cmake/CMakeCache.txt" || fail "$ex found jwfilter outside the stage"
  cmake --build "$EX/$ex-cmake" >>"$EX/$ex-cmake.log" 2>&1 || { cat "$EX/$ex-cmake.log"; fail "building $ex"; }
done

# For pkg-config the stage is the system root, and so it gets the
# development files of the one library the host library's headers need,
# librevenge.
for pkg in librevenge-dev "librevenge-0.0-0"; do
  dpkg -L "$pkg" | while read -r f; do
    if [[ -f $f || -L $f ]]; then
      mkdir -p "$STAGE${f%/*}"
      cp -a "$f" "$STAGE$f"
    fi
  done
done
step "examples with pkg-config (PKG_CONFIG_SYSROOT_DIR=$STAGE)"
for ex in c-text cxx-importer; do
  cp -r "$ROOT/examples/$ex" "$EX/$ex-make"
  PKG_CONFIG_SYSROOT_DIR=$STAGE PKG_CONFIG_PATH=$STAGE/usr/lib/$MA/pkgconfig \
    PKG_CONFIG_LIBDIR=$STAGE/usr/lib/$MA/pkgconfig:$STAGE/usr/share/pkgconfig \
    make -C "$EX/$ex-make" >"$EX/$ex-make.log" 2>&1 || { cat "$EX/$ex-make.log"; fail "building $ex with make"; }
  grep -q -- "-I$STAGE/usr/include" "$EX/$ex-make.log" || fail "$ex: the include path is not the stage's"
done
# The example of jwhost/importer.h, with the flags of pkg-config alone
# (jwhost.pc requires what its headers use: librevenge and its streams).
cp -r "$ROOT/examples/importer-text" "$EX/importer-text"
PKG_CONFIG_SYSROOT_DIR=$STAGE PKG_CONFIG_PATH=$STAGE/usr/lib/$MA/pkgconfig \
  PKG_CONFIG_LIBDIR=$STAGE/usr/lib/$MA/pkgconfig:$STAGE/usr/share/pkgconfig \
  make -C "$EX/importer-text" >"$EX/importer-text.log" 2>&1 ||
  { cat "$EX/importer-text.log"; fail "building importer-text with pkg-config"; }
check_staged "$EX/importer-text/importer_text" libjwhost.so.2
"$EX/importer-text/importer_text" "$EX/sample.jw" >"$EX/importer-text.txt" || fail "importer_text"
cmp -s <(sed 's/\xC2\xAD//g' "$EX/importer-text.txt") \
  <(tr '\f' '\n' <"$EX/sample.txt" | sed -e 's/#//g' -e 's/\[date\]//g' -e 's/\[time\]//g') ||
  fail "importer_text prints another text than jwconv"

step "examples run"
for build in cmake make; do
  jwtext=$EX/c-text-$build/jwtext
  jwimport=$EX/cxx-importer-$build/jwimport
  check_staged "$jwtext"
  check_staged "$jwimport" libjwhost.so.2
  "$jwtext" "$EX/sample.jw" >"$EX/jwtext-$build.txt" 2>/dev/null || fail "$jwtext"
  cmp -s "$EX/jwtext-$build.txt" "$EX/sample.txt" || {
    diff "$EX/sample.txt" "$EX/jwtext-$build.txt" | head
    fail "jwtext ($build) prints another text than jwconv"
  }
  "$jwimport" "$EX/sample.jw" >"$EX/jwimport-$build.txt" 2>"$EX/jwimport-$build.err" || fail "$jwimport"
  grep -q "version 2, confidence high" "$EX/jwimport-$build.err" || fail "jwimport's detection"
  # The importer's text is jwconv's but where librevenge's text generator
  # differs from jwconv's text writer: a page break starts a paragraph
  # instead of writing a form feed, fields are left out (jwconv: "#",
  # "[date]", "[time]") and the optional hyphen is kept.
  cmp -s <(sed 's/\xC2\xAD//g' "$EX/jwimport-$build.txt") \
    <(tr '\f' '\n' <"$EX/sample.txt" | sed -e 's/#//g' -e 's/\[date\]//g' -e 's/\[time\]//g') ||
    fail "jwimport ($build) prints another text than jwconv"
  "$jwimport" "$EX/sample.jw" "$EX/sample-$build.odt" || fail "$jwimport to ODT"
  [[ $(unzip -p "$EX/sample-$build.odt" mimetype) == application/vnd.oasis.opendocument.text ]] ||
    fail "jwimport's ODT"
done

step "python3-jwfilter (PYTHONPATH=$STAGE/usr/lib/python3/dist-packages)"
PYDIR=$STAGE/usr/lib/python3/dist-packages
# Debian's python3, the staged module and nothing of the user's site.
stage_python() {
  PYTHONPATH=$PYDIR PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@"
}
"$BIN/jwconv" --list-formats | cut -f1 >"$EX/formats.txt"
stage_python - "$PYDIR" "$STAGE" "$EX/sample.jw" "$EX/sample.txt" "$EX/formats.txt" <<'EOF' ||
import os, sys
pydir, stage, doc, text, formats = sys.argv[1:]
import jwfilter
print("90-packages: jwfilter", jwfilter.__version__, "from", jwfilter.__file__)
for module in (jwfilter, jwfilter._jwfilter):
    assert os.path.dirname(module.__file__) == os.path.join(pydir, "jwfilter"), module.__file__
# The extension and the host library it loads are the staged ones.
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if ".so" in line}
for lib in ("libjwhost.so.2", "libjwfilter.so.1"):
    paths = [p for p in loaded if os.path.basename(p).startswith(lib)]
    assert paths and all(p.startswith(stage + "/") for p in paths), (lib, paths)
# The batch module's cluster is not loaded by the module itself.
assert not {"dask", "distributed"} & set(sys.modules), "import jwfilter loaded Dask"
with open(text, encoding="utf-8", newline="") as f:
    assert jwfilter.convert(doc) == f.read(), "convert() gives another text than jwconv"
with open(formats) as f:
    listed = f.read().split()
names = [entry["name"] for entry in jwfilter.formats()]
assert names == listed, (names, listed)
print("90-packages: convert() is jwconv's text; formats():", " ".join(names))
EOF
  fail "the staged Python module"
# The batch entry point on a small folder: two documents and a file that
# detection skips.
mkdir -p "$EX/batch/in/sub"
cp "$EX/sample.jw" "$EX/batch/in/"
cp "$EX/sample-v3.jw" "$EX/batch/in/sub/"
cp "$ROOT/samples/sample.jwm" "$EX/batch/in/"
stage_python -m jwfilter.batch "$EX/batch/in" -O "$EX/batch/out" --to text --workers 1 --no-progress \
  >"$EX/batch.log" 2>&1 || { cat "$EX/batch.log"; fail "python3 -m jwfilter.batch"; }
tail -1 "$EX/batch.log"
grep -q "^jwfilter.batch: 2 converted, 0 failed, 1 skipped" "$EX/batch.log" || fail "the batch's summary"
stage_python - "$EX/batch/out" "$EX/sample.txt" <<'EOF' || fail "the batch's outputs"
import json, os, sys
out, text = sys.argv[1:]
with open(os.path.join(out, "manifest.jsonl")) as f:
    records = {os.path.basename(r["path"]): r for r in map(json.loads, f)}
assert {n: r["status"] for n, r in records.items()} == \
    {"sample.jw": "converted", "sample-v3.jw": "converted", "sample.jwm": "skipped"}, records
with open(records["sample.jw"]["output"], "rb") as f, open(text, "rb") as g:
    assert f.read() == g.read(), "the batch's text is not jwconv's"
EOF

step "jwfilter-viewer: the staged page"
page=$STAGE/usr/share/jwfilter/viewer/index.html
[[ -f $page ]] || fail "no viewer page in the stage"
NODE_PATH= node "$ROOT/scripts/ci/check-staged-viewer.mjs" "$page" "$EX/sample.jw" "$EX/sample.txt" ||
  fail "the staged viewer page"

step "file -m with the staged magic"
for doc in sample.jw:2 sample-v3.jw:3; do
  out=$(file -m "$STAGE/usr/share/jwfilter/magic" "$EX/${doc%:*}")
  echo "$out"
  [[ $out == *"JustWrite or Q&A Write document, version ${doc#*:}" ]] || fail "file(1) on ${doc%:*}"
done
[[ $(file -b --mime-type -m "$STAGE/usr/share/jwfilter/magic" "$EX/sample.jw") == application/x-justwrite ]] ||
  fail "file --mime-type"
[[ $(file -b -m "$STAGE/usr/share/jwfilter/magic" "$ROOT/samples/sample.jwm") != *JustWrite* ]] ||
  fail "file(1) takes the markup for a document"

step "shared-mime-info"
mkdir -p "$EX/mime/packages"
cp "$STAGE/usr/share/mime/packages/jwfilter.xml" "$EX/mime/packages/"
update-mime-database "$EX/mime" >/dev/null 2>&1 || fail "update-mime-database"
grep -q '^50:application/x-justwrite:\*\.jw$' "$EX/mime/globs2" || fail "the MIME glob"
grep -aq 'application/x-justwrite' "$EX/mime/magic" || fail "the MIME magic"

step "bash completion"
complete_jwconv() {
  PATH=$BIN:$PATH bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _jwconv jwconv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"' _ "$STAGE/usr/share/bash-completion/completions/jwconv" "$@"
}
[[ $(complete_jwconv jwconv --to o) == odt ]] || fail "completion of --to"
# The formats come from the staged jwconv's --list-formats.
[[ $(complete_jwconv jwconv --to mark) == markdown ]] || fail "completion of --to from --list-formats"
[[ $(complete_jwconv jwconv --max-o) == --max-output ]] || fail "completion of the options"
# -o offers the files of every format's extension, from --list-formats.
(cd "$EX" && touch comp.docx comp.pdf comp.md comp.unknown)
[[ $(cd "$EX" && complete_jwconv jwconv -o comp. | tr ' ' '\n' | sort | xargs) == "comp.docx comp.md comp.pdf" ]] ||
  fail "completion of -o: $(cd "$EX" && complete_jwconv jwconv -o comp.)"
[[ " $(complete_jwconv jwconv --encoding cp43) " == *" CP437 "* ]] || fail "completion of --encoding"

step "manual pages"
for page in "$STAGE"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  MANWIDTH=80 man -l "$page" >"$EX/man.txt"
  head -4 "$EX/man.txt"
done
# jwconv's page lists every format of its table.
MANWIDTH=200 man -l "$STAGE/usr/share/man/man1/jwconv.1.gz" >"$EX/man.txt"
for format in $("$BIN/jwconv" --list-formats | cut -f1); do
  grep -Eq "^ +$format +[a-zA-Z]|^ +$format\$" "$EX/man.txt" || fail "jwconv.1 does not list the format $format"
done
# Every long option that a tool's --help names is in its manual page.
for tool in jwconv jwmake; do
  MANWIDTH=200 man -l "$STAGE/usr/share/man/man1/$tool.1.gz" >"$EX/man.txt"
  for option in $("$BIN/$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$EX/man.txt" || fail "$tool.1 does not describe $option"
  done
done
step "done"
