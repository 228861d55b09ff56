#!/usr/bin/env bash
# Builds objhist, objhist-all and the benchmark, and runs it on generated
# listings (about 1.3 GB, kept in the scratch directory for later runs).
#   bench/run.sh [SCRATCH_DIR] [--scale F] [--runs N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="${1:-/tmp/objhist-bench}"
shift || true
cmake --preset default >/dev/null
cmake --build --preset default --target objhist objhist-all objhist_bench >/dev/null
exec "$root/build/default/objhist_bench" "$root/build/default/objhist" "$scratch" "$@" \
  --all "$root/build/default/objhist-all"
