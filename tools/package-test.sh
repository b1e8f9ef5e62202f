#!/usr/bin/env bash
# Builds the Debian package from a Release build configured for /usr, installs
# it with dpkg -i when QUILON_PACKAGE_INSTALL=1 (CI's clean machine; .ci/run
# sets it), else unpacks it into a scratch directory, and runs the programs:
# --version, a local session on a generated demo BBS, quilon --check on it.
# usage: tools/package-test.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(cd "$build" && rm -f quilon_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quilon_*.deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "${QUILON_PACKAGE_INSTALL:-}" = 1 ]; then
  dpkg -i "$deb" >/dev/null
  root=""
else
  dpkg -x "$deb" "$scratch/root"
  root=$scratch/root
fi
bin=$root$prefix/bin
share=$root$prefix/share/quilon
for p in quilon qlncfg qlncrc2 qlngen qlnmsg; do
  "$bin/$p" --version
  [ -f "$root$prefix/share/man/man1/$p.1" ]
done

# A local session on a demo BBS whose home directory has no menu or help
# files: the installed copies stand in (when installed where they were built for).
"$bin/qlngen" "$scratch/demo" --local >/dev/null
home=$scratch/demo/c/QUILON
steps=("=is missing" "\\r=left)" "?\\r=(D) Download a QWK packet" "G\\r=!EXIT")
[ -n "$root" ] && steps=("=is missing" "\\r=left)" "G\\r=!EXIT")
/usr/bin/python3 tests/e2e/local_session.py "$bin/quilon" "$home" "C=$scratch/demo/c" "${steps[@]}" >"$scratch/session.out" ||
  { cat "$scratch/session.out"; echo "package-test: the local session failed"; exit 1; }
# The setup check on a demo tree with the shipped menus: every line OK.
"$bin/qlngen" "$scratch/full" --data "$share" >/dev/null
(cd "$scratch/full/c/QUILON" && QUILON_DRIVES="C=$scratch/full/c" "$bin/quilon" --check QUILON.CFG >"$scratch/check.out") ||
  { cat "$scratch/check.out"; echo "package-test: quilon --check found faults in the demo tree"; exit 1; }
tail -1 "$scratch/check.out"
how=installed; [ -n "$root" ] && how=unpacked
echo "package-test: $deb $how and run"
