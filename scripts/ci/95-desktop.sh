#!/usr/bin/env bash
# Desktop integration, from the Debian packages installed in this machine's
# root (docs/desktop.md): LibreOffice opens the documents through the
# extension (PDF and DOCX from the command line, text and word positions
# against our own ODT opened by LibreOffice, detection by the header, the
# filter listed for File > Open, a damaged document ending in LibreOffice's
# error), the thumbnailer's entry run as a file manager runs it, recoll's
# filter indexing a folder, file(1) and xdg-mime naming the type, the "Open
# with" entries, and apt-get remove leaving none of the packages' files.
#
# The packages are stage 90's when it built them from this commit
# (build/packages), else built here (architecture-dependent ones only, no
# emscripten). Needs root (apt-get); skipped without it, except under CI=true.
source "$(dirname "$0")/common.sh"
OUT=$ROOT/build/desktop
step() { echo "95-desktop: $*"; }
fail() {
  echo "95-desktop: FAILED: $*" >&2
  exit 1
}
if [[ $(id -u) -ne 0 ]]; then
  [[ ${CI:-} == true ]] && fail "needs root, to install the packages"
  echo "95-desktop: needs root (apt-get install of the built packages); skipped"
  exit 77
fi
PKGS=(libjwfilter1 libjwhost2 jwfilter-tools python3-jwfilter libreoffice-jwfilter)
for p in "${PKGS[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    [[ ${CI:-} == true ]] || {
      echo "95-desktop: $p is installed on this machine already; the stage installs and removes its own build, so it leaves this machine alone: skipped"
      exit 77
    }
  fi
done
rm -rf "$OUT"
mkdir -p "$OUT"
HEAD=$(git -C "$ROOT" rev-parse HEAD)

# --- the packages ---------------------------------------------------------
DEBS=$ROOT/build/packages
if [[ -d $DEBS/jwfilter && $(git -C "$DEBS/jwfilter" rev-parse HEAD 2>/dev/null) == "$HEAD" ]] &&
  ls "$DEBS"/libreoffice-jwfilter_*.deb >/dev/null 2>&1; then
  step "the packages of stage 90 (built from $HEAD)"
else
  DEBS=$OUT/packages
  mkdir -p "$DEBS"
  git clone -q --no-hardlinks "$ROOT" "$DEBS/jwfilter"
  git -C "$DEBS/jwfilter" checkout -q --detach "$HEAD"
  step "dpkg-buildpackage -B -Pnocheck (parallel=$JOBS)"
  (cd "$DEBS/jwfilter" && DEB_BUILD_OPTIONS="nocheck parallel=$JOBS" timeout 1200 dpkg-buildpackage -us -uc -B -Pnocheck) \
    >"$DEBS/build.log" 2>&1 || {
    tail -40 "$DEBS/build.log"
    fail "dpkg-buildpackage (the whole log: $DEBS/build.log)"
  }
fi
debs=()
for p in "${PKGS[@]}"; do
  deb=$(ls "$DEBS"/"${p}"_*.deb)
  debs+=("$deb")
done
OXT=$(ls "$DEBS"/jwfilter/obj-*/desktop/jwfilter.oxt 2>/dev/null | head -1 || true)

# A hostile document: one paragraph of 2^31 - 1 letters in 500 bytes, from the
# host library's test tool.
step "the hostile document (jwhost_run_document)"
configure desktop-tools -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_TESTS=ON -DJW_BUILD_PYTHON=OFF
build desktop-tools jwhost_run_document >"$OUT/tools.log" 2>&1 || { cat "$OUT/tools.log"; fail "building jwhost_run_document"; }
RUNDOC=$ROOT/build/desktop-tools/host/tests/jwhost_run_document

# --- install --------------------------------------------------------------
PROFILE=$OUT/profile
OFFICE_MARK=file://$PROFILE
# The office processes of this stage are the ones whose command line names
# its private profile; each is ended by its id.
office_pids() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF -e "-env:UserInstallation=$OFFICE_MARK" \
      -e "-env:UserInstallation=file://$OUT/unopkg-profile" && echo "${p#/proc/}"
  done
  return 0
}
installed=0
unopkg_added=0
cleanup() {
  local pid
  for pid in $(office_pids); do kill -9 "$pid" 2>/dev/null || true; done
  if ((unopkg_added)); then
    timeout 60 unopkg remove --shared "-env:UserInstallation=$UNOPKG_MARK" org.jwfilter.import >/dev/null 2>&1 || true
  fi
  if ((installed)); then
    apt-get -o DPkg::Lock::Timeout=900 remove -y -qq "${PKGS[@]}" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

# First the module and the libraries alone, with the extension's .oxt added
# to the office with unopkg (as a user of another office would), then the
# package of the extension.
step "apt-get install ${debs[*]:0:4}"
apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${debs[@]:0:4}" >"$OUT/install.log" 2>&1 ||
  { cat "$OUT/install.log"; fail "apt-get install"; }
installed=1
jwmake "$ROOT/desktop/tests/letter.jwm" -o "$OUT/unopkg-letter.jw"
if [[ -n $OXT ]]; then
  step "unopkg add --shared $(basename "$OXT"), soffice --convert-to pdf, unopkg remove --shared"
  SPOOL=$(readlink -f /usr/lib/libreoffice/share/uno_packages/cache)
  find "$SPOOL" -type f | sort >"$OUT/spool-before.txt"
  UNOPKG_MARK=file://$OUT/unopkg-profile
  timeout 120 unopkg add --shared "-env:UserInstallation=$UNOPKG_MARK" "$OXT" >"$OUT/unopkg.log" 2>&1 ||
    { cat "$OUT/unopkg.log"; fail "unopkg add --shared"; }
  unopkg_added=1
  timeout -k 5 120 soffice "-env:UserInstallation=$UNOPKG_MARK" --headless --norestore --convert-to pdf \
    --outdir "$OUT/pdf-unopkg" "$OUT/unopkg-letter.jw" >>"$OUT/unopkg.log" 2>&1 || true
  timeout 120 unopkg remove --shared "-env:UserInstallation=$UNOPKG_MARK" org.jwfilter.import >>"$OUT/unopkg.log" 2>&1 ||
    { cat "$OUT/unopkg.log"; fail "unopkg remove --shared"; }
  unopkg_added=0
  # The office deletes a removed extension's files the next time it looks at
  # the shared extensions (unopkg remove only marks them).
  timeout 120 unopkg list --shared "-env:UserInstallation=$UNOPKG_MARK" >>"$OUT/unopkg.log" 2>&1 ||
    { cat "$OUT/unopkg.log"; fail "unopkg list --shared"; }
  find "$SPOOL" -type f | sort >"$OUT/spool-after.txt"
  [[ $(pdftotext "$OUT/pdf-unopkg/unopkg-letter.pdf" - 2>/dev/null | head -1) == "Harbour Street 12" ]] ||
    { cat "$OUT/unopkg.log"; fail "the office with the .oxt added did not read the letter"; }
  diff "$OUT/spool-before.txt" "$OUT/spool-after.txt" ||
    fail "unopkg add and remove left files in $SPOOL (above)"
  step "  converted with the .oxt; removed, nothing of it left in $SPOOL"
else
  echo "95-desktop: no jwfilter.oxt in the package build's folder; the unopkg path is not checked"
fi
step "apt-get install ${debs[4]##*/}"
apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${debs[4]}" >>"$OUT/install.log" 2>&1 ||
  { cat "$OUT/install.log"; fail "apt-get install"; }
for p in "${PKGS[@]}"; do dpkg -L "$p"; done | sort -u >"$OUT/files.txt"

step "the flat document's tests (pytest, on the installed extension's copy)"
EXT=/usr/lib/libreoffice/share/extensions/jwfilter
PYTHONPATH=$EXT/pythonpath PYTHONDONTWRITEBYTECODE=1 PYTHONNOUSERSITE=1 JW_JWMAKE=/usr/bin/jwmake \
  timeout 120 /usr/bin/python3 -m pytest -q -p no:cacheprovider "$ROOT/desktop/tests" >"$OUT/pytest.log" 2>&1 ||
  { cat "$OUT/pytest.log"; fail "pytest desktop/tests"; }
tail -1 "$OUT/pytest.log"

# --- fixtures -------------------------------------------------------------
F=$OUT/fixtures
mkdir -p "$F"
jwmake "$ROOT/desktop/tests/letter.jwm" -o "$F/letter.jw"
# The sample without its fields (the office shows the date and time, jwconv's
# text their markers), as versions 2 and 8.
sed -e 's/{pagenum}/7/g' -e 's/{date}/today/g' -e 's/{time}/noon/g' "$ROOT/samples/sample.jwm" |
  jwmake -o "$F/sample.jw"
sed -e 's/{pagenum}/7/g' -e 's/{date}/today/g' -e 's/{time}/noon/g' -e 's/^@version .*/@version 8/' \
  "$ROOT/samples/sample.jwm" | jwmake -o "$F/sample-v8.jw"
jwmake "$ROOT/samples/sample.jwm" -o "$F/fields.jw"
head -c 1000 "$F/sample.jw" >"$F/damaged.jw"
"$RUNDOC" 0x7fffffff 0x61 "$F/hostile.jw"
DOCS=(letter sample sample-v8)

# --- LibreOffice ----------------------------------------------------------
office() {
  timeout -k 5 120 soffice "-env:UserInstallation=$OFFICE_MARK" --headless --norestore "$@"
}
step "soffice --convert-to pdf of ${DOCS[*]} and fields (the extension as installed)"
mkdir -p "$OUT/odt"
for d in "${DOCS[@]}" fields; do jwconv "$F/$d.jw" -o "$OUT/odt/$d.odt"; done
office_args=()
for d in "${DOCS[@]}"; do office_args+=("$F/$d.jw"); done
start=$SECONDS
office --convert-to pdf --outdir "$OUT/pdf-jw" "${office_args[@]}" "$F/fields.jw" >"$OUT/office.log" 2>&1 ||
  { cat "$OUT/office.log"; fail "soffice --convert-to pdf"; }
step "  in $((SECONDS - start)) s"
office --convert-to pdf --outdir "$OUT/pdf-odt" "$OUT"/odt/*.odt >>"$OUT/office.log" 2>&1 ||
  { cat "$OUT/office.log"; fail "soffice --convert-to pdf of our ODT"; }

# Text "up to whitespace": runs of white space are one space; the office draws
# a tab's leader as dots or underscores, which count as its white space; the
# non-breaking space is a space.
words() { sed -e 's/\xC2\xA0/ /g' -e 's/[._]\{3,\}/ /g' | tr -s ' \t\n\f\r' '\n\n\n\n\n' | sed '/^$/d'; }
for d in "${DOCS[@]}"; do
  [[ -s $OUT/pdf-jw/$d.pdf ]] || { cat "$OUT/office.log"; fail "no PDF of $d.jw"; }
  pdftotext -layout "$OUT/pdf-jw/$d.pdf" - | words >"$OUT/$d.office.words"
  jwconv --to text "$F/$d.jw" | words >"$OUT/$d.jwconv.words"
  # Equal once every white space is dropped (a line of mixed sizes may be
  # split where the size changes).
  [[ $(tr -d '\n' <"$OUT/$d.jwconv.words") == "$(tr -d '\n' <"$OUT/$d.office.words")" ]] || {
    diff -u "$OUT/$d.jwconv.words" "$OUT/$d.office.words" | head -20
    fail "$d: the office's PDF has another text than jwconv --to text"
  }
  step "  $d.pdf: $(wc -l <"$OUT/$d.office.words") words, as jwconv --to text"
done
# Word for word and position for position: the PDF of the .jw against the
# PDF of our ODT, both made by the office. A field's value (the time when the
# document was opened) may differ, not its place.
bbox() { pdftotext -bbox "$1" - | grep -o '<word .*</word>\|<page [^>]*>'; }
for d in "${DOCS[@]}" fields; do
  bbox "$OUT/pdf-jw/$d.pdf" >"$OUT/$d.jw.bbox"
  bbox "$OUT/pdf-odt/$d.pdf" >"$OUT/$d.odt.bbox"
  if [[ $d == fields ]]; then
    sed -i -E 's/>[0-9]{1,2}[:/][0-9]{1,2}[:/][0-9]{2,4}\.?</>FIELD</' "$OUT/$d.jw.bbox" "$OUT/$d.odt.bbox"
  fi
  diff -u "$OUT/$d.odt.bbox" "$OUT/$d.jw.bbox" >"$OUT/$d.bbox.diff" ||
    { head -20 "$OUT/$d.bbox.diff"; fail "$d: the PDF of the .jw and the PDF of our ODT differ"; }
  step "  $d: $(grep -c '<word' "$OUT/$d.jw.bbox") words at the same positions as in the PDF of our ODT"
done
pdftoppm -r 50 -png -f 1 -l 1 "$OUT/pdf-jw/letter.pdf" "$OUT/letter-page"

step "soffice --convert-to docx"
office --convert-to docx --outdir "$OUT/docx" "$F/letter.jw" >>"$OUT/office.log" 2>&1 ||
  fail "soffice --convert-to docx"
/usr/bin/python3 - "$OUT/docx/letter.docx" "$OUT/letter.jwconv.words" <<'EOF' || fail "the DOCX"
import re, sys
import docx
doc = docx.Document(sys.argv[1])
text = "\n".join(p.text for p in doc.paragraphs)
words = [w for w in re.split(r"\s+", text.replace("\xa0", " ")) if w]
with open(sys.argv[2], encoding="utf-8") as f:
    expected = f.read().split()
assert words == expected, (words[:20], expected[:20])
bold = [r.text for p in doc.paragraphs for r in p.runs if r.bold]
assert any("renewal" in b for b in bold), bold
print(f"95-desktop:   letter.docx: {len(words)} words, as jwconv --to text; bold: {bold[0]!r}")
EOF

step "detection by the header: a copy without extension, and a text file named .jw"
cp "$F/letter.jw" "$OUT/letter-copy"
printf 'Plain words in a file that only looks like one.\n' >"$OUT/plain.jw"
office --convert-to pdf --outdir "$OUT/pdf-other" "$OUT/letter-copy" "$OUT/plain.jw" >"$OUT/office-other.log" 2>&1 ||
  fail "soffice --convert-to pdf of the copies"
[[ $(pdftotext -layout "$OUT/pdf-other/letter-copy.pdf" - | words | tr -d '\n') == "$(tr -d '\n' <"$OUT/letter.jwconv.words")" ]] ||
  fail "the copy without extension was not read as the document"
[[ $(pdftotext "$OUT/pdf-other/plain.pdf" - | words | head -2 | tr '\n' ' ') == "Plain words " ]] ||
  fail "the text file named .jw was not left to the office's own filters"
grep -q "jwfilter:" "$OUT/office-other.log" && { cat "$OUT/office-other.log"; fail "the extension complained"; }

step "File > Open: the filter and its type, through UNO"
office --accept="pipe,name=jwdesktop$$;urp;" --invisible >"$OUT/office-uno.log" 2>&1 &
office_job=$!
timeout 60 /usr/bin/python3 - "jwdesktop$$" "$OUT/letter-copy" <<'EOF' || fail "the filter's registration"
import sys, time
import uno
from com.sun.star.beans import PropertyValue
pipe, copy = sys.argv[1:]
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
for _ in range(200):
    try:
        ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        break
    except Exception:
        time.sleep(0.1)
else:
    sys.exit("no connection to the office")
smgr = ctx.ServiceManager
filters = smgr.createInstanceWithContext("com.sun.star.document.FilterFactory", ctx)
types = smgr.createInstanceWithContext("com.sun.star.document.TypeDetection", ctx)
props = {p.Name: p.Value for p in filters.getByName("jwfilter JustWrite")}
IMPORT, NOTINFILEDIALOG, INTERNAL = 0x1, 0x1000, 0x8
flags = props["Flags"]
assert flags & IMPORT and not flags & (NOTINFILEDIALOG | INTERNAL), hex(flags)
assert props["DocumentService"] == "com.sun.star.text.TextDocument", props["DocumentService"]
# The file dialog's list of Writer's import filters names it.
query = "matchByDocumentService=com.sun.star.text.TextDocument:iflags=1:eflags=4096"
listed = {}
enum = filters.createSubSetEnumerationByQuery(query)
while enum.hasMoreElements():
    f = {p.Name: p.Value for p in enum.nextElement()}
    listed[f["Name"]] = f["UIName"]
assert listed.get("jwfilter JustWrite") == "JustWrite or Q&A Write document", listed.get("jwfilter JustWrite")
t = {p.Name: p.Value for p in types.getByName(props["Type"])}
assert list(t["Extensions"]) == ["jw"] and t["MediaType"] == "application/x-justwrite", t
p = PropertyValue()
p.Name, p.Value = "URL", uno.systemPathToFileUrl(copy)
found = types.queryTypeByDescriptor((p,), True)[0]
assert found == props["Type"], found
print(f"95-desktop:   File > Open lists {listed['jwfilter JustWrite']!r} ({len(listed)} filters of Writer);"
      f" a file without extension is detected as {found}")
desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
try:
    desktop.terminate()
except Exception:
    pass
EOF
wait "$office_job" || true

step "a damaged and a hostile document: LibreOffice's input/output error, within 30 s, no office process left"
start=$(date +%s%N)
status=0
timeout -k 2 30 soffice "-env:UserInstallation=$OFFICE_MARK" --headless --norestore --convert-to pdf \
  --outdir "$OUT/pdf-damaged" "$F/damaged.jw" "$F/hostile.jw" >"$OUT/office-damaged.log" 2>&1 || status=$?
took=$((($(date +%s%N) - start) / 1000000))
cat "$OUT/office-damaged.log"
((status != 124 && status != 137)) || fail "the office did not end within 30 s"
[[ ! -e $OUT/pdf-damaged/damaged.pdf && ! -e $OUT/pdf-damaged/hostile.pdf ]] || fail "a PDF of the damaged or the hostile document"
grep -q "^jwfilter: $F/damaged.jw: .*ends before the document does" "$OUT/office-damaged.log" ||
  fail "our message about the damaged document is not in the office's log"
grep -q "^jwfilter: $F/hostile.jw: output limit" "$OUT/office-damaged.log" ||
  fail "our message about the hostile document is not in the office's log"
[[ $(grep -c "^Error: source file could not be loaded" "$OUT/office-damaged.log") == 2 ]] || fail "not two errors from the office"
# LibreOffice 7.4 (Debian 12) ends --convert-to with status 0 whatever failed
# to load (docs/desktop.md); a later one that reports it must say 1.
((status == 0 || status == 1)) || fail "the office ended with status $status"
sleep 1
[[ -z $(office_pids) ]] || fail "office processes left: $(office_pids)"
step "  both ended in $took ms with status $status, no PDF, no office process left"

# --- thumbnailer ----------------------------------------------------------
step "the thumbnailer's Exec line, as a file manager runs it"
entry=/usr/share/thumbnailers/jwfilter.thumbnailer
grep -qx 'MimeType=application/x-justwrite;' "$entry" || fail "the thumbnailer's MimeType"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
thumbnail() { # INPUT OUTPUT SIZE: the Exec line's words with %i, %o and %s put in
  local words=() w
  read -r -a words <<<"$exec_line"
  for w in "${!words[@]}"; do
    case ${words[w]} in
      %i) words[w]=$1 ;;
      %o) words[w]=$2 ;;
      %s) words[w]=$3 ;;
    esac
  done
  "${words[@]}"
}
png_size() { /usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
for size in 128 256 512; do
  thumbnail "$F/letter.jw" "$OUT/thumb-$size.png" "$size" || fail "the thumbnailer at $size"
  got=$(png_size "$OUT/thumb-$size.png")
  want="$(((size * 85 + 55) / 110))x$size"
  [[ $got == "$want" ]] || fail "thumbnail at $size: $got, not $want"
done
step "  thumbnails of 128, 256, 512 pixels: $(png_size "$OUT/thumb-128.png"), $(png_size "$OUT/thumb-256.png"), $(png_size "$OUT/thumb-512.png")"
start=$(date +%s%N)
status=0
thumbnail "$F/hostile.jw" "$OUT/thumb-hostile.png" 128 2>"$OUT/thumb-hostile.log" || status=$?
took=$((($(date +%s%N) - start) / 1000000))
cat "$OUT/thumb-hostile.log"
((status == 1)) || fail "the hostile document ended with status $status"
[[ ! -e $OUT/thumb-hostile.png ]] || fail "a thumbnail of the hostile document"
((took < 7000)) || fail "the hostile document took $took ms (cap: 5 s)"
[[ -z $(find "$OUT" -maxdepth 1 -name '.*part*') ]] || fail "the thumbnailer left a temporary file"
step "  the hostile document ended in $took ms, status 1, no image"
thumbnail "$F/damaged.jw" "$OUT/thumb-damaged.png" 128 2>/dev/null && fail "a thumbnail of the damaged document"
[[ ! -e $OUT/thumb-damaged.png ]] || fail "a thumbnail of the damaged document"

# --- recoll -----------------------------------------------------------------
step "recoll: index a folder, find a word that one document holds"
R=$OUT/recoll
mkdir -p "$R/docs/sub" "$R/conf"
cp "$F/letter.jw" "$F/sample.jw" "$R/docs/"
sed 's/JustWrite Sample/Zanzibar Almanac/' "$ROOT/samples/sample.jwm" | jwmake -o "$R/docs/sub/almanac.jw"
cp "$F/letter.jw" "$R/docs/sub/letter-no-extension"
printf 'topdirs = %s\nnoaspell = 1\n' "$R/docs" >"$R/conf/recoll.conf"
export RECOLL_CONFMID=/usr/share/jwfilter/recoll
timeout 120 recollindex -c "$R/conf" >"$R/index.log" 2>&1 || { tail -20 "$R/index.log"; fail "recollindex"; }
timeout 60 recollq -c "$R/conf" -S url Zanzibar >"$R/q1.txt" 2>&1 || { cat "$R/q1.txt"; fail "recollq"; }
grep -q '^1 results' "$R/q1.txt" || { cat "$R/q1.txt"; fail "recollq Zanzibar: not one result"; }
grep -q "application/x-justwrite.*almanac.jw\].*\[The Zanzibar Almanac\]" "$R/q1.txt" ||
  { cat "$R/q1.txt"; fail "recollq Zanzibar: not the almanac with its title"; }
timeout 60 recollq -c "$R/conf" -S url Whitcombe >"$R/q2.txt" 2>&1 || fail "recollq"
grep -q '^2 results' "$R/q2.txt" || { cat "$R/q2.txt"; fail "recollq Whitcombe: the letter and its copy without extension"; }
unset RECOLL_CONFMID
step "  $(grep -c 'application/x-justwrite' "$R/q1.txt") result for Zanzibar: $(grep -o '\[The Zanzibar Almanac\]' "$R/q1.txt"); 2 for Whitcombe"

# --- file(1), xdg-mime, the Open with entries --------------------------------
step "file(1) and xdg-mime"
[[ $(file -b "$F/letter.jw") == data ]] || fail "file(1) knows the format without the magic"
HOME_DIR=$OUT/home
mkdir -p "$HOME_DIR"
ln -s /usr/share/jwfilter/magic "$HOME_DIR/.magic"
out=$(HOME=$HOME_DIR file "$F/letter.jw")
[[ $out == *"JustWrite or Q&A Write document, version 2" ]] || fail "file with ~/.magic: $out"
[[ $(HOME=$HOME_DIR file -b --mime-type "$F/letter.jw") == application/x-justwrite ]] || fail "file --mime-type with ~/.magic"
[[ $(MAGIC=/usr/share/jwfilter/magic:/etc/magic:/usr/share/misc/magic file -b --mime-type "$F/sample-v8.jw") == application/x-justwrite ]] ||
  fail "file --mime-type with MAGIC"
step "  $out (with ~/.magic)"
for doc in "$F/letter.jw" "$OUT/letter-copy"; do
  got=$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$doc")
  [[ $got == application/x-justwrite ]] || fail "xdg-mime query filetype $doc: $got"
  if command -v gio >/dev/null; then
    got=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$doc")
    [[ $got == application/x-justwrite ]] || fail "xdg-mime query filetype (GNOME) $doc: $got"
  fi
done
step "  xdg-mime query filetype: application/x-justwrite, by extension and by content"
for entry in /usr/share/applications/jwfilter-view-pdf.desktop /usr/share/applications/jwfilter-convert-odt.desktop \
  /usr/share/applications/libreoffice-jwfilter.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  grep -q "application/x-justwrite=.*${entry##*/}" /usr/share/applications/mimeinfo.cache ||
    fail "${entry##*/} is not in the desktop's cache of MIME types"
done
XDG_CACHE_HOME=$OUT/cache JWFILTER_OPEN=true /usr/libexec/jwfilter/jwfilter-open pdf "$F/letter.jw" ||
  fail "jwfilter-open pdf"
[[ -s $OUT/cache/jwfilter/letter.pdf ]] || fail "jwfilter-open pdf wrote no PDF"
cp "$F/letter.jw" "$OUT/open-me.jw"
JWFILTER_OPEN=true /usr/libexec/jwfilter/jwfilter-open odt "$OUT/open-me.jw" "$OUT/open-me.jw" || fail "jwfilter-open odt"
[[ -s $OUT/open-me.odt && -s "$OUT/open-me (2).odt" ]] || fail "jwfilter-open odt: the ODT beside the document"
JWFILTER_OPEN=true /usr/libexec/jwfilter/jwfilter-open odt "$F/damaged.jw" 2>/dev/null && fail "jwfilter-open odt of the damaged document"
step "  the Open with entries are valid and listed for the type; they convert"

# --- remove ---------------------------------------------------------------
step "apt-get remove"
apt-get -o DPkg::Lock::Timeout=900 remove -y -qq "${PKGS[@]}" >"$OUT/remove.log" 2>&1 ||
  { cat "$OUT/remove.log"; fail "apt-get remove"; }
installed=0
left=()
while read -r f; do
  [[ -e $f && ! -d $f ]] && left+=("$f")
  # A folder of the packages' own that is still there (shared ones are
  # other packages' too).
  [[ -d $f ]] && [[ $f == */jwfilter || $f == */jwfilter/* || $f == */jwhost ]] && left+=("$f/")
done <"$OUT/files.txt"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
[[ ! -e /usr/lib/libreoffice/share/extensions/jwfilter && ! -e /usr/lib/python3/dist-packages/jwfilter ]] ||
  fail "the extension's or the module's folder is left"
step "  none of the $(wc -l <"$OUT/files.txt") files and folders of the packages is left"
step "done"
