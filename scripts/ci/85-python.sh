#!/usr/bin/env bash
# The Python module and its Dask batches: built in the Release folder of the
# read-back stage (the same configuration, so nothing is built twice) for
# Debian's python3, then its pytest suite, the batch tests on a local cluster
# of worker processes included.
source "$(dirname "$0")/common.sh"
configure outputs -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_PYTHON_REQUIRED=ON
build outputs jwfilter_python jwconv jwmake
export PYTHONPATH=$ROOT/build/outputs/python
export PYTHONDONTWRITEBYTECODE=1
export JW_JWCONV=$ROOT/build/outputs/tools/jwconv/jwconv
export JW_JWMAKE=$ROOT/build/outputs/tools/jwmake/jwmake
cd "$ROOT/python/tests"
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
