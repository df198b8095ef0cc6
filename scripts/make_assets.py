#!/usr/bin/env python3
"""Writes the images and sounds that the data lists name.

    python3 scripts/make_assets.py [repository root]

Output (committed; two runs write the same bytes on any machine):

  data/images/main_screen_4k.png           the title screen's backdrop, 3840 x 2160
  data/images/ui/*.png                     the title ornament (500 x 80) and the 160 x 160
                                           interface icons
  data/images/sigilcode/categories/*.png   one 160 x 160 icon per instruction category
  data/images/sigilcode/extras/*.png       the icons of labels and variables in the spell editor
  data/images/terrain/*                    the 64 x 64 faces of the seven terrain materials
                                           (air.bmp a 24-bit BMP, the others PNG)
  data/images/ui/*.png                     the interface pictures that ui_textures.lst names
  data/images/spells/*.png                 the spell icons that spell_textures.lst names
  data/images/terrain_textures.lst         the terrain materials 1 to 7, one line each
  data/images/ui_textures.lst              the interface pictures by the index the drawing
                                           code uses (0 to 67), then the interface icons
  data/images/spell_textures.lst           the spell icons and the own-spells icon
  data/manifest.txt                        a line for each of these images and for the
                                           category and extra icons, kept before the
                                           instruction icons' block at the end
  data/sounds/**/*.wav                     interface, falling, walking, eating, weapon and
                                           wood-cutting sounds

    python3 scripts/make_assets.py --solid-interface FOLDER

writes, for the interface tests, into FOLDER/data/images: every interface
picture with a role (ui_textures.lst's lines 0 to 67) as a solid 64 x 64
square of colour (3i + 2, 128, 64) for its index i (the icons after them stay
the game's own), and the title screen's backdrop as a solid
(16, 16, 16) 160 x 90 picture, so a test can tell every picture on screen by
its colour. A symbolic link in the way (a folder that links the rest of the
game data) is replaced, never written through.

Every image is made at the size of the box it is drawn in, at the
interface's 4 image pixels a reference unit: icons fill a 40-unit box at
160 x 160, the title ornament its 125 x 20 box at 500 x 80. Icons are a
flat rounded tile of the icon's own colour with a letter in a 5 x 7 pixel
font (the mouse buttons' pictures show a mouse). Sounds are mono 16-bit PCM at 44100 Hz, the audio session's format, with
the data chunk right after the format chunk and well below the session's
largest sound (1,058,400 bytes). Every sample comes from integer noise and
sums and products of floats (the sine is our own series), never from the
platform's maths library, so the bytes do not depend on the machine.
"""

import os
import re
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

# Every icon is drawn in a 40-unit box at 4 image pixels a unit: 160 pixels
# fill the box once, neither repeated nor cut.
ICON_SIZE = 160
ICON_CORNER = 20  # radius of the rounded corners
ICON_RIM = 8  # the darker rim, two screen pixels at 1080 lines


def rounded_tile(colour, ink_of):
    """A flat rounded square of `colour` with a darker rim, transparent
    outside the corners, painted with ink_of(x, y) wherever that gives a
    colour. Flat colours keep the file small."""
    dark = tuple(c * 3 // 5 for c in colour)
    r = ICON_CORNER
    rows = bytearray()
    for y in range(ICON_SIZE):
        rows.append(0)  # filter: none
        for x in range(ICON_SIZE):
            cx = min(max(x, r), ICON_SIZE - 1 - r)
            cy = min(max(y, r), ICON_SIZE - 1 - r)
            d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy)
            if d2 > r * r:
                rows.extend((0, 0, 0, 0))
            elif d2 > (r - ICON_RIM) * (r - ICON_RIM) or min(x, y, ICON_SIZE - 1 - x, ICON_SIZE - 1 - y) < ICON_RIM:
                rows.extend(dark + (255,))
            else:
                ink = ink_of(x, y)
                rows.extend((ink if ink is not None else colour) + (255,))
    return png_from_rows(ICON_SIZE, ICON_SIZE, 6, bytes(rows))


def icon(letter, colour, ink=(245, 238, 220)):
    """A rounded tile of `colour` with `letter` centred in `ink`."""
    scale = 14
    x0 = (ICON_SIZE - 5 * scale) // 2
    y0 = (ICON_SIZE - 7 * scale) // 2
    return rounded_tile(colour, lambda x, y: ink if glyph_at(letter, x0, y0, scale, x, y) else None)


def mouse_icon(button):
    """A mouse seen from above on a grey tile, the pressed button ("left" or
    "right") lit."""
    left, right, top, bottom, split, middle = 44, 116, 22, 138, 70, 80
    end = 30  # the height of the body's rounded ends

    def ink_of(x, y):
        if not (left <= x < right and top <= y < bottom):
            return None
        for cy, inside_end in ((top + end, y < top + end), (bottom - end, y >= bottom - end)):
            # an ellipse as wide as the body and `end` high closes each end
            if inside_end and (x - middle) * (x - middle) * end * end + (y - cy) * (y - cy) * 36 * 36 > \
                    36 * 36 * end * end:
                return None
        if (y < split and abs(x - middle) < 3) or split <= y < split + 3:
            return None  # the seams around the buttons
        if y < split and (button == "left") == (x < middle):
            return (250, 200, 80)
        return (200, 200, 200)

    return rounded_tile((90, 90, 90), ink_of)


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
    "key_shift": ("^", (90, 90, 90)),
}

# The two mouse buttons' pictures of the heads-up display.
MOUSE_ICONS = {"key_left_click": "left", "key_right_click": "right"}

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
# Terrain faces: materials 1 to 7 in the order the terrain meshes index them.

TERRAIN_SIZE = 64

# name -> (base colour, speckle amplitude, seed)
TERRAIN = [
    ("air", (200, 220, 255), 0, 1),
    ("water", (40, 90, 170), 10, 2),
    ("rock", (120, 118, 112), 24, 3),
    ("soil", (110, 80, 50), 20, 4),
    ("blackstone", (40, 38, 44), 14, 5),
    ("whitestone", (225, 222, 210), 14, 6),
    ("wood", (140, 100, 60), 18, 7),
]


def terrain_pixel(colour, amplitude, seed):
    def pixel(x, y):
        g = (noise(x, y, seed) - 8) * amplitude // 8 if amplitude else 0
        if seed == 7 and (y % 16) in (0, 1):  # the wood's planks
            g -= 30
        return tuple(max(0, min(255, c + g)) for c in colour) + (255,)
    return pixel


def bmp24_bytes(width, height, pixel):
    """A 24-bit BMP, rows bottom first, each padded to 4 bytes."""
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)[:3]
            row.extend((b, g, r))
        row.extend(b"\0" * (stride - width * 3))
        data.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def terrain_file(name):
    return name + (".bmp" if name == "air" else ".png")


# ---------------------------------------------------------------------------
# Interface pictures, by the index the drawing code reads them with.


def frame_piece(width, height, base, rim, sides, alpha=255):
    """A piece of a nine-piece frame: `base` with a 3-pixel rim of `rim` on the
    named sides ("b" bottom, "t" top, "l" left); the drawing code mirrors the
    right-hand pieces itself."""
    def pixel(x, y):
        # PNG rows go top first: y 0 is the top of the picture
        on_rim = (("t" in sides and y < 3) or ("b" in sides and y >= height - 3) or ("l" in sides and x < 3))
        colour = rim if on_rim else base
        g = noise(x, y, width + height) // 4 - 2
        return tuple(max(0, min(255, c + g)) for c in colour) + (alpha,)
    return png_bytes(width, height, pixel)


def crosshair():
    def pixel(x, y):
        if (x in (7, 8) and not 6 <= y <= 9) or (y in (7, 8) and not 6 <= x <= 9):
            return (255, 255, 255, 220)
        return (0, 0, 0, 0)
    return png_bytes(16, 16, pixel)


def veil(colour, alpha):
    """A 64 x 64 wash that darkens towards the edges."""
    def pixel(x, y):
        d = max(abs(2 * x - 63), abs(2 * y - 63))  # 1 .. 63
        return colour + (min(255, alpha * d // 63 + alpha // 4),)
    return png_bytes(64, 64, pixel)


def bar(colour):
    def pixel(x, y):
        shade = 40 - abs(2 * y - 15) * 4
        return tuple(max(0, min(255, c + shade)) for c in colour) + (255,)
    return png_bytes(64, 16, pixel)


STONE = (96, 90, 80)
STONE_RIM = (50, 46, 40)
FIELD = (30, 30, 34)
FIELD_RIM = (120, 110, 90)
GLOW = (255, 200, 90)
PARCHMENT = (150, 132, 100)

# index -> (file name, maker); None for pictures made elsewhere (the title
# ornament and the icons above). Roles follow the drawing code.
UI_TEXTURES = [
    ("title", None),  # 0
    ("grimoire", None),  # 1
    ("add", None),  # 2
    ("crosshair", crosshair),  # 3 the crosshair
    ("icon_square", lambda: frame_piece(64, 64, (70, 64, 56), STONE_RIM, "btl")),  # 4 behind icons
    ("icon_square_alt", lambda: frame_piece(64, 64, (56, 64, 80), (30, 36, 50), "btl")),  # 5
    ("console_backdrop", lambda: frame_piece(64, 64, (16, 16, 20), (16, 16, 20), "", 230)),  # 6
    ("damage_flash", lambda: veil((200, 20, 20), 200)),  # 7
    ("sleep_veil", lambda: veil((10, 10, 30), 255)),  # 8
    ("highlight", lambda: frame_piece(32, 32, (255, 255, 255), (255, 230, 120), "btl", 120)),  # 9
    ("highlight_soft", lambda: frame_piece(32, 32, (160, 200, 255), (120, 160, 255), "btl", 90)),  # 10
    ("energy_panel", lambda: frame_piece(256, 32, (40, 36, 32), STONE_RIM, "bt", 220)),  # 11
    ("bar_spirit", lambda: bar((70, 110, 220))),  # 12
    ("bar_stamina", lambda: bar((80, 170, 70))),  # 13
    ("menu_background", lambda: frame_piece(64, 64, STONE, STONE, "")),  # 14
    ("button_end_a", lambda: frame_piece(16, 64, (110, 84, 52), (60, 44, 26), "btl")),  # 15
    ("button_end_b", lambda: frame_piece(16, 64, (110, 84, 52), (60, 44, 26), "bt")),  # 16
    ("button_middle", lambda: frame_piece(64, 64, (110, 84, 52), (60, 44, 26), "bt")),  # 17
    ("button_small_end_a", lambda: frame_piece(12, 40, (110, 84, 52), (60, 44, 26), "btl")),  # 18
    ("button_small_end_b", lambda: frame_piece(12, 40, (110, 84, 52), (60, 44, 26), "bt")),  # 19
    ("button_small_middle", lambda: frame_piece(64, 40, (110, 84, 52), (60, 44, 26), "bt")),  # 20
    ("frame_bottom_edge", lambda: frame_piece(32, 16, STONE, STONE_RIM, "b")),  # 21
    ("frame_bottom_corner", lambda: frame_piece(16, 16, STONE, STONE_RIM, "bl")),  # 22
    ("frame_side", lambda: frame_piece(16, 32, STONE, STONE_RIM, "l")),  # 23
    ("frame_top_edge", lambda: frame_piece(32, 16, STONE, STONE_RIM, "t")),  # 24
    ("frame_top_corner", lambda: frame_piece(16, 16, STONE, STONE_RIM, "tl")),  # 25
    ("field_centre", lambda: frame_piece(32, 32, FIELD, FIELD, "")),  # 26
    ("field_bottom_edge", lambda: frame_piece(32, 8, FIELD, FIELD_RIM, "b")),  # 27
    ("field_bottom_corner", lambda: frame_piece(8, 8, FIELD, FIELD_RIM, "bl")),  # 28
    ("field_side", lambda: frame_piece(8, 32, FIELD, FIELD_RIM, "l")),  # 29
    ("field_top_edge", lambda: frame_piece(32, 8, FIELD, FIELD_RIM, "t")),  # 30
    ("field_top_corner", lambda: frame_piece(8, 8, FIELD, FIELD_RIM, "tl")),  # 31
    ("tab_strip_1", lambda: frame_piece(16, 64, (120, 112, 96), STONE_RIM, "")),  # 32
    ("tab_strip_0", lambda: frame_piece(16, 64, (120, 112, 96), STONE_RIM, "")),  # 33
    ("tab_strip_2", lambda: frame_piece(16, 64, (120, 112, 96), STONE_RIM, "")),  # 34
    ("tab_strip_3", lambda: frame_piece(16, 64, (120, 112, 96), STONE_RIM, "")),  # 35
    ("tab_1", lambda: frame_piece(136, 200, (96, 96, 110), STONE_RIM, "btl")),  # 36
    ("tab_0", lambda: frame_piece(136, 200, (110, 90, 70), STONE_RIM, "btl")),  # 37
    ("tab_2", lambda: frame_piece(136, 200, (80, 104, 80), STONE_RIM, "btl")),  # 38
    ("tab_3", lambda: frame_piece(136, 200, (104, 80, 104), STONE_RIM, "btl")),  # 39
    ("divider_bar", lambda: frame_piece(32, 8, STONE_RIM, STONE_RIM, "")),  # 40
    ("divider_bottom_cap", lambda: frame_piece(32, 8, STONE_RIM, (30, 28, 24), "b")),  # 41
    ("divider_top_cap", lambda: frame_piece(32, 8, STONE_RIM, (30, 28, 24), "t")),  # 42
    ("spare", lambda: frame_piece(32, 32, STONE, STONE_RIM, "btl")),  # 43
    ("separator_middle", lambda: frame_piece(32, 4, STONE_RIM, STONE_RIM, "")),  # 44
    ("separator_end", lambda: frame_piece(8, 4, STONE_RIM, (30, 28, 24), "l")),  # 45
    ("scroll_track", lambda: frame_piece(16, 32, (40, 38, 34), (30, 28, 24), "l")),  # 46
    ("scroll_track_end", lambda: frame_piece(16, 8, (40, 38, 34), (30, 28, 24), "tl")),  # 47
    ("scroll_thumb", lambda: frame_piece(16, 32, (150, 130, 90), (90, 74, 48), "l")),  # 48
    ("scroll_thumb_end", lambda: frame_piece(16, 8, (150, 130, 90), (90, 74, 48), "tl")),  # 49
    ("button_disabled_end_a", lambda: frame_piece(16, 64, (90, 90, 90), (50, 50, 50), "btl")),  # 50
    ("button_disabled_end_b", lambda: frame_piece(16, 64, (90, 90, 90), (50, 50, 50), "bt")),  # 51
    ("button_disabled_middle", lambda: frame_piece(64, 64, (90, 90, 90), (50, 50, 50), "bt")),  # 52
    ("button_disabled_small_end_a", lambda: frame_piece(12, 40, (90, 90, 90), (50, 50, 50), "btl")),  # 53
    ("button_disabled_small_end_b", lambda: frame_piece(12, 40, (90, 90, 90), (50, 50, 50), "bt")),  # 54
    ("button_disabled_small_middle", lambda: frame_piece(64, 40, (90, 90, 90), (50, 50, 50), "bt")),  # 55
    ("icon_button_58", lambda: frame_piece(58, 58, (70, 64, 56), STONE_RIM, "btl")),  # 56
    ("highlight_bottom_edge", lambda: frame_piece(32, 8, GLOW, GLOW, "b", 160)),  # 57
    ("highlight_bottom_corner", lambda: frame_piece(8, 8, GLOW, GLOW, "bl", 160)),  # 58
    ("highlight_side", lambda: frame_piece(8, 32, GLOW, GLOW, "l", 160)),  # 59
    ("highlight_top_edge", lambda: frame_piece(32, 8, GLOW, GLOW, "t", 160)),  # 60
    ("highlight_top_corner", lambda: frame_piece(8, 8, GLOW, GLOW, "tl", 160)),  # 61
    ("panel_bottom_edge", lambda: frame_piece(32, 16, PARCHMENT, (90, 76, 54), "b", 200)),  # 62
    ("panel_bottom_corner", lambda: frame_piece(16, 16, PARCHMENT, (90, 76, 54), "bl", 200)),  # 63
    ("panel_fill", lambda: frame_piece(32, 32, PARCHMENT, PARCHMENT, "", 200)),  # 64
    ("panel_side", lambda: frame_piece(16, 32, PARCHMENT, (90, 76, 54), "l", 200)),  # 65
    ("panel_top_edge", lambda: frame_piece(32, 16, PARCHMENT, (90, 76, 54), "t", 200)),  # 66
    ("panel_top_corner", lambda: frame_piece(16, 16, PARCHMENT, (90, 76, 54), "tl", 200)),  # 67
]

# The interface icons after the pictures with a role, in the manifest's order:
# each is drawn by its resource id, which finds a texture only when a list
# loaded it.
UI_LIST_ICONS = ["around_you", "body", "broken", "hand_left", "hand_right", "health", "hunger", "poison", "sleepy",
                 "key_left_click", "key_right_click", "key_shift"]

SPELL_ICONS = {
    "own_spell": ("S", (120, 70, 130)),
    "scroll_spell": ("R", (150, 120, 70)),
    "book_spell": ("B", (90, 60, 40)),
    "running_spell": ("^", (60, 120, 150)),
}


# ---------------------------------------------------------------------------
# Lists and manifest lines

IMAGES = "data\\images\\"


def terrain_names():
    return [IMAGES + "terrain\\" + terrain_file(name) for name, _, _, _ in TERRAIN]


def ui_names():
    """The pictures with a role (0 to 67), then the interface icons that the
    menus and the heads-up display name by their manifest name."""
    return ([IMAGES + "ui\\" + name + ".png" for name, _ in UI_TEXTURES] +
            [IMAGES + "ui\\" + name + ".png" for name in UI_LIST_ICONS])


def spell_names():
    """The spell icons, then the own-spells category's icon that the spell
    menus show beside them."""
    return [IMAGES + "spells\\" + name + ".png" for name in SPELL_ICONS] + \
        [IMAGES + "sigilcode\\categories\\own_spells.png"]


def category_names():
    return [IMAGES + "sigilcode\\categories\\" + name + ".png" for name in CATEGORY_ICONS]


def extra_names():
    return [IMAGES + "sigilcode\\extras\\" + name + ".png" for name in EXTRA_ICONS]


def write_list(path, names):
    write(path, ("\n".join(names) + "\n").encode("ascii"))


def update_manifest(path, names):
    """Adds the names the manifest lacks right before the instruction icons'
    block at its end (make_sigil_icons.py keeps that block last); lines
    already there stay where they are, so no resource id moves but the
    icons'."""
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    icons = re.compile(r"^data\\images\\sigilcode\\[^\\]+$")
    at = len(lines)
    while at > 0 and icons.match(lines[at - 1]):
        at -= 1
    missing = [name for name in names if name not in lines]
    lines[at:at] = missing
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# The title ornament and the title screen


# The title image's box: 125 x 20 units, 4 image pixels a unit.
TITLE_WIDTH, TITLE_HEIGHT = 500, 80


def title_ornament():
    """500 x 80: the ornament on each side of a section title, a gold rule
    that thickens towards the title and ends in a lozenge, with beads along
    it. The right-hand copy is drawn mirrored, so it holds no letters: the
    picture reads the same either way round. Transparent around the gold."""
    gold, shadow = (235, 200, 110), (90, 70, 30)
    mid = TITLE_HEIGHT // 2
    tip = TITLE_WIDTH - 24  # the lozenge's centre, near the title
    rows = bytearray()
    for y in range(TITLE_HEIGHT):
        rows.append(0)  # filter: none
        for x in range(TITLE_WIDTH):
            dy = abs(y - mid)
            half = 1 + x * 5 // TITLE_WIDTH  # the rule: 3 to 11 pixels thick
            on = x >= 8 and dy <= half and x < tip - 22
            on = on or abs(x - tip) * 2 + dy * 3 <= 60  # the lozenge
            for bead in range(40, tip - 40, 60):  # beads on the rule
                on = on or (x - bead) * (x - bead) + dy * dy <= 8 * 8
            if on:
                rows.extend(gold + (255,))
            elif (x - 1 >= 8 and dy - 2 <= half and x - 1 < tip - 22) or abs(x - 1 - tip) * 2 + (dy - 2) * 3 <= 60:
                rows.extend(shadow + (200,))  # a thin shadow below and right
            else:
                rows.extend((0, 0, 0, 0))
    return png_from_rows(TITLE_WIDTH, TITLE_HEIGHT, 6, bytes(rows))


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


def solid_png(width, height, colour):
    row = b"\x00" + bytes(colour) * width
    return png_from_rows(width, height, 2, row * height)


def write_replacing_link(path, data):
    if os.path.islink(path):
        os.unlink(path)
    write(path, data)


def solid_interface(folder):
    images = os.path.join(folder, "data", "images")
    for i, name in enumerate(ui_names()[:len(UI_TEXTURES)]):
        relative = name.replace("\\", "/")
        assert relative.startswith("data/images/"), relative
        write_replacing_link(os.path.join(folder, relative), solid_png(64, 64, (3 * i + 2, 128, 64)))
    write_replacing_link(os.path.join(images, "main_screen_4k.png"), solid_png(160, 90, (16, 16, 16)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--solid-interface":
        solid_interface(sys.argv[2])
        return
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    images = os.path.join(root, "data", "images")
    write(os.path.join(images, "main_screen_4k.png"), main_screen())
    write(os.path.join(images, "ui", "title.png"), title_ornament())
    for name, (letter, colour) in UI_ICONS.items():
        write(os.path.join(images, "ui", name + ".png"), icon(letter, colour))
    for name, button in MOUSE_ICONS.items():
        write(os.path.join(images, "ui", name + ".png"), mouse_icon(button))
    for name, (letter, colour) in CATEGORY_ICONS.items():
        write(os.path.join(images, "sigilcode", "categories", name + ".png"), icon(letter, colour))
    for name, (letter, colour) in EXTRA_ICONS.items():
        write(os.path.join(images, "sigilcode", "extras", name + ".png"), icon(letter, colour))
    for name, colour, amplitude, seed in TERRAIN:
        pixel = terrain_pixel(colour, amplitude, seed)
        if name == "air":
            data = bmp24_bytes(TERRAIN_SIZE, TERRAIN_SIZE, pixel)
        else:
            data = png_bytes(TERRAIN_SIZE, TERRAIN_SIZE, pixel)
        write(os.path.join(images, "terrain", terrain_file(name)), data)
    for name, maker in UI_TEXTURES:
        if maker is not None:
            write(os.path.join(images, "ui", name + ".png"), maker())
    for name, (letter, colour) in SPELL_ICONS.items():
        write(os.path.join(images, "spells", name + ".png"), icon(letter, colour))
    write_list(os.path.join(images, "terrain_textures.lst"), terrain_names())
    write_list(os.path.join(images, "ui_textures.lst"), ui_names())
    write_list(os.path.join(images, "spell_textures.lst"), spell_names())
    update_manifest(os.path.join(root, "data", "manifest.txt"),
                    terrain_names() + ui_names() + spell_names() + category_names() + extra_names())
    for name, samples in sounds().items():
        write(os.path.join(root, "data", "sounds", name + ".wav"), wave_bytes(samples))


if __name__ == "__main__":
    main()
