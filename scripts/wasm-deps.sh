#!/usr/bin/env bash
# The C libraries of the packaged writers (ODT, DOCX) for the browser viewer:
# zlib, libxml2 and libzip, built with emscripten as static libraries into a
# prefix, from the upstream tarballs that Debian 12 builds its own packages
# from. They come from Debian's archive by their exact names, are checked
# against the checksums pinned here (those of bookworm's Sources index), and
# are kept in a download cache; nothing of them is committed.
#
#   scripts/wasm-deps.sh [PREFIX]
#
# PREFIX defaults to build/wasm-deps/prefix; the downloads are kept in
# $JW_WASM_DEPS_CACHE (default ~/.cache/jwfilter/wasm-deps). A prefix built
# from the same versions with the same options is left as it is; another one
# made by this script is made again; a folder that is not empty and was not
# made by it is refused. The script prints the prefix on its last line.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PREFIX=${1:-$ROOT/build/wasm-deps/prefix}
CACHE=${JW_WASM_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/jwfilter/wasm-deps}
JOBS=${JW_JOBS:-4}
ARCHIVE=${JW_DEBIAN_ARCHIVE:-http://deb.debian.org/debian}

# name | path in Debian's pool | SHA-256 (bookworm's Sources)
DEPS=(
  "zlib|pool/main/z/zlib/zlib_1.2.13.dfsg.orig.tar.bz2|71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1"
  "libxml2|pool/main/libx/libxml2/libxml2_2.9.14+dfsg.orig.tar.xz|4fe913dec8b1ab89d13b489b419a8203176ea39e931eaa0d25b17eafb9c279e9"
  "libzip|pool/main/libz/libzip/libzip_1.7.3.orig.tar.xz|a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132"
)

command -v emcmake >/dev/null && command -v emcc >/dev/null ||
  { echo "wasm-deps: emscripten (emcc, emcmake) is not installed" >&2; exit 1; }

# What the prefix is made of: when it has not changed, nothing is rebuilt.
STAMP_TEXT="$(printf '%s\n' "${DEPS[@]}")
$(emcc --version | head -1)
$(sha256sum "$0" | cut -d' ' -f1)"
if [[ -f $PREFIX/.stamp && "$(cat "$PREFIX/.stamp")" == "$STAMP_TEXT" ]]; then
  echo "$PREFIX"
  exit 0
fi

if [[ -d $PREFIX && ! -f $PREFIX/.stamp && -n "$(ls -A "$PREFIX")" ]]; then
  echo "wasm-deps: $PREFIX holds files this script did not make; choose another prefix" >&2
  exit 1
fi

mkdir -p "$CACHE"
fetch() {  # path sha256 -> the cached tarball's path
  local path=$1 sum=$2 file
  file=$CACHE/$(basename "$path")
  if [[ ! -f $file ]] || ! echo "$sum  $file" | sha256sum -c --status; then
    echo "wasm-deps: downloading $ARCHIVE/$path" >&2
    curl -fsSL --retry 3 -o "$file.part" "$ARCHIVE/$path"
    if ! echo "$sum  $file.part" | sha256sum -c --status; then
      echo "wasm-deps: $(basename "$path") does not have the pinned SHA-256 $sum" >&2
      rm -f "$file.part"
      exit 1
    fi
    mv "$file.part" "$file"
  fi
  echo "$file"
}

rm -rf "$PREFIX"
mkdir -p "$PREFIX/include" "$PREFIX/lib"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/jw-wasm-deps.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
declare -A SRC
for dep in "${DEPS[@]}"; do
  IFS='|' read -r name path sum <<<"$dep"
  tarball=$(fetch "$path" "$sum")
  mkdir -p "$WORK/$name"
  tar -xf "$tarball" -C "$WORK/$name" --strip-components=1
  SRC[$name]=$WORK/$name
done

CFLAGS_WASM="-O2"
# zlib: the deflate and inflate sources alone (no gz* file functions),
# compiled directly: its CMake file builds a shared and a static library
# under one name, which emscripten's static-only platform cannot.
(
  cd "${SRC[zlib]}"
  names=(adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
  printf '%s\n' "${names[@]}" | xargs -P "$JOBS" -I{} emcc $CFLAGS_WASM -c {}.c -o {}.o
  emar rcs "$PREFIX/lib/libz.a" "${names[@]/%/.o}"
  cp zlib.h zconf.h "$PREFIX/include/"
)

cmake_build() {  # name, cmake options...
  local name=$1
  shift
  emcmake cmake -S "${SRC[$name]}" -B "$WORK/$name-build" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" \
    >"$WORK/$name.configure.log" 2>&1 ||
    { cat "$WORK/$name.configure.log" >&2; exit 1; }
  cmake --build "$WORK/$name-build" -j "$JOBS" >"$WORK/$name.build.log" 2>&1 ||
    { tail -50 "$WORK/$name.build.log" >&2; exit 1; }
  cmake --install "$WORK/$name-build" >/dev/null
}

# libxml2 and libzip side by side: most of their time is CMake's checks,
# each a compile and a link with emcc, one after another.
#
# libxml2: the tree, the output buffers and the text writer, UTF-8 only (the
# writers write nothing else); no parser extras, no I/O over the network,
# no compression, no threads, no iconv.
off=()
for o in C14N CATALOG DEBUG DOCB FTP HTML HTTP ICONV ICU LEGACY LZMA MODULES PATTERN PROGRAMS \
  PYTHON READER REGEXPS SCHEMAS SCHEMATRON TESTS THREADS VALID XINCLUDE XPATH XPTR ZLIB; do
  off+=("-DLIBXML2_WITH_$o=OFF")
done
# (2.9.14 uses pthread_once whenever pthread.h exists, even without threads.)
cmake_build libxml2 "${off[@]}" -DHAVE_PTHREAD_H=0 -DLIBXML2_WITH_OUTPUT=ON -DLIBXML2_WITH_WRITER=ON \
  -DLIBXML2_WITH_TREE=ON -DLIBXML2_WITH_PUSH=ON -DLIBXML2_WITH_SAX1=ON &
xml=$!

# libzip: deflate through zlib; no bzip2, lzma or encryption, no tools.
# The sizes of off_t and size_t are given: CMake's check reads them out of a
# test program, which it cannot in a WebAssembly one.
cmake_build libzip -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_OFF_T=8 -DHAVE_SIZEOF_SIZE_T=TRUE \
  -DSIZEOF_SIZE_T=4 -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" &
zip=$!
wait "$xml" || { echo "wasm-deps: libxml2 failed" >&2; exit 1; }
wait "$zip" || { echo "wasm-deps: libzip failed" >&2; exit 1; }

printf '%s' "$STAMP_TEXT" >"$PREFIX/.stamp"
echo "$PREFIX"
