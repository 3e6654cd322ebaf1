#!/usr/bin/env bash
# Builds the browser viewer and says how to open it with the sample document.
# Meant for the end of scripts/run-main.sh; it builds what it needs itself.
#
#   scripts/build-viewer.sh [SAMPLE_DOCUMENT]
#
# Without an argument the sample is made from samples/sample.jwm with the
# jwmake found under build/ (JWMAKE=path chooses one). The page is static:
# build/web/viewer/index.html opens any document from the user's disk, and
# build/web/viewer/sample.html has the sample built in (JW_VIEWER_OUT=DIR
# puts them elsewhere).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
OUT=${JW_VIEWER_OUT:-$ROOT/build/web/viewer}
# The build folder and its log stay under build/ wherever the page goes.
mkdir -p "$OUT" "$ROOT/build"

# The libraries of the ODT and DOCX writers (zlib, libxml2, libzip from
# Debian's archive, built with emscripten once and kept under build/).
deps=$(bash "$ROOT/scripts/wasm-deps.sh" "$ROOT/build/wasm-deps/prefix" | tail -1)
(cd "$ROOT" && emcmake cmake -S "$ROOT" -B "$ROOT/build/wasm-viewer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DJW_BUILD_TESTS=OFF -DJW_BUILD_CONVERTER=OFF -DJW_WASM_DEPS="$deps" \
  -Wno-dev >"$ROOT/build/wasm-viewer.configure.log" 2>&1) ||
  { cat "$ROOT/build/wasm-viewer.configure.log"; exit 1; }
cmake --build "$ROOT/build/wasm-viewer" --target jwviewer >/dev/null
cp "$ROOT/build/wasm-viewer/web/viewer/index.html" "$OUT/index.html"

sample=${1:-}
if [[ -z $sample && -f $ROOT/samples/sample.jwm ]]; then
  jwmake=${JWMAKE:-$(find "$ROOT/build" -path '*/tools/jwmake/jwmake' -type f -perm -u+x \
    -printf '%T@ %p\n' 2>/dev/null | sort -rn | head -1 | cut -d' ' -f2-)}
  if [[ -n $jwmake ]]; then
    sample=$OUT/sample.jw
    "$jwmake" "$ROOT/samples/sample.jwm" -o "$sample"
  fi
fi

if [[ -n $sample && -f $sample ]]; then
  [[ $sample -ef $OUT/sample.jw ]] || cp "$sample" "$OUT/sample.jw"
  node "$ROOT/web/build-page.mjs" --src "$ROOT/web/src" --module "$ROOT/build/wasm-viewer/web/jwcore.js" \
    --codepages "$ROOT/build/wasm-viewer/web/gen/codepages.js" \
    --messages "$ROOT/build/wasm-viewer/web/gen/messages.js" --embed "$OUT/sample.jw" --out "$OUT/sample.html" >/dev/null
  echo "Viewer: open file://$OUT/sample.html in a browser (the sample document is built in)," \
    "or file://$OUT/index.html and choose $OUT/sample.jw with \"Open a document…\"."
else
  echo "Viewer: open file://$OUT/index.html in a browser and choose a document with" \
    "\"Open a document…\" (no sample: jwmake is not built)."
fi
