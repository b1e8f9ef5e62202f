#!/usr/bin/python3
"""hosts_bench.py - what the network costs: the real door's import of 1,000
replies and a whole D (scan, packet, zip, the copy to the caller's QWK
directory) on a BBS tree on a GlusterFS mount against the same on a local disk.

usage: hosts_bench.py QUILON QLNGEN SHARED LOCAL [ROUNDS]
  SHARED: a directory on the mount; LOCAL: one on a local disk (which also
  holds the work directory of both sides). Run by
  tools/hosts.sh --bench, which makes the volume. Each round builds a fresh
  tree of 20 conferences x 100 messages on each side (untimed), then times U
  (from the path's Enter to the import's closing prompt) and D (from the
  command to the copy's closing prompt) at a local session; the sides take
  turns. Prints one line per figure as bench/run does: both sides' best and
  median, the ratio of the bests. There is no target: the ratio is for the
  sysop's guide.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import hosts_trial  # noqa: E402
import qlnterm  # noqa: E402


def one_side(quilon, qlngen, where, work, number):
    """(import seconds, download seconds) of one fresh tree under where, the
    work directory on the local disk (drive D:) as each node's should be."""
    root = os.path.join(where, "bench%d" % number)
    shutil.rmtree(root, ignore_errors=True)
    tree = os.path.join(root, "c")
    subprocess.run([qlngen, root, "--conferences", "20", "--messages", "100", "--local"], check=True,
                   stdout=subprocess.DEVNULL)
    config = os.path.join(tree, "QUILON", "QUILON.CFG")
    lines = open(config, "rb").read().split(b"\r\n")
    lines[7] = b"D:\\WORK"
    open(config, "wb").write(b"\r\n".join(lines))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "WORK"))
    rep = os.path.join(tree, "REP", "DEMOBBS.REP")
    hosts_trial.write_packet(rep, [(i % 20, "bench-%d" % i) for i in range(1000)])
    run = os.path.join(root, "run")
    os.makedirs(run, exist_ok=True)
    t = qlnterm.door(quilon, os.path.join(tree, "QUILON"), "C=%s;D=%s" % (tree, work), env={"QUILON_WATCH_DIR": run})
    try:
        t.wait_screen("Press (Enter)", 60)
        t.send("\r")
        t.wait_screen("Command?", 60)
        t.send("U\r")
        t.wait_screen("Enter Path", 60)
        t.mark = len(t.seen())
        start = time.time()
        t.send("\r")
        t.expect("Now verifying", 300)
        t.expect("Press (Enter)", 300)
        upload = time.time() - start
        t.send("\r")
        t.expect("Command?", 60)
        start = time.time()
        hosts_trial.local_download(t)
        download = time.time() - start
        t.send("\r")
        t.expect("Command?", 60)
        t.send("G\r")
        t.wait_exit(60)
    finally:
        t.close()
        qlnterm._terms.remove(t)
    shutil.rmtree(root, ignore_errors=True)
    return upload, download


def line(name, shared, local):
    best_s, best_l = min(shared), min(local)
    return "%-38s shared %.2f s (median %.2f s) | local %.2f s (median %.2f s) | ratio %.2f (median %.2f) | measured" % (
        name, best_s, statistics.median(shared), best_l, statistics.median(local), best_s / best_l,
        statistics.median(shared) / statistics.median(local))


def run():
    quilon, qlngen, shared, local = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    times = {"shared": ([], []), "local": ([], [])}
    for number in range(rounds):
        for side in (("shared", "local") if number % 2 == 0 else ("local", "shared")):
            u, d = one_side(quilon, qlngen, shared if side == "shared" else local, os.path.join(local, "work"), number)
            times[side][0].append(u)
            times[side][1].append(d)
    out = [line("import of 1,000 replies, GlusterFS", times["shared"][0], times["local"][0]),
           line("whole D of 20 conferences, GlusterFS", times["shared"][1], times["local"][1])]
    for text in out:
        print(text)
        if os.environ.get("QLN_BENCH_SUMMARY"):
            with open(os.environ["QLN_BENCH_SUMMARY"], "a") as f:
                f.write(text + "\n")


qlnterm.main(run)
