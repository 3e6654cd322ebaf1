#!/bin/sh
# The desktop's "Open with" for documents of "JustWrite 1.0", "JustWrite 2.0"
# and "Q&A Write 3.0" (the entries jwfilter-view-pdf.desktop and
# jwfilter-convert-odt.desktop):
#
#   jwfilter-open pdf FILE...   converts each FILE to PDF in the user's cache
#                               folder and opens it in the PDF viewer
#   jwfilter-open odt FILE...   converts each FILE to ODT beside it (a new
#                               name if NAME.odt exists) and opens that
#
# A document that cannot be converted is reported in a desktop notification
# (or a dialog, or on standard error) with jwconv's message.
set -u
JWCONV=${JWCONV:-jwconv}
OPEN=${JWFILTER_OPEN:-xdg-open}

report() {
  if command -v notify-send >/dev/null 2>&1; then
    notify-send -i dialog-error "Cannot open the document" "$1" 2>/dev/null && return
  fi
  if command -v zenity >/dev/null 2>&1; then
    zenity --error --title="Cannot open the document" --text="$1" 2>/dev/null && return
  fi
  echo "jwfilter-open: $1" >&2
}

# A name beside `$1` with extension `$2` that no file has yet.
fresh_name() {
  base=${1%.*}
  # ".jw" alone is a name, not an extension
  [ -n "${base##*/}" ] || base=$1
  name=$base.$2
  n=2
  while [ -e "$name" ]; do
    name="$base ($n).$2"
    n=$((n + 1))
  done
  printf '%s\n' "$name"
}

[ $# -ge 2 ] || {
  echo "usage: jwfilter-open pdf|odt FILE..." >&2
  exit 2
}
to=$1
shift
case $to in
  pdf | odt) ;;
  *)
    echo "jwfilter-open: pdf or odt, not $to" >&2
    exit 2
    ;;
esac

status=0
for doc in "$@"; do
  if [ "$to" = pdf ] || [ ! -w "$(dirname -- "$doc")" ]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/jwfilter
    mkdir -p "$cache" || { report "$cache: cannot make the folder"; status=1; continue; }
    leaf=${doc##*/}
    out=$(fresh_name "$cache/$leaf" "$to")
  else
    out=$(fresh_name "$doc" "$to")
  fi
  if message=$("$JWCONV" --timeout 120 --to "$to" -o "$out" -- "$doc" 2>&1); then
    "$OPEN" "$out" >/dev/null 2>&1 &
  else
    report "${message:-$doc: jwconv failed}"
    status=1
  fi
done
wait
exit $status
