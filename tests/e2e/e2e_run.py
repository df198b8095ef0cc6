#!/usr/bin/env python3
"""The whole game end to end, in its real window on an X display: a new
world, a walk, a spell written and cast, a save, a kill, a reload, and a kill
in play with its reload; then a flood of keys and F10. On the way the window
is checked where the game draws: the main menu's picture, the sky at
midnight and at noon (the clock set by the player's own spells), the hand
lines' key pictures and the hotbar, the inventory tab's icons, the prepared
spell on its hand line, the F3 line's position after the walk, and the game
closed within five seconds of F10 once 2,000 keys and characters are sent,
without a frame drawn for each.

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
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import spells  # noqa: E402
from veldmoor_play import WINDOW_TITLE, Game, StepFailed, key_repeat_off, near, reference_box, xdotool  # noqa: E402

RED = (255, 0, 0)
# The "New game" button on the 1920 x 1080 reference screen (y up).
NEW_GAME_BOX = (70, 918, 570, 976)
# The main menu's clear grey (the bands above and below the centred 16:9
# area), and a box right of its buttons inside that area, where the menu's
# picture is drawn.
MENU_GREY = (32, 32, 32)
MENU_PICTURE_BOX = (700, 120, 1700, 960)
# The sky of the day cycle: the night's colour and noon's.
NIGHT_SKY = (8, 33, 89)
NOON_SKY = (135, 206, 235)
SKY_TOLERANCE = 40
# The clock set by a spell of the player's own body: the world's "daytime",
# a fraction of the day.
MIDNIGHT_SPELL = 'property_setf( "daytime", 0.0 )'
NOON_SPELL = 'property_setf( "daytime", 0.5 )'
# The heads-up display as the server lays it out (reference units, y up):
# the three hand lines (key picture, icon, text) from the top: the left
# button's, Shift's, the right button's; the ten hotbar slots at the bottom
# right.
HAND_LINE_Y = {"left button": 84, "shift": 42, "right button": 0}
KEY_PICTURE_X = 10
HAND_ICON_X = 60
HAND_TEXT_BOX = (120, 84, 900, 124)
HOTBAR_X = 1308
HOTBAR_STEP = 42
ICON = 40
# The key pictures' face, the mouse pictures' marked button, and the face of
# an icon button (a hotbar slot, a hand's icon) with no icon on it.
KEY_GREY = (90, 90, 90)
KEY_YELLOW = (250, 200, 80)
BUTTON_FACE = (70, 64, 56)
# The universal menu's inventory tab: its icons of the left hand (the
# HOLDING list) and of what is around the player, each with its face colour,
# and a box of the reference screen where each stands.
TAB_ICONS = {
    "hand_left": ((150, 120, 90), (60, 850, 160, 960)),
    "around_you": ((70, 100, 140), (870, 850, 1000, 960)),
}
# The icons' letters.
ICON_LETTER = (245, 238, 220)
# The developer line that F3 shows, in fractions of the window's height (its
# monospaced face follows the height): its second row, from the first number
# of the player's position (past the frame rate) to the end of the third.
DEVELOPER_POSITION = (0.13, 0.0375, 0.5, 0.07)
# The flood of keys at the end: characters typed into the open console and
# editing keys pressed, as fast as xdotool sends them; then F10 must end the
# game within five seconds of the client's own time: the processor seconds
# its thread used from F10 to the window's close, which do not stretch when
# CI runs this beside other test programs on two cores (the wall seconds
# are logged beside them). And the keys must not each cost a drawn frame (a
# frame per key would be 2,000 and more): from a console line made just
# before the flood to the client's stop, the frames drawn are those of the
# second or so the keys take to arrive and of F10, at the game's own pace
# (a handful in the sanitizer build on a loaded machine, about 270 in the
# release build at a hundred frames a second): at most half a frame a key.
FLOOD_CHARACTERS = 1600
FLOOD_KEYS = 400
QUIT_SECONDS = 5.0
FLOOD_FRAMES_MAX = 1000
# Generous time-outs: a loaded two-core machine draws a frame a second.
START_SECONDS = 180
JOIN_SECONDS = 420
LINE_SECONDS = 120
WALK_SECONDS = 1.5
# A walk the line does not follow within this long is walked again, at
# most this many times in all.
FOLLOW_SECONDS = 20
WALKS_MAX = 3
# Looking up: the pointer moved this far above the window's centre at a time,
# at most this many times.
LOOK_PIXELS = 150
LOOK_MOVES_MAX = 4
# The share of the sky's points that must be near the clock's colour.
SKY_SHARE = 0.5


def is_white(r, g, b):
    return r >= 240 and g >= 240 and b >= 240


def is_console_red(r, g, b):
    """The console's red text, whole or blended at its edges."""
    return r > 150 and g < 90 and b < 90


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
        """Forward for a second and a half, or for ten of the game's frames
        where it draws slower."""
        self.game.key("w", hold=max(WALK_SECONDS, 10 * self.game.frame_seconds))

    @staticmethod
    def walk_shown(still, moved):
        """Whether F3's position digits changed with the walk, well beyond
        what they change while the player stands."""
        return moved >= 40 and moved > 3 * still + 10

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
        share, colours = self.menu_picture(a)
        self.log("shot A: %.0f %% of the picture box away from the grey, %d colours" % (100 * share, colours))
        self.check(share >= 0.9 and colours >= 50, "the main menu shows no picture right of its buttons "
                   "(%.0f %% away from the grey, %d colours)" % (100 * share, colours))
        self.extra("main menu")

        self.step = "2. new game"
        game.key("Return")
        self.wait_play(new_world=True)
        game.wait_picture(lambda p: p.count(0, 0, 200, 40, is_white) > 0, LINE_SECONDS, "the time line", "B")

        self.step = "2b. the sky by the clock"
        self.sky_by_the_clock()

        self.step = "2c. the heads-up display"
        hud = self.wait_check(lambda p: len(self.key_pictures(p)) == 3 and len(self.hotbar_slots(p)) == 10,
                              LINE_SECONDS, "the three hand lines' key pictures and the ten hotbar slots", "HUD")
        if hud is not None:
            self.log("the hand lines' key pictures: %s; the hotbar's slots: %s"
                     % (", ".join(self.key_pictures(hud)), self.hotbar_slots(hud)))
        self.extra("new world")

        self.step = "3. report"
        first = self.report()

        self.step = "4. walk"
        # F3's developer line shows the player's position: it must follow
        # the walk, and stay while the player stands.
        game.key("F3")
        f3_before = game.settled_shot("F3 before")
        f3_still = game.settled_shot("F3 still")
        still = self.position_pixels_changed(f3_before, f3_still)
        moved = 0
        for walks in range(1, WALKS_MAX + 1):
            self.walk()
            # The line follows once the server's passes have moved the
            # player and a frame has drawn it: shots until it has changed,
            # for a while. A loaded machine can draw so few frames in the
            # walk that the server sees the press for too short a time to
            # move the player; then the player walks again.
            deadline = time.monotonic() + FOLLOW_SECONDS
            while True:
                f3_after = game.settled_shot("F3 after")
                moved = self.position_pixels_changed(f3_before, f3_after)
                if self.walk_shown(still, moved) or time.monotonic() > deadline:
                    break
            if self.walk_shown(still, moved):
                break
        game.key("F3")
        self.log("F3's position: %d pixels changed standing, %d after %d walk%s"
                 % (still, moved, walks, "" if walks == 1 else "s"))
        self.check(self.walk_shown(still, moved),
                   "F3's position did not follow the walk (%d pixels changed standing, %d after the walk)"
                   % (still, moved))
        walked = self.report()
        if walked == first and self.strict:
            raise StepFailed("the report did not change with the walk: %s" % walked)
        self.extra("walked")

        self.step = "5. write and cast"
        before = game.settled_shot("hand before")
        game.keys_until(["i"], r"^> player_menu_tab", LINE_SECONDS, "the universal menu")
        # The inventory tab's icons, in their boxes.
        self.wait_check(lambda p: len(self.tab_icons(p)) == len(TAB_ICONS), LINE_SECONDS,
                        "the inventory tab's icons %s" % ", ".join(TAB_ICONS), "universal menu")
        game.type_command(spells.STONE_BRIDGE)
        _, text, _ = game.wait_line(r"^spell\d+$|^Error|^Line \d", LINE_SECONDS, "the new spell's name")
        if not text.startswith("spell"):
            raise StepFailed("the spell was not made: %s" % text)
        self.log("spell %s made and prepared" % text)
        game.key("Escape")  # closes the universal menu
        game.wait_line(r"^> menu_close$", LINE_SECONDS, "the universal menu closed")
        # The left button's hand line shows the prepared spell: its icon on
        # the hand's button (no longer the empty face) and its name.
        self.wait_check(lambda p: self.face_share(p, HAND_ICON_X, HAND_LINE_Y["left button"]) < 0.2
                        and self.hand_text_pixels(p) >= 20, LINE_SECONDS,
                        "the prepared spell's icon and name on the left button's hand line", "hand prepared")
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
        self.step = "10. a flood of keys, then F10"
        code = self.flood_and_quit()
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

    def check(self, holds, failure):
        """A picture check: a failure stops a strict run; scripts/screenshots
        logs it and goes on, so that every image is still made."""
        if holds:
            return True
        if self.strict:
            raise StepFailed(failure)
        self.log("check failed: %s" % failure)
        return False

    def wait_check(self, test, seconds, what, name=None):
        """wait_picture, or None in a run that is not strict."""
        try:
            return self.game.wait_picture(test, seconds, what, name)
        except StepFailed:
            if self.strict or not self.game.running():
                raise
            self.log("check failed: the window never showed %s" % what)
            return None

    def look_straight_up(self):
        """The pointer moved up as far as the head turns: the sky fills the
        window wherever the player stands. The count of moves, to look back."""
        for _ in range(LOOK_MOVES_MAX):
            self.game.look(-LOOK_PIXELS)
        return LOOK_MOVES_MAX

    def sky_by_the_clock(self):
        """The clock set by spells to midnight, then noon: looking straight up,
        most of the window takes the night's colour, then noon's."""
        game = self.game
        looks = self.look_straight_up()
        for spell, colour, name in ((MIDNIGHT_SPELL, NIGHT_SKY, "midnight"), (NOON_SPELL, NOON_SKY, "noon")):
            game.type_command(spell)
            picture = self.wait_check(lambda p: self.sky_near(p, colour) >= SKY_SHARE, LINE_SECONDS,
                                      "the %s sky near %s" % (name, colour), "sky-" + name)
            if picture is not None:
                self.log("%s: %.0f %% of the sky's points near %s" % (name, 100 * self.sky_near(picture, colour), colour))
        # The head stops at straight up: looking down again stops as soon as
        # the band below the centre shows the ground, a little above the
        # level, where the run looked before.
        for _ in range(2 * looks):
            if self.sky_share(game.settled_shot()) < 0.5:
                break
            game.look(LOOK_PIXELS)

    def flood_and_quit(self):
        """Characters typed into the open console and editing keys pressed as
        fast as xdotool sends them; once they are all sent, F10 must end the
        game within the limit. The exit code."""
        game = self.game
        # A console line just before the flood, so that the frames counted
        # from it are the flood's and F10's, not those of whatever the run
        # did since its last command (scripts/screenshots takes shots of
        # three menus there).
        self.report()
        lines = game.copy_lines()
        frame_before = game.split_line(lines[-1])[0] if lines else -1
        frame_before = frame_before if frame_before >= 0 else None
        game.key("grave")
        sentence = "The quick brown fox jumps over the lazy dog, 0123456789. "
        text = (sentence * (FLOOD_CHARACTERS // len(sentence) + 1))[:FLOOD_CHARACTERS]
        keys = ["Left", "Right", "Home", "End", "BackSpace"] * (FLOOD_KEYS // 5)
        sent = time.monotonic()
        subprocess.run(["xdotool", "type", "--delay", "0", "--", text], check=False)
        subprocess.run(["xdotool", "key", "--delay", "0"] + keys, check=False)
        self.log("%d characters and %d keys sent in %.1f s" % (len(text), len(keys), time.monotonic() - sent))
        if not game.running():
            raise StepFailed("the program ended under the flood of keys (exit code %s)" % game.process.poll())
        pressed = time.monotonic()
        used_before = game.client_seconds()
        game.key("F10")
        # The game has ended for the player when its window is gone; the
        # process then still gives its memory back (in the sanitizer build,
        # with the leak check, that alone takes seconds).
        closed = None
        used = used_before
        deadline = pressed + LINE_SECONDS
        while closed is None and time.monotonic() < deadline:
            if not game.running() or xdotool("search", "--name", "^%s$" % WINDOW_TITLE)[0] != 0:
                closed = time.monotonic() - pressed
            else:
                now_used = game.client_seconds()
                used = now_used if now_used is not None else used
                time.sleep(0.1)
        code = game.wait_exit(LINE_SECONDS)
        took = time.monotonic() - pressed
        if closed is None:
            raise StepFailed("the window stayed %d s after F10" % LINE_SECONDS)
        if used_before is None:
            raise StepFailed("no processor time of the client's thread before F10")
        client = used - used_before
        self.log("F10: the window closed after %.1f s of the client's time (%.1f s on the wall clock), "
                 "the program ended after %.1f s" % (client, closed, took))
        self.check(client <= QUIT_SECONDS, "F10 after the flood took %.1f s of the client's time to close the game "
                   "(%.1f s at most)" % (client, QUIT_SECONDS))
        stopped = game.stopped_after_frames()
        if frame_before is None or stopped is None:
            raise StepFailed("no frame count around the flood (the console's last line before it: %s, "
                             "the client's stop: %s)" % (frame_before, stopped))
        drawn = stopped - frame_before
        self.log("%d frames drawn from the last line before the flood to the client's stop" % drawn)
        self.check(drawn <= FLOOD_FRAMES_MAX, "%d frames drawn for the flood of keys and F10 (%d at most)"
                   % (drawn, FLOOD_FRAMES_MAX))
        return code

    # -- Shot checks --

    def sky_near(self, picture, colour):
        """The share of a grid of points over the window, away from its edges
        (the text at the top left, the heads-up display at the bottom), whose
        colour is near the given one."""
        w, h = picture.width, picture.height
        found = total = 0
        test = near(colour, SKY_TOLERANCE)
        for y in range(int(h * 0.15), int(h * 0.8), 10):
            for x in range(int(w * 0.15), int(w * 0.85), 10):
                total += 1
                found += test(*picture.rgb(x, y))
        return found / float(total)

    def menu_picture(self, picture):
        """In the main menu's picture box: the share of points away from the
        clear grey, and the count of their colours."""
        x0, y0, x1, y1 = reference_box(picture, *MENU_PICTURE_BOX)
        # Only the picture's own darkest ground comes near the grey.
        grey = near(MENU_GREY, 4)
        away = total = 0
        colours = set()
        for y in range(y0, y1, 4):
            for x in range(x0, x1, 4):
                rgb = picture.rgb(x, y)
                total += 1
                if not grey(*rgb):
                    away += 1
                    colours.add(rgb)
        return away / float(total), len(colours)

    def icon_box(self, picture, x, y):
        return reference_box(picture, x, y, x + ICON, y + ICON)

    def colours_in(self, picture, box):
        x0, y0, x1, y1 = box
        return len(set(picture.rgb(x, y) for y in range(y0, y1) for x in range(x0, x1)))

    def key_pictures(self, picture):
        """The hand lines whose key picture shows: its face fills a quarter of
        its box, and the mouse buttons' pictures show their marked button."""
        shown = []
        for line, y in HAND_LINE_Y.items():
            x0, y0, x1, y1 = self.icon_box(picture, KEY_PICTURE_X, y)
            face = picture.count(x0, y0, x1, y1, near(KEY_GREY, 6))
            marked = picture.count(x0, y0, x1, y1, near(KEY_YELLOW, 30))
            if face * 4 >= (x1 - x0) * (y1 - y0) and (marked >= 4 or line == "shift"):
                shown.append(line)
        return shown

    def face_share(self, picture, x, y):
        """The share of an icon box that is an empty icon button's face."""
        x0, y0, x1, y1 = self.icon_box(picture, x, y)
        return picture.count(x0, y0, x1, y1, near(BUTTON_FACE, 6)) / float((x1 - x0) * (y1 - y0))

    def hotbar_slots(self, picture):
        """The hotbar slots whose button shows (the new body's are empty: the
        face fills most of the box)."""
        return [k for k in range(10) if self.face_share(picture, HOTBAR_X + HOTBAR_STEP * k, 0) >= 0.4]

    def tab_icons(self, picture):
        """The inventory tab's icons that show: their face and their letter
        in their box."""
        shown = []
        for name, (face, box) in TAB_ICONS.items():
            x0, y0, x1, y1 = reference_box(picture, *box)
            if (picture.count(x0, y0, x1, y1, near(face, 6)) >= 300
                    and picture.count(x0, y0, x1, y1, near(ICON_LETTER, 12)) >= 20):
                shown.append(name)
        return shown

    def position_pixels_changed(self, before, after):
        """The pixels of the developer line's position numbers that are white
        in one shot and not in the other, leaving out those that the red
        console lines cover in either (they fade on their own)."""
        h = before.height
        x0, y0, x1, y1 = [int(h * v) for v in DEVELOPER_POSITION]
        changed = 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                a, b = before.rgb(x, y), after.rgb(x, y)
                if is_console_red(*a) or is_console_red(*b):
                    continue
                changed += is_white(*a) != is_white(*b)
        return changed

    def hand_text_pixels(self, picture):
        x0, y0, x1, y1 = reference_box(picture, *HAND_TEXT_BOX)
        return picture.count(x0, y0, x1, y1, is_white)

    def band_moved(self, before, after):
        """The share of the band x 40..60 %, y 60..90 % whose pixels moved by
        more than 24 in a channel, or of the window's middle (x 20..80 %,
        y 10..90 %) where a tree ahead made the player look up steeply and
        the rock shows higher."""
        return max(self.box_moved(before, after, 0.4, 0.6, 0.6, 0.9), self.box_moved(before, after, 0.2, 0.8, 0.1, 0.9))

    def box_moved(self, before, after, fx0, fx1, fy0, fy1):
        w, h = before.width, before.height
        x0, x1, y0, y1 = int(w * fx0), int(w * fx1), int(h * fy0), int(h * fy1)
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
