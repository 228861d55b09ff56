#!/usr/bin/env bash
# Runs objhist on a scratch copy of the sample listings, answers its prompt
# with an object number (12 unless one is given), and prints the history files
# that the run made. Nothing is written into examples/ itself.
#
#   examples/run_sample.sh [OBJECT]
#
# The tool is taken from build/default/objhist, or from $OBJHIST when set.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tool="${OBJHIST:-$here/../build/default/objhist}"
object="${1:-12}"

if [ ! -x "$tool" ]; then
  echo "run_sample.sh: no tool at $tool; build it first:" >&2
  echo "  cmake --preset default && cmake --build --preset default --target objhist" >&2
  exit 2
fi
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/objhist-sample.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp "$here/orbitas.sal" "$here/encuent.sal" "$scratch/"
cd "$scratch"

echo "\$ objhist        (in a scratch copy of examples/, answering $object)"
status=0
"$tool" <<<"$object" || status=$?
echo "$object"
echo "[exit status $status]"

shopt -s nullglob
for f in evo*.dat enc*.dat; do
  echo
  echo "==> $f <=="
  cat "$f"
done

# For the object of the expected files, compare with them.
if [ "$status" -eq 0 ] && [[ "$object" =~ ^[0-9]{1,4}$ ]]; then
  name="$(printf %04d "$((10#$object))")"
  if [ -f "$here/expected/evo$name.dat" ] && [ -f "$here/expected/enc$name.dat" ]; then
    echo
    if cmp -s "evo$name.dat" "$here/expected/evo$name.dat" && cmp -s "enc$name.dat" "$here/expected/enc$name.dat"; then
      echo "Both history files match examples/expected/."
    else
      echo "The history files differ from examples/expected/." >&2
      status=1
    fi
  fi
fi
exit "$status"
