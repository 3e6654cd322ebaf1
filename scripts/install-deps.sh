#!/usr/bin/env bash
# Installs, with apt-get, every package the build and the tests need that is
# missing. Safe to run again: it installs only what is not there.
#
#   install-deps.sh          everything the test suite needs
#   install-deps.sh --main   only what the main job (scripts/run-main.sh) needs
#
# MAIN_PACKAGES is what the main job builds and runs with (the converter and
# its formats, jwmake, the viewer page), and nothing else: it is checked on a
# freshly installed Debian 12. PACKAGES is what the stages of the test command
# need beyond that; the test command installs both lists.
set -euo pipefail

MAIN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  librevenge-dev libzip-dev
  libxml2-dev
  libpango1.0-dev libcairo2-dev fonts-liberation2 fonts-dejavu-core
  emscripten nodejs
  # scripts/wasm-deps.sh: the viewer's zlib, libxml2 and libzip, fetched from Debian's archive and unpacked
  curl xz-utils bzip2
)
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  g++-multilib libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld-14 llvm-14 clang-format-14 clang-tidy-14
  librevenge-dev libzip-dev
  libxml2-dev libreoffice-writer-nogui python3-docx
  libpango1.0-dev libcairo2-dev fonts-liberation2 fonts-dejavu-core poppler-utils
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  emscripten nodejs npm
  chromium
  poppler-utils
  valgrind zip unzip
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-distributed python3-dask
  python3-html5lib cmark cmark-gfm
  debhelper dh-python dpkg-dev lintian devscripts help2man bash-completion shared-mime-info file man-db
  # abidw, abidiff: the ABI of libjwhost.so.2 against debian/libjwhost2.abi (stage 90)
  abigail-tools
  # stage 05: the core's font metrics remade from the fonts (scripts/gen_font_metrics.py)
  python3-fonttools
  # stage 95: LibreOffice's Python components (the extension libreoffice-jwfilter)
  python3-uno
  # stage 95: desktop search, indexed and queried from the command line
  recollcmd
  # stage 95: xdg-mime (and the MIME database reader it uses outside a desktop), the .desktop checks
  xdg-utils libfile-mimeinfo-perl desktop-file-utils
  # stage 86: the two network namespaces of the batch across machines (ip netns, veth)
  iproute2
)
I386_PACKAGES=(wine wine32:i386)
if [[ "${1:-}" == "--main" ]]; then
  PACKAGES=("${MAIN_PACKAGES[@]}")
  I386_PACKAGES=()
else
  PACKAGES+=("${MAIN_PACKAGES[@]}")
fi

# Node.js and npm may come from outside Debian's packages on a machine; a
# working command is enough.
have_command_for() {
  case "$1" in
    nodejs) command -v node >/dev/null ;;
    npm) command -v npm >/dev/null ;;
    *) return 1 ;;
  esac
}

missing=()
declare -A seen=()
for p in "${PACKAGES[@]}"; do
  [[ -n ${seen[$p]:-} ]] && continue
  seen[$p]=1
  have_command_for "$p" && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#I386_PACKAGES[@]})) && ! dpkg --print-foreign-architectures | grep -q i386; then
  [[ $(id -u) -eq 0 ]] && dpkg --add-architecture i386
fi
for p in "${I386_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: not root; cannot install the packages above" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # wine needs the i386 architecture; if it cannot be had, the Windows stage
  # says so and still checks the DLL's tables.
  if ! apt-get install -y -qq "${missing[@]}"; then
    # One at a time, so that one package that cannot be had does not keep the
    # others out; the stages that need it say so.
    for p in "${missing[@]}"; do
      apt-get install -y -qq "$p" || echo "install-deps: could not install $p" >&2
    done
  fi
else
  echo "install-deps: everything is installed"
fi
