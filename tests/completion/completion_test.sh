#!/usr/bin/env bash
# The bash completion of objhist-all and objhist-plot: each file is sourced in
# a bash without start-up files, the function it registers is called as bash
# calls it (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT and the command, the
# word and the word before it as arguments), in a fresh directory under
# TMPDIR with history files, and the words it leaves in COMPREPLY are
# compared with the words each case expects, in order (file names, which come
# in directory order, sorted).  Then the options offered are compared with
# the options each program's --help shows, so that a new option is not left
# out of its completion.
#
#   completion_test.sh COMPLETIONS_DIR [OBJHIST_ALL OBJHIST_PLOT]
#
# COMPLETIONS_DIR holds the files objhist-all and objhist-plot; the programs,
# when given, are run for their --help (objhist-plot is skipped, saying so,
# when it cannot run here).
set -u

absolute() { [[ -z $1 || $1 == /* ]] && printf '%s' "$1" || printf '%s/%s' "$PWD" "$1"; }
completions=$(absolute "$1")
objhist_all=$(absolute "${2:-}")
objhist_plot=$(absolute "${3:-}")
failures=0

work=$(mktemp -d "${TMPDIR:-/tmp}/objhist-completion.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

# The history files of a few runs, and names that are not orbit history
# files: an encounter history file alone (objhist-plot cannot draw 7 from
# it), a number of three digits, a copy, a directory named like one.
cd "$work" || exit 1
touch evo0003.dat enc0003.dat evo0012.dat enc0012.dat evo0100.dat enc0007.dat \
      evo012.dat evo0005.dat.bak evo0005.dats plot.png
mkdir sub "run 2" evo0009.dat

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# complete_words COMMAND WORD... : the words of COMPREPLY, one a line, for the
# command line COMMAND WORD... with the cursor at the end of the last word,
# from a bash that has sourced only COMMAND's completion file.
complete_words() {
  bash --norc --noprofile -c '
    source "$1/$2" || exit 1
    registered=$(complete -p "$2") || exit 1
    function=${registered#complete -F }
    function=${function%% *}
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=(not set)
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    for word in "${COMPREPLY[@]}"; do printf "%s\n" "$word"; done
  ' completion "$completions" "$@"
}

# check ORDER EXPECTED COMMAND WORD... : ORDER is "in order" or "sorted";
# EXPECTED the words, one a line ("" for none).
check() {
  local order=$1 expected=$2 got
  shift 2
  got=$(complete_words "$@")
  [[ $order == sorted ]] && got=$(LC_ALL=C sort <<<"$got")
  if [[ $got != "$expected" ]]; then
    fail "$(printf '%q ' "$@")offers"
    printf '%s\n' "$got" | sed 's/^/    got:      /'
    printf '%s\n' "$expected" | sed 's/^/    expected: /'
  fi
}

lines() { [[ $# -gt 0 ]] && printf '%s\n' "$@"; }

all_options=$(lines -C -j --jobs --orbit-listing --encounter-listing --list -q --quiet -h --help --version)
plot_options=$(lines -o --output --last --encounters --no-encounters --time-unit --length-unit --overview --at --planets \
  --module-dir -h --help)
files=$(cd "$work" && LC_ALL=C ls -A)
directories=$(lines "evo0009.dat" "run 2" sub | LC_ALL=C sort)

# The registration itself: the function bash-completion's loader finds for
# each command.
for command in objhist-all objhist-plot; do
  function=_${command//-/_}
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' registered "$completions/$command" "$command")
  [[ $registered == "complete -F $function $command" ]] || fail "$command: registered as '$registered'"
done

# objhist-all: its options, a directory after -C, a file after a listing
# option.  No object numbers:
# the listings name them.
check "in order" "$all_options" objhist-all -
check "in order" "$all_options" objhist-all 12 -
check "in order" "--list" objhist-all --l
check "in order" "--quiet" objhist-all -q --q
check "in order" "-h" objhist-all -h
check "in order" "" objhist-all ""
check "in order" "" objhist-all 3-5 1
check "sorted" "$directories" objhist-all -C ""
check "sorted" "sub" objhist-all -C s
check "sorted" "run 2" objhist-all --list -C r
check "sorted" "-Csub" objhist-all -Cs
check "in order" "$all_options" objhist-all -C -q -
check "in order" "" objhist-all -- -
check "in order" "" objhist-all -- --l
# A listing's file after its option, and the options again after it.
check "sorted" "$files" objhist-all --orbit-listing ""
check "sorted" "$(lines enc0003.dat enc0007.dat enc0012.dat)" objhist-all -q --encounter-listing enc
check "in order" "--orbit-listing" objhist-all --encounter-listing x.zst --or
check "in order" "" objhist-all --orbit-listing a.gz 1

# objhist-plot: its options, the numbers of the orbit history files here, and
# file names where a file goes.
check "in order" "$plot_options" objhist-plot -
check "in order" "$plot_options" objhist-plot 12 -
check "in order" "--no-encounters" objhist-plot --no
check "in order" "$(lines 3 12 100)" objhist-plot ""
check "in order" "$(lines 12 100)" objhist-plot 1
check "in order" "100" objhist-plot 10
check "in order" "$(lines 0003 0012 0100)" objhist-plot 0
check "in order" "$(lines 0003 0012)" objhist-plot 00
check "in order" "0100" objhist-plot 01
check "in order" "" objhist-plot 7
check "in order" "$(lines 3 12 100)" objhist-plot --last ""
check "in order" "$(lines 3 12 100)" objhist-plot -o out.svg --no-encounters ""
check "in order" "$(lines 3 12 100)" objhist-plot --output = out.svg ""
check "in order" "$(lines 3 12 100)" objhist-plot --encounters enc0012.dat ""
check "in order" "$(lines 3 12 100)" objhist-plot -- ""
check "in order" "" objhist-plot 12 ""
check "in order" "" objhist-plot runs/evo0012.dat ""
check "in order" "" objhist-plot -1 ""
check "in order" "" objhist-plot -- -
check "sorted" "$files" objhist-plot -o ""
check "sorted" "$files" objhist-plot 12 --output ""
check "sorted" "$files" objhist-plot --output =
check "sorted" "plot.png" objhist-plot --output = p
check "sorted" "plot.png" objhist-plot --out p
check "sorted" "$(lines enc0003.dat enc0007.dat enc0012.dat)" objhist-plot --encounters enc
check "sorted" "$(lines enc0003.dat enc0007.dat enc0012.dat)" objhist-plot --enc enc
check "sorted" "-osub" objhist-plot -osu
check "sorted" "$(lines evo0005.dat.bak evo0005.dats)" objhist-plot evo0005
check "sorted" "run 2" objhist-plot --last r
# The unit options take a text: nothing is offered for it, and it is not
# the history to draw.
check "in order" "" objhist-plot --time-unit ""
check "in order" "" objhist-plot --length-unit = ""
# The overview: a directory, once; text after --at and --planets.
check "sorted" "$directories" objhist-plot --overview ""
check "sorted" "sub" objhist-plot --overview s
check "sorted" "sub" objhist-plot --ov -o out.png --at 5 s
check "in order" "" objhist-plot --overview sub ""
check "in order" "" objhist-plot --overview --at ""
check "in order" "" objhist-plot --overview --planets ""
check "in order" "--overview" objhist-plot --ov
check "in order" "$(lines 3 12 100)" objhist-plot --time-unit yr ""
check "in order" "$(lines 3 12 100)" objhist-plot --length-unit = AU ""
check "in order" "$(lines 3 12 100)" objhist-plot --t yr --le AU ""
check "in order" "$(lines 12 100)" objhist-plot --time-unit yr -o out.svg 1
check "in order" "" objhist-plot --time-unit yr 12 ""
check "in order" "--length-unit" objhist-plot --le

# The options offered are the options of the program.
# help_options PROGRAM: the option words that PROGRAM --help lists, sorted.
help_options() {
  "$1" --help | sed -n 's/^  \(-[^ ].*\)/\1/p' | sed 's/  .*//' | tr ',' '\n' | awk '{ print $1 }' | LC_ALL=C sort
}
# compare_options PROGRAM COMMAND: the options that PROGRAM --help shows are
# the words COMMAND's completion offers for "COMMAND -".
compare_options() {
  local program=$1 offered shown
  offered=$(complete_words "$2" -)
  if ! shown=$(help_options "$program") || [[ -z $shown ]]; then
    fail "$program --help: no options read"
    return
  fi
  offered=$(LC_ALL=C sort <<<"$offered")
  if [[ $shown != "$offered" ]]; then
    fail "the completion of $2 offers other options than $program --help shows"
    diff <(printf '%s\n' "$offered") <(printf '%s\n' "$shown") | sed -n 's/^</    offered only:/p; s/^>/    shown only:  /p'
  fi
}
if [[ -n $objhist_all ]]; then
  compare_options "$objhist_all" objhist-all
fi
if [[ -n $objhist_plot ]]; then
  if "$objhist_plot" --help >/dev/null 2>&1; then
    compare_options "$objhist_plot" objhist-plot
  else
    echo "skipped: the options of objhist-plot: $objhist_plot --help does not run here"
  fi
fi

if [[ $failures -eq 0 ]]; then
  echo "completion: every check passed"
else
  echo "completion: $failures checks failed"
  exit 1
fi
