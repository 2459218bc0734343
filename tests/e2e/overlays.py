"""What the desktop does to the program's overlays (the indicator, the answer
panel, the reminder toast): its web process killed, the window manager
closing them, a screen that no compositor composites, two monitors. Texts
are read through the accessibility tree (accessibility.py), positions from
the X server, pixels from pictures of the whole screen.

Each scenario takes a `Run`: the running program's desktop and how the run
asks a question by voice and starts the program.
"""

import os
import signal
import sqlite3
import subprocess
import time

import accessibility
import atspi
import ending
import settings_window
import tray_menu
from desktop import Failure, log, wait_for, window_visible

PILL = "Vokari indicator"
PANEL = "Vokari AI"
TOAST = "Vokari påmindelse"
# The background the X server paints where no window is, and no compositor.
ROOT_COLOUR = "#3b6e8f"


class Run:
    def __init__(self, e, ask, start, answer):
        self.e = e
        self.ask = ask        # ask(while_held=None): a spoken question, key up when it ends
        self.start = start    # start(name): a new instance of the program, ready for takes
        self.answer = answer  # what the panel shows for that question


# Processes

def _stat(pid):
    """(name, parent pid) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    close = text.rindex(")")
    return text[text.index("(") + 1:close], int(text[close + 2:].split()[1])


def web_processes(pid):
    """The WebKit web processes below the program (a sandbox may stand between)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        stat = _stat(int(entry))
        if stat is None or stat[0] != "WebKitWebProces":
            continue
        parent = stat[1]
        for _ in range(8):
            if parent == pid:
                found.append(int(entry))
                break
            up = _stat(parent) if parent > 1 else None
            if up is None:
                break
            parent = up[1]
    return found


def end_program(e):
    if e.program is not None and e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")


# The desktop around the program

def composited(e):
    return ending.selection_owner(e, "_NET_WM_CM_S0") != 0


def stop_compositor(e):
    for name, p in e.procs:
        if name == "xcompmgr" and p.poll() is None:
            p.terminate()
            p.wait(timeout=10)
    wait_for("the compositor to stop", lambda: not composited(e), 10)


def start_compositor(e):
    if not composited(e):
        e.start("xcompmgr", ["xcompmgr"])
        wait_for("the compositor", lambda: composited(e), 10)


def window_ids(e, title, visible=True):
    shown = ["--onlyvisible"] if visible else []
    r = subprocess.run(["xdotool", "search"] + shown + ["--name", "^%s$" % title], env=e.env,
                       capture_output=True, text=True)
    return r.stdout.split()


def window_shown(e, window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], env=e.env, capture_output=True, text=True)
    return "IsViewable" in out.stdout


def geometry(e, title):
    """(x, y, width, height) of the shown window `title` on the screen."""
    ids = window_ids(e, title)
    if len(ids) != 1:
        raise Failure("%d shown windows %r" % (len(ids), title))
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=e.env,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def set_aside(e):
    """Minimizes the other programs' windows, so that only the root lies
    behind the overlays; answers their ids, for bring_back."""
    ids = []
    for match in (["--name", "^E2E Receiver$"], ["--class", "mousepad"]):
        r = subprocess.run(["xdotool", "search", "--onlyvisible"] + match, env=e.env,
                           capture_output=True, text=True)
        ids += r.stdout.split()
    def minimized():
        shown = [i for i in ids if window_shown(e, i)]
        for i in shown:
            # A window manager that has just started may not manage it yet.
            e.run(["xdotool", "windowminimize", i])
        return not shown
    wait_for("the other windows to be minimized", minimized, 10, 0.5)
    return ids


def bring_back(e, ids):
    for i in ids:
        e.run(["xdotool", "windowmap", i])


# The overlays' contents

def add_due_reminder(e, text):
    """A stored reminder that is due: the scheduler's next pass shows it."""
    con = sqlite3.connect(os.path.join(e.data_dir, "vokari.sqlite"), timeout=5)
    try:
        with con:
            con.execute("INSERT INTO reminders (text, remind_at) VALUES (?, '2000-01-01 00:00:00')",
                        (text,))
    finally:
        con.close()


def expect_toast(e, text, timeout=45):
    """Waits for the toast showing `text` (the scheduler looks every 20 s)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        texts = accessibility.page_texts(TOAST) or []
        if window_visible(e, TOAST) and any(text in t for t in texts):
            return
        time.sleep(0.5)
    raise Failure("no toast shows %r (shown: %s; its texts: %r)" % (
        text, window_visible(e, TOAST), accessibility.page_texts(TOAST)))


def dismiss_toast(e):
    toast = atspi.toplevel(accessibility.APPLICATION, TOAST)
    atspi.Input(e).click(atspi.find(toast, "push button", "Afvis"))
    wait_for("the toast to hide", lambda: not window_visible(e, TOAST), 10)


def expect_answer(r):
    wait_for("the answer panel", lambda: window_visible(r.e, PANEL), 15)
    accessibility.expect_texts(PANEL, [r.answer], timeout=10)


def close_panel(e):
    panel = atspi.toplevel(accessibility.APPLICATION, PANEL)
    atspi.Input(e).click(atspi.find(panel, "push button", "Luk"))
    wait_for("the answer panel to close", lambda: not window_visible(e, PANEL), 10)


# Pictures

class Picture:
    """The whole screen as the X server shows it, kept as ART/name.png."""

    def __init__(self, e, name):
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=e.env,
                             check=True, capture_output=True).stdout
        subprocess.run(["convert", "ppm:-", os.path.join(e.art, name + ".png")], input=ppm,
                       env=e.env, check=True, capture_output=True)
        fields = ppm.split(maxsplit=4)
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure("not a picture of the screen")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]

    def row(self, x, y, width):
        start = (y * self.width + x) * 3
        return self.pixels[start:start + width * 3]

    def at(self, x, y):
        return self.row(x, y, 1)


def settled(e, name, rects, like, timeout=5):
    """A picture once the screen has repainted after a change: the windows'
    top left corners (clear in every overlay) show what `like` shows there,
    and the windows look as they did in the picture before (an entrance
    animation has ended). The last one after `timeout`."""
    deadline = time.monotonic() + timeout
    before = None
    while True:
        picture = Picture(e, name)
        corners = all(picture.at(x, y) == like.at(x, y) for x, y, _, _ in rects)
        still = before is not None and all(
            picture.row(x, row, w) == before.row(x, row, w)
            for x, y, w, h in rects for row in range(y, y + h))
        if (corners and still) or time.monotonic() > deadline:
            return picture
        before = picture
        time.sleep(0.2)


def check_shape(what, rect, composited_bg, composited_on, plain_bg, plain_on):
    """Without a compositor an overlay may change only what it covers: no
    pixel of its window is black where the desktop behind it is not; where the
    composited picture shows the desktop through it (its clear parts), the
    plain one shows the desktop too; and what it covers shows."""
    x, y, w, h = rect
    around = wrong = black = covered = drawn = 0
    for row in range(y, y + h):
        cb, co = composited_bg.row(x, row, w), composited_on.row(x, row, w)
        pb, po = plain_bg.row(x, row, w), plain_on.row(x, row, w)
        for i in range(0, 3 * w, 3):
            differs = po[i:i + 3] != pb[i:i + 3]
            if differs and po[i:i + 3] == b"\0\0\0":
                black += 1
            if co[i:i + 3] == cb[i:i + 3]:
                around += 1
                wrong += differs
            else:
                covered += 1
                drawn += differs
    if black or wrong:
        raise Failure("%s without a compositor: %d of its window's %d pixels are black, and %d "
                      "of the %d around its shape are not the desktop behind it" %
                      (what, black, w * h, wrong, around))
    if covered == 0 or drawn * 2 < covered:
        raise Failure("%s without a compositor: only %d of its %d pixels are drawn" %
                      (what, drawn, covered))
    log("%s: no black pixel; %d pixels around its shape show the desktop, %d of %d drawn" %
        (what, around, drawn, covered))


# Scenarios

def web_process_killed(r):
    """The pages' web process ended by SIGKILL, as the OOM killer or a system
    monitor ends it: every page loads again and fetches its state."""
    e = r.e
    killed = web_processes(e.program.pid)
    if not killed:
        raise Failure("no web process below the program")
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    log("killed the web process %s" % killed)
    wait_for("a new web process", lambda: [p for p in web_processes(e.program.pid)
                                            if p not in killed], 20)
    add_due_reminder(e, "Vand blomsterne")
    # The settings window answers a click through its accessibility tree.
    tray_menu.click("Åbn Vokari")
    win = settings_window.SettingsWindow(e)
    win.open_tab("Diktering")
    win.open_tab("Generelt")
    # The next take shows the indicator; the question's answer shows in the panel.
    r.ask(while_held=lambda: accessibility.expect_texts(PILL, ["Optager"]))
    expect_answer(r)
    close_panel(e)
    expect_toast(e, "Vand blomsterne")
    dismiss_toast(e)
    log("webkill ok: after SIGKILL of its web process every page works again")


def alt_f4(e, title):
    """The window manager's close, as a user asks for it."""
    ids = window_ids(e, title)
    if len(ids) != 1:
        raise Failure("%d shown windows %r" % (len(ids), title))
    e.run(["xdotool", "windowactivate", "--sync", ids[0]])
    e.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    wait_for("%s to close" % title, lambda: not window_visible(e, title), 10)
    if not window_ids(e, title, visible=False):
        raise Failure("the window manager's close destroyed the window %r" % title)


def closed_by_window_manager(r):
    """Alt+F4 under openbox on the answer panel and on the toast hides them;
    the next answer and the next reminder show."""
    e = r.e
    ending.ensure_window_manager(e)
    add_due_reminder(e, "Køb kaffe")
    r.ask()
    expect_answer(r)
    alt_f4(e, PANEL)
    expect_toast(e, "Køb kaffe")
    alt_f4(e, TOAST)
    add_due_reminder(e, "Ring til tandlægen")
    r.ask()
    expect_answer(r)
    close_panel(e)
    expect_toast(e, "Ring til tandlægen")
    dismiss_toast(e)
    log("wmclose ok: closed by the window manager, the panel and the toast show again")


def without_compositor(r):
    """Under a window manager that composites nothing (openbox alone) the
    overlays show only their own shapes, from the start and when a compositor
    starts and stops while the program runs."""
    e = r.e
    ending.ensure_window_manager(e)
    end_program(e)
    aside = set_aside(e)
    e.run(["xsetroot", "-solid", ROOT_COLOUR])
    try:
        start_compositor(e)
        composited_bg = Picture(e, "compositing-desktop-composited")
        stop_compositor(e)
        plain_bg = Picture(e, "compositing-desktop-plain")
        r.start("vokari-compositing")
        add_due_reminder(e, "Tag medicinen")
        r.ask()
        expect_answer(r)
        expect_toast(e, "Tag medicinen")
        # A take in silence keeps the pill at "Optager" while the key is down.
        e.run(["xdotool", "keydown", "--delay", "0", "Alt_R"])
        try:
            accessibility.expect_texts(PILL, ["Optager"], timeout=10)
            rects = {title: geometry(e, title) for title in (PILL, PANEL, TOAST)}
            plain_on = settled(e, "compositing-plain-at-start", rects.values(), plain_bg)
            start_compositor(e)
            composited_on = settled(e, "compositing-composited", rects.values(), composited_bg)
            stop_compositor(e)
            plain_after = settled(e, "compositing-plain-after", rects.values(), plain_bg)
        finally:
            e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])
        for title, rect in rects.items():
            for when, plain in (("at start", plain_on), ("compositor gone", plain_after)):
                check_shape("%s (%s)" % (title, when), rect, composited_bg, composited_on,
                            plain_bg, plain)
        close_panel(e)
        dismiss_toast(e)
    finally:
        start_compositor(e)
        bring_back(e, aside)
    log("compositing ok: no black around the overlays without a compositor")


def two_monitors(r):
    """Two monitors side by side, the primary one (with the panel) on the
    right: a new run shows its overlays on the primary one; the answer panel,
    once moved to the other one, shows there."""
    e = r.e
    end_program(e)
    e.run(["xrandr", "--setmonitor", "left", "720/190x900/240+0+0", "screen"])
    e.run(["xrandr", "--setmonitor", "*right", "720/190x900/240+720+0", "none"])
    try:
        r.start("vokari-monitors")
        add_due_reminder(e, "Hent pakken")
        shown = {}
        r.ask(while_held=lambda: shown.update(pill=geometry(e, PILL)))
        expect_answer(r)
        shown["panel"] = geometry(e, PANEL)
        expect_toast(e, "Hent pakken")
        shown["toast"] = geometry(e, TOAST)
        log("on two monitors: %r" % shown)
        for what in ("pill", "panel"):
            x, _, w, _ = shown[what]
            if abs(x + w / 2 - 1080) > 1:
                raise Failure("the %s is not centred on the primary monitor (720..1440): %r" %
                              (what, shown[what]))
        x, y, w, _ = shown["toast"]
        if (x + w, y) != (1440 - 14, 14):
            raise Failure("the toast is not in the primary monitor's top right corner: %r" %
                          (shown["toast"],))
        # The user takes the panel to the other monitor (before the toast's
        # click takes its focus, which closes it).
        e.run(["xdotool", "windowmove", "--sync", window_ids(e, PANEL)[0], "100", "200"])
        close_panel(e)
        dismiss_toast(e)
        r.ask()
        expect_answer(r)
        x, _, w, _ = geometry(e, PANEL)
        if abs(x + w / 2 - 360) > 1:
            raise Failure("the panel moved to the left monitor (0..720) shows at x %d, width %d" %
                          (x, w))
        close_panel(e)
    finally:
        e.run(["xrandr", "--delmonitor", "right"])
        e.run(["xrandr", "--delmonitor", "left"])
    log("monitors ok: the overlays open on the primary monitor, the panel stays where it was taken")
