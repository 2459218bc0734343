"""What the program leaves behind as it ends, and the desktop around it: a
status notifier watcher as a panel provides, a clipboard manager that speaks
the store protocol, the processes that keep a clipboard after its program
ended, and GLib's warning lines in a log.
"""

import ctypes
import os
import re
import subprocess

from desktop import Failure, wait_for

# GLib's log lines: "(vokari:123): Gtk-CRITICAL **: ...", "** (vokari:123): WARNING **: ...".
GLIB_WARNING = re.compile(r"(?:^|[\s:])(?:[\w.-]+-)?(?:CRITICAL|WARNING|ERROR) \*\*")


def start_status_notifier_watcher(e, watcher, host=True):
    """A stand-in for a panel's watcher on the run's session bus, so that the
    indicator registers as on a desktop instead of falling back to a tray icon;
    without `host`, a watcher that no panel hosts (SIGUSR1 registers a host
    with it, and a second one unregisters it)."""
    r, w = os.pipe()
    p = e.start("sni-watcher", [watcher, "--ready-fd", str(w)] + ([] if host else ["--no-host"]),
                pass_fds=(w,))
    os.close(w)
    ready = os.read(r, 16)
    os.close(r)
    if not ready:
        raise Failure("the status notifier watcher did not start")
    return p


def wait_ended(launcher, what, timeout=15):
    try:
        return launcher.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after " + what)


def keepers(e):
    """Processes serving the clipboard of this display for a program that ended."""
    count = 0
    marker = ("\0DISPLAY=%s\0" % e.env["DISPLAY"]).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if b"\0--keep-clipboard\0" not in open("/proc/%s/cmdline" % pid, "rb").read():
                continue
            if marker in b"\0" + open("/proc/%s/environ" % pid, "rb").read():
                count += 1
        except OSError:
            pass
    return count


def selection_owner(e, selection):
    """The window that owns a selection now (0 for none)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(e.env["DISPLAY"].encode())
    if not dpy:
        raise Failure("cannot open the display")
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, selection.encode(), 0))
    finally:
        x11.XCloseDisplay(dpy)



def ensure_window_manager(e):
    """Starts openbox unless a window manager runs on the display already."""
    if selection_owner(e, "WM_S0") == 0:
        e.start("openbox", ["openbox", "--sm-disable"])
        wait_for("the window manager", lambda: selection_owner(e, "WM_S0") != 0, 10)

def start_clipboard_manager(e):
    """xfsettingsd's clipboard manager, on a session bus of its own."""
    e.start("clipboard-manager", ["env", "NO_AT_BRIDGE=1", "dbus-run-session", "--", "xfsettingsd",
                                  "--no-daemon", "--sm-client-disable"])
    wait_for("the clipboard manager", lambda: selection_owner(e, "CLIPBOARD_MANAGER") != 0, 20)


def glib_warnings(log_path):
    """GLib, GTK and WebKit warning and critical lines in a program's output."""
    if not os.path.exists(log_path):
        return []
    with open(log_path, errors="replace") as f:
        return [line.rstrip("\n") for line in f if GLIB_WARNING.search(line)]
