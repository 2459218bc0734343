#!/usr/bin/env python3
"""Figures of the real program: the CPU time all its processes use while
idle after start-up, and their resident memory (RSS and PSS) at rest after
start-up and again after TAKES dictations of use.

usage: bench/idle_and_memory.py BUILD_DIR [IDLE_SECONDS] [TAKES]

Runs the program on a private desktop (Xvfb, PulseAudio, a session bus) with
an API key stored, so it starts as a user's everyday session does: the
menu-bar item and the four hidden windows with their pages loaded. The takes
are driven as the end-to-end run drives them: the push-to-talk key held while
the virtual microphone plays a short Danish sentence, the stub API server
answering the transcription and the clean-up, the text pasted.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Env, start_display, start_pulse, wait_for, window_visible  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
IDLE = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
TAKES = int(sys.argv[3]) if len(sys.argv) > 3 else 120
# After the takes: long enough for the web process's periodic memory check.
SETTLE = 40.0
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


def program_pids(program):
    # The session bus and the accessibility bus belong to the desktop, not to us.
    return [p for p in descendants(program.pid) if not name(p).startswith(("dbus", "at-spi"))]


def print_memory(title, pids):
    print("%s:" % title)
    print("%-22s %8s %10s %10s" % ("process", "pid", "RSS MiB", "PSS MiB"))
    total_rss = total_pss = 0
    for p in pids:
        if not os.path.exists("/proc/%d" % p):
            continue
        rss, pss = memory_kib(p)
        total_rss += rss
        total_pss += pss
        print("%-22s %8d %10.1f %10.1f" % (name(p), p, rss / 1024, pss / 1024))
    print("%-22s %8s %10.1f %10.1f" % ("all", "", total_rss / 1024, total_pss / 1024))
    return total_rss / 1024


def start_stub(e):
    """The stub API server, answering every take with the same short text."""
    port_file = os.path.join(e.tmp, "stub.port")
    e.start("stub", [os.path.join(BUILD, "tests", "e2e", "e2e_stub_api"), "--port-file", port_file,
                     "--log", os.devnull, "--transcript", "hej med dig", "--clean", "Hej med dig."])
    port = wait_for("the stub server", lambda: os.path.exists(port_file) and open(port_file).read().strip(), 10)
    return "http://127.0.0.1:%s/v1" % port


def drive_takes(e, count):
    """Dictates `count` times, each take waited for until the indicator hides."""
    short = os.path.join(e.tmp, "take.wav")
    e.run(["espeak-ng", "-v", "da", "-s", "170", "-w", short, "Hej med dig."])
    speech = os.path.join(e.tmp, "take-48k.wav")
    e.run(["sox", short, "-r", "48000", "-c", "1", speech, "pad", "0.2", "0.3"])
    for i in range(count):
        e.run(["xdotool", "keydown", "--delay", "0", "Alt_R"])
        time.sleep(0.2)
        e.run(["paplay", "--device=micfeed", speech])
        e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])
        wait_for("take %d to end" % (i + 1), lambda: not window_visible(e, "Vokari indicator"), 20)
        time.sleep(0.3)


def memory_after_use(e, program):
    """Resident memory after TAKES dictations, once the program has settled."""
    if TAKES <= 0:
        return
    started = time.monotonic()
    drive_takes(e, TAKES)
    took = time.monotonic() - started
    time.sleep(SETTLE)
    rss = print_memory("after %d takes (%.0f s of use, then %.0f s at rest)" % (TAKES, took, SETTLE),
                       program_pids(program))
    print("RSS after use: %.1f MiB" % rss)


def main():
    e = Env(os.path.join(BUILD, "bench-artifacts"))
    try:
        start_display(e)
        start_pulse(e)
        base_url = start_stub(e)
        e.run([os.path.join(BUILD, "tests", "e2e", "e2e_seed"), e.data_dir, "--key", "sk-bench",
               "base_url=" + base_url, "ptt_key=right_option"])
        program = e.start("vokari", ["dbus-run-session", "--", os.path.join(BUILD, "vokari")])
        log_file = os.path.join(e.art, "vokari.log")
        wait_for("start-up", lambda: "push-to-talk aktiv" in open(log_file, errors="replace").read(), 30)
        time.sleep(10)  # the pages finish loading
        pids = program_pids(program)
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
        print("RSS at rest after start-up: %.1f MiB" % (total_rss / 1024))
        memory_after_use(e, program)
        return 0
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
