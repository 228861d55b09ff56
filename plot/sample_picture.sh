#!/usr/bin/env bash
# Draws docs/evo0012.png, the picture of sample object 12 that the README
# shows: runs objhist on a scratch copy of the sample listings, answering 12,
# checks the history files it made against examples/expected/, and draws them
# with objhist-plot. Then docs/overview.png, the overview of every sample
# object: objhist-all on another scratch copy of the listings, its files of
# object 12 checked likewise, drawn by objhist-plot --overview. Nothing but
# the two pictures is written in the tree.
#
#   plot/sample_picture.sh
#
# The tools and objhist-plot are taken from build/default, or from $OBJHIST,
# $OBJHIST_ALL and $OBJHIST_PLOT when set.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${OBJHIST:-$root/build/default/objhist}"
all="${OBJHIST_ALL:-$root/build/default/objhist-all}"
plot="${OBJHIST_PLOT:-$root/build/default/plot/objhist-plot}"
picture="$root/docs/evo0012.png"
overview="$root/docs/overview.png"

for program in "$tool" "$all" "$plot"; do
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

mkdir "$scratch/samples"
cp "$root/examples/orbitas.sal" "$root/examples/encuent.sal" "$scratch/samples/"
"$all" -q -C "$scratch/samples" >/dev/null
for name in evo0012.dat enc0012.dat; do
  if ! cmp -s "$scratch/samples/$name" "$root/examples/expected/$name"; then
    echo "sample_picture.sh: objhist-all's $name differs from examples/expected/$name" >&2
    exit 1
  fi
done
(cd "$scratch" && /usr/bin/python3 "$plot" --overview samples --planets 1-4 --time-unit yr --length-unit AU \
  -o "$overview")
echo "wrote ${overview#"$root"/}"
