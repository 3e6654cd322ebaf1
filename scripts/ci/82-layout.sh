#!/usr/bin/env bash
# The layout of every editable format against the PDF: for the fixtures of
# tests/layout/ (made with jwmake), the word boxes of jwconv's PDF
# (pdftotext -bbox) against those of LibreOffice's PDF of jwconv's DOCX and
# of its ODT, and of Chromium's print of its HTML: every word on the same
# line, on the same page and within 2 pt horizontally; the fonts of
# LibreOffice's PDFs the mapped faces; the DOCX's styles and font table read
# by python3-docx, its document.xml of 200,000 empty paragraphs under 60
# bytes a paragraph, and the 5,000,000 paragraphs of a run document of 500
# bytes converted whole. Page images of the four renderings go to
# build/layout/run/renderings/ to be looked at side by side.
source "$(dirname "$0")/common.sh"
for tool in soffice chromium pdftotext pdffonts pdftoppm; do
  if ! command -v "$tool" >/dev/null; then
    echo "82-layout: $tool is missing (scripts/install-deps.sh installs it)"
    [[ "${CI:-}" == true ]] && exit 1
    exit 77
  fi
done
# The build of stage 80 (the same configuration): nothing to do after it.
configure outputs -DCMAKE_BUILD_TYPE=Release
build outputs jwconv jwmake jwhost_run_document
JWCONV=$ROOT/build/outputs/tools/jwconv/jwconv
JWMAKE=$ROOT/build/outputs/tools/jwmake/jwmake
OUT=$ROOT/build/layout/run
rm -rf "$OUT" && mkdir -p "$OUT"/{lo-docx,lo-odt,chromium,renderings}
export SOURCE_DATE_EPOCH=0 HOME=$OUT/home
mkdir -p "$HOME"
# Each step is bounded (LibreOffice 90 s a format, Chromium 30 s a page);
# the whole takes about 10 s after the build.
bounded() { timeout --kill-after=10 "$@"; }

fixtures=()
for jwm in "$ROOT"/tests/layout/*.jwm; do
  name=$(basename "$jwm" .jwm)
  fixtures+=("$name")
  "$JWMAKE" "$jwm" -o "$OUT/$name.jw"
  for to in pdf docx odt html; do "$JWCONV" -q "$OUT/$name.jw" -o "$OUT/$name.$to"; done
done

# The paged writers' word path (JWHOST_PAGED_WORD_PATH=1, off by default)
# lays out and draws as Pango's layout does: the same PDF bytes, and the
# same page images, for the fixtures, the sample and the converter's test
# documents.
mkdir -p "$OUT/word-path"
for jwm in "$ROOT"/tests/layout/*.jwm "$ROOT"/samples/*.jwm "$ROOT"/tools/jwconv/tests/docs/*.jwm; do
  name=$(basename "$jwm" .jwm)
  doc=$OUT/word-path/$name.jw
  "$JWMAKE" "$jwm" -o "$doc"
  for to in pdf png; do
    # (page images are written one file a page: name-1.png, name-2.png...)
    mkdir -p "$OUT/word-path/$name.$to"/{layout,words}
    "$JWCONV" -q "$doc" -o "$OUT/word-path/$name.$to/layout/$name.$to"
    JWHOST_PAGED_WORD_PATH=1 "$JWCONV" -q "$doc" -o "$OUT/word-path/$name.$to/words/$name.$to"
    diff -r "$OUT/word-path/$name.$to/layout" "$OUT/word-path/$name.$to/words" >/dev/null ||
      { echo "82-layout: $name.$to: the word path's output differs from the layout's"; exit 1; }
  done
done

# LibreOffice, with a profile of its own; one run per format (the PDFs of
# name.docx and name.odt would have the same name).
for kind in docx odt; do
  bounded 90 soffice --headless --norestore -env:UserInstallation=file://$OUT/lo-profile \
    --convert-to pdf --outdir "$OUT/lo-$kind" "$OUT"/*.$kind >"$OUT/lo-$kind.log" 2>&1 ||
    { cat "$OUT/lo-$kind.log"; exit 1; }
done
# Chromium: the page size and margins come from the HTML's @page rule.
no_sandbox=()
((EUID == 0)) && no_sandbox=(--no-sandbox)
for name in "${fixtures[@]}"; do
  bounded 30 /usr/bin/chromium --headless "${no_sandbox[@]}" --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$OUT/chromium-profile" --no-pdf-header-footer \
    --print-to-pdf="$OUT/chromium/$name.pdf" "file://$OUT/$name.html" >>"$OUT/chromium.log" 2>&1 ||
    { cat "$OUT/chromium.log"; exit 1; }
done

status=0
for name in "${fixtures[@]}"; do
  for renderer in lo-docx lo-odt chromium; do
    /usr/bin/python3 "$ROOT/tests/layout/compare.py" "$OUT/$name.pdf" "$OUT/$renderer/$name.pdf" \
      --pages --label "$name/$renderer" || status=1
  done
  for renderer in lo-docx lo-odt; do
    fonts=$(pdffonts "$OUT/$renderer/$name.pdf" | tail -n +3 | awk '{print $1}' | sed 's/^[A-Z]*+//' | sort -u | tr '\n' ' ')
    echo "$name/$renderer fonts: $fonts"
    if [[ $fonts == *DejaVu* || $fonts != *Liberation* ]]; then
      echo "$name/$renderer: the fonts are not the mapped faces"
      status=1
    fi
  done
  for pdf in "$OUT/$name.pdf" "$OUT"/{lo-docx,lo-odt,chromium}/"$name.pdf"; do
    tag=$(basename "$(dirname "$pdf")")
    [[ $tag == run ]] && tag=jwconv
    pdftoppm -r 50 -png "$pdf" "$OUT/renderings/$name-$tag"
  done
done
fonts=$(pdffonts "$OUT/lo-docx/fonts.pdf" | tail -n +3 | awk '{print $1}' | sed 's/^[A-Z]*+//' | tr '\n' ' ')
for face in LiberationSerif LiberationSans LiberationMono; do
  [[ $fonts == *$face* ]] || { echo "fonts/lo-docx: $face is missing: $fonts"; status=1; }
done

# The DOCX as python3-docx reads it, and the size of its paragraphs.
/usr/bin/python3 -c 'import sys; sys.stdout.write("\n" * 200000)' >"$OUT/empty.jwm"
"$JWMAKE" "$OUT/empty.jwm" -o "$OUT/empty.jw"
"$JWCONV" -q "$OUT/empty.jw" -o "$OUT/empty.docx"
/usr/bin/python3 "$ROOT/tests/layout/check_docx.py" "$OUT/tabs.docx" "$OUT/fonts.docx" \
  --empty "$OUT/empty.docx" 200000 || status=1

# A document of 500 bytes whose text is 5,000,000 paragraph ends converts to
# DOCX whole, under the default output limit, as it does to ODT.
"$ROOT/build/outputs/host/tests/jwhost_run_document" 5000000 13 "$OUT/run.jw"
for to in docx odt; do
  "$JWCONV" -q "$OUT/run.jw" -o "$OUT/run.$to" || { echo "run.jw: no whole $to"; status=1; }
done
/usr/bin/python3 - "$OUT/run.docx" <<'PY' || status=1
import sys, zipfile
count = 0
with zipfile.ZipFile(sys.argv[1]).open("word/document.xml") as f:
    tail = b""
    while chunk := f.read(1 << 20):
        data = tail + chunk
        count += data.count(b"<w:p>")
        tail = data[-4:]
print("run.docx: %d paragraphs" % count)
sys.exit(0 if count == 5000000 else 1)
PY

echo "82-layout: page images in $OUT/renderings"
if ((status == 0)); then echo "82-layout: passed"; else echo "82-layout: FAILED"; fi
exit $status
