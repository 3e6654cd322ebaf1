#!/usr/bin/env bash
# The outputs read back by real readers: a Release build of the converter
# (warnings as errors), then the pytest suite of tests/readback/ (html5lib,
# cmark, and the readers that the other formats' tests call). The tests find
# the tools through JW_JWCONV and JW_JWMAKE.
source "$(dirname "$0")/common.sh"
configure outputs -DCMAKE_BUILD_TYPE=Release
build outputs jwconv jwmake
export JW_JWCONV=$ROOT/build/outputs/tools/jwconv/jwconv
export JW_JWMAKE=$ROOT/build/outputs/tools/jwmake/jwmake
export JW_SAMPLE=$ROOT/samples/sample.jwm
# Readers that start a desktop stack (LibreOffice, Chromium) want a home.
export HOME=${HOME:-/root}
cd "$ROOT/tests/readback"
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$ROOT/tests/readback"
