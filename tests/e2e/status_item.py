"""The program's menu-bar item as a panel sees it: the icon name and theme
path it exports on the session bus (org.kde.StatusNotifierItem, found through
the run's stand-in watcher), and its icon drawn as GTK-based panels draw it,
at the sizes panels use, on a light and a dark panel. Needs Debian's
python3-gi with GTK 3.
"""

import os
import stat

from desktop import Failure, wait_for

ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
SIZES = (16, 22, 24)
# (panel, its colour, its text colour): Debian's xfce4-panel is #353535.
PANELS = (("light", (0xf5, 0xf5, 0xf5), (0x2e, 0x34, 0x36)),
          ("dark", (0x35, 0x35, 0x35), (0xee, 0xee, 0xec)))
CONTRAST = 3.0


def _bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(bus, name, path, interface, method, args, reply):
    from gi.repository import Gio, GLib
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType.new(reply),
                         Gio.DBusCallFlags.NONE, 3000, None).unpack()


def exported():
    """(icon name, theme path) of every item registered with the watcher."""
    from gi.repository import GLib
    bus = _bus()
    try:
        items = _call(bus, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                      "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                      "(v)")[0]
    except GLib.Error:
        return []
    found = []
    # An item registers again whenever it looks for the watcher anew.
    for item in dict.fromkeys(items):
        name, _, path = item.partition("/")
        try:
            props = _call(bus, name, "/" + path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
        except GLib.Error:
            continue
        found.append((props.get("IconName", ""), props.get("IconThemePath", "")))
    return found


def wait_exported(what, accept, timeout=15):
    """The (icon name, theme path) of the one item, once `accept` takes it."""
    def one():
        items = exported()
        if len(items) > 1:
            raise Failure("%d status items are registered: %r" % (len(items), items))
        return items[0] if items and accept(*items[0]) else None
    return wait_for(what, one, timeout, 0.2)


def private_folder(path):
    """Why `path` is not a folder of this user's own, closed to others; '' when it is."""
    st = os.lstat(path)
    if not stat.S_ISDIR(st.st_mode):
        return "%s is not a folder" % path
    if st.st_uid != os.geteuid():
        return "%s belongs to uid %d" % (path, st.st_uid)
    if st.st_mode & 0o077:
        return "%s is open to others (%o)" % (path, st.st_mode & 0o777)
    return ""


def _gtk3():
    """GTK 3, as the panels that draw icons through it."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")


def _theme(theme_path):
    _gtk3()
    from gi.repository import Gtk
    theme = Gtk.IconTheme.new()
    theme.append_search_path(theme_path)  # as a panel adds the item's path
    return theme


def _pixels(pixbuf):
    """Rows of RGBA pixels."""
    n, stride, data = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()

    def at(x, y):
        px = tuple(data[y * stride + x * n:y * stride + x * n + n])
        return px if n == 4 else px + (255,)
    return [[at(x, y) for x in range(pixbuf.get_width())] for y in range(pixbuf.get_height())]


def draw(name, theme_path, size, fg=None, tray=False):
    """The icon as a panel of `size` px draws it: as it is, or with `fg`
    recoloured as a panel recolours a symbolic icon; `tray` looks it up as
    the system-tray fallback of the indicator library does (the "-panel"
    name first). Answers (file, rows of RGBA pixels, recoloured)."""
    _gtk3()
    from gi.repository import Gdk, Gio, Gtk
    theme = _theme(theme_path)
    flags = Gtk.IconLookupFlags.FORCE_SIZE  # a panel draws the icon at its own size
    if tray:
        info = theme.lookup_by_gicon(Gio.ThemedIcon.new_with_default_fallbacks(name + "-panel"),
                                     size, flags)
    else:
        info = theme.lookup_icon(name, size, flags)
    if info is None:
        raise Failure("no icon %r at %d px in %s" % (name, size, theme_path))
    if fg is None:
        return info.get_filename(), _pixels(info.load_icon()), False
    rgba = Gdk.RGBA()
    rgba.parse("#%02x%02x%02x" % fg)
    pixbuf, recoloured = info.load_symbolic(rgba, None, None, None)
    return info.get_filename(), _pixels(pixbuf), recoloured


def _luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def on_panel(rows, panel):
    """The drawing over the panel's colour."""
    return [[tuple((c * px[3] + p * (255 - px[3])) // 255 for c, p in zip(px[:3], panel)) for px in row]
            for row in rows]


def standing_out(rows, panel):
    """The pixels that show at 3:1 or more against the panel."""
    return {(x, y) for y, row in enumerate(on_panel(rows, panel)) for x, px in enumerate(row)
            if contrast(px, panel) >= CONTRAST}


def bars(rows):
    """The icon's bars: runs of columns that hold ink, with their tallest column."""
    inked = [sum(1 for row in rows if row[x][3]) for x in range(len(rows[0]))]
    found, start = [], None
    for x, ink in enumerate(inked + [0]):
        if ink and start is None:
            start = x
        elif not ink and start is not None:
            found.append((start, x, max(inked[start:x])))
            start = None
    return found


def problems_of_drawing(what, rows, size, panel):
    """What makes one drawing hard to see on a panel."""
    out = []
    if len(rows) != size or any(len(row) != size for row in rows):
        return ["%s is drawn %dx%d, not %dx%d" % (what, len(rows[0]), len(rows), size, size)]
    blurred = sum(1 for row in rows for px in row if 0 < px[3] < 255)
    if blurred:
        out.append("%s has %d partly covered pixels: its bars are not whole pixels" % (what, blurred))
    found = bars(rows)
    if len(found) != 5:
        out.append("%s shows %d bars, not 5" % (what, len(found)))
    seen = standing_out(rows, panel)
    for left, right, height in found:
        shown = sum(1 for x, _ in seen if left <= x < right)
        if shown < height:
            best = max((contrast(px, panel) for row in on_panel(rows, panel) for px in row[left:right]),
                       default=1)
            out.append("%s: the bar at x=%d has %d pixels at %.0f:1 against the panel, less than its "
                       "height %d (best %.2f:1)" % (what, left, shown, CONTRAST, height, best))
    return out


def problems(idle, recording, drawing=draw):
    """Everything that keeps the two icons, each (name, theme path), from
    reading on light and dark panels at 16 to 24 px, as panels that draw
    icons as they are, panels that recolour a symbolic icon and the system
    tray draw them."""
    out = []
    for kind, (name, path) in (("idle", idle), ("recording", recording)):
        if not name.endswith("-symbolic"):
            out.append("the %s icon %r is not a symbolic icon, which panels recolour" % (kind, name))
        if not os.path.isdir(path):
            return out + ["the %s icon's theme path %r is not a folder" % (kind, path)]
        why = private_folder(path)
        if why:
            out.append("the %s icon's theme path: %s" % (kind, why))
    for size in SIZES:
        for panel_name, panel, text in PANELS:
            for mode, fg, tray in (("as it is", None, False), ("recoloured", text, False),
                                   ("in the system tray", None, True)):
                what = "%d px on the %s panel, %s" % (size, panel_name, mode)
                drawn = {}
                for kind, (name, path) in (("idle", idle), ("recording", recording)):
                    file, rows, recoloured = drawing(name, path, size, fg, tray)
                    if fg is not None and not recoloured:
                        out.append("%s: %s was not recoloured (%s)" % (what, kind, file))
                    if tray and not file.endswith("-panel.svg"):
                        out.append("%s: the tray takes %s, not the icon's drawing for trays" % (what, file))
                    out += problems_of_drawing("%s, %s" % (what, kind), rows, size, panel)
                    drawn[kind] = rows
                if len(drawn["idle"]) != size or len(drawn["recording"]) != size:
                    continue
                idle_seen = standing_out(drawn["idle"], panel)
                a, b = on_panel(drawn["idle"], panel), on_panel(drawn["recording"], panel)
                differ = sum(1 for y in range(size) for x in range(size)
                             if contrast(a[y][x], b[y][x]) >= CONTRAST)
                if differ * 4 < len(idle_seen):
                    out.append("%s: the recording icon differs from the idle one in %d pixels, less "
                               "than a quarter of the %d the idle one shows" % (what, differ, len(idle_seen)))
    return out
