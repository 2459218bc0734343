"""What a screen reader reads on the overlay pages: every text below the page
document of one shown window of the program, from the accessibility tree
that atspi.py reads. The document's own name (the page title) is left out,
so a text counts only when the page itself exposes it.
"""

import time

import atspi
from desktop import Failure

APPLICATION = "vokari"


def page_texts(title):
    """The texts of the page in the shown window `title`, or None when no such
    window is shown."""
    try:
        window = atspi.toplevel(APPLICATION, title, timeout=1)
    except Failure:
        return None
    for node in atspi.walk(window):
        if node.role == "document web":
            out = []
            for child in node.children():
                out.extend(atspi.all_texts(child))
            return [t.replace("\ufffc", " ").strip() for t in out if t.strip()]
    return []


def expect_texts(title, wanted, timeout=5.0):
    """Waits until each of `wanted` stands within one text of the page; fails
    naming what a screen reader cannot read."""
    deadline = time.monotonic() + timeout
    while True:
        found = page_texts(title) or []
        missing = [w for w in wanted if not any(w in t for t in found)]
        if not missing:
            return found
        if time.monotonic() >= deadline:
            raise Failure("%s: a screen reader cannot read %r; it finds %r" % (title, missing, found))
        time.sleep(0.2)
