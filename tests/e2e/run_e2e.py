#!/usr/bin/env python3
"""End-to-end run of the real program on a private X server and sound server.

Xvfb with a compositing manager, a private PulseAudio server whose virtual
microphone hears a quiet room and plays Danish speech made with espeak-ng, the
stub API server as the program's base_url, the push-to-talk key held with
xdotool and the speech played once the program says the take records
("Optager…"), and a separate GTK window that receives the pasted text.

The program starts with no key: the key is connected through the settings
window's key screen first. Then these scenarios, in this order unless named on
the command line:
  dictation  spoken text is cleaned up and pasted into the receiver window
  silence    a take of silence reads as missing microphone access
  preparing  a microphone that is slow to start keeps the pill at "Et øjeblik…"
  question   a spoken question opens the answer panel
  reminder   a spoken reminder is stored and later shown as a toast
  settings   the settings window's tabs at work, and a picture of each
  dark       a restart with a key stored shows no window; the menu opens it,
             in the dark appearance, for a picture of each tab
  icons      the menu-bar item's idle and recording icons read on light and
             dark panels (tray_scenarios.py)
  clear      "Ryd historik" asks in a modal dialog; Annuller keeps, OK clears
  doubleclick  a double click on a vocabulary row's "Fjern" removes that row
             only, and a single click one row
  second     a start while the program runs ends at once with 0, makes no data
             of its own, and the running program shows its settings window
  together   three starts at the same moment leave one program running; the
             other two hand over to it and end with 0
  busy       forty starts, one after another, beside another program that
             keeps committing to the database: each reaches its key monitor
  quit       after a dictation, "Afslut" in the menu ends the program; the
             user's clipboard outlives it
  copyquit   a new run copies an answer with "Kopiér" in the answer panel;
             after "Afslut" the copy outlives the program
  quitpaste  a new run, after a dictation, begins to end by a signal while a
             second one is being cleaned up; a clipboard manager holds the
             hand-over open. That dictation is not pasted but is in the
             history, and the user's clipboard outlives the program
  manager    with a clipboard manager running, a new run that ends by a signal
             after a dictation hands it the clipboard
  copymanager  with the clipboard manager, a new run copies an answer in the
             panel and, ended by a signal, hands the copy to the manager
  editor     under a window manager (openbox), a new run pastes a dictation at
             the cursor of a text editor (mousepad) without taking its focus
  terminal   under openbox with CopyQ, a new run dictates into xfce4-terminal,
             xterm and Konsole, each running a raw reader, into a text field
             of a terminal's dialog slow to take the paste, and into a Chromium
             text field; the clipboard and the primary selection are the
             user's again, and the dictation stays out of CopyQ's history
  firefox    under openbox, a new run dictates into Firefox's text area with
             right Alt as the key, on the US layout (Alt) and the Danish one
             (AltGr): the text arrives, the menu bar stays hidden, and the
             clipboard is the user's again (firefox_paste.py)
  webkill    after a SIGKILL of its web process every page works again
  wmclose    under openbox, Alt+F4 on the answer panel and on the toast hides
             them; the next answer and the next reminder show
  compositing  a new run under openbox without a compositor, which then
             starts and stops: no black around the overlays' shapes
  monitors   two monitors, the primary on the right: a new run's overlays
             show on it; the answer panel stays where the user moved it
  notray     with no panel that shows the item, the settings window and its
             banner stand in for it; a system tray takes it (tray_scenarios.py)
  hostless   with a watcher that no panel hosts, a system tray shows the item
             until a host comes, and again once it leaves (tray_scenarios.py)

The settings window is driven through its accessibility tree (AT-SPI), so the
run needs Debian's python3 with python3-gi; the texts of the indicator, the
answer panel and the toast are read back through it too. The run fails on any
GLib, GTK or WebKit warning or critical in the program's output.

usage: run_e2e.py BUILD_DIR [SCENARIO ...]
Screenshots and logs go to BUILD_DIR/e2e-artifacts/.
"""

import json
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Env, Failure, clipboard, log, microphone_records, program_pids,  # noqa: E402
                     screenshot, start_display, start_pulse, wait_for, window_visible)
import accessibility  # noqa: E402
import atspi  # noqa: E402
import busy_writer  # noqa: E402
import double_click  # noqa: E402
import ending  # noqa: E402
import firefox_paste  # noqa: E402
import overlays  # noqa: E402
import settings_window  # noqa: E402
import terminal_paste  # noqa: E402
import tray_menu  # noqa: E402
import tray_scenarios  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SCENARIOS = sys.argv[2:] or ["dictation", "silence", "preparing", "question", "reminder", "settings",
                             "dark", "icons", "clear", "doubleclick", "second", "together", "busy",
                             "quit", "copyquit", "quitpaste", "manager", "copymanager", "editor",
                             "terminal", "firefox", "webkill", "wmclose", "compositing", "monitors", "notray",
                             "hostless"]
# Scenarios that end the program.
ENDINGS = ("quit", "copyquit", "quitpaste", "manager", "copymanager", "editor", "terminal",
           "notray", "hostless")
ART = os.path.join(BUILD, "e2e-artifacts")
PROGRAM = os.path.join(BUILD, "vokari")
TOOLS = os.path.join(BUILD, "tests", "e2e")

CLIPBOARD_BEFORE = "forrige udklip"
CLIPBOARD_BEFORE_QUIT = "udklip før Afslut — æøå"
CLIPBOARD_BEFORE_MANAGER = "udklip før anden kørsel — æøå"
CLIPBOARD_BEFORE_QUITPASTE = "udklip før et diktat under lukningen"
DICTATION_SPEECH = "Hej med dig. Nyt afsnit. Det her er en prøve."
DICTATION_TRANSCRIPT = "hej med dig nyt afsnit det her er en prøve"
DICTATION_CLEANED = "Hej med dig,\n\nDet her er en prøve."
QUESTION_TRANSCRIPT = "Hej Vokari, hvad er hovedstaden i Danmark?"
QUESTION_ANSWER = "Hovedstaden i Danmark er København."
REMINDER_TRANSCRIPT = "Husk at ringe til mor om et øjeblik"
REMINDER_TEXT = "Ring til mor"
MIC_ERROR = "Ingen mikrofon-adgang. Klik her for at åbne indstillinger."
FILE_TRANSCRIPT = "mødet er flyttet til torsdag husk dagsordenen"
FILE_CLEANED = "Mødet er flyttet til torsdag.\nHusk dagsordenen."
API_KEY = "sk-e2e-test-key"
TIME_ZONE = "Europe/Copenhagen"


def make_speech(e, name, text):
    wav = os.path.join(e.tmp, name + ".wav")
    e.run(["espeak-ng", "-v", "da", "-s", "150", "-w", wav, text])
    padded = os.path.join(e.tmp, name + "-padded.wav")
    # Silence before and after, as a person pauses around what they say.
    e.run(["sox", wav, "-r", "48000", "-c", "1", padded, "pad", "0.3", "0.5"])
    return padded


def start_stub(e):
    port_file = os.path.join(e.tmp, "stub.port")
    log_file = os.path.join(e.art, "stub-requests.jsonl")
    if os.path.exists(log_file):
        os.remove(log_file)
    transcripts = [t for s, t in (("dictation", DICTATION_TRANSCRIPT),
                                  ("question", QUESTION_TRANSCRIPT),
                                  ("reminder", REMINDER_TRANSCRIPT),
                                  ("settings", FILE_TRANSCRIPT),
                                  ("quit", DICTATION_TRANSCRIPT),
                                  ("copyquit", QUESTION_TRANSCRIPT),
                                  ("quitpaste", DICTATION_TRANSCRIPT),
                                  ("quitpaste", DICTATION_TRANSCRIPT),
                                  ("manager", DICTATION_TRANSCRIPT),
                                  ("copymanager", QUESTION_TRANSCRIPT),
                                  ("editor", DICTATION_TRANSCRIPT),
                                  *[("terminal", DICTATION_TRANSCRIPT)] * terminal_paste.TAKES,
                                  *[("firefox", DICTATION_TRANSCRIPT)] * firefox_paste.TAKES,
                                  ("webkill", QUESTION_TRANSCRIPT),
                                  ("wmclose", QUESTION_TRANSCRIPT),
                                  ("wmclose", QUESTION_TRANSCRIPT),
                                  ("compositing", QUESTION_TRANSCRIPT),
                                  ("monitors", QUESTION_TRANSCRIPT),
                                  ("monitors", QUESTION_TRANSCRIPT)) if s in SCENARIOS]
    cleans = [t for s, t in (("dictation", DICTATION_CLEANED), ("settings", FILE_CLEANED),
                             ("quit", DICTATION_CLEANED), ("quitpaste", DICTATION_CLEANED),
                             ("quitpaste", DICTATION_CLEANED),
                             ("manager", DICTATION_CLEANED),
                             ("editor", DICTATION_CLEANED),
                             *[("terminal", terminal_paste.DICTATED)] * terminal_paste.TAKES,
                             *[("firefox", firefox_paste.DICTATED)] * firefox_paste.TAKES)
              if s in SCENARIOS]
    argv = [os.path.join(TOOLS, "e2e_stub_api"), "--port-file", port_file, "--log", log_file,
            "--answer", QUESTION_ANSWER, "--reminder-text", REMINDER_TEXT, "--reminder-delay", "8",
            "--clean-delay-ms", "1500", "--hold-file", hold_file(e)]
    for t in transcripts:
        argv += ["--transcript", t]
    for t in cleans:
        argv += ["--clean", t]
    e.start("stub", argv)
    port = wait_for("the stub server", lambda: os.path.exists(port_file) and open(port_file).read().strip(), 10)
    return "http://127.0.0.1:%s/v1" % port, log_file


def hold_file(e):
    """While this file exists, the stub holds its clean-up replies."""
    return os.path.join(e.tmp, "hold-clean")


def stub_requests(log_file):
    if not os.path.exists(log_file):
        return []
    with open(log_file) as f:
        return [json.loads(line) for line in f if line.strip()]


def press_to_talk(e):
    """Presses the push-to-talk key (keycode 108, right Alt) and waits, as a
    user does, until the program says the take records ("Optager…" in the
    pill and on the menu-bar item's status line, read from the latter),
    however long a busy machine takes to open the microphone. After 3 s of
    a microphone that delivers nothing it says so all the same: the sound
    server must also be feeding the program's stream."""
    e.run(["xdotool", "keydown", "--delay", "0", "108"])
    wait_for("the status line 'Status: Optager…'",
             lambda: "Status: Optager…" in tray_menu.labels(), 60, 0.2)
    wait_for("the microphone to record", lambda: microphone_records(e), 60, 0.2)


def say(e, wav, shots=(), while_held=None):
    """Holds the push-to-talk key while the speech plays, from the moment the
    take records."""
    press_to_talk(e)
    play = subprocess.Popen(["paplay", "--device=micfeed", wav], env=e.env)
    for delay, name in shots:
        time.sleep(delay)
        screenshot(e, name)
    if while_held:
        while_held()
    play.wait(timeout=30)
    time.sleep(0.2)
    e.run(["xdotool", "keyup", "--delay", "0", "108"])


def db_rows(e, sql):
    con = sqlite3.connect(os.path.join(e.data_dir, "vokari.sqlite"), timeout=5)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def wav_info(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("upload is not a WAV file")
    channels, rate = struct.unpack("<HI", data[22:28])
    size = struct.unpack("<I", data[40:44])[0]
    return channels, rate, size / 2 / rate


def scenario_dictation(e, stub_log, received_file):
    speech = make_speech(e, "dictation", DICTATION_SPEECH)
    subprocess.run(["xclip", "-selection", "clipboard"], input=CLIPBOARD_BEFORE, text=True,
                   env=e.env, check=True, timeout=5)
    e.run(["xdotool", "search", "--name", "^E2E Receiver$", "windowfocus", "--sync"])
    # The clean-up waits until the pill has been read, however slowly.
    open(hold_file(e), "w").close()
    try:
        say(e, speech, shots=((1.5, "indicator-recording"),),
            while_held=lambda: accessibility.expect_texts("Vokari indicator", ["Optager"]))
        shot_processing = screenshot(e, "indicator-processing")
        accessibility.expect_texts("Vokari indicator", ["Behandler…"], timeout=30)
    finally:
        os.remove(hold_file(e))
    text = wait_for("the pasted text", lambda: open(received_file).read() == DICTATION_CLEANED and True, 20)
    log("pasted: %r" % DICTATION_CLEANED)
    try:
        wait_for("the clipboard restored", lambda: clipboard(e) == CLIPBOARD_BEFORE, 5)
    except Failure:
        raise Failure("clipboard not restored: %r" % clipboard(e))
    rows = wait_for("the history row", lambda: db_rows(e, "SELECT raw_text, processed_text FROM history"), 5)
    if rows != [(DICTATION_TRANSCRIPT, DICTATION_CLEANED)]:
        raise Failure("history rows: %r" % rows)
    usage = wait_for("usage rows", lambda: len(db_rows(e, "SELECT id FROM usage")) >= 2 and
                     db_rows(e, "SELECT request_type FROM usage ORDER BY id"), 5)
    if sorted(r[0] for r in usage) != ["clean", "transcribe"]:
        raise Failure("usage rows: %r" % usage)
    reqs = stub_requests(stub_log)
    paths = [(r["method"], r["path"]) for r in reqs]
    if ("GET", "/v1/models") not in paths:
        raise Failure("no warm-up request: %r" % paths)
    tr = [r for r in reqs if r["path"] == "/v1/audio/transcriptions"][0]
    if [p["name"] for p in tr["parts"]] != ["model", "response_format", "file", "language", "prompt"]:
        raise Failure("transcription parts: %r" % [p["name"] for p in tr["parts"]])
    if tr["authorization"] != "Bearer " + API_KEY:
        raise Failure("transcription without the key")
    f = [p for p in tr["parts"] if p["name"] == "file"][0]
    channels, rate, seconds = wav_info(bytes.fromhex(f["data_hex"]))
    if (channels, rate) != (1, 16000) or not 0.5 < seconds < 10:
        raise Failure("uploaded audio: %d ch, %d Hz, %.2f s" % (channels, rate, seconds))
    chat = [r for r in reqs if r["path"] == "/v1/chat/completions"][0]
    body = json.loads(chat["body"])
    if body["messages"][1]["content"] != "hej med dig \n\n det her er en prøve" or body["temperature"] != 0.0:
        raise Failure("clean-up request: %r" % chat["body"])
    log("dictation ok (%.2f s of speech uploaded at 16 kHz)" % seconds)
    wait_for("the indicator to hide", lambda: not window_visible(e, "Vokari indicator"), 10)


def scenario_silence(e, stub_log, received_file):
    """A microphone that delivers only zeros reads as a missing permission."""
    transcriptions = lambda: [r for r in stub_requests(stub_log) if r["path"] == "/v1/audio/transcriptions"]
    before = len(transcriptions())
    program_log = os.path.join(e.art, "vokari.log")
    # A microphone without permission, as a muted one, delivers zeros.
    e.run(["pactl", "set-source-mute", "vmic", "1"])
    try:
        press_to_talk(e)
        time.sleep(3.0)
        e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])
    finally:
        e.run(["pactl", "set-source-mute", "vmic", "0"])
    wait_for("the permission error", lambda: "stemmefejl: Ingen mikrofon-adgang." in
             open(program_log, errors="replace").read(), 10)
    time.sleep(0.8)
    screenshot(e, "indicator-mic-error")
    if "mikrofon-adgang nægtet?" not in open(program_log, errors="replace").read():
        raise Failure("no diagnostic line for the silent take")
    if len(transcriptions()) != before:
        raise Failure("a silent take was sent for transcription")
    if not window_visible(e, "Vokari indicator"):
        raise Failure("the error is not shown")
    accessibility.expect_texts("Vokari indicator", [MIC_ERROR])
    wait_for("the indicator to hide after the error", lambda: not window_visible(e, "Vokari indicator"), 15)
    log("silence ok")


def scenario_preparing(e, stub_log, received_file):
    """A suspended source delivers nothing: the take waits for the microphone."""
    e.run(["pactl", "suspend-source", "vmic", "1"])
    try:
        e.run(["xdotool", "keydown", "--delay", "0", "Alt_R"])
        accessibility.expect_texts("Vokari indicator", ["Et øjeblik…"], timeout=2)
        screenshot(e, "indicator-preparing")
    finally:
        e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])
        e.run(["pactl", "suspend-source", "vmic", "0"])
    wait_for("the indicator to hide", lambda: not window_visible(e, "Vokari indicator"), 10)
    log("preparing ok")


def scenario_question(e, stub_log, received_file):
    speech = make_speech(e, "question", "Hej Vokari, hvad er hovedstaden i Danmark?")
    before = open(received_file).read()
    say(e, speech, shots=((0.5, "question-recording"),))
    wait_for("the answer panel", lambda: window_visible(e, "Vokari AI"), 10)
    time.sleep(1.5)
    screenshot(e, "ask-answer")
    reqs = stub_requests(stub_log)
    asks = [json.loads(r["body"]) for r in reqs if r["path"] == "/v1/chat/completions"
            and "Vokari AI" in r["body"]]
    if not asks or asks[-1]["messages"][1]["content"] != "hvad er hovedstaden i Danmark?":
        raise Failure("question request: %r" % asks)
    if open(received_file).read() != before:
        raise Failure("a question was pasted")
    usage = db_rows(e, "SELECT request_type FROM usage ORDER BY id")
    if ("ai",) not in usage:
        raise Failure("no usage row for the answer: %r" % usage)
    accessibility.expect_texts("Vokari AI", ["Vokari AI", "Luk", "hovedstaden i Danmark?", QUESTION_ANSWER, "Kopiér"])
    e.run(["xdotool", "search", "--name", "^Vokari AI$", "windowfocus", "--sync"])
    e.run(["xdotool", "key", "Escape"])
    wait_for("the answer panel to close", lambda: not window_visible(e, "Vokari AI"), 10)
    log("question ok")


def scenario_reminder(e, stub_log, received_file):
    speech = make_speech(e, "reminder", "Husk at ringe til mor om et øjeblik")
    say(e, speech)
    rows = wait_for("the stored reminder", lambda: db_rows(e, "SELECT text, remind_at, notified FROM reminders"), 15)
    if rows[0][0] != REMINDER_TEXT:
        raise Failure("reminder rows: %r" % rows)
    time.sleep(1.0)
    screenshot(e, "indicator-done")
    accessibility.expect_texts("Vokari indicator", ["Påmindelse: " + REMINDER_TEXT])
    log("reminder stored for %s; waiting for the toast" % rows[0][1])
    wait_for("the reminder toast", lambda: window_visible(e, "Vokari påmindelse"), 45, 0.5)
    time.sleep(0.8)
    screenshot(e, "reminder-toast")
    accessibility.expect_texts("Vokari påmindelse", ["Påmindelse", REMINDER_TEXT, "Afvis"])
    wait_for("the reminder marked notified", lambda: db_rows(e, "SELECT notified FROM reminders") == [(1,)], 10)
    log("reminder ok")


def scenario_settings(e, stub_log, received_file):
    expect = {"file": (make_speech(e, "memo", "Mødet er flyttet til torsdag. Husk dagsordenen."),
                       FILE_TRANSCRIPT, FILE_CLEANED)}
    if "dictation" in SCENARIOS:
        expect["dictation"] = (DICTATION_TRANSCRIPT, DICTATION_CLEANED)
    if "reminder" in SCENARIOS:
        expect["reminder"] = REMINDER_TEXT
    settings_window.settings_tabs(e, expect, lambda: stub_requests(stub_log),
                                  lambda sql: db_rows(e, sql), TIME_ZONE)


def scenario_dark(e, stub_log, received_file):
    """A start with a key stored shows no window; the menu's item opens it."""
    os.killpg(e.program.pid, signal.SIGTERM)
    e.program.wait(timeout=10)
    e.env["GTK_THEME"] = "Adwaita:dark"
    try:
        start_program(e, "vokari-dark")
    finally:
        e.env.pop("GTK_THEME")
    if window_visible(e, "Vokari"):
        raise Failure("the settings window opened although a key is stored")
    screenshot(e, "started-with-key")
    tray_menu.click("Åbn Vokari")
    win = settings_window.SettingsWindow(e)
    win.frame()
    settings_window.find(win.page(), "heading", "Generelt", timeout=15)
    win.press("Skift nøgle")
    settings_window.find(win.page(), "heading", "Forbind din OpenAI-nøgle")
    time.sleep(0.5)
    win.picture("settings-key-dark")
    win.press("‹ Tilbage")
    settings_window.find(win.page(), "heading", "Generelt")
    win.pictures_of_every_tab("dark")
    light = win.brightness(os.path.join(e.art, "settings-general-light.png"))
    dark = win.brightness(os.path.join(e.art, "settings-general-dark.png"))
    if not dark < 0.35 < light:
        raise Failure("the dark appearance does not show (brightness %.2f light, %.2f dark)" % (light, dark))
    log("dark appearance ok (brightness %.2f light, %.2f dark)" % (light, dark))


def scenario_icons(e, stub_log, received_file):
    tray_scenarios.icons(e)


def scenario_notray(e, stub_log, received_file):
    tray_scenarios.notray(e, start_program, os.path.join(TOOLS, "e2e_sni_watcher"))


def scenario_hostless(e, stub_log, received_file):
    tray_scenarios.hostless(e, start_program, os.path.join(TOOLS, "e2e_sni_watcher"))


def scenario_clear(e, stub_log, received_file):
    settings_window.clear_history(e, lambda sql: db_rows(e, sql))


def scenario_doubleclick(e, stub_log, received_file):
    double_click.vocabulary_rows(e, lambda sql: db_rows(e, sql))


def shows_settings_window(e):
    """The settings window with its page, as AT-SPI sees it. A window shown
    while its page still loads gets a new document once it has: look anew."""
    win = settings_window.SettingsWindow(e)
    wait_for("the settings page's heading 'Generelt'",
             lambda: atspi.find_all(win.page(), "heading", "Generelt"), 30, 0.5)


def scenario_second(e, stub_log, received_file):
    """A second start hands over to the running program. It gets a data folder
    of its own, which must stay empty: it opens no database."""
    new_run(e, "vokari-second")
    if window_visible(e, "Vokari"):
        raise Failure("the settings window opened although a key is stored")
    own_data = os.path.join(e.tmp, "second-start-data")
    second = e.start("vokari-second-start", [PROGRAM], program=True,
                     env=dict(e.env, XDG_DATA_HOME=own_data))
    code = ending.wait_ended(second, "a second start", timeout=30)
    if code != 0:
        raise Failure("the second start ended with %s" % code)
    wait_for("the running program's settings window", lambda: window_visible(e, "Vokari"), 10)
    shows_settings_window(e)
    if os.path.exists(own_data):
        raise Failure("the second start made its data folder: %r" % sorted(os.listdir(own_data)))
    with open(os.path.join(e.art, "vokari-second-start.log"), errors="replace") as f:
        output = f.read()
    if "push-to-talk" in output:
        raise Failure("the second start ran: %r" % output)
    if e.program.poll() is not None or program_pids(PROGRAM) != [e.program.pid]:
        raise Failure("running after the second start: %r, the first %s" %
                      (program_pids(PROGRAM), e.program.returncode))
    log("second ok: the second start handed over and ended with 0")


def scenario_together(e, stub_log, received_file):
    """Starts at the same moment: one runs, the others hand over to it."""
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    starts = [e.start("vokari-together-%d" % i, [PROGRAM], program=True) for i in range(3)]
    wait_for("all starts but one to end", lambda: sum(p.poll() is None for p in starts) <= 1, 30)
    running = [p for p in starts if p.poll() is None]
    ended = [p.returncode for p in starts if p.poll() is not None]
    if len(running) != 1 or ended != [0, 0]:
        raise Failure("after three starts: %d running, the others ended with %r" % (len(running), ended))
    e.program = running[0]
    name = "vokari-together-%d" % starts.index(e.program)
    wait_for("the key monitor", lambda: "push-to-talk aktiv" in
             open(os.path.join(e.art, name + ".log"), errors="replace").read(), 30)
    # A key is stored: only the starts that handed over can have shown it.
    wait_for("the settings window", lambda: window_visible(e, "Vokari"), 10)
    shows_settings_window(e)
    time.sleep(2)
    if e.program.poll() is not None or program_pids(PROGRAM) != [e.program.pid]:
        raise Failure("running after three starts: %r" % program_pids(PROGRAM))
    log("together ok: %s runs, the other two handed over and ended with 0" % name)


def scenario_busy(e, stub_log, received_file):
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    busy_writer.starts_beside_writer(e, PROGRAM, 40)
    start_program(e, "vokari-after-busy")


def copy_and_dictate(e, received_file, text):
    """Another client copies `text`; a dictation pastes into the receiver. The
    program then owns the user's clipboard, which it put back."""
    subprocess.run(["xclip", "-selection", "clipboard"], input=text, text=True, env=e.env,
                   check=True, timeout=5)
    wait_for("the copy", lambda: clipboard(e) == text, 5)
    before = open(received_file).read()
    e.run(["xdotool", "search", "--name", "^E2E Receiver$", "windowfocus", "--sync"])
    say(e, make_speech(e, "dictation", DICTATION_SPEECH))
    wait_for("the pasted text", lambda: len(open(received_file).read()) > len(before), 20)
    wait_for("the clipboard restored", lambda: clipboard(e) == text, 5)


def scenario_quit(e, stub_log, received_file):
    """Afslut ends the program; the clipboard it put back is read by a third
    client, served by a keeper until someone copies."""
    copy_and_dictate(e, received_file, CLIPBOARD_BEFORE_QUIT)
    end_holding(e, "Afslut", CLIPBOARD_BEFORE_QUIT)
    log("quit ok: the clipboard outlives the program")


def end_holding(e, how, text):
    """Ends the program by "Afslut" or "SIGTERM"; a third client then reads
    `text`, from the clipboard manager when one runs, else from a keeper."""
    if how == "Afslut":
        tray_menu.click("Afslut")
    else:
        e.program.send_signal(signal.SIGTERM)
    if ending.wait_ended(e.program, how) != 0:
        raise Failure("%s ended the program with %s" % (how, e.program.returncode))
    if clipboard(e) != text:
        raise Failure("clipboard after %s: %r" % (how, clipboard(e)))
    manager = ending.selection_owner(e, "CLIPBOARD_MANAGER")
    if manager and ending.keepers(e) != 0:
        raise Failure("a keeper was started although a clipboard manager runs")
    if manager and ending.selection_owner(e, "CLIPBOARD") != manager:
        raise Failure("the clipboard manager does not hold the clipboard")
    if not manager and ending.keepers(e) != 1:
        raise Failure("%d clipboard keepers after %s" % (ending.keepers(e), how))


def new_run(e, name):
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    start_program(e, name)


def ask_and_copy(e):
    """A question answered in the panel and its answer copied with "Kopiér":
    the web view, not the program's clipboard code, owns the clipboard."""
    say(e, make_speech(e, "question", QUESTION_TRANSCRIPT))
    wait_for("the answer panel", lambda: window_visible(e, "Vokari AI"), 10)
    accessibility.expect_texts("Vokari AI", [QUESTION_ANSWER, "Kopiér"], timeout=10)
    panel = atspi.toplevel(accessibility.APPLICATION, "Vokari AI")
    atspi.Input(e).click(atspi.find(panel, "push button", "Kopiér"))
    accessibility.expect_texts("Vokari AI", ["Kopieret ✓"])
    try:
        wait_for("the answer on the clipboard", lambda: clipboard(e) == QUESTION_ANSWER, 5)
    except Failure:
        raise Failure("the clipboard holds %r, not the answer" % clipboard(e))


def scenario_copyquit(e, stub_log, received_file):
    """A new run without a clipboard manager: the answer copied in the panel
    outlives Afslut, served by a keeper."""
    new_run(e, "vokari-copyquit")
    ask_and_copy(e)
    try:
        # It ends on losing the clipboard, after the copy is there to read.
        wait_for("the keeper to end", lambda: ending.keepers(e) == 0, 10)
    except Failure:
        raise Failure("the keeper did not end when the page copied")
    end_holding(e, "Afslut", QUESTION_ANSWER)
    log("copyquit ok: the answer copied in the panel outlives the program")


def scenario_quitpaste(e, stub_log, received_file):
    """After a dictation, a new run ends by a signal while a second one is
    being cleaned up; a clipboard manager holds the hand-over open until the
    clean-up has come back. The program pastes nothing once it is ending, the
    dictation is in the history, and the clipboard it hands on is the user's,
    served by a keeper once the manager has stored nothing."""
    new_run(e, "vokari-quitpaste")
    copy_and_dictate(e, received_file, CLIPBOARD_BEFORE_QUITPASTE)
    manager = e.start("held-manager", [os.path.join(TOOLS, "e2e_held_manager")])
    manager_log = os.path.join(e.art, "held-manager.log")
    wait_for("the held clipboard manager", lambda: "ready" in open(manager_log).read(), 10)
    program_log = os.path.join(e.art, "vokari-quitpaste.log")
    received_before = open(received_file).read()
    history_before = len(db_rows(e, "SELECT id FROM history"))
    def cleans():
        return len([r for r in stub_requests(stub_log) if r["path"] == "/v1/chat/completions"])
    cleans_before = cleans()
    open(hold_file(e), "w").close()
    try:
        e.run(["xdotool", "search", "--name", "^E2E Receiver$", "windowfocus", "--sync"])
        say(e, make_speech(e, "dictation", DICTATION_SPEECH))
        wait_for("the clean-up request", lambda: cleans() > cleans_before, 20)
        e.program.send_signal(signal.SIGTERM)
        wait_for("the store request", lambda: "asked" in open(manager_log).read(), 10)
    finally:
        os.remove(hold_file(e))
    refused = "stemmefejl: programmet lukker"
    wait_for("the dictation's end", lambda: refused in open(program_log, errors="replace").read()
             or open(received_file).read() != received_before, 10)
    manager.send_signal(signal.SIGUSR1)
    if ending.wait_ended(e.program, "SIGTERM") != 0:
        raise Failure("SIGTERM ended the program with %s" % e.program.returncode)
    if open(received_file).read() != received_before:
        raise Failure("the dictation was pasted while the program was ending")
    if clipboard(e) != CLIPBOARD_BEFORE_QUITPASTE:
        raise Failure("clipboard after the end: %r" % clipboard(e))
    if ending.keepers(e) != 1:
        raise Failure("%d clipboard keepers after the end" % ending.keepers(e))
    if len(db_rows(e, "SELECT id FROM history")) != history_before + 1:
        raise Failure("the dictation is not in the history")
    log("quitpaste ok: no paste once ending; the user's clipboard outlives the program")


def scenario_copymanager(e, stub_log, received_file):
    """A new run with a clipboard manager: ended by a signal, the program hands
    it the answer copied in the panel."""
    if ending.selection_owner(e, "CLIPBOARD_MANAGER") == 0:
        ending.start_clipboard_manager(e)
    new_run(e, "vokari-copymanager")
    ask_and_copy(e)
    end_holding(e, "SIGTERM", QUESTION_ANSWER)
    log("copymanager ok: the clipboard manager took the answer copied in the panel")


def scenario_manager(e, stub_log, received_file):
    """A new run with a clipboard manager: the program, ended by a signal, hands
    it the clipboard through the store protocol and starts no keeper."""
    ending.start_clipboard_manager(e)
    start_program(e, "vokari-manager")
    copy_and_dictate(e, received_file, CLIPBOARD_BEFORE_MANAGER)
    if ending.keepers(e) != 0:
        raise Failure("the keeper did not end when another client copied")
    end_holding(e, "SIGTERM", CLIPBOARD_BEFORE_MANAGER)
    log("manager ok: the clipboard manager took the clipboard")


def active_window(e):
    return e.run(["xdotool", "getactivewindow", "getwindowname"], text=True).stdout.strip()


def editor_text(prefix):
    """What the editor's document holds, read as a screen reader reads it."""
    app = atspi.application("mousepad")
    for n in atspi.walk(app) if app is not None else ():
        try:
            if n.role == "text" and n.has_text() and n.text().startswith(prefix):
                return n.text()
        except Exception:
            pass
    return None


def scenario_editor(e, stub_log, received_file):
    """The user's own desktop: a window manager, a clipboard manager and an
    editor that has the focus. The pill must not take it; the text lands at
    the cursor, after what the user typed, and the clipboard is theirs again."""
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    ending.ensure_window_manager(e)
    if ending.selection_owner(e, "CLIPBOARD_MANAGER") == 0:
        ending.start_clipboard_manager(e)
    note = os.path.join(e.tmp, "note.txt")
    open(note, "w").close()
    e.start("editor", ["mousepad", "--disable-server", note])
    title = "note.txt - Mousepad"  # after the path, and a "*" once changed
    wait_for("the editor", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "mousepad"], env=e.env,
        capture_output=True).returncode == 0, 20)
    start_program(e, "vokari-editor")
    subprocess.run(["xclip", "-selection", "clipboard"], input=CLIPBOARD_BEFORE, text=True,
                   env=e.env, check=True, timeout=5)
    wait_for("the copy", lambda: clipboard(e) == CLIPBOARD_BEFORE, 5)
    e.run(["xdotool", "search", "--onlyvisible", "--class", "mousepad", "windowactivate", "--sync"])
    e.run(["xdotool", "type", "--delay", "20", "Start: "])
    wait_for("the typed text", lambda: editor_text("Start: ") is not None, 10)
    focus = []
    say(e, make_speech(e, "dictation", DICTATION_SPEECH), shots=((1.0, "editor-recording"),),
        while_held=lambda: focus.append(active_window(e)))
    focus.append(active_window(e))
    want = "Start: " + DICTATION_CLEANED
    wait_for("the text in the editor", lambda: editor_text("Start: ") == want, 20)
    if not all(f.endswith(title) for f in focus):
        raise Failure("the editor lost the focus during the take: %r" % focus)
    wait_for("the clipboard restored", lambda: clipboard(e) == CLIPBOARD_BEFORE, 5)
    screenshot(e, "editor-pasted")
    e.program.send_signal(signal.SIGTERM)
    if ending.wait_ended(e.program, "SIGTERM") != 0:
        raise Failure("SIGTERM ended the program with %s" % e.program.returncode)
    if clipboard(e) != CLIPBOARD_BEFORE:
        raise Failure("clipboard after the end: %r" % clipboard(e))
    log("editor ok: pasted at the editor's cursor under openbox")


def scenario_terminal(e, stub_log, received_file):
    terminal_paste.run(e, lambda: say(e, make_speech(e, "dictation", DICTATION_SPEECH)),
                       lambda: start_program(e, "vokari-terminal"),
                       os.path.join(TOOLS, "e2e_receiver"))


def scenario_firefox(e, stub_log, received_file):
    firefox_paste.run(e, lambda: say(e, make_speech(e, "dictation", DICTATION_SPEECH)),
                      lambda: start_program(e, "vokari-firefox"),
                      os.path.join(e.art, "vokari-firefox.log"))


def overlay_run(e):
    """The overlays' scenarios (overlays.py) on the running program, or a new one."""
    if e.program.poll() is not None:
        start_program(e, "vokari-overlays")
    ask = lambda while_held=None: say(e, make_speech(e, "question", QUESTION_TRANSCRIPT),
                                      while_held=while_held)
    return overlays.Run(e, ask, lambda name: start_program(e, name), QUESTION_ANSWER)


def scenario_webkill(e, stub_log, received_file):
    overlays.web_process_killed(overlay_run(e))


def scenario_wmclose(e, stub_log, received_file):
    overlays.closed_by_window_manager(overlay_run(e))


def scenario_compositing(e, stub_log, received_file):
    overlays.without_compositor(overlay_run(e))


def scenario_monitors(e, stub_log, received_file):
    overlays.two_monitors(overlay_run(e))


def start_program(e, name):
    e.program = e.start(name, [PROGRAM], program=True)
    program_log = os.path.join(e.art, name + ".log")
    wait_for("the key monitor", lambda: "push-to-talk aktiv" in open(program_log, errors="replace").read(), 30)
    time.sleep(1.0)
    return e.program


def main():
    e = Env(ART)
    try:
        start_display(e)
        # One session bus for the program, the accessibility registry and this script.
        atspi.start_session_bus(e)
        ending.start_status_notifier_watcher(e, os.path.join(TOOLS, "e2e_sni_watcher"))
        start_pulse(e)
        e.env["TZ"] = TIME_ZONE
        base_url, stub_log = start_stub(e)
        # A million-fold exchange rate makes the usage tab's sums run into
        # thousands, with their group separator.
        e.run([os.path.join(TOOLS, "e2e_seed"), e.data_dir, "base_url=" + base_url,
               "ptt_key=right_option", "sound_feedback=true", "usd_dkk_rate=6900000"])
        received_file = os.path.join(e.tmp, "received.txt")
        e.start("receiver", [os.path.join(TOOLS, "e2e_receiver"), received_file])
        wait_for("the receiver window", lambda: window_visible(e, "E2E Receiver"), 10)
        start_program(e, "vokari")
        # No key stored: the settings window opens on the key screen.
        wait_for("the settings window", lambda: window_visible(e, "Vokari"), 10)
        screenshot(e, "started")
        settings_window.connect(e, API_KEY, lambda: stub_requests(stub_log), lambda sql: db_rows(e, sql))
        for name in SCENARIOS:
            globals()["scenario_" + name](e, stub_log, received_file)
        if SCENARIOS[-1] not in ENDINGS and e.program.poll() is not None:
            raise Failure("the program ended (%s)" % e.program.returncode)
        e.end_programs()
        warnings = [w for n, _ in e.procs if n.startswith("vokari")
                    for w in ending.glib_warnings(os.path.join(ART, n + ".log"))]
        if warnings:
            raise Failure("GLib warnings in the program's output:\n  " + "\n  ".join(warnings))
        log("all scenarios passed")
        return 0
    except Failure as f:
        log("FAILED: %s" % f)
        screenshot(e, "failure")
        log("logs in " + e.art)
        return 1
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
