#!/usr/bin/env bash
# Two hosts over one GlusterFS volume, on this machine: glusterd and a volume
# of one brick in a private network, mount and PID namespace (its loopback
# device carries 10.77.0.1, named qlnhost1 in a hosts file of its own, as
# glusterd refuses loopback addresses), the volume mounted twice through FUSE
# as host A and host B. The real door runs node 1 through A and node 2
# through B (tests/e2e/hosts_trial.py): one packet at both at once, a packet
# each while a third program appends, a download beside an import, a node
# killed mid-import and its packet sent again through the other. Each trial
# prints one "faults:" line; every message must be stored exactly once.
#
#   bash tools/hosts.sh [--build DIR] [--no-install] [--volume KIND]... [--bench] [ROUNDS]
#
# KIND is "shared" (the volume options docs/SYSOP.md gives under "Nodes on
# several hosts") or "defaults" (a volume and mounts as GlusterFS makes
# them); each --volume adds one, and without any both run: ROUNDS (default 3)
# rounds on the shared volume, one on the defaults, to show what the options
# prevent (its losses are expected and do not fail the run). --bench instead
# times the door's import and download on the shared volume against a local
# disk (bench/hosts_bench.py, ROUNDS rounds). The GlusterFS packages are
# installed when missing unless --no-install is given; the build directory
# (default build/) must hold quilon and qlngen.
# Exit status: 0 every trial on a shared volume clean, 1 a message lost or
# stored twice or a base damaged there, 77 this machine cannot run the trial
# (not root, no namespaces, no /dev/fuse, GlusterFS not installed, a program
# missing); the reason is printed.
# Everything it sets up is taken down on every way out: the namespace's
# processes end with it, its mounts with its mount namespace, and the
# scratch directory is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

# The volume options: the translators that answer one client's reads and
# status calls from what it kept in memory off. The door refreshes a file
# from the server once it holds a lock and syncs it before the lock goes, so
# FUSE's own attribute and page caches, write-behind and the other
# translators may stay as they are (the trial finds the same).
shared_volume_options=(performance.stat-prefetch off performance.io-cache off performance.quick-read off
                       performance.read-ahead off)
shared_mount_options=
# Another set to try in their place (pairs of option and value; mount options
# as mount -o takes them): QLN_HOSTS_VOLUME_OPTIONS, QLN_HOSTS_MOUNT_OPTIONS.
if [ -n "${QLN_HOSTS_VOLUME_OPTIONS+set}" ]; then read -r -a shared_volume_options <<<"$QLN_HOSTS_VOLUME_OPTIONS"; fi
shared_mount_options=${QLN_HOSTS_MOUNT_OPTIONS-$shared_mount_options}

skip() {
  echo "hosts.sh: skipped: $*"
  exit 77
}

if [ "${1:-}" = --inside ]; then
  # --- inside the namespaces: glusterd, the volume, the mounts, the trial ------------------------
  shift
  scratch=$1 build=$2 rounds=$3 volume=
  shift 3
  # INT and TERM never reach this script (see below): the outside ends the
  # namespace instead. A failure or the end runs the teardown.
  trap 'status=$?; trap - EXIT; teardown; exit $status' EXIT
  teardown() {
    for m in "$scratch"/a "$scratch"/b; do mountpoint -q "$m" 2>/dev/null && umount -l "$m"; done
    if [ -n "$volume" ]; then timeout 30 gluster --mode=script volume stop qln force >/dev/null 2>&1 || true; fi
    if [ -f /run/glusterd.pid ]; then kill "$(cat /run/glusterd.pid)" 2>/dev/null || true; fi
    # The scratch directory too, in case the script outside was killed; whatever
    # else is left of this namespace ends with its first process, this script.
    for m in "$scratch"/a "$scratch"/b; do mountpoint -q "$m" 2>/dev/null && return 0; done
    umount /etc/hosts /var/log/glusterfs /var/lib/glusterd 2>/dev/null || true
    rm -rf "$scratch"
    return 0
  }
  # The daemons' state, logs and sockets, and the name of the test host, are
  # this namespace's own; nothing of the machine's is written.
  mount --make-rprivate /
  mkdir -p "$scratch"/{lib,log,run,a,b,local}
  mount --bind "$scratch/lib" /var/lib/glusterd
  mount --bind "$scratch/log" /var/log/glusterfs
  mount -t tmpfs -o mode=755 qlnrun /run
  mkdir -p /run/gluster
  printf '127.0.0.1 localhost\n10.77.0.1 qlnhost1\n' >"$scratch/hosts"
  mount --bind "$scratch/hosts" /etc/hosts
  ip link set lo up
  ip addr add 10.77.0.1/8 dev lo
  started=$(date +%s%N)
  glusterd -p /run/glusterd.pid --log-file="$scratch/log/glusterd.log"
  ready=0
  for _ in $(seq 100); do
    # glusterd answers on its socket once it is up: asked again after each failed try.
    if timeout 5 gluster --mode=script pool list >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  [ $ready -eq 1 ] || { echo "glusterd did not start:"; tail -5 "$scratch/log/glusterd.log"; exit 1; }
  status=0
  for kind in "$@"; do
    mkdir -p "$scratch/brick-$kind"
    gluster --mode=script volume create qln "qlnhost1:$scratch/brick-$kind" force >/dev/null
    mopts=
    if [ "$kind" != defaults ]; then
      for ((i = 0; i < ${#shared_volume_options[@]}; i += 2)); do
        gluster --mode=script volume set qln "${shared_volume_options[i]}" "${shared_volume_options[i + 1]}" >/dev/null
      done
      mopts=$shared_mount_options
    fi
    gluster --mode=script volume start qln >/dev/null
    volume=qln
    mount -t glusterfs ${mopts:+-o $mopts} qlnhost1:/qln "$scratch/a"
    mount -t glusterfs ${mopts:+-o $mopts} qlnhost1:/qln "$scratch/b"
    ms=$((($(date +%s%N) - started) / 1000000))
    printf 'hosts.sh: volume "%s" and two mounts ready after %d.%02d s\n' "$kind" $((ms / 1000)) $((ms % 1000 / 10))
    rm -rf "$scratch/local"/*
    if [ "$kind" = bench ]; then
      /usr/bin/python3 "$src/bench/hosts_bench.py" "$build/door/quilon" "$build/tools/qlngen" \
        "$scratch/a" "$scratch/local" "$rounds" || status=1
    elif [ "$kind" = defaults ]; then
      /usr/bin/python3 "$src/tests/e2e/hosts_trial.py" "$build/door/quilon" "$build/tools/qlngen" \
        "$scratch/a" "$scratch/b" "$scratch/local" 1 "defaults volume" >"$scratch/defaults.txt" 2>&1 || true
      grep '^faults:' "$scratch/defaults.txt" || tail -20 "$scratch/defaults.txt"
      echo "hosts.sh: the defaults volume's figures show what the shared volume's options prevent"
    else
      /usr/bin/python3 "$src/tests/e2e/hosts_trial.py" "$build/door/quilon" "$build/tools/qlngen" \
        "$scratch/a" "$scratch/b" "$scratch/local" "$rounds" "$kind volume" || status=1
    fi
    umount "$scratch/a" "$scratch/b"
    gluster --mode=script volume stop qln force >/dev/null
    gluster --mode=script volume delete qln >/dev/null
    volume=
    started=$(date +%s%N)
  done
  exit $status
fi

# --- outside: what the trial needs, then the namespaces --------------------------------------------
build=$src/build install=1 rounds=3 kinds=() bench=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --no-install) install=0; shift ;;
    --volume) kinds+=("$2"); shift 2 ;;
    --bench) kinds=(bench); bench=1; shift ;;
    *) rounds=$1; shift ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(shared defaults)
[ $bench -eq 0 ] || kinds=(bench)
for k in "${kinds[@]}"; do
  case $k in shared | defaults | bench) ;; *) echo "hosts.sh: unknown volume kind $k (shared or defaults)"; exit 2 ;; esac
done
[ "$(id -u)" -eq 0 ] || skip "glusterd, FUSE mounts and namespaces need root"
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
# A container may list the device and still refuse it (EPERM), a kernel without the module ENODEV.
(exec 3<>/dev/fuse) 2>/dev/null || skip "/dev/fuse cannot be opened on this machine (no FUSE)"
if ! command -v glusterd >/dev/null || ! command -v mount.glusterfs >/dev/null; then
  [ $install -eq 1 ] || skip "GlusterFS is not installed (apt-get install glusterfs-server glusterfs-client)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y glusterfs-server glusterfs-client >/dev/null ||
    skip "glusterfs-server and glusterfs-client could not be installed"
fi
command -v ip >/dev/null || skip "ip is not installed (apt-get install iproute2)"
for p in unshare zip unzip; do command -v $p >/dev/null || skip "$p is not installed"; done
/usr/bin/python3 -c 'import pyte' 2>/dev/null || skip "python3-pyte is not installed"
[ -x "$build/door/quilon" ] && [ -x "$build/tools/qlngen" ] || skip "no quilon and qlngen in $build (build first)"
unshare --net --mount --pid --fork true 2>/dev/null || skip "this machine cannot make network, mount and PID namespaces"

# The scratch directories of earlier trials that were killed (a time-out's
# kill -9 runs no teardown) are removed: each names the unshare that held
# its namespace, and that one is gone. One whose unshare still runs, or that
# names none yet, is another trial's.
for old in /tmp/qln-hosts-*; do
  [ -f "$old/unshare.pid" ] || continue
  grep -qF "$old" "/proc/$(cat "$old/unshare.pid")/cmdline" 2>/dev/null && continue
  rm -rf "$old"
done
scratch=$(mktemp -d /tmp/qln-hosts-XXXXXX)
inside=
# unshare ignores INT and TERM while it waits, and so does the script it runs
# (a shell cannot trap what it was started ignoring): an INT or TERM here
# kills unshare, whose --kill-child ends the namespace's first process, and
# with it every process, mount and the network of the namespace.
stop() {
  [ -n "$inside" ] && kill -KILL "$inside" 2>/dev/null && wait "$inside" 2>/dev/null
  echo "hosts.sh: stopped; the namespace and everything in it are gone"
  exit "$1"
}
trap 'rm -rf "$scratch"' EXIT
trap 'stop 130' INT
trap 'stop 143' TERM
unshare --net --mount --pid --fork --mount-proc --kill-child \
  bash "$src/tools/hosts.sh" --inside "$scratch" "$build" "$rounds" "${kinds[@]}" &
inside=$!
echo "$inside" >"$scratch/unshare.pid"
set +e
wait "$inside"
status=$?
set -e
exit $status
