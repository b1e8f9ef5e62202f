#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with dpkg -i
# when QUILON_PACKAGE_INSTALL=1 (CI's clean machine; .ci/run sets it), else
# unpacks it into a scratch directory, and runs the programs: --version, the
# man pages, a local session on a generated demo BBS, quilon --check on it,
# and (installed) qlncfg finding its help files in the shipped data. Run as
# root, it then plays a sysop on a BBS tree that belongs to the BBS's own
# user: qlncrc2 and qlncfg run as root on it, every file stays that user's,
# and a caller's download, upload and repeated upload run with the door as
# that user (a system user made for the run and removed after it).
# usage: tools/package-test.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(cd "$build" && rm -f quilon_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quilon_*.deb)
scratch=$(mktemp -d)
# A user of this run alone: two runs at once on one machine must not delete
# each other's user half-way.
bbsuser=qlnpkg$$
made_user=""
cleanup() {
  rm -rf "$scratch"
  if [ -n "$made_user" ]; then userdel "$bbsuser" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Debian's own checks of the package: no error, no warning.
command -v lintian >/dev/null || { echo "package-test: lintian is not installed (tools/install-deps.sh)"; exit 1; }
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  { echo "package-test: lintian found faults in $deb"; exit 1; }
# The package installs under /usr whatever prefix the build was configured with.
dpkg-deb -c "$deb" | grep ' \./usr/bin/quilon$' >/dev/null || { echo "package-test: $deb does not install /usr/bin/quilon"; exit 1; }

if [ "${QUILON_PACKAGE_INSTALL:-}" = 1 ]; then
  dpkg -i "$deb" >/dev/null
  root=""
else
  dpkg -x "$deb" "$scratch/root"
  root=$scratch/root
fi
bin=$root/usr/bin
share=$root/usr/share/quilon
doc=$root/usr/share/doc/quilon
for p in quilon qlncfg qlncrc2 qlngen qlnmsg; do
  "$bin/$p" --version
  [ -f "$root/usr/share/man/man1/$p.1.gz" ] || { echo "package-test: no man page $p(1)"; exit 1; }
done
[ -f "$root/usr/share/man/man5/quilon.cfg.5.gz" ] || { echo "package-test: no man page quilon.cfg(5)"; exit 1; }
# The sysop's guide, the callers' page it links to, the copyright and the changelog.
for f in SYSOP.md CALLERS.md copyright changelog.Debian.gz; do
  [ -f "$doc/$f" ] || { echo "package-test: $f is not installed"; exit 1; }
done

# A local session on a demo BBS whose home directory has no menu or help
# files: the installed copies stand in, installed or unpacked (the programs
# find the data beside themselves).
"$bin/qlngen" "$scratch/demo" --local >/dev/null
home=$scratch/demo/c/QUILON
steps=("=is missing" "\\r=left)" "?\\r=(D) Download a QWK packet" "G\\r=!EXIT")
/usr/bin/python3 tests/e2e/local_session.py "$bin/quilon" "$home" "C=$scratch/demo/c" "${steps[@]}" >"$scratch/session.out" ||
  { cat "$scratch/session.out"; echo "package-test: the local session failed"; exit 1; }
grep -q "showing $share/quilong.men instead" "$scratch/session.out" "$home/QUILON.LOG" "$scratch/demo/c/PCB/NODE1/qlnerr.txt" ||
  { echo "package-test: the session did not show the shipped menu $share/quilong.men"; exit 1; }
# quilon --check's report in FILE, its exit status STATUS: every line OK but
# what the machine adds (checked as root, the line that says the door must
# not run as root; on a kernel without Landlock, the line that says so),
# and the status those lines give.
check_clean() {
  local file=$1 status=$2 host=0
  if [ "$(id -u)" = 0 ] && [ "${3:-}" != asuser ]; then
    grep -q '^WARN checked as root' "$file" || return 1
    host=1
  fi
  if grep -q '^WARN confinement: no Landlock' "$file"; then host=$((host + 1)); fi
  [ "$status" = $((host > 0 ? 1 : 0)) ] && [ "$(grep -c '^WARN\|^FAIL' "$file")" = $host ]
}
# The setup check on a demo tree with the shipped menus.
"$bin/qlngen" "$scratch/full" --data "$share" >/dev/null
status=0
(cd "$scratch/full/c/QUILON" && QUILON_DRIVES="C=$scratch/full/c" QUILON_WATCH_DIR="$scratch/watch-demo" "$bin/quilon" --check QUILON.CFG >"$scratch/check.out") || status=$?
check_clean "$scratch/check.out" $status ||
  { cat "$scratch/check.out"; echo "package-test: quilon --check found faults in the demo tree"; exit 1; }
tail -1 "$scratch/check.out"

# Installed, qlncfg finds its help files in the shipped data (F1 on the first field).
if [ -z "$root" ]; then
  mkdir "$scratch/cfg"
  /usr/bin/python3 - "$bin/qlncfg" "$scratch/cfg" <<'PY' || { echo "package-test: qlncfg shows no help"; exit 1; }
import os, sys
sys.path.insert(0, "tests/support")
import qlnterm
t = qlnterm.Term.console([sys.argv[1], "X.CFG"], sys.argv[2],
                         {"TERM": "xterm", "PATH": "/usr/bin:/bin", "QUILON_DRIVES": "C=" + sys.argv[2]})
try:
    t.wait_screen("Main Menu")
    t.send("\r")
    t.wait_screen("Net ID")
    t.send("\x1bOP")
    t.wait_screen("Quillon Configuration Help")
    t.pump(0.5)
    sys.exit(1 if "No Help Available" in t.screen() else 0)
finally:
    t.kill()
PY
fi

# The BBS's own user: needs root to make the user and hand it the tree.
if [ "$(id -u)" != 0 ]; then
  echo "package-test: skipped the session as the BBS's own user (it needs root, as CI has)"
else
  if ! id "$bbsuser" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$bbsuser"
    made_user=1
  fi
  chmod 755 "$scratch"
  tree=$scratch/bbs
  "$bin/qlngen" "$tree" --data "$share" >/dev/null
  chown -R "$bbsuser:" "$tree"
  home=$tree/c/QUILON
  drives="C=$tree/c"
  owned() {  # every entry of the tree is the BBS user's
    local others
    others=$(find "$tree" ! -user "$bbsuser" -o ! -group "$(id -gn "$bbsuser")")
    [ -z "$others" ] || { echo "package-test: $1 left entries that are not $bbsuser's:"; ls -ld $others; exit 1; }
  }
  # As the guide tells a sysop who lost them: QlnCrc.DAT rebuilt, the work
  # and QWK directories made again by qlncfg, both run as root.
  rm -rf "$home/QlnCrc.DAT" "$home/WORK" "$tree/c/QWK"
  (cd "$home" && QUILON_DRIVES=$drives "$bin/qlncrc2" 'C:\PCB\NODE1' >/dev/null)
  /usr/bin/python3 - "$bin/qlncfg" "$home" "$drives" <<'PY' || { echo "package-test: qlncfg as root failed"; exit 1; }
import os, sys
sys.path.insert(0, "tests/support")
import qlnterm
env = {"TERM": "xterm", "PATH": "/usr/bin:/bin", "QUILON_DRIVES": sys.argv[3]}
t = qlnterm.Term.console([sys.argv[1], "QUILON.CFG"], sys.argv[2], env)
try:
    t.wait_screen("Main Menu")
    t.send("d", pause=0)
    t.wait_screen("Work Directory for Quillon")
    for _ in range(5):  # through the BBS, node, work, QWK and REP directories: the missing ones made
        t.send("\r", pause=0.6)
    t.send("\x1b", pause=0.3)
    t.wait_screen("[E]  Network Definitions")
    t.send("\x1b", pause=0.3)
    t.wait_screen("Save Configuration file (Y, n)?")
    t.send("\r", pause=0)
    sys.exit(t.wait_exit(10))
finally:
    t.kill()
PY
  [ -d "$home/WORK" ] && [ -d "$tree/c/QWK" ] && [ -s "$home/QlnCrc.DAT" ] ||
    { echo "package-test: qlncfg or qlncrc2 did not make the work and QWK directories and QlnCrc.DAT"; exit 1; }
  owned "qlncrc2 and qlncfg as root"
  # The guide's check as the door's user, with the node's own watch
  # directory (the machine's /run/quilon is not this run's): every line OK.
  watch=$scratch/watch
  install -d -o "$bbsuser" -m 0700 "$watch"
  status=0
  (cd "$home" && runuser -u "$bbsuser" -- env QUILON_DRIVES="$drives" QUILON_WATCH_DIR="$watch" "$bin/quilon" --check QUILON.CFG >"$scratch/check-bbs.out") ||
    status=$?
  check_clean "$scratch/check-bbs.out" $status asuser ||
    { cat "$scratch/check-bbs.out"; echo "package-test: quilon --check as $bbsuser found faults"; exit 1; }
  grep -q "^OK   watch directory $watch: node 1's console is offered there to $bbsuser alone" "$scratch/check-bbs.out" ||
    { cat "$scratch/check-bbs.out"; echo "package-test: quilon --check did not say where node 1 is watched"; exit 1; }
  # A caller: the door as the BBS's user on its own line (the caller's
  # terminal given to that user, as a telnet daemon's login does), a
  # download, the reply packet twice (the second all duplicates), log-off.
  cat >"$scratch/door-as-bbs" <<EOF
#!/bin/sh
chown $bbsuser "\$QUILON_COM1"
exec runuser -u $bbsuser -- env QUILON_WATCH_DIR=$watch $bin/quilon "\$@"
EOF
  chmod 755 "$scratch/door-as-bbs"
  mkdir "$scratch/caller"
  cat >"$scratch/replies.json" <<'EOF'
[{"conference": 1, "to": "ALL", "from": "X", "subject": "Setup", "text": "Stored by the BBS's own user"},
 {"conference": 2, "to": "ALL", "from": "X", "subject": "Again", "text": "Checked against a rebuilt store"}]
EOF
  /usr/bin/python3 tests/e2e/upload_caller.py "$scratch/door-as-bbs" "$home" "$drives" "$scratch/caller" DEMOBBS \
    "$scratch/replies.json" >"$scratch/caller.out" 2>&1 ||
    { tail -40 "$scratch/caller.out"; echo "package-test: the caller's session with the door as $bbsuser failed"; exit 1; }
  grep -q "A total of 2 duplicate messages have been rejected!" "$scratch/caller.out" ||
    { tail -40 "$scratch/caller.out"; echo "package-test: the second upload was not rejected as duplicates"; exit 1; }
  rm -f "$home/door-stdout.txt"  # the caller script's log of the door's output, made as root
  owned "the door's session"
  ! grep -q ' 430[1-4] ' "$tree/c/PCB/NODE1/qlnerr.txt" 2>/dev/null ||
    { cat "$tree/c/PCB/NODE1/qlnerr.txt"; echo "package-test: the duplicate store failed"; exit 1; }
  echo "package-test: a session as $bbsuser after qlncrc2 and qlncfg as root; every file still $bbsuser's"
fi
how=installed; [ -n "$root" ] && how=unpacked
echo "package-test: $deb $how and run"
