"""Dictation into Firefox with right Alt as the push-to-talk key, under
openbox, on the US layout, where the key is Alt, and on the Danish one, where
it is AltGr.

Firefox takes a lone Alt, pressed and released with no other key between, as
its menu key: the menu bar shows and takes the keyboard, and the paste
keystroke then opens one of its menus instead of pasting. The text area's
content and the menu bar's state are read through Firefox's accessibility
tree; the page is a local file, in a fresh private profile that has no first
run and reaches no network.
"""

import json
import os
import signal
import subprocess

from desktop import Failure, clipboard, log, screenshot, wait_for
import atspi
import ending

DICTATED = "Blåbærgrød og rødgrød på én linje,\nog så den næste — ÆØÅ æøå."
CLIPBOARD_TEXT = "brugerens udklip før Firefox — æøå"
LAYOUTS = ("us", "dk")
# The dictations the scenario makes: one on each layout.
TAKES = len(LAYOUTS)
TITLE = "Diktat i Firefox"

PAGE = """<!doctype html><meta charset="utf-8"><title>%s</title>
<textarea id="felt" autofocus rows="6" cols="60"></textarea>
""" % TITLE

# No first-run pages or questions, nothing fetched in the background, and a
# proxy that refuses whatever would still go out.
PREFS = {
    "browser.aboutwelcome.enabled": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "startup.homepage_welcome_url": "",
    "startup.homepage_welcome_url.additional": "",
    "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.normandy.enabled": False,
    "app.update.auto": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.search.update": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.sessionstore.resume_from_crash": False,
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.share_proxy_settings": True,
}


def write_profile(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "user.js"), "w") as f:
        for name, value in PREFS.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))


def text_area(app):
    for doc in atspi.walk(app):
        if doc.role == "document web":
            for n in atspi.walk(doc):
                try:
                    if n.role == "entry" and n.attributes().get("id") == "felt":
                        return n
                except Exception:
                    pass
    return None


def menu_bar_shown(app):
    return any(atspi.showing(n) for n in atspi.walk(app) if n.role == "menu bar")


def last_line(path):
    with open(path, errors="replace") as f:
        lines = [line.strip() for line in f if line.strip()]
    return lines[-1] if lines else ""


def run(e, dictate, start_program, program_log):
    """`dictate` says a dictation while the push-to-talk key (keycode 108) is
    held; `start_program` starts a new run of the program, whose output goes
    to `program_log`."""
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    ending.ensure_window_manager(e)
    page = os.path.join(e.tmp, "diktat.html")
    with open(page, "w") as f:
        f.write(PAGE)
    profile = os.path.join(e.tmp, "firefox-profile")
    write_profile(profile)
    env = dict(e.env, MOZ_CRASHREPORTER_DISABLE="1", MOZ_DISABLE_AUTO_SAFE_MODE="1",
               GNOME_ACCESSIBILITY="1")
    firefox = e.start("firefox", ["firefox-esr", "--no-remote", "--new-instance", "--profile",
                                  profile, "file://" + page], env=env)
    try:
        # A loaded machine may take a long while to start it.
        app = wait_for("Firefox in the accessibility tree", lambda: atspi.application("Firefox"), 120)
        field = wait_for("Firefox's text area", lambda: text_area(app), 120, 0.5)
        start_program()
        subprocess.run(["xclip", "-selection", "clipboard"], input=CLIPBOARD_TEXT, text=True,
                       env=e.env, check=True, timeout=5)
        wait_for("the user's copy", lambda: clipboard(e) == CLIPBOARD_TEXT, 5)
        want = ""
        for layout in LAYOUTS:
            e.run(["setxkbmap", layout])
            e.run(["xdotool", "search", "--onlyvisible", "--name", "^%s " % TITLE,
                   "windowactivate", "--sync"])
            dictate()
            want += DICTATED
            try:
                wait_for("the text in Firefox", lambda: field.text() == want, 60)
            except Failure:
                screenshot(e, "firefox-" + layout)
                raise Failure("layout %s: Firefox's text area holds %r, its menu bar is %s; the "
                              "program's last line: %r" %
                              (layout, field.text(), "shown" if menu_bar_shown(app) else "hidden",
                               last_line(program_log)))
            if menu_bar_shown(app):
                screenshot(e, "firefox-" + layout)
                raise Failure("layout %s: Firefox's menu bar is shown" % layout)
            try:
                wait_for("the clipboard restored", lambda: clipboard(e) == CLIPBOARD_TEXT, 10)
            except Failure:
                raise Failure("layout %s: the clipboard holds %r" % (layout, clipboard(e)))
            log("firefox: the dictation arrived on the %s layout, the menu bar hidden" % layout)
    finally:
        # The scenarios after this one type on the US layout.
        subprocess.run(["setxkbmap", "us"], env=e.env, capture_output=True)
        try:
            os.killpg(firefox.pid, signal.SIGTERM)
            firefox.wait(timeout=20)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(firefox.pid, signal.SIGKILL)
    log("firefox ok: right Alt as the key, dictated into Firefox on the US and Danish layouts")
