#!/usr/bin/env python3
"""The real program's menu-bar icons where its folder in XDG_RUNTIME_DIR is
not what it should be: a link planted in its place, a link in place of the
icons' folder inside it, links where its icon files' temporary files go, a
folder of another user. The program writes nothing through a link or into
another user's folder, changes neither, and the panel still gets its icons,
from a folder of the program's own.

usage: icon_folder_test.py BUILD_DIR
"""

import os
import hashlib
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Env, Failure, log, start_display, wait_for  # noqa: E402
import atspi  # noqa: E402
import ending  # noqa: E402
import status_item  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
PROGRAM = os.path.join(BUILD, "vokari")


def listing(path):
    """Its owner and mode, and each file it holds with its size and digest."""
    st = os.lstat(path)
    held = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        held[name] = (len(data), hashlib.sha1(data).hexdigest()[:12])
    return "uid %d, mode %o, %r" % (st.st_uid, st.st_mode & 0o7777, held)


def icon_files(icon, path):
    return [os.path.join(root, name) for root, _, names in os.walk(path) for name in names
            if name.startswith(icon)]


def main():
    e = Env(os.path.join(BUILD, "icon-folder-artifacts"))
    try:
        start_display(e)
        atspi.start_session_bus(e)
        ending.start_status_notifier_watcher(e, os.path.join(BUILD, "tests", "e2e", "e2e_sni_watcher"))
        runtime = e.env["XDG_RUNTIME_DIR"]
        folder = os.path.join(runtime, "com.vokari.app")
        victim = os.path.join(e.tmp, "victim")

        def link_for_folder():
            os.symlink(victim, folder)
            return [victim]

        def link_for_icons():
            os.mkdir(folder, 0o700)
            os.symlink(victim, os.path.join(folder, "icons"))
            return [victim]

        written = []

        def clean_start():
            return []

        def links_for_temporary_files():
            # Where a writer would put the files of the clean start whole first.
            for f in written:
                os.remove(f)
                os.symlink(os.path.join(victim, "keep.txt"), f + ".tmp")
            return [victim]

        def foreign_folder():
            os.mkdir(folder, 0o755)
            os.chown(folder, 65534, 65534)
            return [victim, folder]

        cases = [("a clean start", clean_start),
                 ("links where its files' temporary files go", links_for_temporary_files),
                 ("a link in place of its folder", link_for_folder),
                 ("a link in place of its icons' folder", link_for_icons)]
        # Only root can give a folder away; the C++ tests take one of root's otherwise.
        if os.geteuid() == 0:
            cases.append(("a folder of another user", foreign_folder))
        else:
            log("not root: no folder of another user can be made here")
        failures = []
        for n, (what, plant) in enumerate(cases):
            os.makedirs(victim)
            with open(os.path.join(victim, "keep.txt"), "w") as f:
                f.write("the user's file")
            guarded = plant()
            before = {p: listing(p) for p in guarded}
            name = "vokari-%d" % n
            program = e.start(name, [PROGRAM], program=True)
            program_log = os.path.join(e.art, name + ".log")
            wait_for("the key monitor", lambda: "push-to-talk aktiv" in
                     open(program_log, errors="replace").read(), 30)
            icon, path = status_item.wait_exported("the item's icon", lambda i, p: i and p)
            program.send_signal(signal.SIGTERM)
            if ending.wait_ended(program, "SIGTERM") != 0:
                failures.append("%s: the program ended with %s" % (what, program.returncode))
            for p in guarded:
                if listing(p) != before[p]:
                    failures.append("%s: %s was changed: %r, before %r" % (what, p, listing(p), before[p]))
            real = os.path.realpath(path)
            if any(real.startswith(os.path.realpath(p) + os.sep) for p in guarded):
                failures.append("%s: the icons are in %s" % (what, real))
            why = status_item.private_folder(path)
            if why:
                failures.append("%s: the icons' folder: %s" % (what, why))
            if not icon_files(icon, path):
                failures.append("%s: no file of the icon %r in %s" % (what, icon, path))
            log("%s: icons in %s" % (what, path))
            shutil.rmtree(victim)
            if plant == clean_start:
                written = icon_files(icon, path)
                continue
            # The next case plants anew.
            if os.path.islink(folder):
                os.remove(folder)
            elif os.path.isdir(folder):
                os.chown(folder, os.geteuid(), os.getegid())
                shutil.rmtree(folder)
        e.end_programs()
        failures += ["%s: %s" % (n, w) for n, _ in e.procs if n.startswith("vokari")
                     for w in ending.glib_warnings(os.path.join(e.art, n + ".log"))]
        if failures:
            raise Failure("\n  " + "\n  ".join(failures))
        log("all %d cases passed" % len(cases))
        return 0
    except Failure as f:
        log("FAILED: %s" % f)
        return 1
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
