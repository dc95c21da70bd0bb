#!/usr/bin/env python3
"""Every example command of the man pages and the README runs as printed.

Usage: examples_test.py SOURCE_DIR BIN_DIR WORK

The commands are taken from the pages' EXAMPLES sections (lines after a "$ "
prompt in literal blocks) and from the README's indented command blocks, and
run in order, each page against a fresh demo switch (examples/demo.json) with
the build's programs first on PATH. A command must exit 0, unless the page
shows it failing (listed below with the reason). Commands that start servers,
services or labs, or that need interfaces of the machine, are left out, each
for a stated reason; a command that runs until stopped (monitor, ostrak) is
given a moment and then stopped. An example in an indented paragraph instead
of a literal block is itself an error: the page would join its lines.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

TOOLS = ("zemta", "calvost", "dremmil", "veskar", "brunith", "ostrak", "pirnel", "quessa", "taldrin")

# Commands left out, by the start of the command: not for a demo server.
SKIP = (
    ("zemtad", "starts a server of its own"),
    ("systemctl", "a service manager"),
    ("journalctl", "a service manager"),
    ("echo 'ZEMTAD_OPTIONS", "writes to /etc"),
    ("examples/lab.sh", "a lab of namespaces (tests/packaging/lab_test.sh runs it)"),
    ("build/bin/zemtad", "starts a server of its own"),
    ("export ZEMTA_SOCKET", "the test sets the socket"),
    ("./scripts/", "builds and tests the tree"),
    ("cmake ", "builds and installs"),
    ("cd build", "builds packages"),
    ("zemta port add 5 interface", "needs an interface of the machine"),
    ("zemta port add 6 tap", "creates a device on the machine"),
    ("zemta port del 6", "the TAP port above"),
    ("zemta oam ping", "needs a MEP at the far end of a wire (examples/lab.sh cfm)"),
)

# Commands the page shows failing, and why that is what it shows.
FAILING = {
    "quessa 9": "the page shows the refusal of a level out of range",
}

# Commands that run until stopped: started, given a moment, stopped.
UNTIL_STOPPED = ("zemta monitor", "ostrak")


def examples_of_page(path):
    """(command, where) of each example of a man page; errors found."""
    lines = open(path, encoding="utf-8").read().split("\n")
    out, errors = [], []
    in_examples = in_block = False
    for n, line in enumerate(lines, 1):
        if line.startswith("# "):
            in_examples = line == "# EXAMPLES"
            in_block = False
            continue
        if not in_examples:
            continue
        if line.startswith("```"):
            in_block = not in_block
            continue
        where = "%s:%d" % (os.path.basename(path), n)
        if in_block and line.startswith("$ "):
            out.append((line[2:].strip(), where))
        elif not in_block and line.startswith("\t") and line.strip().split(" ")[0] in TOOLS:
            errors.append("%s: an example outside a literal block (its lines would be joined): %s"
                          % (where, line.strip()))
    return out, errors


def examples_of_readme(path):
    """(command, where) of each command line of the README's indented blocks."""
    out = []
    lines = open(path, encoding="utf-8").read().split("\n")
    for n, line in enumerate(lines, 1):
        if not line.startswith("    ") or line.startswith("     "):
            continue
        text = line.strip()
        words = text.split(" ")
        first = words[0]
        if first.startswith("ZEMTA_SOCKET=") and len(words) > 1:
            first = words[1]
        if first.split("/")[-1] not in TOOLS and not text.startswith(tuple(s for s, _ in SKIP)):
            continue
        # A comment after the command, set off by spaces.
        text = re.sub(r"\s{2,}#.*$", "", text)
        out.append((text, "README.md:%d" % n))
    return out


class Server:
    def __init__(self, bin_dir, work, name, state):
        self.socket = os.path.join(work, name + ".sock")
        args = [os.path.join(bin_dir, "zemtad"), "--socket", self.socket]
        if state:
            args += ["--state", state]
        self.log = open(os.path.join(work, name + ".log"), "w")
        self.proc = subprocess.Popen(args, stderr=self.log, stdout=self.log)
        for _ in range(200):
            if self.answers():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("zemtad did not start: see " + self.log.name)

    def answers(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.connect(self.socket)
            return True
        except OSError:
            return False
        finally:
            s.close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


def run(command, env, cwd):
    """Exit status and output of one command; None as status if it was stopped."""
    stopped = command.startswith(UNTIL_STOPPED) or command.endswith("&")
    p = subprocess.Popen(["/bin/sh", "-c", command], env=env, cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=1.5 if stopped else 30)
        status = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGTERM)
        out, _ = p.communicate()
        status = None if stopped else "timeout"
    if command.endswith("&"):
        # What it left running goes with the next command's end; give it a moment.
        time.sleep(0.2)
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    return status, out.decode(errors="replace")


def main():
    src, bin_dir, work = (os.path.abspath(a) for a in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    demo = os.path.join(src, "examples", "demo.json")
    pages = sorted(os.path.join(src, "docs", f) for f in os.listdir(os.path.join(src, "docs"))
                   if f.endswith(".scd"))
    groups, errors = [], []
    for page in pages:
        found, errs = examples_of_page(page)
        errors += errs
        if found:
            groups.append((os.path.basename(page), found))
    groups.append(("README.md", examples_of_readme(os.path.join(src, "README.md"))))
    ran = 0
    for name, commands in groups:
        cwd = os.path.join(work, name)
        os.makedirs(cwd)
        server = Server(bin_dir, work, name, demo)
        # "Another switch" in a copy example is the demo; the copy goes into an empty one.
        empty = Server(bin_dir, work, name + ".empty", None)
        try:
            for command, where in commands:
                reason = next((why for start, why in SKIP if command.startswith(start)), None)
                if reason:
                    print("%s: skipped (%s): %s" % (where, reason, command))
                    continue
                env = dict(os.environ)
                env["PATH"] = bin_dir + ":" + env.get("PATH", "")
                env["ZEMTA_SOCKET"] = server.socket
                command = command.replace("/tmp/zemtad.sock", server.socket)
                if "/tmp/a.sock" in command:
                    command = command.replace("/tmp/a.sock", server.socket)
                    env["ZEMTA_SOCKET"] = empty.socket
                status, out = run(command, env, cwd)
                ran += 1
                want_fail = command in FAILING
                ok = status is None or (status != 0 if want_fail else status == 0)
                if not ok or "usage" in out.lower() and not want_fail:
                    errors.append("%s: %s: exit status %s\n%s" % (where, command, status, out))
                else:
                    print("%s: ok: %s" % (where, command))
        finally:
            server.stop()
            empty.stop()
    if ran == 0:
        errors.append("no example found")
    for e in errors:
        print("FAILED " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
