#!/usr/bin/env python3
"""The way back to the program from the desktop. The README's run command
(`scripts/run`, which builds the program in `build` and starts it), on a
desktop of its own under Xvfb with openbox and private HOME and XDG folders,
leaves an entry in the user's applications folder: desktop-file-validate
passes it, GTK's icon theme finds its icon in the user's hicolor theme at
the sizes menus and panels ask for, and GLib's desktop-entry launcher
(GDesktopAppInfo, by the entry's id) starts the program, or, while it runs,
shows its settings window.

usage: desktop_entry_test.py BUILD_DIR
"""

import ctypes
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Env, Failure, log, program_pids, start_display, start_pulse  # noqa: E402
from desktop import wait_for, window_visible  # noqa: E402
import atspi  # noqa: E402
import ending  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.path.realpath(os.path.join(ROOT, "build", "vokari"))
ENTRY_ID = "com.vokari.app.desktop"
SIZES = (16, 24, 32, 48, 64, 128, 256)


def readme_run_command():
    """The run command of the README's "Two commands" block."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    m = re.search(r"^## Two commands\n.*?^```sh\n(.*?)^```", readme, re.S | re.M)
    commands = [line.split("#")[0].split() for line in (m.group(1) if m else "").splitlines()]
    run = next((c for c in commands if c and c[0] == "scripts/run"), None)
    if not run:
        raise Failure("the README's \"Two commands\" block has no scripts/run")
    return run


def in_desktop(e, name, *args):
    """Starts this script's `inside` part in the desktop's environment; its
    output, and that of a program it launches, goes to the log `name`."""
    return e.start(name, [sys.executable, os.path.abspath(__file__), "--inside"] + list(args))


def said(e, name, p, timeout=60):
    """What the `inside` part `p` said, once it has ended well."""
    try:
        code = p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end" % name)
    with open(os.path.join(e.art, name + ".log"), errors="replace") as f:
        text = f.read()
    if code != 0:
        raise Failure("%s: %s" % (name, text.strip()))
    return text


def inside(what, *args):
    """Runs in the desktop's environment: GTK and GIO read its folders as they start."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gio, Gtk
    info = Gio.DesktopAppInfo.new(ENTRY_ID)
    if info is None:
        sys.exit("GLib finds no entry %s in its applications folders" % ENTRY_ID)
    if what == "icons":
        theme = Gtk.IconTheme.get_default()
        data_home = os.environ["XDG_DATA_HOME"]
        for size in SIZES:
            found = theme.lookup_by_gicon(info.get_icon(), size, 0)
            path = found.get_filename() if found else None
            own = os.path.join(data_home, "icons", "hicolor", "%dx%d" % (size, size), "apps")
            if path is None or os.path.dirname(path) != own:
                sys.exit("at %d px the icon theme finds %r for %s, not the icon in %s"
                         % (size, path, info.get_icon().to_string(), own))
            picture = found.load_icon()
            if (picture.get_width(), picture.get_height()) != (size, size):
                sys.exit("the %d px icon is %dx%d" % (size, picture.get_width(), picture.get_height()))
        print("icon %s found at %s px" % (info.get_icon().to_string(), SIZES))
    elif what == "launch":
        # The launched program, which GLib's spawn leaves to be reaped by an
        # ancestor, is this one's child then: its exit code is reported.
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            sys.exit("prctl: %s" % os.strerror(ctypes.get_errno()))
        info.launch([], None)
        print("launched %s" % info.get_commandline(), flush=True)
        _, status = os.wait()
        print("the launched program ended with %d" % os.waitstatus_to_exitcode(status))


def validate(entry):
    r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
        raise Failure("desktop-file-validate %s: %s%s" % (entry, r.stdout, r.stderr))


def main():
    build = os.path.abspath(sys.argv[1])
    e = Env(os.path.join(build, "desktop-entry-artifacts"))
    try:
        start_display(e)
        atspi.start_session_bus(e)
        start_pulse(e)
        ending.ensure_window_manager(e)
        entry = os.path.join(e.env["XDG_DATA_HOME"], "applications", ENTRY_ID)

        run = readme_run_command()
        log("running %s from %s" % (" ".join(run), ROOT))
        first = e.start("scripts-run", run, program=True, cwd=ROOT)

        def started():
            if first.poll() is not None:
                raise Failure("the run command ended with %s" % first.returncode)
            return window_visible(e, "Vokari")
        # The run command may build first.
        wait_for("the program's settings window", started, 900, 0.5)
        if program_pids(PROGRAM) != [first.pid]:
            raise Failure("running: %r, the run command's program %d" % (program_pids(PROGRAM), first.pid))
        validate(entry)
        log(said(e, "icons", in_desktop(e, "icons", "icons")).strip())

        # While the program runs, the entry shows its settings window.
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vokari$"], env=e.env,
                             capture_output=True, text=True).stdout.split()
        e.run(["xdotool", "windowactivate", "--sync", ids[0]])
        e.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        wait_for("the settings window to close", lambda: not window_visible(e, "Vokari"), 10)
        second = said(e, "launch-running", in_desktop(e, "launch-running", "launch"))
        if "ended with 0\n" not in second:
            raise Failure("the start from the entry while the program runs: %r" % second)
        wait_for("the running program's settings window", lambda: window_visible(e, "Vokari"), 30)
        if program_pids(PROGRAM) != [first.pid]:
            raise Failure("running after the second start: %r" % program_pids(PROGRAM))
        log("the start from the entry handed over to the running program, which shows its window")

        # After the program has ended, the entry starts it.
        first.send_signal(signal.SIGTERM)
        if ending.wait_ended(first, "SIGTERM", timeout=60) != 0:
            raise Failure("the run command's program ended with %s" % first.returncode)
        wait_for("the settings window to go", lambda: not window_visible(e, "Vokari"), 10)
        launcher = in_desktop(e, "launch-ended", "launch")
        started = wait_for("a program started by the entry", lambda: program_pids(PROGRAM), 30)
        wait_for("its settings window", lambda: window_visible(e, "Vokari"), 30)
        validate(entry)
        os.kill(started[0], signal.SIGTERM)
        ended = said(e, "launch-ended", launcher)
        if "ended with 0\n" not in ended:
            raise Failure("the program started from the entry: %r" % ended)
        log("the entry started the program, which ended with 0")

        e.end_programs()
        warnings = ["%s: %s" % (n, w) for n in ("scripts-run", "launch-running", "launch-ended")
                    for w in ending.glib_warnings(os.path.join(e.art, n + ".log"))]
        if warnings:
            raise Failure("GLib warnings:\n  " + "\n  ".join(warnings))
        log("the entry validates, its icon is found, and it starts the program and shows it")
        return 0
    except Failure as f:
        log("FAILED: %s" % f)
        return 1
    finally:
        e.stop_all()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inside"]:
        inside(*sys.argv[2:])
    else:
        sys.exit(main())
