#!/usr/bin/env python3
"""End-to-end run of the self-update on a private X server.

The program under test is built twice from the same sources, as OLD and NEW
version, both trusting a key made for the build folder and fetching from a
feed on this machine (tests/e2e/CMakeLists.txt). Its page reports app_version
into the database. Each scenario installs one build into a folder of the run's
own; scripts/release packages and signs the other into a local feed.

Scenarios, run in this order unless named on the command line:
  rollback   with NEW installed, OLD's genuinely signed package offered as a
             later version is refused before it is downloaded; nothing changes
  update     the running program installs NEW 10 s after start, restarts from
             the installed path with the same arguments, and reports NEW; a
             file that a killed installation left beside the program is gone.
             Starts of the installed file, one after another from its
             replacement until after the restart, each hand over to the
             running program and end with 0; one program runs throughout;
             the login item and the application menu's entry (which
             desktop-file-validate passes) start the installed path
  other-key  a release signed by a key the program does not trust is refused
             before it is downloaded; nothing changes
  tampered   a package altered after signing is downloaded and refused

usage: run_update_e2e.py BUILD_DIR OLD NEW [SCENARIO ...]
Logs go to BUILD_DIR/e2e-artifacts/update/.
"""

import gzip
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Env, Failure, log, program_pids, screenshot, start_display,  # noqa: E402
                     start_pulse, wait_for, window_visible)
import ending  # noqa: E402
from feed import Feed  # noqa: E402
import tray_scenarios  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
OLD, NEW = sys.argv[2], sys.argv[3]
SCENARIOS = sys.argv[4:] or ["rollback", "update", "other-key", "tampered"]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(BUILD, "tests", "e2e")
KEY_DIR = os.path.join(TOOLS, "update-key")
ART = os.path.join(BUILD, "e2e-artifacts", "update")
MARKER = "--e2e-marker=ÆØÅ with space"
TARGET = "linux-" + os.uname().machine  # the feed's name of this machine


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def release(e, feed, program):
    """Packages and signs a build with scripts/release and the test key into the
    feed folder; the script asks the build for its version. The script writes
    https URLs only: the document then names the package on the local feed,
    which the build's own updater reaches over plain http."""
    for name in os.listdir(feed.folder):
        os.remove(os.path.join(feed.folder, name))
    public = "https://updates.example.org/vokari"
    r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "release"),
                        "--program", program, "--key", os.path.join(KEY_DIR, "test.key"),
                        "--pub", os.path.join(KEY_DIR, "test.pub"),
                        "--base-url", public, "--notes", "Rettelser", "--out", feed.folder],
                       capture_output=True, text=True)
    with open(os.path.join(ART, "release.log"), "a") as f:
        f.write(r.stdout + r.stderr)
    if r.returncode != 0:
        raise Failure("scripts/release failed: " + r.stderr)
    with open(os.path.join(feed.folder, "latest.json"), encoding="utf-8") as f:
        document = json.load(f)
    entry = next(iter(document["platforms"].values()))
    name = entry["url"][len(public) + 1:]
    entry["url"] = feed.base + "/" + name
    write_document(feed, document)
    return document, os.path.join(feed.folder, name)


def reported_version(e):
    try:
        con = sqlite3.connect(os.path.join(e.data_dir, "vokari.sqlite"), timeout=5)
        try:
            rows = con.execute("SELECT value FROM settings WHERE key = 'e2e_reported_version'").fetchall()
        finally:
            con.close()
    except sqlite3.Error:
        return None
    return rows[0][0] if rows else None


def forget_version(e):
    con = sqlite3.connect(os.path.join(e.data_dir, "vokari.sqlite"), timeout=5)
    try:
        con.execute("DELETE FROM settings WHERE key = 'e2e_reported_version'")
        con.commit()
    finally:
        con.close()


def program_pid(installed):
    pids = program_pids(installed)
    return pids[0] if pids else None


def program_log(e, name):
    path = os.path.join(e.art, name + ".log")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


class Install:
    def __init__(self, e):
        self.folder = os.path.join(e.tmp, "opt", "Vokari app")
        os.makedirs(self.folder)
        self.path = os.path.join(self.folder, "vokari")

    def put(self, program):
        shutil.copyfile(program, self.path)
        os.chmod(self.path, 0o755)

    def files(self):
        return sorted(os.listdir(self.folder))


def start_program(e, install, name, feed, running=OLD):
    forget_version(e)
    e.env["VOKARI_E2E_FEED"] = feed.base + "/latest.json"
    proc = e.start(name, ["dbus-run-session", "--", install.path, MARKER], program=True)
    wait_for("the program to report %s" % running, lambda: reported_version(e) == running, 30)
    pid = wait_for("the program's process", lambda: program_pid(install.path), 5)
    log("%s: %s running as pid %d" % (name, running, pid))
    return proc, pid, time.monotonic()


def stop_program(e, install, proc):
    """Ends the program as a session's end does; dbus-run-session then ends
    with the program's exit code, which end_programs checks."""
    pid = program_pid(install.path)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
    proc.wait(timeout=30)


def scenario_update(e, install, feed):
    document, package = release(e, feed, os.path.join(TOOLS, "vokari_update_e2e_new"))
    with gzip.open(package) as f:
        new_bytes = f.read()
    install.put(os.path.join(TOOLS, "vokari_update_e2e_old"))
    # What an installation killed during its download leaves.
    with open(os.path.join(install.folder, ".vokari-download-k1LLed"), "wb") as f:
        f.write(b"\x1f\x8b" + b"part of a package" * 1000)
    feed.paths.clear()
    proc, pid, started = start_program(e, install, "vokari-update", feed)
    old_file = os.stat(install.path).st_ino
    wait_for("the installed file replaced", lambda: os.stat(install.path).st_ino != old_file, 40)
    starts, took = start_again_until_restarted(e, install, started)
    log("update: the program reports %s %.1f s after it first reported %s" % (NEW, took, OLD))
    if program_pid(install.path) != pid:
        raise Failure("the restart is not the same process exec'd anew")
    if os.readlink("/proc/%d/exe" % pid) != install.path:
        raise Failure("the restarted process runs %s" % os.readlink("/proc/%d/exe" % pid))
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    if argv != [install.path.encode(), MARKER.encode()]:
        raise Failure("the restart's arguments: %r" % argv)
    with open(install.path, "rb") as f:
        if f.read() != new_bytes:
            raise Failure("the installed file is not the package's program")
    if os.stat(install.path).st_mode & 0o7777 != 0o755:
        raise Failure("mode bits not kept: %o" % os.stat(install.path).st_mode)
    if install.files() != ["vokari"]:
        raise Failure("files left beside the program: %r" % install.files())
    menu_entry = os.path.join(e.env["XDG_DATA_HOME"], "applications", "com.vokari.app.desktop")
    for what, entry in (("the login item", os.path.join(e.env["XDG_CONFIG_HOME"], "autostart",
                                                        "com.vokari.app.desktop")),
                        ("the menu's entry", menu_entry)):
        with open(entry) as f:
            if 'Exec="%s"\n' % install.path not in f.read():
                raise Failure("%s does not start the installed path" % what)
    checked = subprocess.run(["desktop-file-validate", menu_entry], capture_output=True, text=True)
    if checked.returncode != 0 or checked.stdout or checked.stderr:
        raise Failure("the menu's entry after the update: %s%s" % (checked.stdout, checked.stderr))
    # The restarted program checks again after its own 10 s; it finds nothing newer.
    if feed.paths[:2] != ["/latest.json", "/" + os.path.basename(package)] or \
            len([p for p in feed.paths if p != "/latest.json"]) != 1:
        raise Failure("feed requests: %r" % feed.paths)
    if not 10 < took < 40:
        raise Failure("the update took %.1f s" % took)
    if proc.poll() is not None:
        raise Failure("the program ended (%s)" % proc.returncode)
    if program_pids(install.path) != [pid]:
        raise Failure("programs running after the update: %r" % program_pids(install.path))
    if not window_visible(e, "Vokari"):
        raise Failure("the starts that handed over did not show the settings window")
    stop_program(e, install, proc)
    log("update ok: %s installed in place and running; %d starts during the restart handed over" %
        (NEW, starts))


def start_again_until_restarted(e, install, started):
    """Starts the installed file, one start after another, until the restarted
    program reports NEW and once more after that: each must hand over to the
    running program, old or new, and end with 0. Answers the number of starts
    and when NEW was first seen, counted from `started`."""
    took = None
    n = 0
    while True:
        if took is None and reported_version(e) == NEW:
            took = time.monotonic() - started
        last = took is not None
        again = e.start("vokari-update-again-%d" % n, [install.path], program=True)
        n += 1
        try:
            code = again.wait(timeout=40)
        except subprocess.TimeoutExpired:
            raise Failure("a start during the restart did not end: %d programs run" %
                          len(program_pids(install.path)))
        if code != 0:
            raise Failure("a start during the restart ended with %s" % code)
        if last:
            return n, took
        if time.monotonic() - started > 60:
            raise Failure("timed out waiting for the restarted program to report %s" % NEW)


def refused(e, install, feed, name, change, expected_line, offered="new", running=OLD):
    """Installs the build that reports `running`, releases the `offered` build,
    lets `change` alter the release, and checks that the program refuses it."""
    document, package = release(e, feed, os.path.join(TOOLS, "vokari_update_e2e_" + offered))
    change(document, package)
    installed = "old" if running == OLD else "new"
    install.put(os.path.join(TOOLS, "vokari_update_e2e_" + installed))
    before = sha(install.path)
    feed.paths.clear()
    proc, pid, started = start_program(e, install, "vokari-" + name, feed, running)
    wait_for("the failure line", lambda: expected_line in program_log(e, "vokari-" + name), 40)
    time.sleep(4)  # past the 3 s a successful installation waits before its restart
    if sha(install.path) != before:
        raise Failure("the installed file changed")
    if install.files() != ["vokari"]:
        raise Failure("files left beside the program: %r" % install.files())
    if reported_version(e) != running or program_pid(install.path) != pid or proc.poll() is not None:
        raise Failure("the program restarted or ended")
    downloads = [p for p in feed.paths if p != "/latest.json"]
    log("%s ok: refused after %.1f s, %d download(s), file unchanged" %
        (name, time.monotonic() - started, len(downloads)))
    stop_program(e, install, proc)
    return downloads


def write_document(feed, document):
    with open(os.path.join(feed.folder, "latest.json"), "w") as f:
        json.dump(document, f)


def scenario_rollback(e, install, feed):
    major, minor, patch = NEW.split(".")
    later = "%s.%s.%d" % (major, minor, int(patch) + 1)

    def relabel(document, package):
        document["version"] = later
        write_document(feed, document)

    downloads = refused(
        e, install, feed, "rollback", relabel,
        'Vokari: automatisk opdatering fejlede: opdateringen er ikke signeret som "vokari %s %s", '
        'men som "vokari %s %s"' % (later, TARGET, OLD, TARGET),
        offered="old", running=NEW)
    if downloads:
        raise Failure("the older package was downloaded: %r" % downloads)


def scenario_other_key(e, install, feed):
    other = os.path.join(e.tmp, "other-key")
    os.makedirs(other)
    e.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(other, "o.pub"), "-s",
           os.path.join(other, "o.key")])

    def resign(document, package):
        # As scripts/release would sign it, but with a key the program does not trust.
        e.run(["minisign", "-S", "-s", os.path.join(other, "o.key"), "-m", package,
               "-t", "vokari %s %s" % (NEW, TARGET)])
        with open(package + ".minisig") as f:
            document["platforms"][TARGET]["signature"] = f.read()
        write_document(feed, document)

    downloads = refused(e, install, feed, "other-key", resign,
                        "Vokari: automatisk opdatering fejlede: opdateringen er signeret med en anden nøgle")
    if downloads:
        raise Failure("a package signed by another key was downloaded: %r" % downloads)


def scenario_tampered(e, install, feed):
    def tamper(document, package):
        with open(package, "r+b") as f:
            f.seek(os.path.getsize(package) // 2)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0xFF]))

    downloads = refused(e, install, feed, "tampered", tamper,
                        "Vokari: automatisk opdatering fejlede: opdateringens signatur passer ikke til filen")
    if len(downloads) != 1:
        raise Failure("the tampered package was not fetched once: %r" % downloads)


def main():
    if os.path.isdir(ART):
        shutil.rmtree(ART)
    e = Env(ART)
    feed = None
    try:
        start_display(e)
        start_pulse(e)
        # A system tray shows the program's item: a start opens no window itself.
        tray_scenarios.start_tray(e)
        # The login item is written at every start, by the old and the new program.
        e.run([os.path.join(TOOLS, "e2e_seed"), e.data_dir, "--key", "sk-e2e-test-key",
               "autostart=true"])
        install = Install(e)
        feed_folder = os.path.join(e.tmp, "feed")
        os.makedirs(feed_folder)
        feed = Feed(feed_folder)
        for name in SCENARIOS:
            globals()["scenario_" + name.replace("-", "_")](e, install, feed)
        e.end_programs()
        warnings = [w for name, _ in e.programs
                    for w in ending.glib_warnings(os.path.join(e.art, name + ".log"))]
        if warnings:
            raise Failure("GLib warnings in the program's output:\n  " + "\n  ".join(warnings))
        log("all update scenarios passed")
        return 0
    except Failure as f:
        log("FAILED: %s" % f)
        screenshot(e, "failure")
        log("logs in " + e.art)
        return 1
    finally:
        if feed:
            feed.stop()
        e.stop_all()


if __name__ == "__main__":
    sys.exit(main())
