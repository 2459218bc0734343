#!/usr/bin/env python3
"""Figures of the real program: the CPU time all its processes use while
idle after start-up, and their resident memory (RSS and PSS) at rest after
start-up and again after TAKES dictations of use.

usage: bench/idle_and_memory.py BUILD_DIR [IDLE_SECONDS] [TAKES]
       /usr/bin/python3 bench/idle_and_memory.py --settings BUILD_DIR [IDLE_SECONDS]

Runs the program on a private desktop (Xvfb, PulseAudio, a session bus with a
panel that shows the menu-bar item: the end-to-end run's status notifier
watcher, which stands in for the panel's host) with an API key stored, so it
starts as a user's everyday session does: the menu-bar item and the four
hidden windows with their pages loaded. The takes
(120 unless TAKES says otherwise) are driven as the end-to-end run drives
them: the push-to-talk key held while the virtual microphone plays a short
Danish sentence, the stub API server answering the transcription and the
clean-up, the text pasted; the figures are taken once the program has been at
rest for a while after the last take.

With --settings it gives these figures with the settings window hidden and
then open on a tab, opened through the menu-bar item's menu, with the time
from the menu's click to the window shown and to its frame painted, and from
a click on a tab in the sidebar to the tab painted. That needs Debian's python3 (python3-gi):
the menu is reached on the session bus and the tab through the accessibility
tree. Painted means the window's pixels on the screen stop changing; the
first of the final pictures is the time given.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import (Env, start_display, start_pulse, start_session_bus, wait_for,  # noqa: E402
                     window_visible)
import ending  # noqa: E402

SETTINGS = "--settings" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--settings"]
BUILD = os.path.abspath(ARGS[0] if ARGS else "build")
IDLE = float(ARGS[1]) if len(ARGS) > 1 else 30.0
TAKES = int(ARGS[2]) if len(ARGS) > 2 else 120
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


def start_desktop(e, bus=start_session_bus):
    """A user's desktop: the X server, the session bus (started by `bus`)
    with a panel that shows the menu-bar item, and the sound server."""
    start_display(e)
    bus(e)
    ending.start_status_notifier_watcher(e, os.path.join(BUILD, "tests", "e2e", "e2e_sni_watcher"))
    start_pulse(e)


def start_program(e):
    """The program, once started up with its pages loaded and, the menu-bar
    item being shown, its windows hidden."""
    program = e.start("vokari", [os.path.join(BUILD, "vokari")])
    log_file = os.path.join(e.art, "vokari.log")

    def said():
        with open(log_file, errors="replace") as f:
            return f.read()
    wait_for("start-up", lambda: "push-to-talk aktiv" in said(), 30)
    time.sleep(10)  # the pages finish loading
    if window_visible(e, "Vokari") or "intet panel kan vise" in said():
        raise RuntimeError("the settings window is open at start: no panel shows the menu-bar item")
    return program


def main():
    e = Env(os.path.join(BUILD, "bench-artifacts"))
    try:
        start_desktop(e)
        base_url = start_stub(e)
        e.run([os.path.join(BUILD, "tests", "e2e", "e2e_seed"), e.data_dir, "--key", "sk-bench",
               "base_url=" + base_url, "ptt_key=right_option"])
        program = start_program(e)
        rss, _ = rest(program_pids(program), IDLE, "at rest after start-up")
        print("RSS at rest after start-up: %.1f MiB" % rss)
        memory_after_use(e, program)
        return 0
    finally:
        e.stop_all()


def program_pids(program):
    # The session bus and the accessibility bus belong to the desktop, not to us.
    return [p for p in descendants(program.pid) if not name(p).startswith(("dbus", "at-spi"))]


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
    print("after %d takes (%.0f s of use, then %.0f s at rest):" % (TAKES, took, SETTLE))
    print("%-22s %8s %10s %10s" % ("process", "pid", "RSS MiB", "PSS MiB"))
    total_rss = total_pss = 0
    for p in program_pids(program):
        if not os.path.exists("/proc/%d" % p):
            continue
        rss, pss = memory_kib(p)
        total_rss += rss
        total_pss += pss
        print("%-22s %8d %10.1f %10.1f" % (name(p), p, rss / 1024, pss / 1024))
    print("%-22s %8s %10.1f %10.1f" % ("all", "", total_rss / 1024, total_pss / 1024))
    print("RSS after use: %.1f MiB (%s 400 MiB)" % (total_rss / 1024, "within" if total_rss <= 400 * 1024 else "OVER"))


class Screen:
    """Pixels of the composited screen, read from the root window."""

    def __init__(self):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        self.gdk = Gdk
        Gdk.init([])
        self.root = Gdk.get_default_root_window()

    def pixels(self, x, y, w, h):
        picture = self.gdk.pixbuf_get_from_window(self.root, x, y, w, h)
        return picture.get_pixels() if picture is not None else b""


def until_painted(screen, area, started, shown=None, settle=0.6, limit=10.0):
    """Watches `area` from `started` until it stops changing. Answers, in
    seconds after `started`: when `shown()` first held, when the pixels first
    changed, when the final picture first showed, and the mean time between
    two looks."""
    first = screen.pixels(*area)
    last, changed_at, shown_at, first_change, looks = first, None, None, None, 0
    while time.monotonic() - started < limit:
        now = time.monotonic()
        if shown is not None and shown_at is None and shown():
            shown_at = now - started
        picture = screen.pixels(*area)
        looks += 1
        if picture != last:
            last, changed_at = picture, now
            if first_change is None:
                first_change = now - started
        elif changed_at is not None and now - changed_at >= settle and (shown is None or shown_at is not None):
            return shown_at, first_change, changed_at - started, (now - started) / looks
    raise RuntimeError("the window did not settle within %.0f s" % limit)


def rest(pids, seconds, title):
    """CPU used by the processes while nothing happens, and their memory."""
    before = {p: cpu_seconds(p) for p in pids}
    time.sleep(seconds)
    print("%s:" % title)
    print("%-22s %8s %10s %10s" % ("process", "pid", "RSS MiB", "PSS MiB") + "  CPU s idle")
    total_rss = total_pss = total_cpu = 0
    for p in pids:
        if not os.path.exists("/proc/%d" % p):
            continue
        rss, pss = memory_kib(p)
        used = cpu_seconds(p) - before[p]
        total_rss += rss
        total_pss += pss
        total_cpu += used
        print("%-22s %8d %10.1f %10.1f  %.2f" % (name(p), p, rss / 1024, pss / 1024, used))
    print("%-22s %8s %10.1f %10.1f  %.2f" % ("all", "", total_rss / 1024, total_pss / 1024, total_cpu))
    print("idle CPU: %.2f s in %.0f s (%.2f %% of one core)" % (total_cpu, seconds, 100 * total_cpu / seconds))
    return total_rss / 1024, total_cpu


def settings_window_figures():
    import atspi
    import tray_menu
    from desktop import window_visible

    e = Env(os.path.join(BUILD, "bench-artifacts"))
    try:
        start_desktop(e, atspi.start_session_bus)
        e.run([os.path.join(BUILD, "tests", "e2e", "e2e_seed"), e.data_dir, "--key", "sk-bench"])
        program = start_program(e)
        pids = program_pids(program)
        rest(pids, IDLE, "settings window hidden")

        screen = Screen()
        sw, sh = screen.root.get_width(), screen.root.get_height()
        # The window opens centred at its default size.
        area = ((sw - 920) // 2, (sh - 720) // 2, 920, 720)
        started = time.monotonic()
        tray_menu.click("Åbn Vokari")
        shown, first, painted, look = until_painted(screen, area, started, lambda: window_visible(e, "Vokari"))
        print("settings window opened from the menu: shown after %.0f ms, first pixels after %.0f ms, "
              "its frame painted after %.0f ms (looked every %.0f ms)"
              % (shown * 1000, first * 1000, painted * 1000, look * 1000))
        time.sleep(5)  # what the opening started comes to rest

        rss, _ = rest(pids, IDLE, "settings window open on Generelt")
        print("RSS with the settings window open: %.1f MiB (%s 400 MiB)" % (rss, "within" if rss <= 400 else "OVER"))

        frame = atspi.toplevel("vokari", "Vokari")
        for label in ("Historik", "Forbrug"):
            tab = atspi.find(frame, "push button", label)
            x, y, w, h = tab.extents()
            # The pointer's hover over the tab is not part of the change.
            e.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
            time.sleep(2)
            started = time.monotonic()
            e.run(["xdotool", "click", "1"])
            _, first, painted, look = until_painted(screen, area, started)
            print("tab change to %s: first pixels after %.0f ms, painted after %.0f ms (looked every %.0f ms)"
                  % (label, first * 1000, painted * 1000, look * 1000))
        return 0
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(settings_window_figures() if SETTINGS else main())
