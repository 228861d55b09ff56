#!/usr/bin/env bash
# Builds objhist, objhist-all and the benchmark, and runs it on generated
# listings of every layout (kept in the scratch directory for later runs;
# about 16 GB at the default of 10^7 records per listing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The cases --only takes (as the usage names them): the listing layouts as the
# benchmark prints them, the heavy output, every object at once, from
# compressed listings too, and the overview of their history files.
cases=("present" "wider" "long" "E 2-digit" "D 3-digit" "tabs" "comma blank" "comma" "CR LF" "two lines"
  "heavy" "objhist-all" "compressed" "overview")

usage() {
  cat <<EOF
usage: bench/run.sh [--records N] [--runs N] [--only LAYOUT] [--classifier NAME]
                    [--scratch DIR | DIR]

  --records N    records of each listing (a whole number from 10000 to 10^12,
                 taken down to whole snapshots of 1000 objects; 10^7 by
                 default, about 16 GB of listings in all)
  --runs N       time each pass and wc -l N times (a whole number, at least 1;
                 5 by default)
  --only LAYOUT  run one case alone: one listing layout, 'present', 'wider',
                 'long', 'E 2-digit', 'D 3-digit', 'tabs', 'comma blank',
                 'comma', 'CR LF' or 'two lines' (both listings of it), or
                 'heavy' (the heavy output), 'objhist-all' (every object at
                 once), 'compressed' (objhist-all on the listings
                 compressed with zstd and gzip, against the decompressor to
                 /dev/null plus the uncompressed run) or 'overview'
                 (objhist-plot --overview of the history files of every
                 object, against wc -l of them); every case by default
  --classifier NAME
                 sort the listings' bytes into classes with the classifier
                 NAME ('avx512', 'avx2', 'sse2' or 'bytewise', those this
                 processor has), or with each in turn ('all'), one row each,
                 timing the builds of objhist and objhist-all that take a
                 classifier's name (objhist_classifier,
                 objhist-all_classifier); by default the tools themselves,
                 with the fastest the processor has
  --scratch DIR  make and keep the listings in DIR (also the one argument
                 that is no option; \${TMPDIR:-/tmp}/objhist-bench by default)
  -h, --help     show this and exit
EOF
}

# Ends with the usage on standard error and status 2.
refuse() {
  echo "bench/run.sh: $1" >&2
  usage >&2
  exit 2
}

records=10000000
runs=5
only=()
classifier=()
scratch=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --records | --runs | --only | --classifier | --scratch)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      option="$1" value="$2"
      shift 2
      case "$option" in
        --records)
          [[ "$value" =~ ^[0-9]{1,13}$ ]] && [ "$((10#$value))" -ge 10000 ] && [ "$((10#$value))" -le 1000000000000 ] ||
            refuse "--records wants a whole number from 10000 to 10^12, not '$value'"
          records=$((10#$value))
          ;;
        --runs)
          [[ "$value" =~ ^[0-9]{1,7}$ ]] && [ "$((10#$value))" -ge 1 ] ||
            refuse "--runs wants a whole number of at least 1, not '$value'"
          runs=$((10#$value))
          ;;
        --only)
          known=""
          for name in "${cases[@]}"; do [ "$value" != "$name" ] || known=yes; done
          [ -n "$known" ] || refuse "--only wants one of the cases below, not '$value'"
          only=(--only "$value")
          ;;
        --classifier)
          [[ "$value" =~ ^(avx512|avx2|sse2|bytewise|all)$ ]] ||
            refuse "--classifier wants 'avx512', 'avx2', 'sse2', 'bytewise' or 'all', not '$value'"
          classifier=(--classifier "$value"
                      --with-classifier "$root/build/default/objhist_classifier"
                      --all-with-classifier "$root/build/default/objhist-all_classifier")
          ;;
        --scratch)
          [ -n "$value" ] || refuse "--scratch wants a directory"
          [ -z "$scratch" ] || refuse "one scratch directory only"
          scratch="$value"
          ;;
      esac
      ;;
    --)
      shift
      [ $# -le 1 ] || refuse "one scratch directory only"
      if [ $# -eq 1 ]; then
        [ -z "$scratch" ] || refuse "one scratch directory only"
        scratch="$1"
        shift
      fi
      ;;
    -*)
      refuse "unknown option '$1'"
      ;;
    *)
      [ -z "$scratch" ] || refuse "one scratch directory only"
      scratch="$1"
      shift
      ;;
  esac
done
scratch="${scratch:-${TMPDIR:-/tmp}/objhist-bench}"

cmake --preset default >/dev/null
targets=(objhist objhist-all objhist_bench)
[ ${#classifier[@]} -eq 0 ] || targets+=(objhist_classifier objhist-all_classifier)
cmake --build --preset default --target "${targets[@]}" >/dev/null
build="$root/build/default"

# The overview: objhist-all -q 1-1000 on the listings of the integrator's own
# layout, into a fresh directory, then objhist-plot --overview of those 2000
# history files timed against wc -l of them, in the same run.
overview_case() {
  local base="present-$((records / 1000 * 1000))" dir
  if [ ! -e "$scratch/$base.orbitas.sal.records" ] || [ ! -e "$scratch/$base.encuent.sal.records" ]; then
    "$build/objhist_bench" "$build/objhist" "$scratch" --records "$records" --runs 1 --only present >/dev/null
  fi
  dir="$scratch/run-$base-overview"
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$(cd "$scratch" && pwd)/$base.orbitas.sal" "$dir/orbitas.sal"
  ln -s "$(cd "$scratch" && pwd)/$base.encuent.sal" "$dir/encuent.sal"
  "$build/objhist-all" -q -C "$dir" 1-1000
  echo
  echo "objhist-plot --overview of the history files of objects 1-1000 on the listings '$base', against wc -l of them:"
  echo
  echo "| history files | overview / wc -l | overview s | wc -l s | peak RSS KiB |"
  echo "|---|---|---|---|---|"
  /usr/bin/python3 "$root/bench/overview_bench.py" "$build/plot/objhist-plot" "$dir" "$runs"
  rm -rf "$dir"
}

if [ "${only[*]:-}" = "--only overview" ]; then
  overview_case
  exit
fi
status=0
"$build/objhist_bench" "$build/objhist" "$scratch" --records "$records" --runs "$runs" "${only[@]}" \
  "${classifier[@]}" --all "$build/objhist-all" || status=$?
[ ${#only[@]} -ne 0 ] || [ ${#classifier[@]} -ne 0 ] || overview_case || status=$?
exit $status
