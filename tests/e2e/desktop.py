"""The private desktop of the end-to-end runs: an X server with a compositing
manager, a PulseAudio server with a virtual microphone, and private HOME and
XDG folders, each started as a process group that is stopped at the end.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A sanitizer's report in a program's output: AddressSanitizer's and
# LeakSanitizer's errors and UndefinedBehaviorSanitizer's runtime errors.
SANITIZER_REPORT = re.compile(r"ERROR: (?:Address|Leak)Sanitizer|: runtime error: |"
                              r"SUMMARY: (?:Address|Leak|UndefinedBehavior)Sanitizer")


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
    def __init__(self, art):
        self.art = art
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
        # The sanitizer build checks for leaks as it ends: the desktop
        # libraries' own are suppressed, which needs full stacks.
        self.env["LSAN_OPTIONS"] = ":".join(filter(None, [
            "suppressions=" + os.path.join(HERE, "lsan.supp"), "print_suppressions=0",
            "fast_unwind_on_malloc=0", os.environ.get("LSAN_OPTIONS")]))
        self.programs = []
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], "com.vokari.app")
        os.makedirs(art, exist_ok=True)

    def start(self, name, argv, program=False, **kw):
        """Starts a process whose output goes to ART/name.log; an instance of
        the program under test is checked by end_programs. `env` replaces the
        run's environment for this process."""
        out = open(os.path.join(self.art, name + ".log"), "wb")
        kw.setdefault("env", self.env)
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                             **kw)
        self.procs.append((name, p))
        if program:
            self.programs.append((name, p))
        return p

    def end_programs(self, timeout=60):
        """Ends the program's instances that still run with SIGTERM, as a
        session's end does, and fails unless every instance ended with 0 and
        its output holds no sanitizer report."""
        for name, p in self.programs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        problems = []
        for name, p in self.programs:
            try:
                code = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                problems.append("%s did not end after SIGTERM" % name)
                continue
            if code != 0:
                problems.append("%s ended with %s" % (name, "signal %d" % -code if code < 0 else code))
            with open(os.path.join(self.art, name + ".log"), errors="replace") as f:
                reports = [line.rstrip("\n") for line in f if SANITIZER_REPORT.search(line)]
            if reports:
                problems.append("%s reported:\n    %s" % (name, "\n    ".join(reports)))
        if problems:
            raise Failure("the program's instances:\n  " + "\n  ".join(problems))
        log("%d program instance(s) ended with 0, without a sanitizer report" % len(self.programs))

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


def start_session_bus(e):
    """Starts the run's session bus; every process started from `e`
    afterwards, and this script, use it."""
    path = os.path.join(e.tmp, "session-bus")
    address = "unix:path=" + path
    e.start("dbus", ["dbus-daemon", "--session", "--nofork", "--address=" + address])
    wait_for("the session bus", lambda: os.path.exists(path), 10)
    e.env["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address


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
    # A microphone hears the room between words, never digital zeros: a quiet
    # hum (peak 20), above what the program takes for a live microphone (10)
    # and below a take with anything said in it (30).
    e.start("room", ["sh", "-c", "sox -q -D -n -r 48000 -c 1 -b 16 -e signed-integer -t raw - "
                                 "synth sine 100 vol 0.0006 | pacat --device=micfeed --raw "
                                 "--format=s16le --rate=48000 --channels=1"])


def microphone_records(e):
    """Whether the sound server feeds the program's microphone stream."""
    r = subprocess.run(["pactl", "list", "source-outputs"], env=e.env, capture_output=True,
                       text=True, timeout=10)
    return any('media.name = "Vokari microphone"' in block and "Corked: no" in block
               for block in r.stdout.split("\n\n"))


def program_pids(executable):
    """The processes that run `executable` (or the file it replaced, once
    an update has put another there), clipboard keepers left out."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) not in (executable, executable + " (deleted)"):
                continue
            if b"\0--keep-clipboard\0" in open("/proc/%s/cmdline" % pid, "rb").read():
                continue
        except OSError:
            continue
        pids.append(int(pid))
    return pids


def window_visible(e, title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                       env=e.env, capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


def screenshot(e, name):
    path = os.path.join(e.art, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=e.env, capture_output=True)
    return path


def clipboard(e):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=e.env,
                       capture_output=True, text=True, timeout=5)
    return r.stdout if r.returncode == 0 else None
