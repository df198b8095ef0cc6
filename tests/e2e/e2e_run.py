#!/usr/bin/env python3
"""The whole game end to end, in its real window on an X display: a new
world, a walk, a spell written and cast, a save, a kill, a reload, and a kill
in play with its reload.

    e2e_run.py [--shots FOLDER] [--keep FOLDER]

The program is VELDMOOR_PROGRAM; the source tree (for data/) is
VELDMOOR_SOURCE_DIR, else this file's tree. Run it on a display of its own,
which ends with it however it ends:
    scripts/with_virtual_display "-screen 0 1280x800x24" tests/e2e/e2e_run.py
On a failure the working folder stays (the console copy, the client, server
and common logs, the program's output) with the shots, and the step that
failed is named. Exit code 0 when every step passed.
"""

import argparse
import glob
import json
import os
import re
import signal
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import spells  # noqa: E402
from veldmoor_play import Game, StepFailed, key_repeat_off, near, reference_box  # noqa: E402

RED = (255, 0, 0)
# The "New game" button on the 1920 x 1080 reference screen (y up).
NEW_GAME_BOX = (70, 918, 570, 976)
# Generous time-outs: a loaded two-core machine draws a frame a second.
START_SECONDS = 180
JOIN_SECONDS = 420
LINE_SECONDS = 120
WALK_SECONDS = 1.5
# Looking up: the pointer moved this far above the window's centre at a time,
# at most this many times.
LOOK_PIXELS = 150
LOOK_MOVES_MAX = 4


def is_white(r, g, b):
    return r >= 240 and g >= 240 and b >= 240


def is_red(r, g, b):
    return near(RED, 8)(r, g, b)


class Run:
    def __init__(self, program, source_dir, folder, shots_dir, extra_shots=None, strict=True):
        self.game = Game(program, os.path.join(folder, "game"), source_dir, shots_dir, log=self.log)
        self.shots_dir = shots_dir
        self.step = "setting up"
        self.started = time.monotonic()
        self.extra_shots = extra_shots  # called at named moments by scripts/screenshots
        self.reports = []
        # Off for scripts/screenshots: a picture check that fails is logged
        # and the run goes on, so that every image is still made.
        self.strict = strict

    def log(self, text):
        print("[%6.1f s] %s: %s" % (time.monotonic() - self.started, self.step, text), flush=True)

    def extra(self, moment):
        if self.extra_shots is not None:
            self.extra_shots(self, moment)

    # -- Pieces shared by the steps --

    def new_box(self, picture):
        return reference_box(picture, *NEW_GAME_BOX)

    def red_in_new_game(self, picture):
        x0, y0, x1, y1 = self.new_box(picture)
        return picture.count(x0, y0, x1, y1, is_red)

    def start_to_menu(self):
        """Starts the program and waits for its welcome, its connection and the
        main menu (nothing red over "New game": the console's fresh lines have
        faded)."""
        game = self.game
        game.start()
        game.wait_line(r"^Welcome to Veldmoor\.$", START_SECONDS, '"Welcome to Veldmoor."')
        game.wait_line(r"connected\.$", START_SECONDS, '"connected."')
        game.find_window()
        game.focus()
        self.width, self.height = game.window_size()
        self.log("window %dx%d" % (self.width, self.height))
        return game.wait_picture(lambda p: self.red_in_new_game(p) == 0, START_SECONDS, "the main menu alone")

    def wait_play(self, new_world):
        """The join's last progress line; a new world then shows its help
        (the game waits paused under it), closed with its OK, while a loaded
        one plays at once."""
        game = self.game
        game.wait_line(r"Joining\.\.\. joined\. Rendering\.\.\. done\. Waiting for server\.\.\.$", JOIN_SECONDS,
                       "the join's last progress line")
        if new_world:
            game.wait_line(r"^Game paused\.$", LINE_SECONDS, '"Game paused." under the help')
            game.keys_until(["Down", "Return"], r"^Game resumed\.$", 20, '"Game resumed."', tries=5)
        else:
            time.sleep(10 * game.frame_seconds)

    def report(self):
        """Types the report spell; its line, as (kind, x, y, z)."""
        self.game.type_command(spells.REPORT)
        _, text, found = self.game.wait_line(spells.REPORT_LINE + r"|^Error|^Line \d", LINE_SECONDS, "the report")
        if not re.match(spells.REPORT_LINE, text):
            raise StepFailed("the report failed: %s" % text)
        self.log("report: %s" % text)
        self.reports.append(text)
        return text

    def walk(self):
        self.game.key("w", hold=WALK_SECONDS)

    def analytics(self):
        """The events in appdata/analytics: a list of their names."""
        names = []
        for path in sorted(glob.glob(os.path.join(self.game.folder, "appdata", "analytics", "*.json"))):
            with open(path, "rb") as event:
                try:
                    names.append(json.loads(event.read().decode("utf-8")).get("name", "?"))
                except ValueError:
                    names.append("<unreadable %s>" % os.path.basename(path))
        return names

    def load_game(self):
        """From the main menu: Down, Down, Return ("Load game"), then play."""
        game = self.game
        game.keys_until(["Down", "Down", "Return"], r"game_load|Loading", LINE_SECONDS, "the load", tries=3)
        self.wait_play(new_world=False)

    # -- The steps --

    def run(self):
        game = self.game
        game.prepare_folder()
        if not key_repeat_off():
            self.log("X's key repeat could not be switched off")

        self.step = "1. start"
        before = self.start_to_menu()
        if self.red_in_new_game(before) != 0:
            raise StepFailed('"New game" was red before any key')
        game.key("Down")
        a = game.wait_picture(lambda p: self.red_in_new_game(p) > 0, LINE_SECONDS, '"New game" highlighted', "A")
        self.log("shot A: %d red pixels in the New game box" % self.red_in_new_game(a))
        self.extra("main menu")

        self.step = "2. new game"
        game.key("Return")
        self.wait_play(new_world=True)
        game.wait_picture(lambda p: p.count(0, 0, 200, 40, is_white) > 0, LINE_SECONDS, "the time line", "B")
        self.extra("new world")

        self.step = "3. report"
        first = self.report()

        self.step = "4. walk"
        self.walk()
        walked = self.report()
        if walked == first and self.strict:
            raise StepFailed("the report did not change with the walk: %s" % walked)
        self.extra("walked")

        self.step = "5. write and cast"
        game.keys_until(["i"], r"^> player_menu_tab", LINE_SECONDS, "the universal menu")
        game.type_command(spells.STONE_BRIDGE)
        _, text, _ = game.wait_line(r"^spell\d+$|^Error|^Line \d", LINE_SECONDS, "the new spell's name")
        if not text.startswith("spell"):
            raise StepFailed("the spell was not made: %s" % text)
        self.log("spell %s made and prepared" % text)
        game.key("Escape")  # closes the universal menu
        game.wait_line(r"^> menu_close$", LINE_SECONDS, "the universal menu closed")
        # The slab goes up ahead: the player looks up until the sky fills
        # the band, where it will show.
        looks = 0
        while self.sky_share(game.settled_shot()) < 0.5:
            if looks == LOOK_MOVES_MAX:
                raise StepFailed("looking up never showed the sky")
            game.look(-LOOK_PIXELS)
            looks += 1
        c0 = game.settled_shot("C0")
        self.extra("spell before")
        c = None
        for attempt in range(3):
            # A click that a closing menu or a busy frame swallowed is
            # clicked again: the rock fills the same box.
            game.click(1)
            try:
                c = game.wait_picture(lambda p: self.band_moved(c0, p) >= 0.1, LINE_SECONDS / 3, "the rock", "C")
                self.log("shot C: %.0f %% of the band changed" % (100 * self.band_moved(c0, c)))
                break
            except StepFailed:
                self.log("no rock yet")
        if c is None:
            if self.strict:
                raise StepFailed("the window never showed the rock after three clicks")
            # The other way a player casts a spell of their own: its name typed.
            self.log("the left button showed no rock: %s typed in the console" % text)
            game.type_command(text)
            try:
                c = game.wait_picture(lambda p: self.band_moved(c0, p) >= 0.1, LINE_SECONDS / 2, "the rock", "C")
                self.log("shot C: %.0f %% of the band changed" % (100 * self.band_moved(c0, c)))
            except StepFailed:
                self.log("the rock did not show")
        self.extra("spell cast")
        for _ in range(looks):
            game.look(LOOK_PIXELS)
        cast = self.report()

        self.step = "6. save"
        d = game.settled_shot("D")
        game.key("Escape")
        game.wait_picture(self.paused_red, LINE_SECONDS, '"PAUSED"', "P")
        self.extra("pause menu")
        game.keys_until(["Down", "Down", "Return"], r"^Saving\.\.\. done\.$", LINE_SECONDS, '"Saving... done."')
        game.settled_shot("after save")

        self.step = "7. kill"
        game.kill()
        save = os.path.join(game.folder, "appdata", "games", "shadow.sav")
        if not os.path.isfile(save):
            raise StepFailed("no appdata/games/shadow.sav after the save")
        names = self.analytics()
        self.log("analytics: %s" % names)
        if names.count("app_start") != 1 or names.count("run_end") != 1 or "assertion" in names:
            raise StepFailed("the analytics hold %s (one app_start, one run_end, no assertion wanted)" % names)

        self.step = "8. load"
        self.start_to_menu()
        self.load_game()
        loaded = self.report()
        if loaded != cast and self.strict:
            raise StepFailed("the loaded world reports %r, the saved one %r" % (loaded, cast))
        e = game.settled_shot("E")
        same = self.grid_same(d, e)
        self.log("shot E: %d of 45 points as in D" % same)
        if same < 40 and self.strict:
            raise StepFailed("only %d of 45 points of E match D" % same)
        self.extra("loaded world")

        self.step = "9. kill in play"
        self.walk()
        game.kill()
        before_names = self.analytics()
        self.start_to_menu()
        self.load_game()
        self.report()
        self.extra("finale")
        game.key("F10")
        code = game.wait_exit(LINE_SECONDS)
        if code != 0:
            raise StepFailed("F10 ended the program with exit code %d" % code)
        after_names = self.analytics()
        new_run_ends = after_names.count("run_end") - before_names.count("run_end")
        if new_run_ends != 1 or "assertion" in after_names:
            raise StepFailed("the last run wrote %d run_end events (one wanted): %s" % (new_run_ends, after_names))
        output = os.path.join(game.folder, "program-output-%d.txt" % game.starts)
        with open(output, "rb") as text:
            if b"LeakSanitizer" in text.read():
                raise StepFailed("the program reported leaks")
        self.step = "done"
        self.log("every step passed")

    # -- Shot checks --

    def band_moved(self, before, after):
        """The share of the band x 40..60 %, y 60..90 % whose pixels moved by
        more than 24 in a channel."""
        w, h = before.width, before.height
        x0, x1, y0, y1 = int(w * 0.4), int(w * 0.6), int(h * 0.6), int(h * 0.9)
        moved = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                a, b = before.rgb(x, y), after.rgb(x, y)
                if max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2])) > 24:
                    moved += 1
        return moved / float((x1 - x0) * (y1 - y0))

    def sky_share(self, picture):
        """The share of the band's pixels that are sky: blue well above red."""
        w, h = picture.width, picture.height
        sky = total = 0
        for y in range(int(h * 0.6), int(h * 0.9), 4):
            for x in range(int(w * 0.4), int(w * 0.6), 4):
                r, _, b = picture.rgb(x, y)
                total += 1
                sky += b > r + 30
        return sky / float(total)

    def paused_red(self, picture):
        w, h = picture.width, picture.height
        return picture.count(w // 2, h // 2 - 40, w // 2 + 120, h // 2, is_red) > 0

    def grid_same(self, d, e):
        same = 0
        for i in range(9):
            for j in range(5):
                x = int(d.width * (0.10 + 0.10 * i))
                y = int(d.height * (0.55 + 0.10 * j))
                a, b = d.rgb(x, min(y, d.height - 1)), e.rgb(x, min(y, e.height - 1))
                if max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2])) <= 24:
                    same += 1
        return same


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--keep", help="the working folder (kept); a temporary one by default")
    parser.add_argument("--shots", help="where the shots go; the working folder's shots/ by default")
    arguments = parser.parse_args()
    program = os.environ.get("VELDMOOR_PROGRAM")
    if not program or not os.access(program, os.X_OK):
        print("VELDMOOR_PROGRAM must name the veldmoor program")
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = os.environ.get("VELDMOOR_SOURCE_DIR") or os.path.dirname(os.path.dirname(here))
    folder = arguments.keep or tempfile.mkdtemp(prefix="veldmoor-e2e-")
    shots = arguments.shots or os.path.join(folder, "shots")
    run = Run(os.path.abspath(program), source_dir, folder, shots)
    # Asked to stop (the launcher's own stop, a time-out): the game ends
    # before the driver does, through the same clean-up as a failure.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    signal.signal(signal.SIGHUP, lambda number, frame: sys.exit(128 + number))
    try:
        run.run()
    except (StepFailed, OSError, ValueError) as failure:
        run.log("FAILED: %s" % failure)
        print("The e2e run failed at step %s; the console copy, the logs and the shots are in %s"
              % (run.step, folder))
        run.game.kill()
        print("0 passed, 1 failed")
        return 1
    finally:
        if run.game.running():
            run.game.kill()
    if not arguments.keep:
        import shutil

        shutil.rmtree(folder, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
