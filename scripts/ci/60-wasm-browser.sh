#!/usr/bin/env bash
# WebAssembly and the browser: the host core (the reader and the writers of
# jwconv) and the unchanged filter built with emscripten into the viewer
# page, the test documents written natively with the document writer (and
# jwmake's sample, when jwmake is built), the module tested in Node.js and the
# page in headless Chromium driven by Playwright. When jwconv is built, the
# module's and the page's exports, failures and salvaged documents are
# compared with the natively built jwconv's, byte for byte.
source "$(dirname "$0")/common.sh"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
WEB=$ROOT/build/web
mkdir -p "$WEB"

# The native side: the document generator, and jwmake and jwconv if they exist.
# Debug: speed does not matter for making the test documents, and Debug
# builds fastest.
# This stage tests the viewer: when the converter's side does not configure or
# build, the stage says so and goes on without jwmake and jwconv (their own
# stages report the fault), skipping the comparison with the converter.
if ! configure web-native -DCMAKE_BUILD_TYPE=Debug -DJW_WEB_FIXTURES=ON -DJW_BUILD_TESTS=OFF; then
  echo "60-wasm-browser: the native configure failed; trying again without the converter"
  configure web-native -DCMAKE_BUILD_TYPE=Debug -DJW_WEB_FIXTURES=ON -DJW_BUILD_TESTS=OFF \
    -DJW_BUILD_CONVERTER=OFF
fi
tools=()
for tool in jwmake jwconv; do
  if ninja -C "$ROOT/build/web-native" -t targets all 2>/dev/null | grep -q "^$tool:"; then
    tools+=("$tool")
  fi
done
if ! build web-native jwweb_fixtures "${tools[@]}"; then
  echo "60-wasm-browser: building ${tools[*]} failed; going on without them"
  build web-native jwweb_fixtures
  tools=()
fi
rm -rf "$WEB/fixtures"
"$ROOT/build/web-native/web/jwweb_fixtures" "$WEB/fixtures"

sample=""
tool_path() {
  [[ " ${tools[*]} " == *" $1 "* ]] || return 0
  find "$ROOT/build/web-native/tools" -name "$1" -type f -perm -u+x 2>/dev/null | head -1
}
jwmake=$(tool_path jwmake)
if [[ -n $jwmake && -f $ROOT/samples/sample.jwm ]]; then
  sample=$WEB/fixtures/sample.jw
  "$jwmake" "$ROOT/samples/sample.jwm" -o "$sample" ||
    { echo "60-wasm-browser: jwmake could not make the sample; going on without it"; sample=""; }
fi
jwconv=$(tool_path jwconv)

# The WebAssembly side: the libraries of the packaged writers (zlib, libxml2,
# libzip from Debian's archive, built once and kept), the module and the
# page.
deps=$(bash "$ROOT/scripts/wasm-deps.sh" "$ROOT/build/wasm-deps/prefix" | tail -1)
(cd "$ROOT" && emcmake cmake -S "$ROOT" -B "$ROOT/build/wasm" -G Ninja -DJW_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_TESTS=OFF -DJW_BUILD_CONVERTER=OFF -Wno-dev \
  -DJW_WASM_DEPS="$deps" \
  >"$ROOT/build/wasm.configure.log" 2>&1) ||
  { cat "$ROOT/build/wasm.configure.log"; exit 1; }
build wasm jwviewer

# The browser tests.
cd "$ROOT/web/tests"
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
export JW_VIEWER_PAGE=$ROOT/build/wasm/web/viewer/index.html
export JW_FIXTURES=$WEB/fixtures
export JW_ARTIFACTS=$WEB/artifacts
export JW_SAMPLE=$sample
export JW_JWCONV=$jwconv
export CHROMIUM=${CHROMIUM:-$(command -v chromium)}
[[ -n $jwconv ]] || echo "60-wasm-browser: jwconv is not built; the comparisons with it are skipped"
export JW_WASM_MODULE=$ROOT/build/wasm/web/jwcore.js
export JW_CODEPAGES=$ROOT/build/wasm/web/gen/codepages.js
node --test --test-concurrency=1 --test-reporter=spec module.test.mjs viewer.test.mjs
