#!/usr/bin/env python3
"""scripts/release on the updater run's two builds of the program (both trust
the build folder's test key): the version and the key come from the program,
and a release whose command line says otherwise is refused with nothing
written.

usage: release_script_test.py BUILD_DIR OLD NEW ANSWER_PROGRAM
"""

import json
import os
import platform
import subprocess
import sys
import tempfile

BUILD, OLD, NEW, ANSWER_PROGRAM = sys.argv[1:5]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(BUILD, "tests", "e2e")
KEY_DIR = os.path.join(TOOLS, "update-key")
TARGET = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}[platform.machine()]


def release(out, program, *extra, key=os.path.join(KEY_DIR, "test.key")):
    argv = [sys.executable, os.path.join(ROOT, "scripts", "release"), "--key", key,
            "--base-url", "https://example.org/u", "--out", out]
    if program:
        argv += ["--program", program]
    return subprocess.run(argv + list(extra), capture_output=True, text=True)


def trusted_comment(signature):
    return next(line[len("trusted comment: "):] for line in signature.splitlines()
                if line.startswith("trusted comment: "))


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        other_pub = os.path.join(tmp, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other_pub, "-s",
                        os.path.join(tmp, "other.key")], check=True, capture_output=True)
        # A program that answers --version but has no update key built in.
        keyless = os.path.join(tmp, "keyless")
        with open(ANSWER_PROGRAM, "rb") as f:
            data = f.read()
        text = b"0 vokari 9.9.9\n"
        with open(keyless, "wb") as f:
            f.write(data + text + len(text).to_bytes(4, "little") + b"VKAT")
        os.chmod(keyless, 0o755)
        new = os.path.join(TOOLS, "vokari_update_e2e_new")
        pub = os.path.join(KEY_DIR, "test.pub")

        # The version, and with it the trusted comment, are the program's own.
        for name, extra in [("with --pub", ["--pub", pub]), ("without --pub", []),
                            ("with the same --version", ["--pub", pub, "--version", NEW])]:
            out = os.path.join(tmp, "out-" + name.replace(" ", "-"))
            r = release(out, new, *extra)
            if r.returncode != 0:
                failures.append("%s: refused: %s" % (name, r.stderr.strip()))
                continue
            with open(os.path.join(out, "latest.json")) as f:
                document = json.load(f)
            entry = document["platforms"][TARGET]
            comment = trusted_comment(entry["signature"])
            if document["version"] != NEW or comment != "vokari %s %s" % (NEW, TARGET):
                failures.append("%s: released as %s, signed as %r" %
                                (name, document["version"], comment))
            package = os.path.join(out, "vokari-%s-%s.gz" % (NEW, TARGET))
            check = subprocess.run(["minisign", "-V", "-q", "-p", pub, "-m", package],
                                   capture_output=True)
            if check.returncode != 0:
                failures.append("%s: the test key does not verify the package" % name)

        refusals = [
            ("another version", [new, "--pub", pub, "--version", OLD],
             "is version %s, not %s" % (NEW, OLD)),
            ("another key", [new, "--pub", other_pub], "trusts another update key than"),
            ("no key built in", [keyless, "--pub", pub], "holds 0 update keys, not one"),
            ("no version answered", ["/bin/true", "--pub", pub],
             "does not answer --version with its version"),
            ("a file that does not run", [pub, "--pub", pub], "does not answer --version"),
            ("building without a key", [None], "building a release needs --pub"),
        ]
        for name, args, message in refusals:
            out = os.path.join(tmp, "refused-" + name.replace(" ", "-"))
            r = release(out, *args)
            if r.returncode == 0 or message not in r.stderr:
                failures.append("%s: status %d, %r" % (name, r.returncode, r.stderr.strip()))
            if os.path.exists(out):
                failures.append("%s: wrote %r" % (name, os.listdir(out)))

    for f in failures:
        print("FAILED: " + f)
    print("%d failed" % len(failures) if failures else "scripts/release: all cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
