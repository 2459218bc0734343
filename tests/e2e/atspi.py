"""The program as an assistive technology sees it: a session bus of the run's
own with the accessibility bus beside it, so the program, the registry and
this script share one accessibility tree; and a small reader of that tree
(AT-SPI through the Atspi bindings of python3-gi) that finds controls by role
and name, reads their texts and states, and works them with real X input.
"""

import os
import subprocess
import time

from desktop import Failure, wait_for
from desktop import start_session_bus as start_bus

Atspi = None  # loaded once the bus exists: the bindings read it at start


def start_session_bus(e):
    """Starts the run's session bus and the accessibility bus launcher on it;
    every process started from `e` afterwards shares them."""
    start_bus(e)
    e.env.pop("NO_AT_BRIDGE", None)
    e.start("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility bus", lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], env=e.env, capture_output=True).returncode == 0, 10)
    os.environ["DISPLAY"] = e.env["DISPLAY"]
    os.environ.pop("NO_AT_BRIDGE", None)
    global Atspi
    if Atspi is None:
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi as bindings
        except (ImportError, ValueError) as err:
            raise Failure("the AT-SPI bindings are missing (python3-gi and gir1.2-atspi-2.0, "
                          "for Debian's /usr/bin/python3): %s" % err)
        Atspi = bindings
        Atspi.init()
        # A page that waits in confirm() answers nothing: give up quickly.
        Atspi.set_timeout(3000, 15000)


class Node:
    """One accessible object."""

    def __init__(self, acc):
        self.acc = acc

    @property
    def role(self):
        return self.acc.get_role_name()

    @property
    def name(self):
        return self.acc.get_name() or ""

    def children(self):
        out = []
        for i in range(self.acc.get_child_count()):
            child = self.acc.get_child_at_index(i)
            if child is not None:
                out.append(Node(child))
        return out

    def states(self):
        return self.acc.get_state_set()

    def has(self, state):
        return self.states().contains(state)

    def attributes(self):
        try:
            return self.acc.get_attributes() or {}
        except Exception:
            return {}

    def interfaces(self):
        return self.acc.get_interfaces()

    def has_text(self):
        return "Text" in self.interfaces()

    def text(self):
        """The object's own text (its Text interface), else its name."""
        if not self.has_text():
            return self.name
        return Atspi.Text.get_text(self.acc, 0, Atspi.Text.get_character_count(self.acc))

    def extents(self):
        if "Component" not in self.interfaces():
            raise Failure("%s has no position" % self)
        r = Atspi.Component.get_extents(self.acc, Atspi.CoordType.SCREEN)
        return r.x, r.y, r.width, r.height

    def scroll_into_view(self):
        if "Component" in self.interfaces():
            try:
                Atspi.Component.scroll_to(self.acc, Atspi.ScrollType.ANYWHERE)
            except Exception:
                pass

    def __repr__(self):
        return "%s %r" % (self.role, self.name)


def walk(root, prune=None):
    """Every object below root, breadth first; `prune(node)` true skips a
    node's children. Objects that vanish while walked are left out."""
    todo = [root]
    while todo:
        node = todo.pop(0)
        yield node
        try:
            if prune is None or not prune(node):
                todo.extend(node.children())
        except Exception:
            pass


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return Node(app)
    return None


def showing(node):
    return node.has(Atspi.StateType.SHOWING)


def toplevel(app_name, title, roles=("frame",), timeout=15):
    """The application's shown top-level window with that title (or any
    title when None)."""
    def look():
        app = application(app_name)
        if app is None:
            return None
        for w in app.children():
            try:
                if w.role in roles and (title is None or w.name == title) and showing(w):
                    return w
            except Exception:
                pass
        return None
    return wait_for("the %s window %r" % ("/".join(roles), title), look, timeout, 0.2)


def matches(node, role=None, name=None, contains=None):
    try:
        if role is not None and node.role not in ((role,) if isinstance(role, str) else role):
            return False
        if name is not None and node.name != name:
            return False
        if contains is not None and contains not in node.text():
            return False
        return True
    except Exception:
        return False


# GTK's tree views answer for rows they have no model for with critical
# warnings; nothing the tests look for lives inside them.
def _in_tables(node):
    return node.role in ("table", "tree table", "tree")


def find_all(root, role=None, name=None, contains=None, only_showing=True):
    return [n for n in walk(root, _in_tables) if matches(n, role, name, contains)
            and (not only_showing or showing(n))]


def find(root, role=None, name=None, contains=None, timeout=10, what=None):
    """The first shown object that matches; waits for it."""
    def look():
        found = find_all(root, role, name, contains)
        return found[0] if found else None
    return wait_for(what or "%s %r%s" % (role or "an object", name,
                                         " holding %r" % contains if contains else ""),
                    look, timeout, 0.2)


def gone(root, role=None, name=None, contains=None, timeout=10):
    wait_for("%s %r to go" % (role, name or contains),
             lambda: not find_all(root, role, name, contains), timeout, 0.2)


def field(root, label_or_placeholder, timeout=10):
    """An entry found by its accessible name (its label) or its placeholder."""
    roles = ("entry", "password text", "text")

    def look():
        for n in walk(root, _in_tables):
            if not matches(n, roles) or not showing(n):
                continue
            if n.name == label_or_placeholder:
                return n
            if n.attributes().get("placeholder-text") == label_or_placeholder:
                return n
        return None
    return wait_for("the field %r" % label_or_placeholder, look, timeout, 0.2)


def all_texts(root):
    """What a reader of the tree gets: every object's text, in tree order."""
    out = []
    for n in walk(root, _in_tables):
        try:
            if n.has_text():
                out.append(n.text())
            elif n.name:
                out.append(n.name)
        except Exception:
            pass
    return out


class Input:
    """Real X input (XTest through xdotool) aimed by the tree."""

    def __init__(self, e):
        self.e = e

    def xdotool(self, *args):
        self.e.run(["xdotool"] + [str(a) for a in args])

    def focus_window(self, title):
        self.xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % title,
                     "windowfocus", "--sync")

    def click(self, node, times=1):
        """Clicks the node's middle; times=2 is a double click, 150 ms apart as a person's."""
        node.scroll_into_view()
        time.sleep(0.15)
        x, y, w, h = node.extents()
        if w <= 0 or h <= 0:
            raise Failure("%r has no size on the screen" % node)
        repeat = ["--repeat", times, "--delay", 150] if times > 1 else []
        self.xdotool("mousemove", "--sync", x + w // 2, y + h // 2, "click", *repeat, "1")

    def type(self, text):
        self.xdotool("type", "--delay", "15", "--clearmodifiers", text)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)
