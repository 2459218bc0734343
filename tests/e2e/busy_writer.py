"""Starts of the real program beside another program that keeps writing to
its database, as a sync tool or a second copy of a database browser does: one
connection commits one-row updates back to back, each holding the file's
write lock for about 2 ms. Every start must reach its key monitor.
"""

import os
import signal
import sqlite3
import sys

import ending
from desktop import Failure, log, wait_for

# Run as its own process, so that nothing of this script comes between its
# commits.
WRITER = r"""
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
db.execute("CREATE TABLE IF NOT EXISTS other_program (n INTEGER)")
db.execute("DELETE FROM other_program")
db.execute("INSERT INTO other_program (n) VALUES (0)")
while True:
    db.execute("BEGIN IMMEDIATE")
    db.execute("UPDATE other_program SET n = n + 1")
    time.sleep(0.002)
    db.execute("COMMIT")
"""


def commits(database):
    """How many times the other program has committed so far."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % database, uri=True, timeout=30)
        try:
            row = db.execute("SELECT n FROM other_program").fetchone()
        finally:
            db.close()
    except sqlite3.Error:
        return 0
    return row[0] if row else 0


def start_until_key_monitor(e, program, name):
    """Starts the program and waits for its key monitor; fails with what the
    program said when it ends first."""
    p = e.start(name, [program], program=True)
    path = os.path.join(e.art, name + ".log")

    def reached():
        if "push-to-talk aktiv" in open(path, errors="replace").read():
            return True
        if p.poll() is not None:
            raise Failure("%s ended with %s before its key monitor started: %r"
                          % (name, p.returncode, open(path, errors="replace").read()[-500:]))
        return False

    wait_for("the key monitor of " + name, reached, 60)
    return p


def starts_beside_writer(e, program, count):
    """`count` starts, one after another, each ended by a signal once its key
    monitor runs, while the other program keeps committing."""
    database = os.path.join(e.data_dir, "vokari.sqlite")
    writer = e.start("busy-writer", [sys.executable, "-c", WRITER, database])
    wait_for("the other program's commits", lambda: commits(database) > 50, 30)
    before = commits(database)
    for i in range(count):
        p = start_until_key_monitor(e, program, "vokari-busy-%d" % i)
        p.send_signal(signal.SIGTERM)
        code = ending.wait_ended(p, "SIGTERM", timeout=60)
        if code != 0:
            raise Failure("start %d beside the writer ended with %s" % (i, code))
    if writer.poll() is not None:
        raise Failure("the other program stopped writing (%s)" % writer.returncode)
    during = commits(database) - before
    writer.send_signal(signal.SIGTERM)
    writer.wait(timeout=10)
    log("busy ok: %d starts reached the key monitor while another program committed %d times"
        % (count, during))

