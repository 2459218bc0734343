#!/usr/bin/env python3
"""scripts/release on the updater run's two builds of the program (both trust
the build folder's test key): the version, the key and the target come from
the program; a release whose command line says otherwise is refused with
nothing written; latest.json is UTF-8 under any locale, and a release of the
same version for another target keeps what the first one wrote.

usage: release_script_test.py BUILD_DIR OLD NEW ANSWER_PROGRAM
"""

import base64
import importlib.machinery
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

BUILD, OLD, NEW, ANSWER_PROGRAM = sys.argv[1:5]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "release")
TOOLS = os.path.join(BUILD, "tests", "e2e")
KEY_DIR = os.path.join(TOOLS, "update-key")
PUB = os.path.join(KEY_DIR, "test.pub")
NEW_BUILD = os.path.join(TOOLS, "vokari_update_e2e_new")
TARGETS = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}
TARGET = TARGETS[os.uname().machine]
OTHER_TARGET = next(t for t in TARGETS.values() if t != TARGET)
OTHER_MACHINE = next(m for m, t in TARGETS.items() if t != TARGET)
DANISH = "Rettelser og forbedringer: æøå"
# In the sanitizer build, what the libraries' constructors leak as the loader
# runs them is not the program's (see lsan.supp).
ENV = dict(os.environ, LSAN_OPTIONS=":".join(filter(None, [
    "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp"),
    "print_suppressions=0", "fast_unwind_on_malloc=0", os.environ.get("LSAN_OPTIONS")])))

# Runs the script as if on another kind of machine: os.uname(), and with it
# platform.machine(), names the machine given first.
ON_ANOTHER_MACHINE = """
import os, runpy, sys
machine = sys.argv.pop(1)
real = os.uname()
os.uname = lambda: os.uname_result(tuple(real)[:4] + (machine,))
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def release(out, program, *extra, base_url="https://example.org/u", env=None, python=None,
            key=os.path.join(KEY_DIR, "test.key"), cwd=None):
    argv = (python or [sys.executable]) + [SCRIPT, "--key", key, "--base-url", base_url,
                                           "--out", out]
    if program:
        argv += ["--program", program]
    return subprocess.run(argv + list(extra), capture_output=True, env=env or ENV, cwd=cwd)


def text(r):
    return (r.stdout + r.stderr).decode("utf-8", "replace").strip()


def trusted_comment(signature):
    return next(line[len("trusted comment: "):] for line in signature.splitlines()
                if line.startswith("trusted comment: "))


def document_of(out):
    """latest.json as UTF-8, or None with a failure noted."""
    try:
        with open(os.path.join(out, "latest.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        failures.append("%s: latest.json is no UTF-8 JSON: %s" % (out, e))
        return None


def released(name, out, r, target=TARGET, version=NEW):
    """The document of a release that must have succeeded, its package checked."""
    if not check(r.returncode == 0, "%s: refused: %s" % (name, text(r))):
        return None
    document = document_of(out)
    if document is None:
        return None
    entry = document["platforms"].get(target)
    if not check(entry is not None, "%s: no %s in %r" % (name, target, document["platforms"])):
        return None
    package_name = "vokari-%s-%s.gz" % (version, target)
    comment = trusted_comment(entry["signature"])
    check(document["version"] == version and comment == "vokari %s %s" % (version, target) and
          entry["url"] == "https://example.org/u/" + package_name,
          "%s: released as %s at %s, signed as %r" %
          (name, document["version"], entry["url"], comment))
    package = os.path.join(out, package_name)
    verified = subprocess.run(["minisign", "-V", "-q", "-p", PUB, "-m", package],
                              capture_output=True)
    check(verified.returncode == 0, "%s: the test key does not verify %s" % (name, package))
    return document


def answering(path, text):
    """The answer program (tests/support/programs/answer.cpp) acting on `text`."""
    with open(ANSWER_PROGRAM, "rb") as f:
        data = f.read()
    text = text.encode()
    with open(path, "wb") as f:
        f.write(data + text + len(text).to_bytes(4, "little") + b"VKAT")
    os.chmod(path, 0o755)
    return path


def small_build(tmp, name="small-build", version=NEW):
    """A small program that says `version` and the test key as the program
    does: quick to package many times, also in the sanitizer build."""
    with open(PUB, "rb") as f:
        key = base64.b64encode(f.read()).decode()
    return answering(os.path.join(tmp, name), "identity %s %s" % (version, key))


def with_machine(source, destination, machine):
    """A copy of an executable with another ELF e_machine."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    data[18:20] = machine.to_bytes(2, "little")
    with open(destination, "wb") as f:
        f.write(data)
    os.chmod(destination, 0o755)
    return destination


def identity_and_refusals(tmp):
    other_pub = os.path.join(tmp, "other.pub")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", other_pub, "-s",
                    os.path.join(tmp, "other.key")], check=True, capture_output=True)
    # A program that answers --version but says no update key.
    keyless = answering(os.path.join(tmp, "keyless"), "0 vokari 9.9.9\n")
    # An optimised build keeps the key only in pieces; without debugging
    # information no whole copy of it is left in the file.
    stripped = os.path.join(tmp, "stripped")
    subprocess.run(["strip", "-o", stripped, NEW_BUILD], check=True)

    # The version, and with it the trusted comment, are the program's own.
    for name, program, extra in [
            ("with --pub", NEW_BUILD, ["--pub", PUB]),
            ("without --pub", NEW_BUILD, []),
            ("with the same --version", NEW_BUILD, ["--pub", PUB, "--version", NEW]),
            ("a build without debugging information", stripped, ["--pub", PUB])]:
        out = os.path.join(tmp, "out-" + name.replace(" ", "-"))
        released(name, out, release(out, program, *extra))

    refusals = [
        ("another version", NEW_BUILD, ["--pub", PUB, "--version", OLD],
         "is version %s, not %s" % (NEW, OLD)),
        ("another key", NEW_BUILD, ["--pub", other_pub], "trusts another update key than"),
        ("no key said", keyless, ["--pub", PUB], "does not answer --update-key with its update key"),
        ("no version answered", "/bin/true", ["--pub", PUB],
         "does not answer --version with its version"),
        ("not a program", PUB, ["--pub", PUB], "is not a program for linux-x86_64 or linux-aarch64"),
        ("a program for another kind of machine",
         with_machine(NEW_BUILD, os.path.join(tmp, "riscv"), 243), ["--pub", PUB],
         "is not a program for linux-x86_64 or linux-aarch64"),
        ("building without a key", None, [], "building a release needs --pub"),
    ]
    # No client takes a package from anywhere but https.
    for base_url in ["http://example.org/u", "ftp://example.org/u", "example.org/u", "https://",
                     " https://example.org/u"]:
        refusals.append(("the base URL %r" % base_url, NEW_BUILD, ["--base-url", base_url],
                         "--base-url must be an https URL"))
    for i, (name, program, extra, message) in enumerate(refusals):
        out = os.path.join(tmp, "refused-%d" % i)
        r = release(out, program, *extra)
        check(r.returncode != 0 and message in text(r),
              "%s: status %d, %r" % (name, r.returncode, text(r)))
        check(not os.path.exists(out),
              "%s: wrote %r" % (name, os.listdir(out) if os.path.exists(out) else None))


def answers_touch_nothing(tmp):
    """The program says its version and key with no display, database or file."""
    home = os.path.join(tmp, "answering-home")
    os.makedirs(home)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_CONFIG_HOME": home + "/config",
           "XDG_DATA_HOME": home + "/data", "XDG_RUNTIME_DIR": home + "/run"}
    env.update((k, v) for k, v in ENV.items() if k.endswith("SAN_OPTIONS"))
    with open(PUB, "rb") as f:
        key = base64.b64encode(f.read()) + b"\n"
    for flag, expected in [("--version", b"vokari %s\n" % NEW.encode()), ("--update-key", key)]:
        r = subprocess.run([NEW_BUILD, flag], capture_output=True, env=env, cwd=home, timeout=30)
        check(r.returncode == 0 and r.stdout == expected and r.stderr == b"",
              "%s: status %d, %r, %r" % (flag, r.returncode, r.stdout, r.stderr))
        check(os.listdir(home) == [], "%s made %r" % (flag, os.listdir(home)))


def target_from_the_executable(tmp):
    # Packaged on another kind of machine, this machine's build is still
    # released and signed as this machine's.
    out = os.path.join(tmp, "elsewhere")
    r = release(out, small_build(tmp), "--pub", PUB,
                python=[sys.executable, "-c", ON_ANOTHER_MACHINE, OTHER_MACHINE])
    document = released("released on %s" % OTHER_MACHINE, out, r)
    if document:
        check(list(document["platforms"]) == [TARGET], "elsewhere: %r" % document["platforms"])

    # The ELF header's machine names the target.
    loader = importlib.machinery.SourceFileLoader("release_script", SCRIPT)
    spec = importlib.util.spec_from_loader("release_script", loader)
    script = importlib.util.module_from_spec(spec)
    loader.exec_module(script)
    with open(NEW_BUILD, "rb") as f:
        header = f.read(64)

    def changed(*at):
        h = bytearray(header)
        for offset, value in at:
            h[offset:offset + len(value)] = value
        return bytes(h)

    e_machine = 18
    cases = [
        ("x86-64", changed((e_machine, (62).to_bytes(2, "little"))), "linux-x86_64"),
        ("AArch64", changed((e_machine, (183).to_bytes(2, "little"))), "linux-aarch64"),
        ("32-bit ARM", changed((e_machine, (40).to_bytes(2, "little"))), None),
        ("32-bit", changed((4, b"\x01")), None),
        ("big-endian", changed((5, b"\x02"), (e_machine, (183).to_bytes(2, "big"))), None),
        ("not ELF", b"#!/bin/sh\n" + header[10:], None),
        ("cut short", header[:19], None),
    ]
    for name, data, expected in cases:
        path = os.path.join(tmp, "header")
        with open(path, "wb") as f:
            f.write(data)
        got = script.target_of(path)
        check(got == expected, "ELF header %s: target %r, not %r" % (name, got, expected))


def the_program_named_is_the_one_released(tmp):
    """--program names a file however it is written: a bare name is the one
    in the current folder, as in `cd build-release && ../scripts/release
    --program vokari`, not an installed copy of that name on PATH."""
    here = os.path.join(tmp, "build-release")
    os.makedirs(here)
    small_build(here, "vokari")
    installed = os.path.join(tmp, "bin")
    os.makedirs(installed)
    small_build(installed, "vokari", version=OLD)
    env = dict(ENV, PATH=installed + os.pathsep + ENV["PATH"])
    for i, spelling in enumerate(["vokari", "./vokari", os.path.join("..", "build-release", "vokari"),
                                  os.path.join(here, "vokari")]):
        out = os.path.join(tmp, "out-%d" % i)
        released("--program %s" % spelling, out, release(out, spelling, "--pub", PUB, env=env, cwd=here))


def notes_and_targets_of_one_version(tmp):
    """A release into a folder that holds latest.json already."""
    program = small_build(tmp)
    other_entry = {"url": "https://example.org/u/vokari-%s-%s.gz" % (NEW, OTHER_TARGET),
                   "signature": "the other target's signature"}
    cases = [
        # name, the version already there, notes given, notes then, targets then
        ("same version, no --notes", NEW, None, DANISH, {TARGET, OTHER_TARGET}),
        ("same version, new notes", NEW, "Nye rettelser", "Nye rettelser", {TARGET, OTHER_TARGET}),
        ("same version, notes emptied", NEW, "", "", {TARGET, OTHER_TARGET}),
        ("older version, no --notes", OLD, None, "", {TARGET}),
    ]
    for name, version_there, notes, expected_notes, expected_targets in cases:
        out = os.path.join(tmp, "again-" + name.replace(" ", "-").replace(",", ""))
        os.makedirs(out)
        with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
            json.dump({"version": version_there, "notes": DANISH, "pub_date": "2025-12-01T10:00:00Z",
                       "platforms": {OTHER_TARGET: other_entry}}, f, ensure_ascii=False)
        extra = [] if notes is None else ["--notes", notes]
        document = released(name, out, release(out, program, *extra))
        if not document:
            continue
        check(document["notes"] == expected_notes and set(document["platforms"]) == expected_targets,
              "%s: notes %r, targets %r" % (name, document["notes"], sorted(document["platforms"])))
        if OTHER_TARGET in expected_targets:
            check(document["platforms"][OTHER_TARGET] == other_entry,
                  "%s: the other target's entry became %r" % (name, document["platforms"][OTHER_TARGET]))


def utf8_under_every_locale(tmp):
    """latest.json is UTF-8 whatever the locale, as every client reads it."""
    # A Latin-1 locale of the test's own, as a maintainer's terminal may use.
    locales = os.path.join(tmp, "locales")
    os.makedirs(locales)
    subprocess.run(["localedef", "-i", "da_DK", "-f", "ISO-8859-1",
                    os.path.join(locales, "da_DK.ISO-8859-1")], check=True, capture_output=True)
    base = {k: v for k, v in ENV.items() if not k.startswith(("LC_", "LANG", "PYTHON"))}
    program = small_build(tmp)
    cases = [
        ("C", {"LC_ALL": "C"}, DANISH.encode()),
        # Python's own UTF-8 mode off: the C locale's ASCII is in force.
        ("C without Python's UTF-8 mode", {"LC_ALL": "C", "PYTHONUTF8": "0",
                                           "PYTHONCOERCECLOCALE": "0"}, DANISH.encode()),
        ("Latin-1", {"LOCPATH": locales, "LC_ALL": "da_DK.ISO-8859-1"}, DANISH.encode("latin-1")),
    ]
    for name, env, notes in cases:
        out = os.path.join(tmp, "locale-" + name.replace(" ", "-").replace("'", ""))
        env = dict(base, **env)
        document = released("under %s" % name, out, release(out, program, "--notes", notes, env=env))
        if document:
            check(document["notes"] == DANISH, "under %s: notes %r" % (name, document["notes"]))
        # Read back and kept by a release without --notes.
        again = released("again under %s" % name, out, release(out, program, env=env))
        if again:
            check(again["notes"] == DANISH, "again under %s: notes %r" % (name, again["notes"]))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for part in [identity_and_refusals, answers_touch_nothing, target_from_the_executable,
                     the_program_named_is_the_one_released, notes_and_targets_of_one_version,
                     utf8_under_every_locale]:
            folder = os.path.join(tmp, part.__name__)
            os.makedirs(folder)
            try:
                part(folder)
            except Exception as e:  # noqa: BLE001 - reported with the other failures
                failures.append("%s: %s: %s" % (part.__name__, type(e).__name__, e))
    for f in failures:
        print("FAILED: " + f)
    print("%d failed" % len(failures) if failures else "scripts/release: all cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
