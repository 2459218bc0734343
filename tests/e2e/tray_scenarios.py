"""The end-to-end scenarios of the menu-bar item on the desktop around it:

  icons   the idle and the recording icon the item exports read on light and
          dark panels, as panels that draw icons as they are, panels that
          recolour symbolic icons and the system tray draw them
  notray  under openbox alone, with no panel that shows status items, the
          settings window opens at start with a banner that says why and ends
          the program with "Afslut"; a system tray (trayer) started later
          takes the item and the banner goes, and comes back when the tray
          leaves; with the tray there before the program, no window opens
  hostless  under openbox with a system tray (trayer) and a status notifier
          watcher that no panel hosts, the icon is in the tray and no window
          opens; a host that registers 5 s after the start takes the item from
          the tray, which gets it back when the host leaves; the menu there is
          the item's and ends the program. With that watcher and no tray, the
          settings window and its banner stand in for the item
"""

import os
import signal
import subprocess
import time

import atspi
import ending
import settings_window
import status_item
import tray_menu
from desktop import Failure, log, screenshot, wait_for, window_visible

BANNER = "Skrivebordet har ingen statusbakke"
NO_TRAY_LINE = "intet panel kan vise Vokaris ikon"
# How long the program gives a panel starting beside it (3 s), with room to
# spare: how long a start without a panel may take to show its window, and
# how long one with a tray is watched for a window that must not come.
WINDOW_AT_START = 3 + 12
NO_WINDOW_WATCH = 3 + 4
TRAY_TINT = (0x35, 0x35, 0x35)


def icons(e):
    """Reads the exported icons while idle and while a (silent, short) take
    records, and draws them as panels do."""
    idle = status_item.wait_exported("the idle icon", lambda name, path: name and path)
    e.run(["xdotool", "keydown", "--delay", "0", "Alt_R"])
    try:
        recording = status_item.wait_exported("the recording icon",
                                              lambda name, path: name and name != idle[0], 10)
    finally:
        e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])
    try:
        wait_for("the idle icon again", lambda: status_item.exported() == [idle], 15)
    except Failure:
        raise Failure("after the take the item exports %r, not %r" % (status_item.exported(), idle))
    wait_for("the indicator to hide", lambda: not window_visible(e, "Vokari indicator"), 15)
    found = status_item.problems(idle, recording)
    if found:
        shown = found[:24] + (["… and %d more" % (len(found) - 24)] if len(found) > 24 else [])
        raise Failure("the menu-bar icons:\n  " + "\n  ".join(shown))
    log("icons ok: %s and %s in %s read at %s px on light and dark panels" %
        (idle[0], recording[0], os.path.dirname(idle[1]), ", ".join(map(str, status_item.SIZES))))


def _banner_shown(win):
    return bool(atspi.find_all(win.page(), contains=BANNER))


def _tray_window(e):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "trayer"], env=e.env,
                       capture_output=True, text=True)
    return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None


def _tray_icon(e, window):
    """The window of the program's icon in the tray, if the tray holds it
    (the tray has a window of its own beside its icons)."""
    out = subprocess.run(["xwininfo", "-tree", "-id", window], env=e.env, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if '("vokari" "Vokari")' in line:
            return line.split()[0]
    return None


def start_tray(e):
    """trayer on a dark tint, the way a dark panel's tray shows icons."""
    tray = e.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "24", "--transparent", "true", "--alpha", "0",
                              "--tint", "0x%02x%02x%02x" % TRAY_TINT, "--SetDockType", "true"])
    wait_for("the system tray", lambda: ending.selection_owner(e, "_NET_SYSTEM_TRAY_S0") != 0, 15)
    return tray


def _stop(process, what):
    process.send_signal(signal.SIGTERM)
    ending.wait_ended(process, what)


def _icon_in_tray(e):
    """The item's icon as the tray shows it: the pixels that stand out at
    3:1 against the tray's tint."""
    window = wait_for("the tray's window", lambda: _tray_window(e), 10)
    wait_for("the icon in the tray", lambda: _tray_icon(e, window), 20, 0.3)
    time.sleep(0.5)  # drawn
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=e.env,
                              capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    whole = screenshot(e, "tray")
    box = "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"])
    crop = subprocess.run(["convert", whole, "-crop", box, "+repage", "-depth", "8", "rgb:-"],
                          env=e.env, capture_output=True, check=True).stdout
    pixels = [tuple(crop[i:i + 3]) for i in range(0, len(crop), 3)]
    return sum(1 for p in pixels if status_item.contrast(p, TRAY_TINT) >= status_item.CONTRAST)


def notray(e, start_program, watcher):
    """`watcher` is the run's stand-in status notifier watcher, stopped for
    the scenario and started again after it."""
    if e.program.poll() is None:
        _stop(e.program, "SIGTERM")
    ending.ensure_window_manager(e)
    _stop_watchers(e)
    try:
        _without_tray_then_with(e, start_program)
    finally:
        ending.start_status_notifier_watcher(e, watcher)


def _stop_watchers(e):
    for name, p in e.procs:
        if name == "sni-watcher" and p.poll() is None:
            _stop(p, "SIGTERM")


def _without_tray_then_with(e, start_program):
    name = "vokari-notray"
    start_program(e, name)
    program_log = os.path.join(e.art, name + ".log")
    wait_for("the settings window at start", lambda: window_visible(e, "Vokari"), WINDOW_AT_START)
    win = settings_window.SettingsWindow(e)
    win.wait_text(BANNER, timeout=20)
    atspi.find(win.page(), "push button", "Afslut")
    screenshot(e, "notray-banner")
    said = open(program_log, errors="replace").read().count(NO_TRAY_LINE)
    if said != 1:
        raise Failure("the log says %d times that no panel shows the item" % said)

    tray = start_tray(e)
    wait_for("the banner to go once the tray is there", lambda: not _banner_shown(win), 15, 0.3)
    seen = _icon_in_tray(e)
    if seen < 12:
        raise Failure("the icon in the tray on a dark tint: %d pixels at 3:1" % seen)
    _stop(tray, "SIGTERM")
    wait_for("the banner back once the tray is gone", lambda: _banner_shown(win), 15, 0.3)

    win.press("Afslut")
    if ending.wait_ended(e.program, "Afslut in the banner") != 0:
        raise Failure("Afslut in the banner ended the program with %s" % e.program.returncode)
    log("notray ok: the settings window and its banner stand in for the item, "
        "and go with a tray that comes later")

    tray = start_tray(e)
    name = "vokari-tray"
    start_program(e, name)
    window = wait_for("the tray's window", lambda: _tray_window(e), 10)
    wait_for("the icon in the tray", lambda: _tray_icon(e, window), 20, 0.3)
    deadline = time.monotonic() + NO_WINDOW_WATCH
    while time.monotonic() < deadline:
        if window_visible(e, "Vokari"):
            raise Failure("the settings window opened at start although a tray is there")
        time.sleep(0.3)
    if NO_TRAY_LINE in open(os.path.join(e.art, name + ".log"), errors="replace").read():
        raise Failure("the log says no panel shows the item although a tray is there")
    _stop(e.program, "SIGTERM")
    _stop(tray, "SIGTERM")
    log("notray ok: with a tray there at start, no window opens")


def hostless(e, start_program, watcher):
    """`watcher` is the run's stand-in status notifier watcher, started again
    without a host for the scenario and as it was after it."""
    if e.program.poll() is None:
        _stop(e.program, "SIGTERM")
    ending.ensure_window_manager(e)
    _stop_watchers(e)
    try:
        hostless_watcher = ending.start_status_notifier_watcher(e, watcher, host=False)
        _tray_then_host(e, start_program, hostless_watcher)
        _watcher_alone(e, start_program)
    finally:
        _stop_watchers(e)
        ending.start_status_notifier_watcher(e, watcher)


def _no_window(e):
    if window_visible(e, "Vokari"):
        raise Failure("the settings window opened although the tray shows the item")
    return True


def _tray_then_host(e, start_program, watcher):
    tray = start_tray(e)
    name = "vokari-hostless"
    started = time.monotonic()
    start_program(e, name)
    if _icon_in_tray(e) < 12:
        raise Failure("with a watcher that no panel hosts, the icon is not seen in the tray")
    while time.monotonic() < started + 5:
        _no_window(e)
        time.sleep(0.3)
    watcher.send_signal(signal.SIGUSR1)  # a host registers
    window = _tray_window(e)
    wait_for("the icon to leave the tray for the host",
             lambda: _no_window(e) and not _tray_icon(e, window), 15, 0.3)
    status_item.wait_exported("the item at the host", lambda icon, path: icon and path)
    watcher.send_signal(signal.SIGUSR1)  # the host leaves
    if _icon_in_tray(e) < 12:
        raise Failure("the icon did not come back to the tray when the host left")
    _no_window(e)
    if NO_TRAY_LINE in open(os.path.join(e.art, name + ".log"), errors="replace").read():
        raise Failure("the log says no panel shows the item although the tray does")

    # The tray's menu is the item's, and its "Afslut" ends the program.
    exported = tray_menu.labels()
    icon = wait_for("the icon in the tray", lambda: _tray_icon(e, window), 10)
    e.run(["xdotool", "mousemove", "--window", icon, "6", "6", "click", "1"])
    popup = atspi.toplevel(settings_window.APP, None, roles=("window",))
    items = [n for n in atspi.find_all(popup, ("menu item", "check menu item", "menu")) if n.name]
    shown = [n.name for n in items]
    if shown != exported:
        raise Failure("the tray's menu %r is not the item's %r" % (shown, exported))
    atspi.Input(e).click(next(n for n in items if n.name == "Afslut"))
    if ending.wait_ended(e.program, "Afslut in the tray's menu") != 0:
        raise Failure("Afslut in the tray's menu ended the program with %s" % e.program.returncode)
    _stop(tray, "SIGTERM")
    log("hostless ok: beside a watcher that no panel hosts, the tray shows the item and its menu "
        "(%d items); a host that comes takes it, and the tray gets it back when the host leaves"
        % len(exported))


def _watcher_alone(e, start_program):
    name = "vokari-hostless-alone"
    start_program(e, name)
    wait_for("the settings window at start", lambda: window_visible(e, "Vokari"), WINDOW_AT_START)
    win = settings_window.SettingsWindow(e)
    win.wait_text(BANNER, timeout=20)
    win.press("Afslut")
    if ending.wait_ended(e.program, "Afslut in the banner") != 0:
        raise Failure("Afslut in the banner ended the program with %s" % e.program.returncode)
    log("hostless ok: with a watcher that no panel hosts and no tray, the settings window and "
        "its banner stand in for the item")
