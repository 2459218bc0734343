"""What a screen reader finds in the program's windows, through AT-SPI.

The end-to-end run imports this module: `program_argv` starts the program on
a session bus of its own (at-spi-bus-launcher is activated on it) with the
accessibility bridge on, and `expect_texts` waits until a shown window's page
holds the given texts. The tree itself is read by this same file run as a
script with Debian's interpreter, which python3-gi and gir1.2-atspi-2.0 serve:

  /usr/bin/python3 accessibility.py WINDOW_TITLE

prints, as JSON, every name and text below the window's web document (the
document's own name, the page title, left out), or null when no window of the
program with that title is shown.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Failure  # noqa: E402

HERE = os.path.abspath(__file__)
DEBIAN_PYTHON = "/usr/bin/python3"
APPLICATION = "vokari"


def program_argv(e, program):
    """The command that starts `program` on its own session bus, accessible;
    the bus address is kept for `texts`."""
    e.bus_file = os.path.join(e.tmp, "session-bus")
    script = 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1"; shift; exec env -u NO_AT_BRIDGE "$@"'
    return ["dbus-run-session", "--", "sh", "-c", script, "sh", e.bus_file, program]


def texts(e, title):
    """The texts of the shown window `title`, or None when it is not shown."""
    env = dict(e.env)
    with open(e.bus_file) as f:
        env["DBUS_SESSION_BUS_ADDRESS"] = f.read().strip()
    r = subprocess.run([DEBIAN_PYTHON, HERE, title], env=env, capture_output=True, text=True, timeout=30)
    if r.returncode not in (0, 1):
        raise Failure("the accessibility reader failed: " + r.stderr.strip()[-500:])
    return json.loads(r.stdout)


def expect_texts(e, title, wanted, timeout=5.0):
    """Waits until each of `wanted` is within one text of the window's page;
    returns the texts found, or fails naming what is missing."""
    deadline = time.monotonic() + timeout
    while True:
        found = texts(e, title) or []
        missing = [w for w in wanted if not any(w in t for t in found)]
        if not missing:
            return found
        if time.monotonic() >= deadline:
            raise Failure("%s: a screen reader cannot read %r; it finds %r" % (title, missing, found))
        time.sleep(0.2)


# --- the reader, run with Debian's interpreter --------------------------------

def _read(title):
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def children(node):
        try:
            count = node.get_child_count()
        except Exception:  # a node that went away while it was read
            return []
        out = []
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except Exception:
                child = None
            if child is not None:
                out.append(child)
        return out

    def own_texts(node):
        out = []
        try:
            if node.get_name():
                out.append(node.get_name())
            if "Text" in node.get_interfaces():
                value = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
                # An embedded child stands in its parent's text as U+FFFC.
                value = value.replace("\ufffc", " ").strip()
                if value:
                    out.append(value)
        except Exception:
            pass
        return out

    Atspi.init()
    desktop = Atspi.get_desktop(0)
    window = None
    for app in children(desktop):
        if app.get_name() != APPLICATION:
            continue
        window = next((w for w in children(app) if w.get_name() == title), None)
        if window is not None:
            break
    if window is None:
        return None
    found, todo = [], [(window, False)]
    while todo:
        node, in_document = todo.pop()
        is_document = node.get_role() == Atspi.Role.DOCUMENT_WEB
        if in_document:
            found.extend(own_texts(node))
        todo.extend((c, in_document or is_document) for c in reversed(children(node)))
    return found


if __name__ == "__main__":
    result = _read(sys.argv[1])
    print(json.dumps(result, ensure_ascii=False))
    sys.exit(0 if result is not None else 1)
