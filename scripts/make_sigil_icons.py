#!/usr/bin/env python3
"""Writes the icons of the Sigilcode instructions and lists them in the manifest.

    python3 scripts/make_sigil_icons.py [repository root]

Input: the instruction description tables, read from the sources so that an
icon named there never goes missing here:

  common/cs_ms_libraries.cpp              the 90 base instructions
  server/s_sentient_instruction_set.cpp   the sentient instructions

Output (committed; two runs write the same bytes):

  data/images/sigilcode/<icon>.png   one 160 x 160 RGBA picture per icon file
                                     named in the tables, and "unknown.png"
  data/manifest.txt                  the block of "data\\images\\sigilcode\\"
                                     lines (files directly in that folder),
                                     sorted, at the end of the manifest; every
                                     other line stays where it is
  data/images/sigilcode_textures.lst the same names in the same order: the
                                     client's instruction icon textures

A picture is a rounded tile in the colour of the instruction's category with
a mirrored 5 x 5 glyph drawn from the CRC-32 of the file name, so every icon
is told apart from its neighbours in the spell editor. "unknown.png" is a grey
tile with a question-mark-like glyph of its own.
"""

import os
import re
import struct
import sys
import zlib

# Drawn in a 40-unit box at 4 image pixels a unit: 160 pixels fill it once.
SIZE = 160
CORNER = 20  # radius of the rounded corners
RIM = 8
CELL = 20  # one glyph cell; the 5 x 5 glyph is centred
FOLDER_NAME = "data\\images\\sigilcode\\"

# One colour per category, 0 to 20.
CATEGORY_COLOURS = [
    (110, 110, 120),  # 0 internal
    (150, 150, 160),  # 1 base instructions no skill grants
    (120, 140, 170),  # 2 properties
    (200, 160, 60),   # 3 Invocation
    (70, 130, 200),   # 4 Arithmancy
    (170, 90, 180),   # 5 Expression
    (100, 170, 160),  # 6 script menus
    (190, 190, 190),  # 7 innate
    (230, 200, 80),   # 8 Focus
    (80, 190, 230),   # 9 Sight
    (120, 200, 140),  # 10 Hearing
    (230, 150, 110),  # 11 Awareness
    (120, 170, 70),   # 12 Survival
    (90, 120, 220),   # 13 Expanse
    (200, 110, 90),   # 14 Corporeal
    (230, 90, 60),    # 15 Elementalism
    (160, 120, 220),  # 16 Kinetics
    (90, 180, 110),   # 17 Alteration
    (170, 170, 120),  # 18 interface
    (140, 160, 190),  # 19 spell editing
    (200, 80, 80),    # 20 debugging
]
UNKNOWN_COLOUR = (128, 128, 128)

# ---------------------------------------------------------------------------
# PNG


def png_bytes(width, height, pixel):
    """An RGBA PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# The tables

ROW_ICON = re.compile(r'"([a-z0-9_]+\.png)"\s*,\s*([A-Z0-9_]+)\s*}')
CATEGORY_DEFINE = re.compile(r'#define\s+(C_[A-Z_]+)\s+(\d+)')


def icons_of(path):
    """{icon file: category} of one description table (first category wins)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    defines = {name: int(value) for name, value in CATEGORY_DEFINE.findall(text)}
    icons = {}
    for icon, category in ROW_ICON.findall(text):
        number = defines[category] if category in defines else int(category)
        icons.setdefault(icon, number)
    return icons


# ---------------------------------------------------------------------------
# Pictures


def glyph_of(name):
    """5 x 5 cells, mirrored left to right, from the name's CRC-32."""
    bits = zlib.crc32(name.encode("ascii")) & 0xFFFFFFFF
    cells = [[False] * 5 for _ in range(5)]
    for row in range(5):
        for column in range(3):
            on = (bits >> (row * 3 + column)) & 1 == 1
            cells[row][column] = on
            cells[row][4 - column] = on
    # A glyph with no cell would read as an empty tile.
    cells[2][2] = True
    return cells


UNKNOWN_GLYPH = [
    [False, True, True, True, False],
    [False, False, False, True, False],
    [False, False, True, True, False],
    [False, False, False, False, False],
    [False, False, True, False, False],
]


def icon_pixel(colour, cells):
    dark = tuple(c // 3 for c in colour)
    light = tuple(min(255, c + (255 - c) // 2) for c in colour)

    def pixel(x, y):
        # Rounded corners: outside a radius of CORNER at each corner is clear.
        cx = min(max(x, CORNER), SIZE - 1 - CORNER)
        cy = min(max(y, CORNER), SIZE - 1 - CORNER)
        if (x - cx) ** 2 + (y - cy) ** 2 > CORNER * CORNER:
            return (0, 0, 0, 0)
        if x < RIM or y < RIM or x >= SIZE - RIM or y >= SIZE - RIM:
            return dark + (255,)
        # The glyph: 5 cells of CELL pixels, centred.
        gx, gy = x - (SIZE - 5 * CELL) // 2, y - (SIZE - 5 * CELL) // 2
        if 0 <= gx < 5 * CELL and 0 <= gy < 5 * CELL and cells[gy // CELL][gx // CELL]:
            return light + (255,)
        return colour + (255,)

    return pixel


# ---------------------------------------------------------------------------
# Manifest


def update_manifest(path, names):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    own = re.compile(r"^data\\images\\sigilcode\\[^\\]+$")
    kept = [line for line in lines if not own.match(line)]
    block = [FOLDER_NAME + name for name in sorted(names)]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(kept + block) + "\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    icons = {}
    for table in ("common/cs_ms_libraries.cpp", "server/s_sentient_instruction_set.cpp"):
        for icon, category in icons_of(os.path.join(root, table)).items():
            icons.setdefault(icon, category)
    icons.pop("unknown.png", None)
    folder = os.path.join(root, "data", "images", "sigilcode")
    os.makedirs(folder, exist_ok=True)
    for icon, category in sorted(icons.items()):
        picture = png_bytes(SIZE, SIZE, icon_pixel(CATEGORY_COLOURS[category], glyph_of(icon)))
        with open(os.path.join(folder, icon), "wb") as f:
            f.write(picture)
    with open(os.path.join(folder, "unknown.png"), "wb") as f:
        f.write(png_bytes(SIZE, SIZE, icon_pixel(UNKNOWN_COLOUR, UNKNOWN_GLYPH)))
    update_manifest(os.path.join(root, "data", "manifest.txt"), list(icons) + ["unknown.png"])
    with open(os.path.join(root, "data", "images", "sigilcode_textures.lst"), "w", encoding="ascii",
              newline="") as f:
        f.write("\n".join(FOLDER_NAME + name for name in sorted(list(icons) + ["unknown.png"])) + "\n")
    print("%d icons written" % (len(icons) + 1))


if __name__ == "__main__":
    main()
