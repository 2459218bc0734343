#!/usr/bin/env python3
"""The release commands of the README, run as a new maintainer runs them: in
a fresh home folder, the key made by `minisign -G` with a password typed on
standard input, then `scripts/release` with the README's arguments, which
builds the program itself (Release) in a build folder of the test's own.
What it made is then installed through the program's updater
(install_update.cpp), from the release's latest.json and package served on
this machine: the document's package URL is the one thing changed, to that
server, as the README's https host does not exist.

usage: release_readme_test.py BUILD_DIR VERSION INSTALLER
"""

import base64
import gzip
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from feed import Feed  # noqa: E402

BUILD, VERSION, INSTALLER = sys.argv[1:4]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE_BUILD = os.path.join(BUILD, "release-readme")
TARGET = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}[os.uname().machine]
PASSWORD = "et langt kodeord til testen"


class Failure(Exception):
    pass


def readme_commands():
    """The commands of the sh block in the README's "Releases and updates"."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    m = re.search(r"^## Releases and updates\n.*?^```sh\n(.*?)^```", readme, re.S | re.M)
    if not m:
        raise Failure("the README has no sh block under \"Releases and updates\"")
    return [c for c in m.group(1).replace("\\\n", " ").splitlines() if c.strip()]


def run_readme(tmp):
    home = os.path.join(tmp, "home")
    work = os.path.join(tmp, "work")
    os.makedirs(home)
    os.makedirs(work)
    # `scripts/release` as the README writes it, from a folder of the test's own.
    os.symlink(os.path.join(ROOT, "scripts"), os.path.join(work, "scripts"))
    env = dict(os.environ, HOME=home)
    commands = readme_commands()
    release_line = next((c for c in commands if c.startswith("scripts/release ")), None)
    if not release_line:
        raise Failure("the README's block does not run scripts/release: %r" % commands)
    jobs = "2"  # as many as ctest reserves for this test (PROCESSORS)
    for command in commands:
        if command == release_line:
            command += " --build-dir %s --jobs %s" % (shlex.quote(RELEASE_BUILD), jobs)
        print("$ " + command, flush=True)
        # The password, for minisign -G (twice) and for signing.
        r = subprocess.run(["bash", "-euc", command], cwd=work, env=env,
                           input=(PASSWORD + "\n") * 2, text=True, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        print(r.stdout[-6000:], flush=True)
        if r.returncode != 0:
            raise Failure("the README's %r failed with status %d" % (command, r.returncode))
    argv = shlex.split(release_line)
    return work, {k: argv[argv.index(k) + 1] for k in ("--pub", "--base-url", "--notes")}


def answer(program, flag):
    r = subprocess.run([program, flag], capture_output=True, timeout=30)
    return r.returncode, r.stdout


def check_release(work, given):
    name = "vokari-%s-%s.gz" % (VERSION, TARGET)
    out = os.path.join(work, "release")
    if sorted(os.listdir(out)) != ["latest.json", name, name + ".minisig"]:
        raise Failure("release/ holds %r" % sorted(os.listdir(out)))
    with open(os.path.join(out, "latest.json"), "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    entry = document["platforms"].get(TARGET, {})
    if (document["version"], document["notes"], list(document["platforms"])) != \
            (VERSION, given["--notes"], [TARGET]) or \
            entry.get("url") != given["--base-url"] + "/" + name:
        raise Failure("latest.json: %r" % document)
    pub = os.path.join(work, given["--pub"])
    verified = subprocess.run(["minisign", "-V", "-p", pub, "-m", os.path.join(out, name)],
                              capture_output=True, text=True)
    if verified.returncode != 0 or \
            "Trusted comment: vokari %s %s\n" % (VERSION, TARGET) not in verified.stdout:
        raise Failure("the package does not verify as vokari %s %s: %s" %
                      (VERSION, TARGET, verified.stdout + verified.stderr))
    # The build it made says its version and the key made here.
    with open(pub, "rb") as f:
        key = base64.b64encode(f.read()).decode()
    program = os.path.join(RELEASE_BUILD, "vokari")
    for flag, expected in [("--version", "vokari %s\n" % VERSION), ("--update-key", key + "\n")]:
        said = answer(program, flag)
        if said != (0, expected.encode()):
            raise Failure("the release build answers %s with %r" % (flag, said))
    return document, os.path.join(out, name), key


def install(tmp, document, package, key):
    """Installs the release over a program that runs the real updater."""
    feed_folder = os.path.join(tmp, "feed")
    os.makedirs(feed_folder)
    name = os.path.basename(package)
    shutil.copyfile(package, os.path.join(feed_folder, name))
    feed = Feed(feed_folder)
    try:
        document["platforms"][TARGET]["url"] = feed.base + "/" + name
        with open(os.path.join(feed_folder, "latest.json"), "w", encoding="utf-8") as f:
            json.dump(document, f, ensure_ascii=False)
        folder = os.path.join(tmp, "opt", "Vokari")
        os.makedirs(folder)
        installed = os.path.join(folder, "vokari")
        shutil.copyfile(INSTALLER, installed)
        os.chmod(installed, 0o755)
        r = subprocess.run([installed, feed.base + "/latest.json", key, "0.0.0"],
                           capture_output=True, text=True, timeout=120)
        print(r.stdout + r.stderr, flush=True)
        expected = "offered %s\nnotes: %s\ninstalled\n" % (VERSION, document["notes"])
        if r.returncode != 0 or r.stdout != expected:
            raise Failure("the updater answered %r (status %d)" % (r.stdout, r.returncode))
        if feed.paths != ["/latest.json", "/" + name]:
            raise Failure("requests to the feed: %r" % feed.paths)
    finally:
        feed.stop()
    with gzip.open(package) as f, open(installed, "rb") as g:
        if f.read() != g.read():
            raise Failure("the installed file is not the package's program")
    if os.listdir(folder) != ["vokari"] or os.stat(installed).st_mode & 0o7777 != 0o755:
        raise Failure("after the update: %r, mode %o" %
                      (os.listdir(folder), os.stat(installed).st_mode & 0o7777))
    said = answer(installed, "--version")
    if said != (0, ("vokari %s\n" % VERSION).encode()):
        raise Failure("the installed program answers %r" % (said,))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        try:
            work, given = run_readme(tmp)
            document, package, key = check_release(work, given)
            install(tmp, document, package, key)
        except Failure as f:
            print("FAILED: %s" % f)
            return 1
    print("the README's release installs through the updater")
    return 0


if __name__ == "__main__":
    sys.exit(main())
