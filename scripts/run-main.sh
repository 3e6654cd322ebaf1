#!/usr/bin/env bash
# The main job: builds the filter and the converter (Release, build/release),
# makes the bundled sample document from samples/sample.jwm and converts it
# to text, HTML, Markdown, ODT, DOCX and PDF in out/, builds the browser viewer
# page, then says where everything is.
#
#   scripts/run-main.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=$ROOT/build/release
OUT=$ROOT/out
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
mkdir -p "$ROOT/build" "$OUT"

scripts/install-deps.sh --main

echo "== building (Release, $BUILD)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_TESTS=OFF \
  >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" --target jwfilter jwconv jwmake
JWCONV=$BUILD/tools/jwconv/jwconv
JWMAKE=$BUILD/tools/jwmake/jwmake

echo "== the sample document"
"$JWMAKE" samples/sample.jwm -o "$OUT/sample.jw"
"$JWCONV" --detect "$OUT/sample.jw"
"$JWCONV" --info "$OUT/sample.jw" >"$OUT/sample.info.txt"

echo "== converting"
for format in txt html md odt docx pdf; do
  "$JWCONV" "$OUT/sample.jw" -o "$OUT/sample.$format"
done

echo
echo "filter:     $BUILD/libjwfilter.so"
echo "converter:  $JWCONV   (jwconv --help)"
echo "jwmake:     $JWMAKE   (docs/jwmake.md)"
echo "sample:     $OUT/sample.jw   (from samples/sample.jwm; what --info says: $OUT/sample.info.txt)"
echo "text:       $OUT/sample.txt"
echo "HTML:       $OUT/sample.html"
echo "ODT:        $OUT/sample.odt"
echo "DOCX:       $OUT/sample.docx"
echo "Markdown:   $OUT/sample.md"
echo "PDF:        $OUT/sample.pdf"

# ---- browser viewer: its build and how to open it ----
echo
echo "== the browser viewer"
JWMAKE=$JWMAKE scripts/build-viewer.sh "$OUT/sample.jw"
