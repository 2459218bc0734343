#!/usr/bin/env python3
"""The real program started where it can reach no X display: it ends at once
with the start-up failure status and says why, naming a Wayland session that
has no XWayland, so that the user learns what to do.

usage: no_display_test.py PROGRAM
"""

import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))

# (case, environment beyond the private folders, words the message must hold, words it must not)
CASES = [
    ("no display at all", {}, ["cannot open the X display"], ["Wayland"]),
    ("Wayland without XWayland", {"WAYLAND_DISPLAY": "wayland-0"},
     ["cannot open the X display", "Wayland session without XWayland", "log in to an X11 session"], []),
    ("a Wayland session whose X display is gone", {"XDG_SESSION_TYPE": "wayland", "DISPLAY": ":4711"},
     ["cannot open the X display :4711", "Wayland session without XWayland"], []),
]

failures = []
for name, extra, present, absent in CASES:
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CACHE_HOME": os.path.join(home, "cache")}
        # The sanitizer build's own settings, and what the desktop libraries leak.
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE", "G_DEBUG"):
            if key in os.environ:
                env[key] = os.environ[key]
        env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "lsan.supp")
        env.update(extra)
        run = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=60)
        said = run.stderr
        if run.returncode != 101:
            failures.append("%s: ended with %d, not 101: %r" % (name, run.returncode, said[-500:]))
        failures += ["%s: %r is not said in %r" % (name, w, said) for w in present if w not in said]
        failures += ["%s: %r is said in %r" % (name, w, said) for w in absent if w in said]
        if os.path.exists(os.path.join(home, "data", "com.vokari.app")):
            failures.append("%s: a data folder was made" % name)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all %d cases passed" % len(CASES))
