#!/usr/bin/env python3
"""Figures of the real program at rest: the CPU time all its processes use
while idle after start-up, and their resident memory (RSS and PSS).

usage: bench/idle_and_memory.py BUILD_DIR [IDLE_SECONDS]

Runs the program on a private desktop (Xvfb, PulseAudio, a session bus) with
an API key stored, so it starts as a user's everyday session does: the
menu-bar item and the four hidden windows with their pages loaded.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Env, start_display, start_pulse, wait_for  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
IDLE = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
TICK = os.sysconf("SC_CLK_TCK")


def children():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(pid))
        except OSError:
            pass
    return kids


def descendants(root):
    kids, out, todo = children(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def name(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def memory_kib(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0])
    return values["Rss"], values["Pss"]


def main():
    e = Env(os.path.join(BUILD, "bench-artifacts"))
    try:
        start_display(e)
        start_pulse(e)
        e.run([os.path.join(BUILD, "tests", "e2e", "e2e_seed"), e.data_dir, "--key", "sk-bench"])
        program = e.start("vokari", ["dbus-run-session", "--", os.path.join(BUILD, "vokari")])
        log_file = os.path.join(e.art, "vokari.log")
        wait_for("start-up", lambda: "push-to-talk aktiv" in open(log_file, errors="replace").read(), 30)
        time.sleep(10)  # the pages finish loading
        # The session bus and the accessibility bus belong to the desktop, not to us.
        pids = [p for p in descendants(program.pid)
                if not name(p).startswith(("dbus", "at-spi"))]
        before = {p: cpu_seconds(p) for p in pids}
        time.sleep(IDLE)
        after = {p: cpu_seconds(p) for p in pids if os.path.exists("/proc/%d" % p)}
        print("%-22s %8s %10s %10s" % ("process", "pid", "RSS MiB", "PSS MiB") + "  CPU s idle")
        total_rss = total_pss = total_cpu = 0
        for p in pids:
            if p not in after:
                continue
            rss, pss = memory_kib(p)
            used = after[p] - before[p]
            total_rss += rss
            total_pss += pss
            total_cpu += used
            print("%-22s %8d %10.1f %10.1f  %.2f" % (name(p), p, rss / 1024, pss / 1024, used))
        print("%-22s %8s %10.1f %10.1f  %.2f" % ("all", "", total_rss / 1024, total_pss / 1024, total_cpu))
        print("idle CPU: %.2f s in %.0f s (%.2f %% of one core)" % (total_cpu, IDLE, 100 * total_cpu / IDLE))
        return 0
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
