#!/usr/bin/env python3
"""Writes the images and sounds that the data lists name.

    python3 scripts/make_assets.py [repository root]

Output (committed; two runs write the same bytes on any machine):

  data/images/main_screen_4k.png           the title screen's backdrop, 3840 x 2160
  data/images/ui/*.png                     the title plaque and the 64 x 64 interface icons
  data/images/sigilcode/categories/*.png   one 64 x 64 icon per instruction category
  data/images/sigilcode/extras/*.png       the icons of labels and variables in the spell editor
  data/sounds/**/*.wav                     interface, falling, walking, eating, weapon and
                                           wood-cutting sounds

Icons are a backdrop of the icon's own colour with a letter in a 5 x 7 pixel
font. Sounds are mono 16-bit PCM at 44100 Hz, the audio session's format, with
the data chunk right after the format chunk and well below the session's
largest sound (1,058,400 bytes). Every sample comes from integer noise and
sums and products of floats (the sine is our own series), never from the
platform's maths library, so the bytes do not depend on the machine.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_models import noise, png_bytes, png_from_rows, write  # noqa: E402

# ---------------------------------------------------------------------------
# Letters, 5 x 7, one string of five bits per row.

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "#": ["01010", "01010", "11111", "01010", "11111", "01010", "01010"],
    "^": ["00100", "01110", "10101", "00100", "00100", "00100", "00100"],
}


def glyph_at(letter, x0, y0, scale, x, y):
    """Whether pixel (x, y) is ink of `letter` drawn at (x0, y0), `scale`
    pixels per font pixel."""
    fx = (x - x0) // scale
    fy = (y - y0) // scale
    if x < x0 or y < y0 or not (0 <= fx < 5 and 0 <= fy < 7):
        return False
    return FONT[letter][fy][fx] == "1"


# ---------------------------------------------------------------------------
# Icons

ICON_SIZE = 64


def icon(letter, colour, ink=(245, 238, 220)):
    """A rounded square of `colour` with a darker rim and `letter` centred in
    `ink`; transparent outside the rounded corners."""
    scale = 6
    x0 = (ICON_SIZE - 5 * scale) // 2
    y0 = (ICON_SIZE - 7 * scale) // 2
    dark = tuple(c * 3 // 5 for c in colour)

    def pixel(x, y):
        # distance from the nearest corner centre decides the rounding
        cx = min(max(x, 8), ICON_SIZE - 9)
        cy = min(max(y, 8), ICON_SIZE - 9)
        d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy)
        if d2 > 64:
            return (0, 0, 0, 0)
        if d2 > 36 or x < 3 or y < 3 or x > ICON_SIZE - 4 or y > ICON_SIZE - 4:
            return dark + (255,)
        if glyph_at(letter, x0, y0, scale, x, y):
            return ink + (255,)
        g = noise(x, y, ord(letter)) - 8
        return tuple(max(0, min(255, c + g)) for c in colour) + (255,)

    return png_bytes(ICON_SIZE, ICON_SIZE, pixel)


# name -> (letter, backdrop colour)
UI_ICONS = {
    "grimoire": ("G", (110, 60, 40)),
    "add": ("+", (60, 120, 60)),
    "around_you": ("A", (70, 100, 140)),
    "body": ("B", (150, 110, 90)),
    "broken": ("X", (140, 50, 40)),
    "hand_left": ("L", (150, 120, 90)),
    "hand_right": ("R", (150, 120, 90)),
    "health": ("H", (170, 40, 50)),
    "hunger": ("F", (170, 120, 40)),
    "poison": ("P", (80, 130, 50)),
    "sleepy": ("Z", (70, 70, 130)),
    "key_left_click": ("L", (90, 90, 90)),
    "key_right_click": ("R", (90, 90, 90)),
    "key_shift": ("^", (90, 90, 90)),
}

CATEGORY_ICONS = {
    "own_spells": ("S", (120, 70, 130)),
    "internal": ("I", (80, 80, 80)),
    "fundamentals": ("F", (60, 90, 150)),
    "properties": ("P", (60, 120, 120)),
    "invocation": ("I", (130, 80, 150)),
    "arithmancy": ("#", (150, 110, 40)),
    "expression": ("E", (150, 70, 70)),
    "script_menus": ("M", (70, 120, 80)),
    "client": ("C", (60, 100, 140)),
    "server_console": ("C", (110, 70, 50)),
    "innate": ("I", (140, 120, 70)),
    "focus": ("F", (90, 60, 140)),
    "sight": ("S", (50, 110, 150)),
    "hearing": ("H", (120, 90, 60)),
    "awareness": ("A", (70, 130, 110)),
    "survival": ("S", (90, 120, 50)),
    "expanse": ("E", (60, 80, 130)),
    "corporeal": ("C", (150, 90, 80)),
    "elementalism": ("E", (170, 80, 30)),
    "kinetics": ("K", (80, 110, 160)),
    "alteration": ("A", (130, 60, 110)),
    "interface": ("I", (70, 100, 100)),
    "spell_editing": ("W", (100, 80, 50)),
    "debugging": ("D", (130, 40, 40)),
}

EXTRA_ICONS = {
    "label": ("L", (150, 130, 60)),
    "number_variable": ("N", (60, 100, 150)),
    "text_variable": ("T", (60, 130, 80)),
    "fractional_variable": ("F", (130, 80, 130)),
}

# ---------------------------------------------------------------------------
# The title plaque and the title screen


def title_plaque():
    """512 x 128: the game's name in carved letters on a stone plaque."""
    width, height = 512, 128
    text = "VELDMOOR"
    scale = 10
    x0 = (width - (len(text) * 6 - 1) * scale) // 2
    y0 = (height - 7 * scale) // 2

    def pixel(x, y):
        if x < 4 or y < 4 or x >= width - 4 or y >= height - 4:
            return (60, 58, 52, 255)
        i = (x - x0) // (6 * scale)
        if 0 <= i < len(text) and glyph_at(text[i], x0 + i * 6 * scale, y0, scale, x, y):
            return (235, 200, 110, 255)
        g = noise(x, y, 11) - 8
        return (120 + g, 116 + g, 104 + g, 255)

    return png_bytes(width, height, pixel)


def main_screen():
    """3840 x 2160 RGB: a dusk sky over a dark moor with a ring of standing
    stones. Rows are built whole, so the large image stays quick to make."""
    width, height = 3840, 2160
    horizon = 1500
    stones = [(600, 220, 380), (1150, 180, 300), (1700, 260, 420), (2250, 200, 340), (2800, 240, 400),
              (3300, 170, 280)]  # (left, width, height above the horizon)
    rows = bytearray()
    for y in range(height):
        if y < horizon:
            t = y * 256 // horizon
            sky = bytes((30 + t * 170 // 256, 40 + t * 100 // 256, 80 + t * 40 // 256))
            line = bytearray(sky * width)
            for left, w, h in stones:
                if y >= horizon - h:
                    line[3 * left:3 * (left + w)] = bytes((28, 26, 30)) * w
        else:
            t = (y - horizon) * 256 // (height - horizon)
            line = bytearray(bytes((40 - t * 20 // 256, 48 - t * 24 // 256, 34 - t * 16 // 256)) * width)
        rows.append(0)  # filter: none
        rows.extend(line)
    return png_from_rows(width, height, 2, bytes(rows))


# ---------------------------------------------------------------------------
# Sounds

RATE = 44100
PI = 3.141592653589793


def sine(x):
    """sin(x) from a Taylor series after reduction to [-pi, pi]: additions and
    products only, so every machine gets the same bits."""
    x = x - 2.0 * PI * int(x / (2.0 * PI))
    if x > PI:
        x -= 2.0 * PI
    elif x < -PI:
        x += 2.0 * PI
    term = x
    total = x
    x2 = x * x
    for n in range(1, 12):
        term = -term * x2 / ((2 * n) * (2 * n + 1))
        total += term
    return total


class Noise:
    """A xorshift32 stream of values in [-1, 1)."""

    def __init__(self, seed):
        self.state = seed or 1

    def next(self):
        s = self.state
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.state = s
        return s / 2147483648.0 - 1.0


def envelope(i, n, attack, decay_power=2):
    """Rises linearly over `attack` samples, then falls as (1 - t) ** p."""
    if i < attack:
        return i / attack
    t = (i - attack) / max(1, n - attack)
    v = 1.0
    for _ in range(decay_power):
        v *= 1.0 - t
    return v


def tones(seconds, partials, attack=0.005, decay_power=2):
    """Decaying sum of sines; partials are (frequency, amplitude)."""
    n = int(seconds * RATE)
    a = int(attack * RATE)
    out = []
    for i in range(n):
        t = i / RATE
        s = 0.0
        for f, amp in partials:
            s += amp * sine(2.0 * PI * f * t)
        out.append(s * envelope(i, n, a, decay_power))
    return out


def filtered_noise(seconds, seed, smooth_from, smooth_to, attack=0.01, decay_power=2, gain=1.0):
    """Noise through a one-pole low-pass whose coefficient glides from
    `smooth_from` to `smooth_to` (0: none, near 1: dull)."""
    n = int(seconds * RATE)
    a = int(attack * RATE)
    rnd = Noise(seed)
    y = 0.0
    out = []
    for i in range(n):
        k = smooth_from + (smooth_to - smooth_from) * i / n
        y = k * y + (1.0 - k) * rnd.next()
        out.append(gain * y * envelope(i, n, a, decay_power))
    return out


def mix(*parts):
    n = max(len(p) for p in parts)
    return [sum(p[i] for p in parts if i < len(p)) for i in range(n)]


def beeps(pattern):
    """Short tones one after the other: (frequency, seconds, pause)."""
    out = []
    for f, seconds, pause in pattern:
        out += tones(seconds, [(f, 0.6), (2 * f, 0.15)], attack=0.004, decay_power=1)
        out += [0.0] * int(pause * RATE)
    return out


def wave_bytes(samples, peak=0.8):
    """Mono 16-bit PCM at 44100 Hz, scaled so the loudest sample is `peak`."""
    top = max(abs(s) for s in samples) or 1.0
    data = bytearray()
    for s in samples:
        v = int(round(s / top * peak * 32767))
        data += struct.pack("<h", max(-32768, min(32767, v)))
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sounds():
    s = {
        "ui/alert": beeps([(880, 0.12, 0.06), (1175, 0.16, 0.0)]),
        "ui/critical_alert": beeps([(988, 0.1, 0.05), (988, 0.1, 0.05), (988, 0.1, 0.05), (740, 0.3, 0.0)]),
        "falling/ground_hit": mix(tones(0.35, [(70, 1.0), (110, 0.4)], attack=0.002, decay_power=3),
                                  filtered_noise(0.2, 7, 0.9, 0.97, attack=0.001, decay_power=3, gain=2.0)),
        "falling/heavy_metal_on_stone": mix(
            tones(0.9, [(523, 0.5), (1307, 0.35), (2213, 0.25), (3571, 0.15)], attack=0.001, decay_power=3),
            filtered_noise(0.08, 9, 0.3, 0.6, attack=0.0005, decay_power=2, gain=0.8)),
    }
    for i in range(1, 5):
        s["walking/step-a%02d" % i] = filtered_noise(0.16 + 0.01 * i, 100 + i, 0.85, 0.95, attack=0.004,
                                                     decay_power=3, gain=3.0)
    for i in range(1, 4):
        crunches = []
        for j in range(3):
            crunches += filtered_noise(0.07 + 0.01 * j, 200 + 10 * i + j, 0.4, 0.7, attack=0.003, decay_power=2)
            crunches += [0.0] * int((0.05 + 0.01 * i) * RATE)
        s["eating/eating-a%02d" % i] = crunches
    for i in range(1, 4):
        s["weapons/swoosh-a%02d" % i] = filtered_noise(0.3 + 0.03 * i, 300 + i, 0.97, 0.6 + 0.05 * i, attack=0.12,
                                                       decay_power=2)
    for i in range(1, 4):
        s["wood_cutting/cutting-a%02d" % i] = mix(
            tones(0.25, [(180 + 20 * i, 0.8), (410 + 30 * i, 0.3)], attack=0.001, decay_power=4),
            filtered_noise(0.06, 400 + i, 0.2, 0.5, attack=0.0005, decay_power=2, gain=0.7))
    return s


# ---------------------------------------------------------------------------


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    images = os.path.join(root, "data", "images")
    write(os.path.join(images, "main_screen_4k.png"), main_screen())
    write(os.path.join(images, "ui", "title.png"), title_plaque())
    for name, (letter, colour) in UI_ICONS.items():
        write(os.path.join(images, "ui", name + ".png"), icon(letter, colour))
    for name, (letter, colour) in CATEGORY_ICONS.items():
        write(os.path.join(images, "sigilcode", "categories", name + ".png"), icon(letter, colour))
    for name, (letter, colour) in EXTRA_ICONS.items():
        write(os.path.join(images, "sigilcode", "extras", name + ".png"), icon(letter, colour))
    for name, samples in sounds().items():
        write(os.path.join(root, "data", "sounds", name + ".wav"), wave_bytes(samples))


if __name__ == "__main__":
    main()
