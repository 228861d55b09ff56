#!/usr/bin/env bash
# The record layer's folders stand in layers, each using only those below it:
# platform, stream, numbers, listread, format; and no file of it uses the
# passes (src/extract) or objhist-all (src/batch).  Prints every include
# that goes upward and fails when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
layers=(platform stream numbers listread format)
rank() {
  local i
  for i in "${!layers[@]}"; do [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo 99
}
bad=0
cd "$root/src/recio"
for file in */*; do
  own=$(rank "${file%%/*}")
  if [[ $own == 99 ]]; then
    echo "src/recio/$file: in no layer of the record layer"
    bad=1
    continue
  fi
  while IFS= read -r used; do
    case "$used" in
      recio/*/*)
        layer=${used#recio/}
        layer=${layer%%/*}
        if (($(rank "$layer") > own)); then
          echo "src/recio/$file includes $used, a layer above its own"
          bad=1
        fi
        ;;
      *)
        echo "src/recio/$file includes $used, which is not of the record layer's folders"
        bad=1
        ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
exit $bad
