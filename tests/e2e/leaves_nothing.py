#!/usr/bin/env python3
"""The whole-game run, started as the test command starts it (through
scripts/with_virtual_display), leaves nothing running however it ends:

- it fails (the game finds no data/ and stops at once): the run exits 1;
- a time-out kills the launcher outright (SIGKILL, no clean-up of its own)
  while the game runs;
- the launcher is asked to stop (SIGTERM, as an interrupted run) while the
  game runs: it exits 143.

Every process below the launcher is recorded while the run goes on (the
display server named by the launcher's report file among them, and the game),
and each must be gone afterwards. Only those processes are looked at and
signalled, never others of the same name: other people's displays and games
may run on the machine.

    leaves_nothing.py   (VELDMOOR_PROGRAM names the program)
"""

import os
import shutil
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHER = os.path.join(ROOT, "scripts", "with_virtual_display")
SCREEN = "-screen 0 1280x800x24"
# Generous: a loaded two-core machine starts the sanitizer build slowly.
GAME_START_SECONDS = 300
GONE_SECONDS = 60


def start_time(pid):
    """The process's start time (its identity with the number), or None once
    it is gone or only a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]


def descendants(root):
    """{pid: (start time, program)} of every process below root."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(name))
    found = {}
    todo = list(children.get(root, []))
    while todo:
        pid = todo.pop()
        start = start_time(pid)
        if start is None:
            continue
        try:
            program = os.readlink("/proc/%d/exe" % pid)
        except OSError:
            program = "?"
        found[pid] = (start, program)
        todo.extend(children.get(pid, []))
    return found


def still_running(seen):
    return {pid: program for pid, (start, program) in seen.items() if start_time(pid) == start}


class Case:
    def __init__(self, name, program, folder):
        self.name = name
        self.program = program
        self.folder = os.path.join(folder, name.replace(" ", "-"))
        os.makedirs(self.folder)
        self.report = os.path.join(self.folder, "display report.txt")
        self.seen = {}
        self.problems = []

    def start(self, source_dir):
        environment = dict(os.environ)
        environment["VELDMOOR_DISPLAY_REPORT"] = self.report
        environment["VELDMOOR_SOURCE_DIR"] = source_dir
        environment["VELDMOOR_PROGRAM"] = self.program
        # The run's own folders, removed with this check's.
        environment["TMPDIR"] = self.folder
        self.output = open(os.path.join(self.folder, "output.txt"), "wb")
        self.launcher = subprocess.Popen([LAUNCHER, SCREEN, sys.executable, os.path.join(HERE, "e2e_run.py")],
                                         cwd=ROOT, env=environment, stdout=self.output, stderr=self.output)

    def watch(self):
        self.seen.update(descendants(self.launcher.pid))

    def game_seen(self):
        program = os.path.realpath(self.program)
        return any(os.path.realpath(seen) == program for _, seen in self.seen.values())

    def display_server(self):
        """The display server's process id from the report, or None."""
        try:
            with open(self.report) as report:
                text = report.read()
        except OSError:
            return None
        for field in text.strip().split(";"):
            if field.startswith("server="):
                return int(field[len("server="):])
        return None

    def check_nothing_left(self):
        server = self.display_server()
        if server is None:
            self.problems.append("the launcher reported no display: %s" % self.read_report())
        elif server not in self.seen:
            self.problems.append("the display server %d was not seen below the launcher" % server)
        deadline = time.monotonic() + GONE_SECONDS
        left = still_running(self.seen)
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = still_running(self.seen)
        for pid, program in sorted(left.items()):
            self.problems.append("still running: %d %s" % (pid, program))
            # Only what this check's own run started.
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def read_report(self):
        try:
            with open(self.report) as report:
                return report.read().strip()
        except OSError:
            return "(no report)"

    def finish(self):
        self.output.close()
        if self.problems:
            with open(os.path.join(self.folder, "output.txt"), errors="replace") as output:
                tail = output.read()[-3000:]
            print("FAILED %s:\n  %s\n--- the run's output (end):\n%s" % (self.name, "\n  ".join(self.problems), tail))
            return False
        print("ok %s" % self.name)
        return True


def failing_run(program, folder):
    case = Case("a failing run", program, folder)
    # A source folder without data/: the game refuses to start.
    empty = os.path.join(case.folder, "no data")
    os.makedirs(empty)
    case.start(empty)
    while case.launcher.poll() is None:
        case.watch()
        time.sleep(0.02)
    if case.launcher.returncode != 1:
        case.problems.append("the run exited %d, not 1" % case.launcher.returncode)
    case.check_nothing_left()
    return case.finish()


def killed_run(program, folder, name, signal_number, expected_code):
    case = Case(name, program, folder)
    case.start(ROOT)
    deadline = time.monotonic() + GAME_START_SECONDS
    while not case.game_seen() and case.launcher.poll() is None and time.monotonic() < deadline:
        case.watch()
        time.sleep(0.05)
    if not case.game_seen():
        case.problems.append("the game was never seen running (the run exited %s)" % case.launcher.poll())
    case.watch()
    case.launcher.send_signal(signal_number)
    code = case.launcher.wait()
    if code != expected_code:
        case.problems.append("the launcher exited %d, not %d" % (code, expected_code))
    case.check_nothing_left()
    return case.finish()


def main():
    program = os.environ.get("VELDMOOR_PROGRAM")
    if not program or not os.access(program, os.X_OK):
        print("VELDMOOR_PROGRAM must name the veldmoor program")
        return 2
    program = os.path.abspath(program)
    folder = tempfile.mkdtemp(prefix="veldmoor-leaves-nothing-")
    results = [
        failing_run(program, folder),
        # Popen's own code for a child that a signal ended: minus the signal.
        killed_run(program, folder, "a run killed by a time-out", signal.SIGKILL, -signal.SIGKILL),
        killed_run(program, folder, "a run asked to stop", signal.SIGTERM, 128 + signal.SIGTERM),
    ]
    passed = sum(1 for result in results if result)
    if passed == len(results):
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("The runs' files are in %s" % folder)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
