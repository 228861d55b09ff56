#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", clang) and runs each of them for a
# bounded time, starting from its seed corpus in fuzz/corpus/.  Exits
# non-zero when any target reports a finding (a crash, a broken property, a
# leak, a hang) or does not run.
#
#   fuzz/run_all.sh [seconds per target, default 60]
#
# OBJHIST_FUZZ_BUILD_DIR overrides the build directory (default build/fuzz).
# The inputs that a run finds and any reproducer stay in
# <build directory>/fuzz-runs/<target>/.
set -euo pipefail

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [seconds per target]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${OBJHIST_FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(list_read line_skip field_edit history_format whole_run)

cmake --preset fuzz -S "$root" -B "$build"
jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -gt 8 ] && jobs=8  # the machine may be shared
cmake --build "$build" --target fuzz_targets -j "$jobs"

failed=()
for t in "${targets[@]}"; do
  work=$build/fuzz-runs/$t
  rm -rf "$work"
  mkdir -p "$work/corpus"
  echo "== fuzz_$t: $seconds s"
  set +e
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/corpus/$t" >"$work/log" 2>&1
  status=$?
  set -e
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$work/log" || true
  if [ $status -ne 0 ]; then
    echo "fuzz_$t: FINDING (status $status); reproducer and log in $work" >&2
    grep -E -A12 '==== FINDING|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$work/log" | head -40 >&2 || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets: no finding"
