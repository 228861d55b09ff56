#!/usr/bin/env bash
# The bash completions as cmake --install puts them: the build installed
# under a fresh prefix in TMPDIR, the files of packaging/completion are in
# share/bash-completion/completions, each under its command's name (where
# bash-completion loads it from when the command is first completed), the
# same bytes, and they offer the words of completion_test.sh from there.
#
#   installed_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1
build=$2
source_dir=$3

prefix=$(mktemp -d "${TMPDIR:-/tmp}/objhist-install.XXXXXX") || exit 1
trap 'rm -rf -- "$prefix"' EXIT

if ! "$cmake" --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" 2>&1; then
  cat "$prefix/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix/usr"
  exit 1
fi

installed=$prefix/usr/share/bash-completion/completions
status=0
for command in objhist-all objhist-plot; do
  if ! cmp -- "$source_dir/packaging/completion/$command" "$installed/$command"; then
    echo "FAIL: $installed/$command is not packaging/completion/$command"
    status=1
  fi
done
bash "$source_dir/tests/completion/completion_test.sh" "$installed" || status=1
exit "$status"
