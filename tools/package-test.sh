#!/usr/bin/env bash
# Builds the Debian package from a Release build configured for /usr, installs
# it with dpkg -i when QUILON_PACKAGE_INSTALL=1 (CI's clean machine; .ci/run
# sets it), else unpacks it into a scratch directory, and runs the programs:
# --version, a local session on a generated demo BBS, quilon --check on it,
# and (installed) qlncfg finding its help files in the shipped data.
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
# The sysop's guide and the callers' page it links to.
for doc in SYSOP.md CALLERS.md; do
  [ -f "$root$prefix/share/doc/quilon/$doc" ] || { echo "package-test: $doc is not installed"; exit 1; }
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
# Installed, qlncfg finds its help files in the shipped data (F1 on the first field).
if [ -z "$root" ]; then
  mkdir "$scratch/cfg"
  /usr/bin/python3 - "$bin/qlncfg" "$scratch/cfg" <<'PY' || { echo "package-test: qlncfg shows no help"; exit 1; }
import fcntl, os, pty, select, struct, sys, termios, time
import pyte
screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)
pid, fd = pty.fork()
if pid == 0:
    os.chdir(sys.argv[2])
    os.execve(sys.argv[1], ["qlncfg", "X.CFG"], {"TERM": "xterm", "PATH": "/usr/bin:/bin"})
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
def wait_for(text, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if text in "\n".join(screen.display):
            return True
        if select.select([fd], [], [], 0.1)[0]:
            try:
                stream.feed(os.read(fd, 65536))
            except OSError:
                break
    return False
ok = wait_for("Main Menu")
os.write(fd, b"\r")
ok = ok and wait_for("Net ID")
os.write(fd, b"\x1bOP")
ok = ok and wait_for("Quillon Configuration Help")
wait_for("(never shown)", 1)
ok = ok and "No Help Available" not in "\n".join(screen.display)
os.kill(pid, 9)
sys.exit(0 if ok else 1)
PY
fi
how=installed; [ -n "$root" ] && how=unpacked
echo "package-test: $deb $how and run"
