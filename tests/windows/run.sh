#!/usr/bin/env bash
# The Windows run: cross-builds objhist.exe with MinGW-w64 (preset "windows"),
# then builds the end-to-end tests natively and runs every one of them against
# objhist.exe under wine64, in a fresh wine prefix without a display.
#
#   tests/windows/run.sh [gtest arguments, e.g. --gtest_filter=PlatformRecords.*]
#
# Needs the packages g++-mingw-w64-x86-64, wine and wine64, and GoogleTest.
# The cases that only POSIX can run skip themselves (running_windows_build()).
# Exit status: 0 when every end-to-end test executable passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
# The build directories, build/windows (that of the preset "windows") and
# build/windows-e2e unless OBJHIST_WINDOWS_BUILD and OBJHIST_WINDOWS_E2E_BUILD
# name others.
windows_build=${OBJHIST_WINDOWS_BUILD:-$source_dir/build/windows}
e2e_build=${OBJHIST_WINDOWS_E2E_BUILD:-$source_dir/build/windows-e2e}

# Debian installs the 64-bit loader outside PATH (/usr/bin/wine picks it).
wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || [ ! -x /usr/lib/wine/wine64 ] || wine64=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
if [ -z "$wine64" ] || [ -z "$wineserver" ] || ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "tests/windows/run.sh: needs wine64, wineserver and x86_64-w64-mingw32-g++" \
       "(packages wine, wine64, g++-mingw-w64-x86-64)" >&2
  exit 2
fi

# A fresh prefix of our own, no display, no wine diagnostics, and no offer to
# install Mono or Gecko.
work=$(mktemp -d "${TMPDIR:-/tmp}/objhist-wine-XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== booting a fresh wine prefix in $WINEPREFIX"
# One wine server for the whole run, so that each case does not start its own.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
if ! "$wine64" wineboot -i >"$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "tests/windows/run.sh: wineboot failed" >&2
  exit 2
fi

echo "== cross-building objhist.exe"
cmake --preset windows -B "$windows_build"
cmake --build "$windows_build" -j8
exe=$windows_build/objhist.exe

echo "== building the end-to-end tests against $exe"
cmake -S "$source_dir" -B "$e2e_build" -DCMAKE_BUILD_TYPE=Release \
  -DOBJHIST_E2E_BINARY="$exe" -DOBJHIST_E2E_WRAPPER="$wine64"
# Every end-to-end test executable, or those that OBJHIST_E2E_TARGETS names.
targets=()
if [ -n "${OBJHIST_E2E_TARGETS:-}" ]; then
  read -ra targets <<<"$OBJHIST_E2E_TARGETS"
else
  for source in "$source_dir"/tests/e2e/*.cpp; do
    targets+=("e2e_$(basename "$source" .cpp)")
  done
fi
cmake --build "$e2e_build" -j8 --target "${targets[@]}"

# Now and then the wine loader itself crashes as a process ends ("Inconsistency
# detected by ld.so"), whatever the process did; a test program that fails is
# therefore run once more, and fails the run only when it fails again.
failed=()
for target in "${targets[@]}"; do
  echo "== $target under wine"
  if ! "$e2e_build/tests/$target" --gtest_brief=1 "$@"; then
    echo "== $target failed under wine; once more"
    if ! "$e2e_build/tests/$target" --gtest_brief=1 "$@"; then
      failed+=("$target")
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Windows end-to-end run FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "Windows end-to-end run passed: ${targets[*]}"
