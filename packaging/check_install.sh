#!/usr/bin/env bash
# cmake --install as a user runs it, on a fresh copy of the source tree (no
# build directory in it) under TMPDIR:
#
# - an install from a build that lacks a program stops before it installs
#   anything and names the programs it lacks: installed once configured
#   (cmake --preset default), then once objhist alone is built
#   (--target objhist);
# - the README's install recipe (the commands of its section "Installing"),
#   run as it stands with HOME in a scratch directory, puts all three
#   programs in HOME/.local/bin, and man finds their pages through PATH.
#
#   packaging/check_install.sh
#
# Needs man-db. It builds the copy as the preset "default" does (about half a
# minute); everything it makes is in one directory under TMPDIR, removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v man >/dev/null 2>&1 || { echo "packaging/check_install.sh: needs man" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/objhist-check-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "packaging/check_install.sh: $*" >&2
  exit 1
}
programs="objhist objhist-all objhist-plot"
# The files of a directory, on one line.
listing() {
  (cd "$1" && echo $(ls))
}

# The commands of the README's install recipe: the first block of lines
# indented by four blanks in its section Installing.
recipe=$(awk '/^## /{inside = ($0 == "## Installing"); next}
              inside && /^    /{print substr($0, 5); block = 1; next}
              inside && block && !/^$/{exit}' README.md)
[ -n "$recipe" ] || fail "README.md: no commands in the section Installing"

tree="$scratch/objhist"
mkdir "$tree"
tar -C . --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$tree" -xf -
cd "$tree"

echo "== an install from a build that lacks a program"
build="$tree/build/default"
prefix="$scratch/prefix"
# Installs the build into the prefix; it must fail, installing nothing, with
# the message for the programs named (blanks and line ends taken as one
# blank, cmake wrapping its messages as it does).
install_refused() {
  local lacking=$1 status=0
  cmake --install "$build" --prefix "$prefix" >"$scratch/said" 2>&1 || status=$?
  local said
  said=$(tr -s ' \n' '  ' <"$scratch/said")
  local message="$lacking not built, so nothing was installed; build everything first: cmake --build $build"
  [ "$status" -ne 0 ] || fail "installed though $lacking not built: $said"
  [[ "$said" == *"$message"* ]] || fail "the install did not say '$message': $said"
  [ ! -e "$prefix" ] || fail "an install that failed left $(cd "$prefix" && find . -type f)"
  echo "refused: $message"
}
cmake --preset default >/dev/null
install_refused "objhist and objhist-all are"
cmake --build --preset default --target objhist >/dev/null
install_refused "objhist-all is"

echo "== the README's install recipe"
printf '%s\n' "$recipe"
home="$scratch/home"
mkdir "$home"
HOME="$home" bash -euo pipefail -c "$recipe" >"$scratch/recipe.out" 2>&1 ||
  { cat "$scratch/recipe.out" >&2; fail "the README's install recipe failed"; }
bin="$home/.local/bin"
[ -d "$bin" ] || fail "the README's install recipe made no $bin"
[ "$(listing "$bin")" = "$programs" ] || fail "$bin holds $(listing "$bin"), not $programs"
for program in $programs; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not executable"
done
pages=$(PATH="$bin:$PATH" man -w $programs)
[ "$pages" = "$(printf "$home/.local/share/man/man1/%s.1.gz\n" $programs)" ] ||
  fail "man -w $programs found $(echo $pages)"
[ "$("$bin/objhist-plot" --module-dir)" = "$home/.local/share/objhist/python" ] ||
  fail "the installed objhist-plot does not find its installed module"
echo "$bin holds $programs"
