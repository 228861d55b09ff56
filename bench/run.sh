#!/usr/bin/env bash
# Builds objhist and its benchmark, and runs it on generated listings of
# every layout (kept in the scratch directory for later runs; about 16 GB at
# the default of 10^7 records per listing).
#   bench/run.sh [SCRATCH_DIR] [--records N] [--runs N] [--only LAYOUT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="${1:-/tmp/objhist-bench}"
shift || true
cmake --preset default >/dev/null
cmake --build --preset default --target objhist objhist_bench >/dev/null
exec "$root/build/default/objhist_bench" "$root/build/default/objhist" "$scratch" "$@"
