#!/usr/bin/env bash
# Interruptions at random moments (scripts/ci/chaos.py): SIGINT, SIGTERM and
# SIGKILL to every front end (jwconv alone, -j 4, --timeout, the Python
# module's convert, convert_file and read, the batch on a local cluster) in
# every format, over ordinary and hostile documents; then a full disk and a
# read-only output folder. Seeded: JW_CHAOS_SEED=N repeats a run (the seed is
# printed); JW_CHAOS_SECONDS bounds the interrupted runs (default 100).
# Built in the Release folder of the read-back and Python stages.
source "$(dirname "$0")/common.sh"
configure outputs -DCMAKE_BUILD_TYPE=Release -DJW_BUILD_PYTHON_REQUIRED=ON
build outputs jwconv jwmake jwhost_run_document jwfilter_python
export JW_ROOT=$ROOT
export JW_JWCONV=$ROOT/build/outputs/tools/jwconv/jwconv
export JW_JWMAKE=$ROOT/build/outputs/tools/jwmake/jwmake
export JW_RUNDOC=$ROOT/build/outputs/host/tests/jwhost_run_document
export JW_CHAOS_PYTHONPATH=$ROOT/build/outputs/python
export JW_CHAOS_WORK=$ROOT/build/chaos
export JW_CHAOS_SECONDS=${JW_CHAOS_SECONDS:-100}
export HOME=${HOME:-/root}
exec /usr/bin/python3 "$ROOT/scripts/ci/chaos.py"
