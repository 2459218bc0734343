"""Ending the program as a user does, and what it leaves behind.

The menu's items are clicked through the menu the indicator exports on the
session bus, as a panel would; a clipboard manager that speaks the store
protocol can be started; the processes that keep a clipboard after its
program ended can be counted; and GLib's warning lines can be found in a log.
"""

import ctypes
import os
import re
import subprocess

from desktop import Failure, wait_for

MENU_PATH = "/org/ayatana/NotificationItem/com_vokari_app/Menu"
# GLib's log lines: "(vokari:123): Gtk-CRITICAL **: ...", "** (vokari:123): WARNING **: ...".
GLIB_WARNING = re.compile(r"(?:^|[\s:])(?:[\w.-]+-)?(?:CRITICAL|WARNING|ERROR) \*\*")


def program_pid(launcher):
    """The program's own process below dbus-run-session."""
    def find():
        kids = subprocess.run(["pgrep", "-P", str(launcher.pid)], capture_output=True,
                              text=True).stdout.split()
        for pid in kids:
            try:
                argv0 = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(argv0) == b"vokari":
                return int(pid)
        return None
    return wait_for("the program's process", find, 10)


def _bus_env(e, pid):
    env = dict(e.env)
    for entry in open("/proc/%d/environ" % pid, "rb").read().split(b"\0"):
        if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
            env["DBUS_SESSION_BUS_ADDRESS"] = entry.split(b"=", 1)[1].decode()
            return env
    raise Failure("the program has no session bus")


def _gdbus(env, *args, may_end=False):
    r = subprocess.run(["gdbus", "call", "--session"] + list(args), env=env,
                       capture_output=True, text=True, timeout=10)
    # A click that ends the program may end it before it answers.
    if r.returncode != 0 and not (may_end and "DBus.Error.NoReply" in r.stderr):
        raise Failure("gdbus %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def _bus_name_of(env, pid):
    bus = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus"]
    names = re.findall(r"'(:[\d.]+)'", _gdbus(env, *bus, "--method", "org.freedesktop.DBus.ListNames"))
    for name in names:
        out = _gdbus(env, *bus, "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if re.search(r"\b%d\b" % pid, out):
            return name
    raise Failure("the program is not on its session bus")


def click_menu_item(e, launcher, label):
    """Clicks the indicator menu's item with this label."""
    pid = program_pid(launcher)
    env = _bus_env(e, pid)
    name = _bus_name_of(env, pid)
    menu = ["--dest", name, "--object-path", MENU_PATH]
    layout = _gdbus(env, *menu, "--method", "com.canonical.dbusmenu.GetLayout",
                    "--", "0", "-1", "@as []")
    m = re.search(r"\((\d+), \{[^{}]*'label': <'%s'>" % re.escape(label), layout)
    if not m:
        raise Failure("no menu item %r in %s" % (label, layout))
    _gdbus(env, *menu, "--method", "com.canonical.dbusmenu.Event",
           "--", m.group(1), "clicked", "<0>", "0", may_end=True)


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


def start_clipboard_manager(e):
    """xfsettingsd's clipboard manager, on a session bus of its own."""
    e.start("clipboard-manager", ["dbus-run-session", "--", "xfsettingsd", "--no-daemon",
                                  "--sm-client-disable"])
    wait_for("the clipboard manager", lambda: selection_owner(e, "CLIPBOARD_MANAGER") != 0, 20)


def glib_warnings(log_path):
    """GLib, GTK and WebKit warning and critical lines in a program's output."""
    if not os.path.exists(log_path):
        return []
    with open(log_path, errors="replace") as f:
        return [line.rstrip("\n") for line in f if GLIB_WARNING.search(line)]
