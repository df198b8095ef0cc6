"""Plays the real game in its real window on an X display, as a player would.

The game runs in a fresh working folder (data/ and dev_data/ linked from the
source tree, appdata/ empty) with VELDMOOR_CONSOLE_COPY naming a file in that
folder: every wait reads that copy of the console until its line arrives or
the time-out passes. Input goes through xdotool to the window titled
"Veldmoor", as the X server's test extension delivers a player's keys: the
window focused first (there is no window manager to do it), the pointer
parked in a corner. Shots are taken with ImageMagick's import as PPM and read
here.

The game keeps a key's press until a frame has seen it and the open console
takes typed text as fast as it comes, so keys are tapped and text is typed at
a typist's pace; the frame time is measured from the console copy while the
game runs. X's key repeat is switched off for the display, so that a long
hold stays one press.

Python standard library only.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import time

WINDOW_TITLE = "Veldmoor"
# A quick tap of a key or a button, as a player's.
TAP_SECONDS = 0.05


class StepFailed(Exception):
    """A step of the run did not see what it waited for."""


# --- Pictures ---------------------------------------------------------------------


class Picture:
    """A window shot: width, height and the RGB bytes, row by row from the top."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def rgb(self, x, y):
        at = (y * self.width + x) * 3
        return self.pixels[at], self.pixels[at + 1], self.pixels[at + 2]

    def count(self, x0, y0, x1, y1, test):
        """How many pixels of the box [x0, x1) x [y0, y1) pass test(r, g, b)."""
        found = 0
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width * 3
            for x in range(max(0, x0), min(self.width, x1)):
                at = row + x * 3
                if test(self.pixels[at], self.pixels[at + 1], self.pixels[at + 2]):
                    found += 1
        return found

    def save_png(self, path):
        """Writes the picture as PNG through ImageMagick's convert."""
        subprocess.run(["convert", "ppm:-", path], input=self.ppm(), check=True)

    def ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.pixels


def _ppm_token(data, at):
    """The next header token of a PPM from at (comments skipped): (text, next)."""
    while True:
        while at < len(data) and data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            while at < len(data) and data[at : at + 1] not in (b"\n", b"\r"):
                at += 1
            continue
        break
    start = at
    while at < len(data) and not data[at : at + 1].isspace():
        at += 1
    return data[start:at], at


def parse_ppm(data):
    """A binary PPM (P6, maximum 255) as a Picture; ValueError otherwise."""
    magic, at = _ppm_token(data, 0)
    if magic != b"P6":
        raise ValueError("not a binary PPM")
    fields = []
    for _ in range(3):
        token, at = _ppm_token(data, at)
        if not token.isdigit():
            raise ValueError("bad PPM header")
        fields.append(int(token))
    width, height, maximum = fields
    if maximum != 255 or width <= 0 or height <= 0:
        raise ValueError("unsupported PPM")
    at += 1  # the one white byte after the maximum
    pixels = data[at : at + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("short PPM")
    return Picture(width, height, pixels)


def read_picture(path):
    """Any image file ImageMagick reads, as a Picture."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    return parse_ppm(data)


def near(colour, tolerance):
    return lambda r, g, b: (
        abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance and abs(b - colour[2]) <= tolerance
    )


def reference_box(picture, x0, y0, x1, y1):
    """A box given on the 1920 x 1080 reference screen (y up from the bottom)
    in window pixels: s(v) = v x height / 1080, y flipped; (x0, y0, x1, y1) with
    y0 the top row."""
    scale = picture.height / 1080.0
    return (
        int(round(x0 * scale)),
        picture.height - int(round(y1 * scale)),
        int(round(x1 * scale)),
        picture.height - int(round(y0 * scale)),
    )


# --- The display ------------------------------------------------------------------


def key_repeat_off():
    """Switches X's key repeat off for the display (a held key is one press)."""
    try:
        x11 = ctypes.CDLL("libX11.so.6")
    except OSError:
        return False
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    x11.XAutoRepeatOff(display)
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return True


def xdotool(*arguments):
    done = subprocess.run(["xdotool", *arguments], capture_output=True, text=True)
    return done.returncode, done.stdout.strip()


def die_with_parent():
    """In the child before the program starts: a driver that is itself killed
    (a test's time-out) takes the game with it."""
    try:
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


# --- One game ---------------------------------------------------------------------


class Game:
    """The program running in a working folder, seen through its console copy."""

    def __init__(self, program, folder, source_dir, shots_dir, log=print):
        self.program = program
        self.folder = folder
        self.source_dir = source_dir
        self.shots_dir = shots_dir
        self.log = log
        self.process = None
        self.window = None
        self.copy_path = os.path.join(folder, "console copy.txt")
        self.copy_seen = 0  # lines of the copy that earlier waits consumed
        self.frame_seconds = 0.3  # until measured
        self.last_frame = None  # (frame, monotonic seconds) of the last line timed
        self.starts = 0
        self.width, self.height = 0, 0  # the window's, once read from the client log
        self.history = []  # what this start's console history holds, oldest first

    # -- Life --

    def prepare_folder(self):
        """The working folder as a new player's: data/ linked, appdata/ empty."""
        if os.path.exists(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(os.path.join(self.folder, "appdata"))
        os.makedirs(self.shots_dir, exist_ok=True)
        for name in ("data", "dev_data"):
            source = os.path.join(self.source_dir, name)
            if os.path.isdir(source):
                os.symlink(source, os.path.join(self.folder, name))

    def start(self):
        self.starts += 1
        environment = dict(os.environ)
        environment["VELDMOOR_CONSOLE_COPY"] = self.copy_path
        environment.setdefault("SDL_AUDIODRIVER", "dummy")
        environment.setdefault("VELDMOOR_HEADLESS", "1")
        self.copy_seen = len(self.copy_lines())
        self.history = []
        out = open(os.path.join(self.folder, "program-output-%d.txt" % self.starts), "wb")
        self.process = subprocess.Popen([self.program], cwd=self.folder, env=environment, stdout=out, stderr=out,
                                        preexec_fn=die_with_parent)
        out.close()
        self.window = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        """SIGKILL, as a crash or a pulled plug ends the game."""
        if self.running():
            self.process.send_signal(signal.SIGKILL)
        if self.process is not None:
            self.process.wait()
        self.window = None

    def client_seconds(self):
        """The processor seconds the game's main thread, the client's, has
        used so far (user and system), or None once the program has ended.
        Unlike the wall clock it does not stretch when other programs share
        the machine's cores."""
        if not self.running():
            return None
        try:
            with open("/proc/%d/task/%d/stat" % (self.process.pid, self.process.pid), "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            return None
        # Past the name: state is the first field, utime the 12th, stime the 13th.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_exit(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise StepFailed("the program did not end within %d s" % seconds)

    # -- The console copy --

    def copy_lines(self):
        try:
            with open(self.copy_path, "rb") as copy:
                text = copy.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        lines = text.split("\n")
        return lines[:-1]  # the last one is still being written

    @staticmethod
    def split_line(line):
        frame, _, text = line.partition(" ")
        return int(frame) if frame.isdigit() else -1, text

    def wait_line(self, pattern, seconds, what=None):
        """The first new copy line matching the regular expression (searched in
        the text after the frame number): (frame, text, match). Lines before it
        are consumed."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + seconds
        while True:
            lines = self.copy_lines()
            while self.copy_seen < len(lines):
                frame, text = self.split_line(lines[self.copy_seen])
                self.copy_seen += 1
                found = expression.search(text)
                if found:
                    return frame, text, found
            if not self.running():
                raise StepFailed("the program ended while waiting for %s" % (what or repr(pattern)))
            if time.monotonic() > deadline:
                raise StepFailed("no console line %s within %d s" % (what or repr(pattern), seconds))
            time.sleep(0.05)

    # -- The window and input --

    def find_window(self, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            code, found = xdotool("search", "--name", "^%s$" % WINDOW_TITLE)
            if code == 0 and found:
                self.window = found.split()[0]
                return self.window
            time.sleep(0.2)
        raise StepFailed('no window titled "%s"' % WINDOW_TITLE)

    def focus(self):
        """The pointer parked in the top-left corner, the window focused."""
        xdotool("mousemove", "0", "0")
        xdotool("windowfocus", "--sync", self.window)
        time.sleep(0.2)

    def key(self, name, hold=None):
        """A key pressed, then released: a tap by default (the game keeps a
        press until a frame has seen it), else held for `hold` seconds."""
        xdotool("keydown", name)
        time.sleep(hold if hold is not None else TAP_SECONDS)
        xdotool("keyup", name)
        time.sleep(TAP_SECONDS)

    def type_text(self, text):
        """Typed at a typist's quick pace: the open console takes each
        character as it comes, and the keys after them keep their order."""
        subprocess.run(["xdotool", "type", "--delay", "12", "--", text], check=False)

    def note_frame(self, frame):
        """A console line seen now at this frame: the frame time follows the
        last two such lines (a loaded machine slows the game down)."""
        now = time.monotonic()
        if self.last_frame is not None and frame > self.last_frame[0] + 5:
            measured = (now - self.last_frame[1]) / (frame - self.last_frame[0])
            self.frame_seconds = min(2.0, max(0.02, measured))
        self.last_frame = (frame, now)

    def type_command(self, text, tries=4):
        """Opens the console, types the command and Return, closes the console;
        the echo "> text" proves what the game read. A garbled echo is typed
        again. Returns the frame of the echo."""
        for attempt in range(tries):
            self.key("grave")
            if text in self.history:
                # The console's history has it: Up brings it back.
                newest = len(self.history) - 1 - self.history[::-1].index(text)
                for _ in range(len(self.history) - newest):
                    self.key("Up")
            else:
                self.type_text(text)
            self.key("Return")
            self.key("grave")
            # Generous: a loaded machine may draw a frame a second.
            frame, echo, found = self.wait_line(r"^> ", 60 + len(text), "the echo of %r" % text)
            self.note_frame(frame)
            # The history keeps every command typed, the newest last.
            self.history.append(echo[2:])
            if echo[2:] == text:
                return frame
            self.log("typed %r, the game read %r: again" % (text, echo[2:]))
            if len(echo) - 2 < len(text) // 2:
                # The keys went to the game (its own commands were echoed):
                # the console was open when the back-quote meant to open it.
                self.key("grave")
        raise StepFailed("the console never read %r" % text)

    def keys_until(self, keys, pattern, seconds, what, tries=3):
        """Presses the keys in turn until a console line matches (a key that a
        busy frame missed is pressed again): that line's (frame, text, match)."""
        for attempt in range(tries):
            for name in keys:
                self.key(name)
            try:
                found = self.wait_line(pattern, seconds, what)
                self.note_frame(found[0])
                return found
            except StepFailed:
                if attempt + 1 == tries or not self.running():
                    raise
                self.log("no %s yet: the keys again" % what)
        raise StepFailed(what)

    def look(self, pixels):
        """The mouse moved `pixels` down from the window's centre (negative:
        up), where the game brings it back after each move."""
        xdotool("mousemove", "--window", self.window, str(self.width // 2), str(self.height // 2 + pixels))
        time.sleep(0.5)

    def click(self, button=1, hold=None):
        xdotool("mousedown", str(button))
        time.sleep(hold if hold is not None else TAP_SECONDS)
        xdotool("mouseup", str(button))
        time.sleep(TAP_SECONDS)

    # -- Shots --

    def shot(self, name=None):
        data = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        picture = parse_ppm(data)
        if name is not None:
            with open(os.path.join(self.shots_dir, name + ".ppm"), "wb") as out:
                out.write(data)
        return picture

    def settled_shot(self, name=None, frames=6):
        """A shot once a few frames have drawn what the last input changed."""
        time.sleep(frames * self.frame_seconds)
        return self.shot(name)

    def wait_picture(self, test, seconds, what, name=None):
        """Shots until test(picture) holds; the last one is kept."""
        deadline = time.monotonic() + seconds
        while True:
            picture = self.shot()
            if test(picture):
                if name is not None:
                    with open(os.path.join(self.shots_dir, name + ".ppm"), "wb") as out:
                        out.write(picture.ppm())
                return picture
            if time.monotonic() > deadline:
                if name is not None:
                    with open(os.path.join(self.shots_dir, name + "-failed.ppm"), "wb") as out:
                        out.write(picture.ppm())
                raise StepFailed("the window never showed %s within %d s" % (what, seconds))
            if not self.running():
                raise StepFailed("the program ended while waiting for %s" % what)
            time.sleep(max(0.1, 2 * self.frame_seconds))

    def stopped_after_frames(self):
        """N of the client log's "Client stopped after N frames." line, or
        None before the client has stopped."""
        path = os.path.join(self.folder, "appdata", "logs", "client.log")
        with open(path, "rb") as log:
            found = re.findall(rb"Client stopped after (\d+) frames\.", log.read())
        return int(found[-1]) if found else None

    def window_size(self):
        """W x H from the client log's last "Window %dx%d." line."""
        path = os.path.join(self.folder, "appdata", "logs", "client.log")
        with open(path, "rb") as log:
            sizes = re.findall(rb"Window (\d+)x(\d+)\.", log.read())
        if not sizes:
            raise StepFailed('no "Window WxH." line in the client log')
        self.width, self.height = int(sizes[-1][0]), int(sizes[-1][1])
        return self.width, self.height
