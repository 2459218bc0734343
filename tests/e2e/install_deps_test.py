#!/usr/bin/env python3
"""What the README's two commands ask the package manager for, on a machine
where nothing counts as installed: `scripts/run` asks for what building and
running the program needs and for none of the test stack, generates no
locale and configures a new build folder without the tests; `scripts/test`
asks for the test stack as well, generates the tests' locale and configures
the same folder with the tests, which a later `scripts/run` keeps.

The commands run word for word in a copy of scripts/ (with the lock files
they read), as root and as a user with sudo. The package manager, sudo,
CMake and ctest are shims that write what they are asked into a log; the
path holds no node or npm, and tools/node's pinned Node (no Debian package)
is a shim too. Nothing is installed or built: the run command ends where it
finds no display, the test command at its first ctest.

usage: install_deps_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the program needs to be built and to run on a desktop.
RUN_NEEDS = {"build-essential", "cmake", "ninja-build", "pkg-config", "libgtk-3-dev",
             "libwebkit2gtk-4.1-dev", "libayatana-appindicator3-dev", "libpulse-dev",
             "libcurl4-openssl-dev", "libsodium-dev", "brotli", "nodejs", "npm", "xdg-utils",
             "fonts-noto-color-emoji"}
# What only the tests and benchmarks need.
TEST_STACK = {"xvfb", "xauth", "pulseaudio", "pulseaudio-utils", "espeak-ng", "sox", "xdotool",
              "xclip", "xcompmgr", "imagemagick", "chromium", "openbox", "mousepad", "xterm",
              "xfce4-terminal", "konsole", "copyq", "trayer", "xfce4-settings", "libgtest-dev",
              "libgmock-dev", "libbenchmark-dev", "libcpp-httplib-dev", "minisign", "llvm",
              "locales"}
NOT_HERE = {"node", "nodejs", "npm", "npx", "corepack"}

SHIMS = {
    # Each writes its call into the log; `sudo` runs nothing.
    "sudo": '[ -p /dev/stdin ] && cat >/dev/null\nlog sudo "$@"',
    "apt-get": 'log apt-get "$@"',
    "apt": 'log apt "$@"',
    "dpkg-query": "exit 1",
    "id": 'if [ "$1" = -u ]; then echo "$SHIM_UID"; else exec /usr/bin/id "$@"; fi',
    "locale": 'printf "C\\nC.utf8\\nPOSIX\\n"',
    "locale-gen": 'log locale-gen "$@"',
    "cmake": 'log cmake "$@"\n'
             'if [ "$1" = -S ]; then mkdir -p build && printf "%s\\n" "$@" > build/CMakeCache.txt; fi',
    "ctest": 'log ctest "$@"\necho "ctest: the test stops here" >&2\nexit 3',
    # The machine's own files stay as they are, whatever a script asks.
    "sed": 'case "$*" in *locale.gen*) log sed "$@" ;; *) exec /usr/bin/sed "$@" ;; esac',
    "tee": 'case "$*" in *locale.gen*) log tee "$@"; cat >/dev/null ;; *) exec /usr/bin/tee "$@" ;; esac',
}


def shim(path, body, log):
    with open(path, "w") as f:
        f.write('#!/bin/sh\nlog() { printf "%%s\\n" "$*" >> %s; }\n%s\n' % (log, body))
    os.chmod(path, 0o755)


def machine(tmp):
    """A copy of the scripts with the shims, and the PATH to run them with."""
    tree = os.path.join(tmp, "tree")
    shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(tree, "scripts"))
    for name in ("tools/node/package.json", "tools/node/package-lock.json",
                 "web/package.json", "web/package-lock.json"):
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, name), os.path.join(tree, name))
    log = os.path.join(tmp, "calls.log")
    shims = os.path.join(tmp, "shims")
    os.mkdir(shims)
    for name, body in SHIMS.items():
        shim(os.path.join(shims, name), body, log)
    # The pinned Node and npm, as an earlier run left them in tools/node.
    arch = {"x86_64": "x64", "aarch64": "arm64"}[os.uname().machine]
    modules = os.path.join(tree, "tools", "node", "node_modules")
    os.makedirs(os.path.join(modules, "node-linux-%s" % arch, "bin"))
    os.makedirs(os.path.join(modules, ".bin"))
    shim(os.path.join(modules, "node-linux-%s" % arch, "bin", "node"), "echo v24.0.0", log)
    shim(os.path.join(modules, ".bin", "npm"), 'log npm "$@"\necho 11.0.0', log)
    open(os.path.join(modules, ".package-lock.json"), "w").close()
    # The system's programs, less any Node.
    system = os.path.join(tmp, "bin")
    os.mkdir(system)
    for name in os.listdir("/usr/bin"):
        if name not in NOT_HERE and name not in SHIMS:
            os.symlink(os.path.join("/usr/bin", name), os.path.join(system, name))
    return tree, log, shims + ":" + system


def command(tmp, tree, path, log, argv, uid):
    open(log, "w").close()
    env = {"PATH": path, "HOME": tmp, "LANG": "C.UTF-8", "SHIM_UID": str(uid)}
    run = subprocess.run(argv, cwd=tree, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
    with open(log) as f:
        calls = f.read().splitlines()
    return run, calls


def asked(calls):
    """The packages of the install requests."""
    out = set()
    for c in calls:
        words = c.split()
        if "apt-get" in words and "install" in words:
            out.update(w for w in words[words.index("install") + 1:] if not w.startswith("-"))
    return out


def configure(calls):
    return next((c.split() for c in calls if c.startswith("cmake -S")), [])


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run_command(name, run, calls):
    said = (run.stdout + run.stderr)[-800:]
    got = asked(calls)
    check(run.returncode == 1 and "DISPLAY is not set" in run.stderr,
          "%s: did not build and stop for want of a display (%d): %r" % (name, run.returncode, said))
    check(not got & TEST_STACK, "%s asks for the test stack: %s" % (name, sorted(got & TEST_STACK)))
    check(RUN_NEEDS <= got, "%s does not ask for %s" % (name, sorted(RUN_NEEDS - got)))
    locale = [c for c in calls if "locale-gen" in c or "locale.gen" in c]
    check(not locale, "%s generates a locale: %r" % (name, locale))
    check("cmake --build build -j %d --target vokari" % os.cpu_count() in calls,
          "%s does not build the program: %r" % (name, calls))
    return got


with tempfile.TemporaryDirectory() as tmp:
    tree, log, path = machine(tmp)
    run, calls = command(tmp, tree, path, log, ["scripts/run"], 0)
    as_root = run_command("scripts/run as root", run, calls)
    check(any(c.startswith("apt-get install") for c in calls) and not [c for c in calls if "sudo" in c],
          "scripts/run as root installs through sudo: %r" % calls)
    shutil.rmtree(os.path.join(tree, "build"))
    run, calls = command(tmp, tree, path, log, ["scripts/run"], 1000)
    as_user = run_command("scripts/run with sudo", run, calls)
    check(any(c.startswith("sudo env DEBIAN_FRONTEND=noninteractive apt-get install") for c in calls),
          "scripts/run with sudo installs without sudo: %r" % calls)
    check(as_root == as_user, "scripts/run asks for %s as root, %s with sudo" %
          (sorted(as_root - as_user), sorted(as_user - as_root)))
    options = configure(calls)
    check({"-DVOKARI_BUILD_TESTS=OFF", "-DVOKARI_BUILD_BENCHMARKS=OFF"} <= set(options),
          "scripts/run configures a new build folder with the tests: %r" % options)

    run, calls = command(tmp, tree, path, log, ["scripts/test"], 1000)
    got = asked(calls)
    check(any(c.startswith("ctest ") for c in calls),
          "scripts/test did not reach its tests (%d): %r" % (run.returncode, (run.stdout + run.stderr)[-800:]))
    check(TEST_STACK | as_user <= got, "scripts/test does not ask for %s" % sorted(TEST_STACK | as_user - got))
    check("sudo locale-gen" in calls, "scripts/test generates no locale: %r" % calls)
    options = configure(calls)
    check({"-DVOKARI_BUILD_TESTS=ON", "-DVOKARI_BUILD_BENCHMARKS=ON"} <= set(options),
          "scripts/test configures without the tests: %r" % options)

    run, calls = command(tmp, tree, path, log, ["scripts/run"], 1000)
    options = configure(calls)
    check(run.returncode == 1 and not [o for o in options if o.endswith("=OFF")],
          "scripts/run after scripts/test takes the build folder's tests away: %r" % options)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("both commands ask for what they need")
