#!/usr/bin/env bash
# Draws docs/evo0012.png, the picture of sample object 12 that the README
# shows: runs objhist on a scratch copy of the sample listings, answering 12,
# checks the history files it made against examples/expected/, and draws them
# with objhist-plot. Nothing but docs/evo0012.png is written in the tree.
#
#   plot/sample_picture.sh
#
# The tool and objhist-plot are taken from build/default, or from $OBJHIST and
# $OBJHIST_PLOT when set.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${OBJHIST:-$root/build/default/objhist}"
plot="${OBJHIST_PLOT:-$root/build/default/plot/objhist-plot}"
picture="$root/docs/evo0012.png"

for program in "$tool" "$plot"; do
  if [ ! -x "$program" ]; then
    echo "sample_picture.sh: no program at $program; build first:" >&2
    echo "  cmake --preset default && cmake --build --preset default" >&2
    exit 2
  fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/objhist-picture.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cp "$root/examples/orbitas.sal" "$root/examples/encuent.sal" "$scratch/"
(cd "$scratch" && "$tool" <<<12 >/dev/null)
for name in evo0012.dat enc0012.dat; do
  if ! cmp -s "$scratch/$name" "$root/examples/expected/$name"; then
    echo "sample_picture.sh: $name differs from examples/expected/$name" >&2
    exit 1
  fi
done
(cd "$scratch" && /usr/bin/python3 "$plot" 12 -o "$picture")
echo "wrote ${picture#"$root"/}"
