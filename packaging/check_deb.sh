#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from build/default (the
# preset "default", configured and built), its programs and its control
# fields (Depends: what objhist and objhist-all need, as dpkg-shlibdeps finds
# it, and nothing else; Recommends: what objhist-plot needs), checked by
# lintian (no errors), installed as the README says (apt install ./FILE.deb),
# the installed programs run on the samples, their manual pages found by man,
# and the package removed again, also when a step fails.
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

scratch=$(mktemp -d "${TMPDIR:-/tmp}/objhist-check-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Says what failed and ends the script with status 1.
fail() {
  echo "packaging/check_deb.sh: $*" >&2
  exit 1
}

echo "== the programs and the control fields"
dpkg-deb -x "$deb" "$scratch/root"
programs=$(cd "$scratch/root/usr/bin" && ls)
[ "$programs" = "$(printf '%s\n' objhist objhist-all objhist-plot)" ] ||
  fail "the package's /usr/bin holds $(echo $programs), not objhist objhist-all objhist-plot"
# What the two compiled programs need, found as cpack finds it; objhist-plot,
# a Python script, needs nothing to install the package.
mkdir "$scratch/debian"
touch "$scratch/debian/control"
shlibs=$(cd "$scratch" && dpkg-shlibdeps -O root/usr/bin/objhist root/usr/bin/objhist-all 2>/dev/null)
shlibs=${shlibs#shlibs:Depends=}
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found nothing that objhist and objhist-all need"
depends=$(dpkg-deb --field "$deb" Depends)
recommends=$(dpkg-deb --field "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
[ "$depends" = "$shlibs" ] || fail "Depends is '$depends', not what objhist and objhist-all need: '$shlibs'"
# The decompressors of compressed listings: each library that objhist-all
# links (the build's optional zlib, libzstd, liblzma) is a dependency.
needed=$(objdump -p "$scratch/root/usr/bin/objhist-all" | awk '$1 == "NEEDED" { print $2 }')
for pair in libz.so:zlib1g libzstd.so:libzstd1 liblzma.so:liblzma5; do
  if grep -q "^${pair%%:*}" <<<"$needed"; then
    grep -q "${pair#*:}" <<<"$depends" || fail "objhist-all links ${pair%%:*} but Depends lacks ${pair#*:}"
    echo "objhist-all links ${pair%%:*}: Depends names ${pair#*:}"
  fi
done
[ "$recommends" = "python3, python3-matplotlib, python3-numpy" ] ||
  fail "Recommends is '$recommends', not 'python3, python3-matplotlib, python3-numpy'"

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
  for program in objhist objhist-all objhist-plot; do
    [ ! -e /usr/bin/$program ] || { echo "packaging/check_deb.sh: /usr/bin/$program is still there" >&2; status=1; }
  done
  rm -rf "$scratch"
  exit "$status"
}
trap remove_package EXIT

echo "== apt-get install ./$deb"
install_package() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$(realpath "$deb")"
}
if ! install_package; then
  # What it recommends, from the package archive.
  apt-get update -qq
  install_package
fi
dpkg-query -W -f '${Status}\n' objhist | grep -qx "install ok installed"
for package in python3 python3-matplotlib python3-numpy; do
  dpkg-query -W -f '${Status}\n' "$package" | grep -qx "install ok installed" ||
    fail "$package, which the package recommends, was not installed with it"
done

echo "== the installed objhist on the samples"
[ "$(command -v objhist)" = /usr/bin/objhist ]
OBJHIST=/usr/bin/objhist examples/run_sample.sh

echo "== the installed objhist-all and objhist-plot on the samples"
work="$scratch/work"
mkdir "$work"
cp examples/orbitas.sal examples/encuent.sal "$work/"
(cd "$work" && /usr/bin/objhist-all 12) >"$scratch/said" 2>&1 || fail "objhist-all 12: $(cat "$scratch/said")"
[ "$(cat "$scratch/said")" = "1 object, 2 history files, 112 records written" ] ||
  fail "objhist-all 12 said: $(cat "$scratch/said")"
cmp "$work/evo0012.dat" examples/expected/evo0012.dat
cmp "$work/enc0012.dat" examples/expected/enc0012.dat
(cd "$work" && MPLCONFIGDIR="$scratch/mplconfig" /usr/bin/objhist-plot 12 -o evo0012.svg) >"$scratch/said" 2>&1 ||
  fail "objhist-plot 12 -o evo0012.svg: $(cat "$scratch/said")"
[ ! -s "$scratch/said" ] || fail "objhist-plot 12 -o evo0012.svg said: $(cat "$scratch/said")"
grep -q 'id="panel-encounters"' "$work/evo0012.svg" || fail "objhist-plot drew no encounter panel"

echo "== man -w objhist objhist-all objhist-plot"
pages=$(man -w objhist objhist-all objhist-plot)
echo "$pages"
[ "$pages" = "$(printf '/usr/share/man/man1/%s.1.gz\n' objhist objhist-all objhist-plot)" ]
