"""The menu of the program's menu-bar item as a panel sees it: the menu the
indicator exports on the session bus (com.canonical.dbusmenu), whose items a
panel activates with a "clicked" event. Needs the run's own session bus
(atspi.start_session_bus) and Debian's python3-gi.
"""

import time

from desktop import Failure, wait_for

MENU_ROOT = "/org/ayatana/NotificationItem"


def _bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(bus, name, path, interface, method, args, reply):
    from gi.repository import Gio, GLib
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType.new(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 3000, None)


def _menus(bus):
    """(bus name, object path) of every exported indicator menu."""
    import xml.etree.ElementTree as ET
    from gi.repository import GLib
    names = _call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ListNames", None, "(as)").unpack()[0]
    found = []
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            xml = _call(bus, name, MENU_ROOT, "org.freedesktop.DBus.Introspectable", "Introspect",
                        None, "(s)").unpack()[0]
        except GLib.Error:
            continue
        for node in ET.fromstring(xml).findall("node"):
            found.append((name, "%s/%s/Menu" % (MENU_ROOT, node.get("name"))))
    return found


def _items(layout):
    item_id, props, children = layout
    yield item_id, props
    for child in children:
        yield from _items(child)


def _labelled(bus):
    """(bus name, menu path, item id, label) of every exported menu's items."""
    from gi.repository import GLib
    for name, path in _menus(bus):
        try:
            layout = _call(bus, name, path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, ["label"])), "(u(ia{sv}av))").unpack()[1]
        except GLib.Error:
            continue
        for item_id, props in _items(layout):
            yield name, path, item_id, props.get("label", "").replace("_", "")


def labels():
    """The labels of every exported menu's items, as a panel shows them."""
    return [text for _, _, _, text in _labelled(_bus())]


def click(label, timeout=15):
    """Activates the menu item with that label, as a panel does on a click."""
    from gi.repository import GLib
    bus = _bus()

    def find_item():
        for name, path, item_id, text in _labelled(bus):
            if text == label:
                return name, path, item_id
        return None
    name, path, item_id = wait_for("the menu item %r" % label, find_item, timeout, 0.3)
    try:
        _call(bus, name, path, "com.canonical.dbusmenu", "Event",
              GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()))), None)
    except GLib.Error as err:
        raise Failure("the menu item %r did not take the click: %s" % (label, err.message))


def labels(timeout=15):
    """The labels of the menu's top level, in order, separators left out."""
    from gi.repository import GLib
    bus = _bus()

    def look():
        for name, path in _menus(bus):
            try:
                layout = _call(bus, name, path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, 1, ["label"])),
                               "(u(ia{sv}av))").unpack()[1]
            except GLib.Error:
                continue
            found = [props.get("label", "").replace("_", "") for _, props, _ in layout[2]]
            return [text for text in found if text] or None
        return None
    return wait_for("the menu's labels", look, timeout, 0.3)
