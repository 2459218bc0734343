#!/usr/bin/env python3
"""End-to-end run of the real program on a private X server and sound server.

Xvfb with a compositing manager, a private PulseAudio server whose virtual
microphone plays Danish speech made with espeak-ng, the stub API server as the
program's base_url, the push-to-talk key held with xdotool while the speech
plays, and a separate GTK window that receives the pasted text.

usage: run_e2e.py BUILD_DIR [SCENARIO ...]   (scenarios: dictation, question, reminder)
Screenshots and logs go to BUILD_DIR/e2e-artifacts/.
"""

import json
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SCENARIOS = sys.argv[2:] or ["dictation", "question", "reminder"]
ART = os.path.join(BUILD, "e2e-artifacts")
PROGRAM = os.path.join(BUILD, "vokari")
TOOLS = os.path.join(BUILD, "tests", "e2e")

CLIPBOARD_BEFORE = "forrige udklip"
DICTATION_TRANSCRIPT = "hej med dig nyt afsnit det her er en prøve"
DICTATION_CLEANED = "Hej med dig,\n\nDet her er en prøve."
QUESTION_TRANSCRIPT = "Hej Vokari, hvad er hovedstaden i Danmark?"
QUESTION_ANSWER = "Hovedstaden i Danmark er København."
REMINDER_TRANSCRIPT = "Husk at ringe til mor om et øjeblik"
REMINDER_TEXT = "Ring til mor"


class Failure(Exception):
    pass


def log(msg):
    print("e2e: " + msg, flush=True)


def wait_for(what, check, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


class Env:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="vokari-e2e-")
        self.procs = []
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], "com.vokari.app")
        os.makedirs(ART, exist_ok=True)

    def start(self, name, argv, **kw):
        out = open(os.path.join(ART, name + ".log"), "wb")
        p = subprocess.Popen(argv, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True, **kw)

    def stop_all(self):
        for name, p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for name, p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        shutil.rmtree(self.tmp, ignore_errors=True)


def start_display(e):
    r, w = os.pipe()
    e.start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
            pass_fds=(w,))
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise Failure("Xvfb did not start")
        number += chunk
    os.close(r)
    e.env["DISPLAY"] = ":" + number.decode().strip()
    e.start("xcompmgr", ["xcompmgr"])
    log("display " + e.env["DISPLAY"])


def start_pulse(e):
    pa = os.path.join(e.tmp, "server.pa")
    with open(pa, "w") as f:
        f.write("\n".join([
            "load-module module-native-protocol-unix",
            "load-module module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed",
            "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
            "load-module module-remap-source source_name=vmic master=micfeed.monitor "
            "source_properties=device.description=VirtualMic",
            "load-module module-null-sink sink_name=dump",
            "load-module module-loopback source=micfeed.monitor sink=dump latency_msec=20",
            "set-default-sink speakers",
            "set-default-source vmic",
            "",
        ]))
    e.start("pulseaudio", ["pulseaudio", "-n", "-F", pa, "--daemonize=no", "--exit-idle-time=-1",
                           "--enable-memfd=no", "--disallow-exit"])
    wait_for("the sound server", lambda: subprocess.run(["pactl", "info"], env=e.env,
                                                        capture_output=True).returncode == 0, 10)
    # A new null sink holds back its first two seconds of rendering; suspending
    # and resuming it once (with a loopback keeping it running) removes that, so
    # the virtual microphone delivers from the first buffer.
    for state in ("1", "0"):
        e.run(["pactl", "suspend-sink", "micfeed", state])


def make_speech(e, name, text):
    wav = os.path.join(e.tmp, name + ".wav")
    e.run(["espeak-ng", "-v", "da", "-s", "150", "-w", wav, text])
    padded = os.path.join(e.tmp, name + "-padded.wav")
    # Silence before and after, as a person pauses around what they say.
    e.run(["sox", wav, "-r", "48000", "-c", "1", padded, "pad", "0.3", "0.5"])
    return padded


def start_stub(e):
    port_file = os.path.join(e.tmp, "stub.port")
    log_file = os.path.join(ART, "stub-requests.jsonl")
    if os.path.exists(log_file):
        os.remove(log_file)
    transcripts = [t for s, t in (("dictation", DICTATION_TRANSCRIPT),
                                  ("question", QUESTION_TRANSCRIPT),
                                  ("reminder", REMINDER_TRANSCRIPT)) if s in SCENARIOS]
    argv = [os.path.join(TOOLS, "e2e_stub_api"), "--port-file", port_file, "--log", log_file,
            "--clean", DICTATION_CLEANED, "--answer", QUESTION_ANSWER,
            "--reminder-text", REMINDER_TEXT, "--reminder-delay", "8"]
    for t in transcripts:
        argv += ["--transcript", t]
    e.start("stub", argv)
    port = wait_for("the stub server", lambda: os.path.exists(port_file) and open(port_file).read().strip(), 10)
    return "http://127.0.0.1:%s/v1" % port, log_file


def stub_requests(log_file):
    if not os.path.exists(log_file):
        return []
    with open(log_file) as f:
        return [json.loads(line) for line in f if line.strip()]


def window_visible(e, title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                       env=e.env, capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def screenshot(e, name):
    path = os.path.join(ART, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=e.env, capture_output=True)
    return path


def clipboard(e):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=e.env,
                       capture_output=True, text=True, timeout=5)
    return r.stdout if r.returncode == 0 else None


def say(e, wav, shots=()):
    """Holds the push-to-talk key (keycode 108, right Alt) while the speech plays."""
    e.run(["xdotool", "keydown", "--delay", "0", "Alt_R"])
    time.sleep(0.2)
    play = subprocess.Popen(["paplay", "--device=micfeed", wav], env=e.env)
    for delay, name in shots:
        time.sleep(delay)
        screenshot(e, name)
    play.wait(timeout=30)
    time.sleep(0.2)
    e.run(["xdotool", "keyup", "--delay", "0", "Alt_R"])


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
    speech = make_speech(e, "dictation", "Hej med dig. Nyt afsnit. Det her er en prøve.")
    subprocess.run(["xclip", "-selection", "clipboard"], input=CLIPBOARD_BEFORE, text=True,
                   env=e.env, check=True, timeout=5)
    e.run(["xdotool", "search", "--name", "^E2E Receiver$", "windowfocus", "--sync"])
    say(e, speech, shots=((1.5, "indicator-recording"),))
    shot_processing = screenshot(e, "indicator-processing")
    text = wait_for("the pasted text", lambda: open(received_file).read() == DICTATION_CLEANED and True, 20)
    log("pasted: %r" % DICTATION_CLEANED)
    time.sleep(1.0)
    if clipboard(e) != CLIPBOARD_BEFORE:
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
    if tr["authorization"] != "Bearer sk-e2e-test-key":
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
    log("reminder stored for %s; waiting for the toast" % rows[0][1])
    wait_for("the reminder toast", lambda: window_visible(e, "Vokari påmindelse"), 45, 0.5)
    time.sleep(0.8)
    screenshot(e, "reminder-toast")
    wait_for("the reminder marked notified", lambda: db_rows(e, "SELECT notified FROM reminders") == [(1,)], 10)
    log("reminder ok")


def main():
    e = Env()
    try:
        start_display(e)
        start_pulse(e)
        base_url, stub_log = start_stub(e)
        e.run([os.path.join(TOOLS, "e2e_seed"), e.data_dir, "--key", "sk-e2e-test-key",
               "base_url=" + base_url, "ptt_key=right_option", "sound_feedback=true"])
        received_file = os.path.join(e.tmp, "received.txt")
        e.start("receiver", [os.path.join(TOOLS, "e2e_receiver"), received_file])
        wait_for("the receiver window", lambda: window_visible(e, "E2E Receiver"), 10)
        program = e.start("vokari", ["dbus-run-session", "--", PROGRAM])
        program_log = os.path.join(ART, "vokari.log")
        wait_for("the key monitor", lambda: "push-to-talk aktiv" in open(program_log, errors="replace").read(), 30)
        time.sleep(1.0)
        if window_visible(e, "Vokari"):
            raise Failure("the settings window opened although a key is stored")
        screenshot(e, "started")
        for name in SCENARIOS:
            globals()["scenario_" + name](e, stub_log, received_file)
        if program.poll() is not None:
            raise Failure("the program ended (%s)" % program.returncode)
        log("all scenarios passed")
        return 0
    except Failure as f:
        log("FAILED: %s" % f)
        screenshot(e, "failure")
        log("logs in " + ART)
        return 1
    finally:
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
