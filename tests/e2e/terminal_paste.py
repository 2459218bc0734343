"""Dictation into terminals and a browser's text field, under a window manager
with CopyQ recording both the clipboard and the primary selection.

xfce4-terminal (VTE), xterm and Konsole each run a program that reads its
keyboard raw (`stty raw -echo; cat > file`), so every byte the terminal passes
on lands in the file: a paste with Control+V would arrive as the byte 0x16,
and one from the wrong selection as the user's own text. A one-line GTK text
field in a window of xfce4-terminal's class stands for that terminal's own
dialogs; its main loop is held 0.9 s when the paste key comes, as a busy
application's is. Chromium shows a text field whose content the page posts
back to this script. Afterwards the clipboard and the primary selection hold
what the user had put there, and the dictated text is nowhere in CopyQ's
history.
"""

import http.server
import json
import os
import signal
import subprocess
import threading

from desktop import Failure, clipboard, log, screenshot, wait_for
import ending

DICTATED = "Rødgrød med fløde på én linje,\nog så den næste — æøå."
CLIPBOARD_TEXT = "brugerens udklip — æøå"
PRIMARY_TEXT = "brugerens markering — æøå"
# The dictations the scenario makes: one into each of its targets.
TAKES = 5

FIELD_PAGE = """<!doctype html><meta charset="utf-8"><title>Tekstfelt</title>
<textarea id="field" autofocus rows="6" cols="60"></textarea>
<script>
  const field = document.getElementById("field");
  field.addEventListener("input", () => fetch("/typed", {method: "POST", body: field.value}));
</script>
"""


def primary(e):
    r = subprocess.run(["xclip", "-o", "-selection", "primary"], env=e.env,
                       capture_output=True, text=True, timeout=5)
    return r.stdout if r.returncode == 0 else None


def put(e, selection, text):
    subprocess.run(["xclip", "-selection", selection], input=text, text=True, env=e.env,
                   check=True, timeout=5)


class FieldServer:
    """Serves the text field's page and keeps what the page last posted."""

    def __init__(self):
        owner = self
        self.typed = ""

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = FIELD_PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                owner.typed = self.rfile.read(length).decode("utf-8")
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def start_raw_terminal(e, started, name, title):
    """A terminal whose program reads the keyboard raw into a file."""
    typed = os.path.join(e.tmp, name + ".typed")
    reader = "stty raw -echo; exec cat > '%s'" % typed
    if name == "xterm":
        argv = ["xterm", "-title", title, "-e", "sh", "-c", reader]
    elif name == "konsole":
        argv = ["konsole", "--separate", "-p", "tabtitle=" + title, "-e", "sh", "-c", reader]
    else:
        argv = [name, "--disable-server", "-T", title, "-x", "sh", "-c", reader]
    started.append(e.start(name, argv))
    # The shell opens the file once the terminal is raw.
    wait_for(name + "'s raw reader", lambda: os.path.exists(typed), 20)
    return lambda: open(typed, "rb").read().decode("utf-8", errors="replace")


def start_dialog_field(e, started, receiver, title):
    """A text field in a window of xfce4-terminal's class, as in its "Set
    Title" dialog, slow to take the paste."""
    typed = os.path.join(e.tmp, "dialog.typed")
    started.append(e.start("dialog", [receiver, typed, "--entry", "--class", "xfce4-terminal",
                                      "--title", title, "--paste-after", "900"]))
    wait_for("the dialog's text field", lambda: os.path.exists(typed), 20)
    return lambda: open(typed, encoding="utf-8").read()


def end(started):
    """Ends what the scenario started, so that the scenarios after it see the
    desktop as it was."""
    for p in started:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for p in started:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)


# CopyQ leaves out content marked secret by itself from version 8 on; the
# 6.4 of Debian 12 does it with this automatic command.
COPYQ_IGNORES_SECRETS = """[Commands]
1\\Automatic=true
1\\Command=copyq ignore
1\\Input=x-kde-passwordManagerHint
1\\Name=Ignore secrets
1\\Remove=true
size=1
"""


def start_copyq(e, started):
    """CopyQ with its settings in the run's home, recording the primary
    selection as well as the clipboard."""
    config = os.path.join(e.env["XDG_CONFIG_HOME"], "copyq")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "copyq-commands.ini"), "w") as f:
        f.write(COPYQ_IGNORES_SECRETS)
    started.append(e.start("copyq", ["copyq"]))
    copyq = lambda *args: subprocess.run(["copyq", *args], env=e.env, capture_output=True,
                                         text=True, timeout=10)
    wait_for("CopyQ", lambda: copyq("eval", "1").returncode == 0, 20)
    if copyq("config", "check_selection", "true").returncode != 0:
        raise Failure("CopyQ does not take the setting to record the primary selection")
    return copyq


def history(copyq):
    script = "var r = []; for (var i = 0; i < size(); ++i) r.push(str(read(i))); print(JSON.stringify(r))"
    return json.loads(copyq("eval", script).stdout or "[]")


def activate(e, title):
    e.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, "windowactivate",
           "--sync"])


def run(e, dictate, start_program, receiver):
    """`dictate` says the dictation while the push-to-talk key is held;
    `start_program` starts a new run of the program; `receiver` is the path
    of the test's receiver window program."""
    if e.program.poll() is None:
        e.program.send_signal(signal.SIGTERM)
        ending.wait_ended(e.program, "SIGTERM")
    if ending.selection_owner(e, "WM_S0") == 0:
        e.start("openbox", ["openbox", "--sm-disable"])
        wait_for("the window manager", lambda: ending.selection_owner(e, "WM_S0") != 0, 10)
    started = []
    field = FieldServer()
    try:
        copyq = start_copyq(e, started)
        profile = os.path.join(e.tmp, "chromium-profile")
        started.append(e.start("chromium", [
            "chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--password-store=basic", "--user-data-dir=" + profile, "--app=" + field.url]))
        targets = [
            ("xfce4-terminal", "Rå VTE-terminal", start_raw_terminal(e, started, "xfce4-terminal",
                                                                   "Rå VTE-terminal"),
             DICTATED.replace("\n", "\r")),
            ("xterm", "Rå xterm", start_raw_terminal(e, started, "xterm", "Rå xterm"),
             DICTATED.replace("\n", "\r")),
            ("konsole", "Rå Konsole", start_raw_terminal(e, started, "konsole", "Rå Konsole"),
             DICTATED.replace("\n", "\r")),
            ("xfce4-terminal's dialog", "Angiv titel",
             start_dialog_field(e, started, receiver, "Angiv titel"), DICTATED),
            ("chromium", "Tekstfelt", lambda: field.typed, DICTATED),
        ]
        assert len(targets) == TAKES, "the stub has a transcript for each dictation"
        wait_for("Chromium's text field", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Tekstfelt$"], env=e.env,
            capture_output=True).returncode == 0, 60)
        start_program()
        put(e, "clipboard", CLIPBOARD_TEXT)
        put(e, "primary", PRIMARY_TEXT)
        wait_for("the user's texts", lambda: clipboard(e) == CLIPBOARD_TEXT and
                 primary(e) == PRIMARY_TEXT, 5)
        for name, title, received, want in targets:
            activate(e, title)
            dictate()
            try:
                wait_for("the text in " + name, lambda: received() == want, 20)
            except Failure:
                screenshot(e, "terminal-" + name)
                raise Failure("%s received %r" % (name, received()))
            wait_for("the clipboard and the primary selection restored after " + name,
                     lambda: clipboard(e) == CLIPBOARD_TEXT and primary(e) == PRIMARY_TEXT, 5)
            log("terminal: %s got the dictation" % name)
        screenshot(e, "terminal-pasted")
        seen = history(copyq)
        if CLIPBOARD_TEXT not in seen or PRIMARY_TEXT not in seen:
            raise Failure("CopyQ did not record the user's texts: %r" % seen)
        if any("Rødgrød" in item for item in seen):
            raise Failure("the dictation is in CopyQ's history: %r" % seen)
        e.program.send_signal(signal.SIGTERM)
        if ending.wait_ended(e.program, "SIGTERM") != 0:
            raise Failure("SIGTERM ended the program with %s" % e.program.returncode)
        if clipboard(e) != CLIPBOARD_TEXT or primary(e) != PRIMARY_TEXT:
            raise Failure("after the end: clipboard %r, primary selection %r" %
                          (clipboard(e), primary(e)))
    finally:
        end(started)
        field.close()
    log("terminal ok: dictated into xfce4-terminal, xterm, Konsole, a slow text field in a"
        " terminal's dialog and Chromium, out of CopyQ's history")
