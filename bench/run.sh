#!/usr/bin/env bash
# Builds objhist, objhist-all and the benchmark, and runs it on generated
# listings (about 1.3 GB, kept in the scratch directory for later runs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<EOF
usage: bench/run.sh [--runs N] [--scale F] [--scratch DIR | DIR]

  --runs N       time each pass and wc -l N times (a whole number, at least 1;
                 5 by default)
  --scale F      scale the listings' size by F (a number above 0; 1 by
                 default); give another scale a scratch directory of its own,
                 since listings already there are used as they are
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

runs=5
scale=1
scratch=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --runs | --scale | --scratch)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      option="$1" value="$2"
      shift 2
      case "$option" in
        --runs)
          [[ "$value" =~ ^[0-9]+$ ]] && [ "$((10#$value))" -ge 1 ] || refuse "--runs wants a whole number of at least 1, not '$value'"
          runs=$((10#$value))
          ;;
        --scale)
          [[ "$value" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] && [[ "$value" =~ [1-9] ]] || refuse "--scale wants a number above 0, not '$value'"
          scale="$value"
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
cmake --build --preset default --target objhist objhist-all objhist_bench >/dev/null
exec "$root/build/default/objhist_bench" "$root/build/default/objhist" "$scratch" --scale "$scale" --runs "$runs" \
  --all "$root/build/default/objhist-all"
