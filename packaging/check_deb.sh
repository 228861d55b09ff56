#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from build/default (the
# preset "default", configured and built), checked by lintian (no errors),
# installed with dpkg -i, the installed /usr/bin/objhist run on the samples,
# its manual page found by man, and the package removed again, also when a
# step fails.
#
#   packaging/check_deb.sh
#
# Needs dpkg-dev and file (cpack), lintian and man-db. An objhist package
# installed before is replaced, and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/default/CPackConfig.cmake ]; then
  echo "packaging/check_deb.sh: configure and build first: cmake --preset default && cmake --build --preset default" >&2
  exit 2
fi
for tool in cpack lintian man dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null 2>&1 || { echo "packaging/check_deb.sh: needs $tool" >&2; exit 2; }
done

echo "== cpack"
rm -rf build/default/package
cpack --config build/default/CPackConfig.cmake
debs=(build/default/package/objhist_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "packaging/check_deb.sh: cpack made no single objhist .deb: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian $deb"
lintian --fail-on error "$deb"

if dpkg -s objhist >/dev/null 2>&1; then
  echo "== objhist $(dpkg-query -W -f '${Version}' objhist) is installed already: replaced, and removed at the end"
fi
# Ends the script with its own status, or 1 when the removal fails.
remove_package() {
  local status=$?
  echo "== dpkg -r objhist"
  dpkg -r objhist || status=1
  [ ! -e /usr/bin/objhist ] || { echo "packaging/check_deb.sh: /usr/bin/objhist is still there" >&2; status=1; }
  exit "$status"
}
trap remove_package EXIT

echo "== dpkg -i $deb"
if ! dpkg -i "$deb"; then
  # Dependencies that are not installed yet, from the package archive.
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq
fi
dpkg-query -W -f '${Status}\n' objhist | grep -qx "install ok installed"

echo "== the installed objhist on the samples"
[ "$(command -v objhist)" = /usr/bin/objhist ]
OBJHIST=/usr/bin/objhist examples/run_sample.sh

echo "== man -w objhist"
page=$(man -w objhist)
echo "$page"
[ "$page" = /usr/share/man/man1/objhist.1.gz ]
