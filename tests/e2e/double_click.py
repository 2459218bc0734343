"""A double click on a vocabulary row's "Fjern", made of real pointer events
at the button's place on the screen, so that the page sees the second click
with its click count, after the list has reloaded and the next row has moved
up under the pointer.
"""

from atspi import find_all
from desktop import Failure, log, wait_for
from settings_window import SettingsWindow

WORDS = ["Alfa", "Bravo", "Charlie", "Delta", "Ekko"]


def vocabulary_rows(e, rows):
    """Five words added; a double click on the second one's Fjern removes it
    alone; a single click on the first row's Fjern then removes that one."""
    win = SettingsWindow(e)
    win.open_tab("Ordbog")
    for word in WORDS:
        win.fill("fx Vokari", word)
        win.input.key("Return")
        win.wait_text(word)

    def stored():
        return [w for (w,) in rows("SELECT replacement FROM vocab ORDER BY replacement COLLATE NOCASE")]

    def buttons(count):
        found = find_all(win.page(), "push button", "Fjern")
        return found if len(found) == count else None

    before = stored()
    shown = wait_for("a Fjern per word", lambda: buttons(len(before)), 10, 0.2)
    aimed = before.index("Bravo")
    win.input.click(shown[aimed], times=2)
    wait_for("Bravo removed", lambda: "Bravo" not in stored(), 10, 0.2)
    # Input is handled in order: once the later single click has removed its
    # row, the double click's second click has had its say.
    first = before[0]
    win.input.click(wait_for("the first row's Fjern", lambda: find_all(win.page(), "push button", "Fjern"),
                             10, 0.2)[0])
    wait_for("%s removed" % first, lambda: first not in stored(), 10, 0.2)
    after = stored()
    if after != [w for w in before if w not in ("Bravo", first)]:
        raise Failure("a double click on Bravo's Fjern and a click on %s's left %r of %r" % (first, after, before))
    wait_for("the page to show the words left", lambda: buttons(len(after)), 10, 0.2)
    log("double click on Fjern removed its row only; a single click removed one")
