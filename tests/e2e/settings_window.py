"""The settings window of the running program, driven as a user of assistive
technology drives it: controls are found in the accessibility tree by their
role and name (or a field by its placeholder), pressed with real pointer
clicks and filled with XTest typing; what the page shows is read back from
the tree. Pictures of the window are cut from the screen.
"""

import os
import subprocess
import time

import atspi
from atspi import Input, all_texts, field, find, find_all, gone, toplevel
from desktop import Failure, log, screenshot, wait_for

APP = "vokari"
TITLE = "Vokari"
KEY_PLACEHOLDER = "sk-…"
TABS = [("Generelt", "general"), ("Diktering", "dictation"), ("Tilstande", "modes"),
        ("Ordbog", "vocab"), ("Snippets", "snippets"), ("Filtransskription", "files"),
        ("Vokari AI", "ai"), ("Reminders", "reminders"), ("Privatliv & model", "privacy"),
        ("Forbrug", "usage"), ("Historik", "history")]
# Texts of each tab that sit beside other content in flex rows, where the
# web view leaves a text out of the accessibility tree unless it is in a
# block of its own; the sidebar's come with every tab.
READABLE = {
    "sidebar": ["Vokari", "Klar", "100% lokal datalagring", "Ingen telemetri"],
    "Generelt": ["API-nøgle", "Gemt lokalt på din maskine", "Forbundet", "Skift nøgle", "Start ved login",
                 "Version 1.0.3 · opdateres automatisk", "Søg efter opdateringer"],
    "Diktering": ["Hold Højre Alt nede", "Hold tasten nede for at optage", "Kort lyd ved start/stop",
                  "Indikator-placering", "Svar i et panel i stedet for indsat tekst", "“husk …”"],
    "Tilstande": ["Diktering", "Aktiv", "Professionel", "+ Tilføj tilstand"],
    "Ordbog": ["Korrekt ord/navn", "Fejlhøres som", "CSV-import: én linje pr. ord", "Importér CSV"],
    "Snippets": ["Triggerord", "Udvides til", "Snippets (0)"],
    "Filtransskription": ["Vælg fil", "mp3, m4a, wav, ogg, flac, webm, mp4 · op til 25 MB", "Vælg fil …"],
    "Vokari AI": ["Spørg nu", "Åbner panelet og begynder at lytte med det samme", "AI-model"],
    "Reminders": ["Ny påmindelse", "Eller start her — så behøver du ikke triggerordet", "Dine påmindelser"],
    "Privatliv & model": ["Talesprog", "Hjælper genkendelsen — vælg Auto hvis du skifter sprog",
                          "Fra = indsæt råtekst direkte (hurtigere, billigere)", "Endpoint"],
    "Forbrug": ["I alt", "I dag", "Antal", "Nulstil forbrug", "Nulstil"],
    "Historik": ["Seneste dikteringer (gemmes kun lokalt på din computer)."],
}
# Danish weekday abbreviations, Monday first.
WEEKDAYS = ["man.", "tirs.", "ons.", "tors.", "fre.", "lør.", "søn."]


def money(amount):
    """The da-DK form of a sum in kroner: 1.234,50 kr. with a no-break space."""
    whole, cents = ("%.2f" % amount).split(".")
    groups = []
    while len(whole) > 3:
        groups.insert(0, whole[-3:])
        whole = whole[:-3]
    return ".".join([whole] + groups) + "," + cents + "\u00a0kr."


class SettingsWindow:
    def __init__(self, e):
        self.e = e
        self.input = Input(e)

    # The tree

    def frame(self, timeout=15):
        return toplevel(APP, TITLE, timeout=timeout)

    def page(self, timeout=15):
        return find(self.frame(timeout), "document web", timeout=timeout, what="the settings page")

    def wait_text(self, text, timeout=10):
        """The shown object whose text holds `text`."""
        return find(self.page(), contains=text, timeout=timeout, what="the text %r" % text)

    def texts(self):
        return all_texts(self.page())

    def dialog(self, roles, title=None, timeout=10):
        return toplevel(APP, title, roles=roles, timeout=timeout)

    # Input

    def focus(self):
        self.input.focus_window(TITLE)

    def press(self, name, role="push button", within=None):
        node = find(within or self.page(), role, name)
        self.input.click(node)
        return node

    def fill(self, label_or_placeholder, text):
        node = field(self.page(), label_or_placeholder)
        self.focus()
        self.input.click(node)
        self.input.type(text)
        return node

    def open_tab(self, label):
        self.press(label)
        find(self.page(), "heading", label, what="the title %r" % label)
        time.sleep(0.4)  # its data arrive and are painted

    # Pictures

    def geometry(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE,
                              "getwindowgeometry", "--shell"], env=self.e.env,
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def picture(self, name):
        """The window as it shows on the screen (composited), cut from the root."""
        whole = screenshot(self.e, name + "-screen")
        x, y, w, h = self.geometry()
        path = os.path.join(self.e.art, name + ".png")
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path],
                       env=self.e.env, check=True, capture_output=True)
        os.remove(whole)
        return path

    def brightness(self, path):
        out = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                             env=self.e.env, check=True, capture_output=True, text=True).stdout
        return float(out)

    def pictures_of_every_tab(self, appearance, check_texts=False):
        for label, short in TABS:
            self.open_tab(label)
            self.picture("settings-%s-%s" % (short, appearance))
            if check_texts:
                self.expect_readable(READABLE["sidebar"] + READABLE[label], label)
        log("pictures of the %d tabs (%s)" % (len(TABS), appearance))

    def expect_readable(self, wanted, where):
        """Each text is within some text of the tree, as a screen reader reads it."""
        found = self.texts()
        missing = [w for w in wanted if not any(w in t for t in found)]
        if missing:
            raise Failure("%s: a screen reader cannot read %r; it finds %r" % (where, missing, found))

    # The key screen

    def connect_key(self, key, appearance):
        """At a start with no key: the key screen, the key typed and Enter."""
        find(self.page(), "heading", "Forbind din OpenAI-nøgle", timeout=30)
        if find_all(self.page(), "push button", "Generelt"):
            raise Failure("the frame shows beside the key screen")
        if find_all(self.page(), "push button", "‹ Tilbage"):
            raise Failure("the key screen offers ‹ Tilbage although no key is stored")
        time.sleep(0.5)
        self.picture("settings-key-%s" % appearance)
        self.fill(KEY_PLACEHOLDER, key)
        self.input.key("Return")
        self.wait_text("Forbundet ✓", 10)
        find(self.page(), "heading", "Generelt", timeout=10, what="the frame on Generelt")
        for label, _ in TABS:
            find(self.page(), "push button", label, timeout=2)


def danish_reminder_time(stored):
    """formatReminderTime's da-DK form of a stored local time."""
    import datetime
    t = datetime.datetime.strptime(stored, "%Y-%m-%d %H:%M:%S")
    return "%s %02d.%02d %02d.%02d" % (WEEKDAYS[t.weekday()], t.day, t.month, t.hour, t.minute)


def danish_history_time(created_at, zone):
    """The da-DK default form of a UTC creation time in the program's zone."""
    import datetime
    import zoneinfo
    t = datetime.datetime.strptime(created_at, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    t = t.astimezone(zoneinfo.ZoneInfo(zone))
    return "%d.%d.%d %02d.%02d.%02d" % (t.day, t.month, t.year, t.hour, t.minute, t.second)


def switch(win, label):
    node = find(win.page(), ("toggle button", "switch", "check box"), label,
                what="the switch %r" % label)
    return node, node.has(atspi.Atspi.StateType.CHECKED) or node.has(atspi.Atspi.StateType.PRESSED)


def change_switch(win, label, want):
    node, on = switch(win, label)
    if on == want:
        raise Failure("the switch %r is already %s" % (label, "on" if on else "off"))
    win.input.click(node)
    wait_for("the switch %r to show %s" % (label, "on" if want else "off"),
             lambda: switch(win, label)[1] == want, 10, 0.2)


def answering(check):
    """`check`, with an application that answers the accessibility bus late
    (a sanitizer build whose chooser is busy completing a path) counted as
    not there yet."""
    def look():
        try:
            return check()
        except Exception:
            return None
    return look


def chooser_with_field(roles):
    """The shown chooser with its location field shown, and that field. A
    chooser shown before may linger in the accessibility tree, so the one
    whose field shows is the one."""
    app = atspi.application(APP)
    for w in app.children() if app is not None else []:
        if w.role in roles and atspi.showing(w):
            field = next((t for t in find_all(w, "text")
                          if t.has(atspi.Atspi.StateType.EDITABLE)), None)
            if field is not None:
                return w, field
    return None


def choose_file(win, chooser_roles, path, title=None):
    """Writes a path into the location field of the file chooser that shows,
    as a screen reader's user does, and opens it."""
    dialog = win.dialog(chooser_roles, title)
    win.input.focus_window(dialog.name)
    # Ctrl+L opens the location field. Its key must come up only once the
    # field is there: GTK hands an early release to the unrealised field,
    # with a critical warning.
    win.input.xdotool("keydown", "ctrl+l")
    time.sleep(0.4)
    win.input.xdotool("keyup", "ctrl+l")
    dialog, field = wait_for("the file chooser's location field",
                             answering(lambda: chooser_with_field(chooser_roles)), 60, 0.2)
    # Keys typed on a loaded machine before the field has the focus are lost;
    # its editable text takes the path whatever has the focus.
    wait_for("the location field to hold the path", answering(
        lambda: atspi.Atspi.EditableText.set_text_contents(field.acc, path) and field.text() == path),
        60, 0.5)
    # Its default button, as a pointer user opens it: sensitive once the
    # chooser has looked the location up.
    buttons = wait_for("the file chooser's default button to take the path", answering(lambda: [
        b for b in find_all(dialog, "push button")
        if b.has(atspi.Atspi.StateType.IS_DEFAULT) and b.has(atspi.Atspi.StateType.SENSITIVE)]), 60, 0.2)
    win.input.click(buttons[0])
    return dialog


def connect(e, key, requests, rows, appearance="light"):
    """First start: the key typed on the key screen is checked, stored
    scrambled, and the frame opens on Generelt."""
    win = SettingsWindow(e)
    before = len([r for r in requests() if r["path"] == "/v1/models"])
    win.connect_key(key, appearance)
    checks = [r for r in requests() if r["path"] == "/v1/models"][before:]
    if [r["authorization"] for r in checks] != ["Bearer " + key]:
        raise Failure("key checks: %r" % [r["authorization"] for r in checks])
    stored = rows("SELECT value FROM app_secret")
    if len(stored) != 1:
        raise Failure("stored keys: %r" % stored)
    value = stored[0][0]
    if key in value or key.encode().hex() in value or not all(c in "0123456789abcdef" for c in value):
        raise Failure("the key is not stored scrambled: %r" % value)
    if key.encode() in bytes.fromhex(value):
        raise Failure("the stored key holds the key in clear")
    win.picture("settings-general-%s" % appearance)
    log("key connected through the key screen (%s)" % appearance)
    return win


def settings_tabs(e, expect, requests, rows, zone):
    """The tabs at work: a switch, the history, a file through the native
    dialog with its copy, the vocabulary import through the web view's file
    chooser, and the Danish money and time forms as the web view gives them."""
    win = SettingsWindow(e)
    win.open_tab("Generelt")
    autostart = os.path.join(e.env["XDG_CONFIG_HOME"], "autostart", "com.vokari.app.desktop")
    for want in (True, False):
        change_switch(win, "Start ved login", want)
        wait_for("autostart stored", lambda: rows("SELECT value FROM settings WHERE key = 'autostart'")
                 == [("true" if want else "false",)], 5)
        if os.path.exists(autostart) != want:
            raise Failure("the login item %s" % ("is missing" if want else "stayed"))
    log("switch: Start ved login stored on and off")

    if "dictation" in expect:
        raw, cleaned = expect["dictation"]
        win.open_tab("Historik")
        win.wait_text(cleaned.split("\n")[-1])
        win.wait_text("Hørt: " + raw)
        created = rows("SELECT created_at FROM history WHERE raw_text = '%s'" % raw.replace("'", "''"))
        win.wait_text(danish_history_time(created[0][0], zone))
        log("history shows the dictation with its time %r" % danish_history_time(created[0][0], zone))

    path, raw, cleaned = expect["file"]
    win.open_tab("Filtransskription")
    win.press("Vælg fil …")
    chooser = win.dialog(("file chooser", "dialog"), "Vælg fil")
    filters = [n.name for n in find_all(chooser, "combo box")] + \
              [n.name for n in find_all(chooser, ("menu item", "list item"), "Lyd & video", only_showing=False)]
    if "Lyd & video" not in filters:
        raise Failure("the file dialog has no filter Lyd & video: %r" % filters)
    choose_file(win, ("file chooser", "dialog"), path, "Vælg fil")
    win.wait_text(cleaned.split("\n")[0], 20)
    win.wait_text("Hørt: " + raw)
    upload = [r for r in requests() if r["path"] == "/v1/audio/transcriptions"][-1]
    part = [p for p in upload["parts"] if p["name"] == "file"][0]
    # The service sees the file's bytes under a generic name, never the user's.
    if part["filename"] != "audio.wav" or bytes.fromhex(part["data_hex"]) != open(path, "rb").read():
        raise Failure("the uploaded file is not the chosen one: %r" % part["filename"])
    win.picture("settings-files-result-light")
    win.press("Kopiér tekst")
    win.wait_text("Kopieret ✓")
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=e.env,
                            capture_output=True, text=True, timeout=5).stdout
    if copied != cleaned:
        raise Failure("the clipboard holds %r, not the result" % copied)
    log("file transcribed through the native dialog and copied to the clipboard")

    words = os.path.join(e.tmp, "ordliste.csv")
    with open(words, "wb") as f:
        f.write("\ufeffvå kari;Vokari\r\nkubernetes\r\n\r\n  fejl , rettelse ; tredje \r\nalene;\r\n".encode())
    win.open_tab("Ordbog")
    win.press("Importér CSV")
    choose_file(win, ("file chooser", "dialog"), words)
    win.wait_text("4 ord importeret")
    vocab = rows("SELECT term, replacement FROM vocab ORDER BY id")
    if vocab != [("vå kari", "Vokari"), ("", "kubernetes"), ("fejl", "rettelse"), ("", "alene")]:
        raise Failure("imported words: %r" % vocab)
    win.wait_text("rettes fra “vå kari”")
    log("vocabulary imported through the web view's file chooser")

    win.open_tab("Forbrug")
    total, count = rows("SELECT COALESCE(SUM(cost_dkk), 0), COUNT(*) FROM usage")[0]
    shown = win.texts()
    for want in (money(total), str(count)):
        if want not in shown:
            raise Failure("the usage tab shows %r, not %r" % (shown, want))
    log("usage shows %r in %d requests" % (money(total), count))

    if "reminder" in expect:
        win.open_tab("Reminders")
        text, at, notified = rows("SELECT text, remind_at, notified FROM reminders")[0]
        win.wait_text(text)
        when = danish_reminder_time(at) + (" · sendt" if notified else "")
        win.wait_text(when)
        log("reminder shows %r" % when)

    win.pictures_of_every_tab("light", check_texts=True)


def clear_history(e, rows):
    """Ryd historik asks in a modal dialog over the window: Annuller keeps the
    history, OK empties it."""
    win = SettingsWindow(e)
    win.open_tab("Historik")
    kept = rows("SELECT id FROM history")
    if not kept:
        raise Failure("no history to clear")
    for answer in ("Annuller", "OK"):
        win.press("Ryd historik")
        dialog = win.dialog(("alert", "dialog"))
        if "Slet hele historikken? Dette kan ikke fortrydes." not in all_texts(dialog):
            raise Failure("the dialog reads %r" % all_texts(dialog))
        if not dialog.has(atspi.Atspi.StateType.MODAL):
            raise Failure("the confirmation is not modal")
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                             env=e.env, capture_output=True, text=True).stdout.split()
        transient = [subprocess.run(["xprop", "-id", i, "WM_TRANSIENT_FOR"], env=e.env,
                                    capture_output=True, text=True).stdout for i in ids]
        if not any("window id" in t for t in transient):
            raise Failure("the confirmation is not tied to the settings window: %r" % transient)
        if answer == "Annuller":
            screenshot(e, "settings-history-confirm")
        win.input.click(find(dialog, "push button", answer))
        wait_for("the dialog to close", lambda: not [w for w in atspi.application(APP).children()
                                                       if w.role in ("alert", "dialog") and atspi.showing(w)], 10)
        if answer == "Annuller":
            time.sleep(0.5)
            if rows("SELECT id FROM history") != kept:
                raise Failure("Annuller changed the history")
    win.wait_text("Ingen dikteringer endnu.")
    if rows("SELECT id FROM history"):
        raise Failure("OK left history rows")
    log("Ryd historik: Annuller kept %d rows, OK cleared them" % len(kept))
