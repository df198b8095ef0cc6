#!/usr/bin/env python3
"""Writes the first set of entity models of data/models and their textures.

    python3 scripts/make_models.py [repository root]

Output (committed; two runs write the same bytes):

  data/models/models.lst            the 31 model folders, one per line, entity type order
  data/models/main.json             the model editor's starting cube
  data/models/<name>/main.json      one per entity type (folders keep their blanks)
  data/models/scroll/scroll.glb     the scroll's geometry, a binary glTF file
  data/models/<bush>/<bush>.glb     the two bushes, with their "Fruit" nodes
  data/images/models/*.png          the textures the models name
  data/images/bark.bmp, data/images/terrain/rock.bmp
                                    the textures of generated trees and stones
  data/images/icons/*.png           the icons the models name
  data/sounds/creatures/*.wav, data/sounds/fire/*.wav
                                    the sounds the models name
  data/scripts/models/*.sigil       the creatures' main script files, each naming
                                    its main procedure "<name>_main", which the
                                    sentient library holds
  dev_data/bad_models/<case>/main.json
                                    the self-tests' broken models: a shipped
                                    model with one rule broken each

Every icon and sound named here has its line in data/manifest.txt (the
section "models' icons and sounds"); the world refuses a model whose names
the manifest lacks.

The model files follow the game's JSON dialect: numbers without an exponent,
real values written with a fraction (the reader keeps them in fixed point,
value x 2048), so every coordinate here is written with at least one decimal.

Model space: one unit is one block edge, y points up, and a quad's corners go
top-left, top-right, bottom-right, bottom-left, clockwise as seen from outside.
The glTF file holds the same geometry in glTF axes: a model point (x, y, z) is
the glTF point (z, y, -x), which the importer turns back.
"""

import json
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# PNG


def png_bytes(width, height, pixel):
    """An RGBA PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))
    return png_from_rows(width, height, 6, bytes(rows))


def png_from_rows(width, height, colour_type, rows):
    """A PNG of 8-bit samples from its filtered rows (each led by its filter
    byte); colour type 2 is RGB, 6 is RGBA."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def bmp24_bytes(width, height, pixel):
    """A 24-bit BMP, rows bottom-up and padded to four bytes, of pixel(x, y)."""
    row_size = (width * 3 + 3) & ~3
    body = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)[:3]
            row.extend((b, g, r))
        row.extend(b"\0" * (row_size - len(row)))
        body.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return header + info + bytes(body)


def noise(x, y, seed):
    """A small repeatable grain in 0 .. 15."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h >> 24) & 15


def shade(colour, x, y, seed):
    g = noise(x, y, seed) - 8
    return tuple(max(0, min(255, c + g)) for c in colour) + (255,)


# Parchment with four ink lines; pixel (0, 0) is plain parchment.
PARCHMENT = (222, 200, 150)
INK = (70, 45, 30)


def scroll_pixel(x, y):
    if 3 <= x <= 28 and y in (8, 13, 18, 23):
        return shade(INK, x, y, 3)
    return PARCHMENT + (255,)


TEXTURES = {
    "parchment": (32, 32, scroll_pixel),
    "skin": (16, 16, lambda x, y: shade((214, 170, 130), x, y, 1)),
    "tunic": (16, 16, lambda x, y: shade((60, 90, 140) if y % 8 else (45, 70, 115), x, y, 2)),
    "trousers": (16, 16, lambda x, y: shade((90, 70, 50), x, y, 4)),
    "hair": (16, 16, lambda x, y: shade((60, 40, 25), x, y, 5)),
    "book_cover": (16, 16, lambda x, y: shade((130, 35, 30) if 1 <= x <= 14 and 1 <= y <= 14 else (200, 170, 60), x, y, 6)),
    "book_pages": (16, 16, lambda x, y: shade((235, 225, 200) if y % 3 else (205, 195, 170), x, y, 7)),
    "cube": (16, 16, lambda x, y: shade((150, 150, 150) if (x // 4 + y // 4) % 2 else (110, 110, 110), x, y, 8)),
}


def texture_name(name):
    return "data\\images\\models\\%s.png" % name


# ---------------------------------------------------------------------------
# Model files in the game's JSON dialect


class Real(float):
    """A number written with a fraction, so the reader stores it in fixed point."""


def write_value(out, value, depth):
    pad = " " * depth
    if isinstance(value, dict):
        out.append("{\n")
        items = list(value.items())
        for i, (key, member) in enumerate(items):
            out.append(pad + "  \"%s\" :" % key)
            if isinstance(member, (dict, list)):
                out.append("\n" + pad + "  ")
            else:
                out.append(" ")
            write_value(out, member, depth + 2)
            out.append(",\n" if i + 1 < len(items) else "\n")
        out.append(pad + "}")
    elif isinstance(value, list):
        out.append("[\n")
        for i, element in enumerate(value):
            out.append(pad + "  ")
            write_value(out, element, depth + 2)
            out.append(",\n" if i + 1 < len(value) else "\n")
        out.append(pad + "]")
    elif isinstance(value, bool):
        out.append("true" if value else "false")
    elif isinstance(value, Real):
        text = "%.6f" % value
        text = text.rstrip("0")
        if text.endswith("."):
            text += "0"
        if text in ("-0.0",):
            text = "0.0"
        out.append(text)
    elif isinstance(value, int):
        out.append("%d" % value)
    elif isinstance(value, str):
        out.append("\"" + value.replace("\\", "\\\\").replace("\"", "\\\"") + "\"")
    else:
        raise TypeError(value)


def model_text(document):
    out = []
    write_value(out, document, 0)
    return "".join(out) + "\n"


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


# Outward normal and the face's "up" as seen from outside; "right" is up x n.
FACES = [
    ((0, 0, 1), (0, 1, 0)),
    ((1, 0, 0), (0, 1, 0)),
    ((0, 0, -1), (0, 1, 0)),
    ((-1, 0, 0), (0, 1, 0)),
    ((0, 1, 0), (0, 0, -1)),
    ((0, -1, 0), (0, 0, 1)),
]


def face_corners(lo, hi, normal, up):
    """TL, TR, BR, BL of the box face with the given outward normal."""
    right = cross(up, normal)
    centre = [(lo[k] + hi[k]) / 2 for k in range(3)]
    half = [(hi[k] - lo[k]) / 2 for k in range(3)]
    corners = []
    for su, sr in ((1, -1), (1, 1), (-1, 1), (-1, -1)):
        corners.append(tuple(centre[k] + normal[k] * half[k] + up[k] * su * half[k] + right[k] * sr * half[k]
                             for k in range(3)))
    return corners


def quad(name, texture, normal, corners):
    q = {"name": name, "texture_filenames": [texture_name(texture)],
         "norm_x": Real(normal[0]), "norm_y": Real(normal[1]), "norm_z": Real(normal[2])}
    for label, (u, v), corner in zip(("top_left", "top_right", "bottom_right", "bottom_left"),
                                     ((0, 0), (1, 0), (1, 1), (0, 1)), corners):
        q["txt_%s_x" % label] = Real(u)
        q["txt_%s_y" % label] = Real(v)
        q["%s_x" % label] = Real(corner[0])
        q["%s_y" % label] = Real(corner[1])
        q["%s_z" % label] = Real(corner[2])
    return q


def box_quads(name, texture, lo, hi):
    return [quad("%s %d" % (name, i), texture, normal, face_corners(lo, hi, normal, up))
            for i, (normal, up) in enumerate(FACES)]


def group(name, quads=None, groups=None, dx=0.0, dy=0.0, dz=0.0, axis=(0.0, 0.0, 0.0), control=None, lying=True,
          hold=None):
    # A group that a control turns is drawn turned by the control's value
    # times its angle. The walking controls are the leg angles in degrees,
    # and the server turns what a hand holds by the leg angle itself: an
    # angle of 1 draws a limb where its hand's item is. The axis's sign says
    # which way a limb swings, so that the two sides of a body alternate.
    g = {"name": name}
    if not lying:
        g["used_for_lying_bounds"] = False
    g.update({"dx": Real(dx), "dy": Real(dy), "dz": Real(dz)})
    if hold is not None:
        g.update({"hold_x": Real(hold[0]), "hold_y": Real(hold[1]), "hold_z": Real(hold[2])})
    g.update({"rot_axis_x": Real(axis[0]), "rot_axis_y": Real(axis[1]), "rot_axis_z": Real(axis[2]),
              "rot_angle": Real(1.0 if control is not None else 0.0)})
    if control is not None:
        g["rotation_control_index"] = control
    if quads:
        g["quads"] = quads
    if groups:
        g["groups"] = groups
    return g


# Living values, in play's units: a tick is 15 ms (66 a second) and a game
# day 96,000 ticks, so a game hour is 4,000 ticks, one minute of real time.

# A jump pushes a walker up by leg_force / 2048 x 0.000225 x 37 / mass blocks
# a tick (the file stores leg_force x 2048) against a gravity of 0.002205 a
# tick: 680 lifts the human's 75 kilograms 1.25 blocks, over a one-block
# ledge. Other walkers push in proportion to their mass and jump as high.
def leg_force(mass):
    return Real(float(round(680.0 * mass / 75.0)))


# A jolt hurts by how much H, the square of the step's speed change in blocks
# a second, passes this. A body lands with a little bounce: a drop of 3 blocks
# meets the ground at H 94, one of 2.75 at 87 and one of 2 at 64; a jump lands
# at 40, lying down at 23 and running into a wall stops at 27: only falls of
# three blocks and more hurt.
WALKER_DECELERATION_THRESHOLD = 90


# The awake period's ends are fractions of a day with 11 fractional bits.
def hour_of_day(hour):
    return Real(hour / 24.0)


def human():
    # Centred on y = 0, 1.8 blocks tall, facing -z with its right side
    # towards +x. Legs and arms turn about x at the hip and the shoulder:
    # controls 0 and 1 the legs (walking's second pair of leg angles), 2 and
    # 3 the arms (the first pair). The axes' signs swing each leg against the
    # other and each arm against the leg of its side. What a hand holds hangs
    # at its arm's hold point, at the end of the arm and a little in front of
    # it, and that point sets how far the hand reaches. The holding groups
    # count depth first from the root (0): the left hand holds at the left
    # arm (2), the right hand at the right arm (3).
    legs = [group("Left leg", box_quads("left leg", "trousers", (-0.22, -0.8, -0.1), (-0.02, 0.0, 0.1)),
                  dy=-0.1, axis=(-1.0, 0.0, 0.0), control=0),
            group("Right leg", box_quads("right leg", "trousers", (0.02, -0.8, -0.1), (0.22, 0.0, 0.1)),
                  dy=-0.1, axis=(1.0, 0.0, 0.0), control=1)]
    arms = [group("Left arm", box_quads("left arm", "skin", (-0.4, -0.6, -0.08), (-0.25, 0.0, 0.08)),
                  dy=0.5, axis=(-1.0, 0.0, 0.0), control=2, hold=(-0.325, -0.62, -0.1)),
            group("Right arm", box_quads("right arm", "skin", (0.25, -0.6, -0.08), (0.4, 0.0, 0.08)),
                  dy=0.5, axis=(1.0, 0.0, 0.0), control=3, hold=(0.325, -0.62, -0.1))]
    head_quads = box_quads("head", "skin", (-0.15, 0.0, -0.15), (0.15, 0.3, 0.15))
    # The front (-z) face shows the eyes.
    head_quads[2]["texture_filenames"] = [texture_name("face")]
    head = group("Head", head_quads + box_quads("hair", "hair", (-0.16, 0.24, -0.16), (0.16, 0.32, 0.16)), dy=0.52)
    body = group("Body", box_quads("torso", "tunic", (-0.25, -0.1, -0.12), (0.25, 0.5, 0.12)))
    root = group("Human", groups=[body] + arms + [head] + legs)
    two_looks(root, {"face": "face_asleep"})
    return {
        "name": "human",
        "flags": ["ENTITY_FLAG_SENSOR_VISION", "ENTITY_FLAG_ACTOR_WALK", "ENTITY_FLAG_ALIVE", "ENTITY_FLAG_BLOOD",
                  "ENTITY_FLAG_SOUND_ON_GROUND_HIT", "ENTITY_FLAG_ACTOR_TELEKINESIS", "ENTITY_FLAG_RIGHT_HANDED",
                  "ENTITY_FLAG_MODEL_HAS_EYES",
                  "ENTITY_FLAG_SENSOR_HEARING"],
        "capabilities": ["CAP_PARENT_CONTAIN", "CAP_PARENT_HOLD", "CAP_PARENT_WEAR", "CAP_CHILD_CONTAIN"],
        "matter1": "MATTER_MEAT",
        "mass1": Real(70.0),
        "matter2": "MATTER_WATER",
        "mass2": Real(5.0),
        "temperature": Real(37.0),
        "slash_damage": 11,  # a sword blow (20) takes 220 of 1,000, a wolf's bite (8) 88
        "hit_damage": 5,
        "burn_damage": 0,
        "robustness": 100,
        "deceleration_threshold": WALKER_DECELERATION_THRESHOLD,
        "death_level": 1000,
        "poison_damage": 0,
        "healing_rate": 10,
        # trunc( 200 x 128 x 0.00025 ) = 6 a living pass of 128 ticks: from the
        # 45 % a body starts with, "Hungry" (60 %) comes after 26 game hours.
        "hunger_rate": 200,
        "sleepy_increase_rate": 2,
        "sleepy_decrease_rate": 6,
        "stamina_regeneration_rate": 20,
        "spirit_regeneration_rate": 10,
        "awake_start": hour_of_day(6.0),
        "awake_end": hour_of_day(22.0),
        "deal_slash_damage": 10,
        "gravity": 1,
        "collision_level": 0,
        "max_age": 0,
        "eye_x": Real(0.0),
        "eye_y": Real(0.7),
        "eye_z": Real(-0.1),
        "head_tilt": Real(0.0),
        "v0_shift": Real(0.0),
        # What the body wears hangs on its back: the middle of the torso's
        # back face (the torso spans z -0.12 .. 0.12, its back at +z).
        "wear_x": Real(0.0),
        "wear_y": Real(0.2),
        "wear_z": Real(0.12),
        "worn_x": Real(0.0),
        "worn_y": Real(0.0),
        "worn_z": Real(0.0),
        "held_x": Real(0.32),
        "held_y": Real(-0.1),
        "held_z": Real(-0.2),
        # The swing in degrees at the walk cycle's quarters: the legs' is the
        # leg_max_angle their stride is worked out from, the arms' two thirds
        # of it, the other way.
        "walk_angle_multiplier_0": Real(20.0),
        "walk_angle_multiplier_1": Real(-30.0),
        "walk_cycle_period": Real(0.8),
        "leg_height": Real(0.8),
        "foot_length": Real(0.2),
        "leg_max_angle": Real(30.0),
        "leg_force": leg_force(75.0),
        "holding_groups": [2, 3],
        "generator_type": 0,
        "root_group": root,
    }


def tree():
    return {
        "name": "tree",
        "flags": ["ENTITY_FLAG_ALIVE", "ENTITY_FLAG_ROOTED", "ENTITY_FLAG_STATIONARY"],
        "capabilities": ["CAP_STABLE"],
        "matter1": "MATTER_WOOD",
        "mass1": Real(400.0),
        "robustness": 400,
        # An axe blow (16) takes 2,880: the twelfth fells the tree, which dies
        # at the most it can take and so goes at once, into logs and branches.
        "slash_damage": 180,
        "death_level": 32768,
        "max_age": 0,
        "generator_type": 1,
        "generator": [
            {"diameter": Real(0.5), "length": Real(3.0), "offshoot_angle": Real(0.0), "nb_branches": 1},
            {"diameter": Real(0.25), "length": Real(1.5), "offshoot_angle": Real(35.0), "nb_branches": 4},
            {"diameter": Real(0.125), "length": Real(0.75), "offshoot_angle": Real(30.0), "nb_branches": 3},
        ],
    }


def stone():
    return {
        "name": "stone",
        "flags": ["ENTITY_FLAG_SOUND_ON_GROUND_HIT"],
        "capabilities": ["CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD", "CAP_STABLE"],
        "matter1": "MATTER_ROCK",
        "hit_damage": 8,
        "robustness": 800,
        "gravity": 1,
        "generator_type": 2,
        "nb_subtypes": 8,
    }


def book():
    lo, hi = (-0.15, -0.04, -0.2), (0.15, 0.04, 0.2)
    cover = box_quads("cover", "book_cover", lo, hi)
    # The fore-edge shows the pages.
    cover[1]["texture_filenames"] = [texture_name("book_pages")]
    return {
        "name": "book",
        "flags": ["ENTITY_FLAG_HAS_WRITTEN_SPELLS"],
        "capabilities": ["CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD", "CAP_WRITTEN_SPELLS", "CAP_STABLE"],
        "matter1": "MATTER_PAPER",
        "mass1": Real(0.5),
        "gravity": 1,
        "generator_type": 0,
        "root_group": group("Book", quads=cover),
    }


def scroll():
    return {
        "name": "scroll",
        "flags": ["ENTITY_FLAG_HAS_WRITTEN_SPELLS"],
        "capabilities": ["CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD", "CAP_WRITTEN_SPELLS"],
        "matter1": "MATTER_PAPER",
        "mass1": Real(0.0625),
        "gravity": 1,
        "generator_type": 0,
        "model_filename": "data\\models\\scroll\\scroll.glb",
    }


def editor_cube():
    return {
        "name": "cube",
        "generator_type": 0,
        "root_group": group("Cube", quads=box_quads("cube", "cube", (-0.5, -0.5, -0.5), (0.5, 0.5, 0.5))),
    }


# ---------------------------------------------------------------------------
# The other entity types: items, creatures and plants built from boxes


def plain(colour, seed):
    return (16, 16, lambda x, y: shade(colour, x, y, seed))


TEXTURES.update({
    "wood": plain((120, 85, 50), 11),
    "metal": plain((170, 175, 185), 12),
    "leather": plain((110, 70, 40), 13),
    "cloth": plain((150, 130, 90), 14),
    "fur": plain((105, 100, 95), 15),
    "snout": plain((200, 150, 140), 16),
    "leaves": plain((50, 110, 40), 17),
    "grass": plain((80, 150, 50), 18),
    "blood": plain((130, 10, 10), 19),
    "meat": plain((170, 60, 60), 20),
    "apple": plain((190, 40, 30), 21),
    "yew": plain((150, 20, 60), 22),
    "currant": plain((235, 230, 200), 23),
    "ruby": plain((200, 20, 50), 24),
    "sapphire": plain((30, 60, 200), 25),
    "crystal": plain((170, 220, 230), 26),
    "fire": plain((240, 140, 30), 27),
    # Dug-out earth, the soil of the ground.
    "earth": plain((110, 80, 50), 28),
    # A cooked slab's second look: browned through.
    "meat_cooked": plain((125, 75, 40), 29),
})


# The faces: the front of a head, with its two eyes open, and its second look
# with them shut, which the server asks for while the body sleeps or lies
# dead. The loaded image's last row is the top of a quad, so the eyes' rows
# count from the bottom of the picture: those of the human sit under the
# hair's brim, those of the four-legged above the snout.
EYE_WHITE = (235, 232, 220)
PUPIL = (25, 20, 20)


def face(colour, seed, eye_row, eye_columns, shut):
    lid = tuple(c * 3 // 5 for c in colour)

    def pixel(x, y):
        for column in eye_columns:
            if column <= x <= column + 2 and eye_row <= y <= eye_row + 1:
                if shut:
                    # The lid's seam across the lower row.
                    return shade(lid, x, y, seed) if y == eye_row else shade(colour, x, y, seed)
                return PUPIL + (255,) if x == column + 1 else EYE_WHITE + (255,)
        return shade(colour, x, y, seed)
    return (16, 16, pixel)


TEXTURES.update({
    "face": face((214, 170, 130), 1, 9, (3, 10), False),
    "face_asleep": face((214, 170, 130), 1, 9, (3, 10), True),
    "fur_face": face((105, 100, 95), 15, 11, (2, 11), False),
    "fur_face_asleep": face((105, 100, 95), 15, 11, (2, 11), True),
    # The wild snorkeling's bare, ruddy hide, against the wolf's grey fur.
    "hide": plain((165, 118, 100), 33),
    "hide_face": face((165, 118, 100), 33, 11, (2, 11), False),
    "hide_face_asleep": face((165, 118, 100), 33, 11, (2, 11), True),
})


def two_looks(root, second):
    """Gives every quad of the group tree its second look: the texture that
    second names for the quad's first, or the first again. The server sends
    look 1 for a body with eyes that is asleep or dead and for a cooked slab
    of meat; every triangle of a subtype carries as many looks as the others."""
    seconds = {texture_name(first): texture_name(then) for first, then in second.items()}
    for q in root.get("quads", []):
        first = q["texture_filenames"][0]
        q["texture_filenames"] = [first, seconds.get(first, first)]
    for child in root.get("groups", []):
        two_looks(child, second)

ITEM_CAPS = ["CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD"]


def icon_name(name):
    return "data\\images\\icons\\%s.png" % name.replace(" ", "_")


def sound_name(folder, name):
    return "data\\sounds\\%s\\%s.wav" % (folder, name)


def main_script_name(name):
    return "data\\scripts\\models\\%s.sigil" % name.replace(" ", "_")


def boxes_model(name, parts, flags, caps, matter1, mass1, icons=1, **properties):
    """A model of one group of boxes: parts are (part name, texture, low, high).

    Only what keeps its own heat names a temperature (the fire); items and
    plants name none, and the server starts a new one at the air of the block
    it appears in."""
    quads = []
    for part, texture, lo, hi in parts:
        quads += box_quads(part, texture, lo, hi)
    document = {"name": name}
    document["icon_filenames"] = [icon_name(name)] + [icon_name(name + (" cooked" if name == "slab of meat" else " dead"))
                                                      for _ in range(icons - 1)]
    # A model of no flag names none, as the model editor writes it.
    if flags:
        document["flags"] = flags
    document.update({"capabilities": caps, "matter1": matter1, "mass1": Real(mass1)})
    document.update(properties)
    document["generator_type"] = 0
    document["root_group"] = group(name.capitalize(), quads=quads)
    return document


def item(name, parts, matter1, mass1, flags=(), caps=ITEM_CAPS, **properties):
    return lambda: boxes_model(name, parts, list(flags), list(caps), matter1, mass1, gravity=1, **properties)


def cube_of(name, texture, half):
    return [(name, texture, (-half, -half, -half), (half, half, half))]


def weapon(name, blade, hilt, flags, damage, attack_sound):
    # Held by the middle of its hilt: the hand closes on the grip, the blade
    # above it.
    parts = [("blade", "metal", blade[0], blade[1]), ("hilt", "wood", hilt[0], hilt[1])]
    return item(name, parts, "MATTER_METAL", 1.0, flags, matter2="MATTER_WOOD", mass2=Real(0.25),
                hit_damage=damage // 2, deal_slash_damage=damage, attack_sound_filename=attack_sound,
                held_y=Real((hilt[0][1] + hilt[1][1]) / 2))


SWOOSH = "data\\sounds\\weapons\\swoosh-a**.wav"


def creature(name, body, head, legs, leg_height, mass, death_level, sounds, flags_more=(), hide="fur"):
    """A four-legged creature walking on legs 0 .. 3 (front left, front right, hind left, hind right).

    Walking's first pair of leg angles (controls 2 and 3) is the front set,
    which leads, the second pair (0 and 1) the hind set, a quarter cycle
    behind. The left legs turn about -x, the right ones about +x: the two
    legs of a set swing against each other, and a body lying on its belly
    (leg angles 90, -90, -90, 90) stretches its front legs forward and its
    hind legs back."""
    leg_groups = []
    for i, (x, z) in enumerate(legs):
        leg_groups.append(group("Leg %d" % i, box_quads("leg %d" % i, hide, (x - 0.05, -leg_height, z - 0.05),
                                                          (x + 0.05, 0.0, z + 0.05)),
                                dy=body[0][1], axis=(1.0 if x > 0 else -1.0, 0.0, 0.0),
                                control=(2 if z < 0 else 0) + (1 if x > 0 else 0)))
    head_quads = box_quads("head", hide, head[0], head[1])
    # The front (-z) face shows the eyes, above the snout.
    head_quads[2]["texture_filenames"] = [texture_name(hide + "_face")]
    root = group(name.capitalize(), groups=[group("Body", box_quads("body", hide, body[0], body[1])),
                                              group("Head", head_quads
                                                    + box_quads("snout", "snout", head[2], head[3]))] + leg_groups)
    two_looks(root, {hide + "_face": hide + "_face_asleep"})
    document = {
        "name": name,
        "icon_filenames": [icon_name(name), icon_name(name + " dead")],
        "main_ai_filename": main_script_name(name),
        "flags": ["ENTITY_FLAG_SENTIENT", "ENTITY_FLAG_SENSOR_VISION", "ENTITY_FLAG_ACTOR_WALK",
                  "ENTITY_FLAG_TWO_LEG_SETS", "ENTITY_FLAG_ALIVE", "ENTITY_FLAG_BLOOD",
                  "ENTITY_FLAG_SOUND_ON_GROUND_HIT", "ENTITY_FLAG_MODEL_HAS_EYES",
                  "ENTITY_FLAG_SENSOR_HEARING"] + list(flags_more),
        "capabilities": [],
        "matter1": "MATTER_MEAT",
        "mass1": Real(mass),
        "matter2": "MATTER_WATER",
        "mass2": Real(mass / 10.0),
        "temperature": Real(38.0),
        # A cut takes 100 a point: a sword blow (20) 2,000, so that the meat
        # carved past the death level, a slab every ( 32768 - death level ) / 11,
        # comes about a slab a blow.
        "slash_damage": 100,
        "hit_damage": 4,
        "robustness": 60,
        "deceleration_threshold": WALKER_DECELERATION_THRESHOLD,
        "death_level": death_level,
        "healing_rate": 10,
        # No creature's main procedure eats: 0 a living pass of 128 ticks
        # (trunc( 2 x 128 x 0.00025 )), so none of them starves.
        "hunger_rate": 2,
        "sleepy_increase_rate": 2,
        "sleepy_decrease_rate": 6,
        "stamina_regeneration_rate": 20,
        "awake_start": hour_of_day(6.0),
        "awake_end": hour_of_day(21.0),
        "deal_slash_damage": 8,
        "gravity": 1,
        "eye_x": Real(0.0),
        "eye_y": Real(head[1][1] - 0.05),
        "eye_z": Real(head[0][2]),
        # The legs swing by the leg_max_angle their stride is worked out
        # from, in degrees, the hind set the other way.
        "walk_angle_multiplier_0": Real(35.0),
        "walk_angle_multiplier_1": Real(-35.0),
        "walk_cycle_period": Real(0.5),
        "leg_height": Real(leg_height),
        "foot_length": Real(0.1),
        "leg_max_angle": Real(35.0),
        "leg_force": leg_force(mass + mass / 10.0),
        "generator_type": 0,
        "root_group": root,
    }
    document.update(sounds)
    return document


# The fourth sword blow kills a wild snorkeling (3 x 2,000 < 7,000), the fifth
# a wolf (4 x 2,000 < 9,000).
def wild_snorkeling():
    return creature("wild snorkeling", ((-0.25, -0.05, -0.4), (0.25, 0.35, 0.4)),
                    ((-0.15, 0.05, -0.65), (0.15, 0.3, -0.4), (-0.06, 0.08, -0.8), (0.06, 0.16, -0.65)),
                    [(-0.18, -0.3), (0.18, -0.3), (-0.18, 0.3), (0.18, 0.3)], 0.3, 40.0, 7000,
                    {"regular_sound_filename": sound_name("creatures", "snorkeling_call"),
                     "pain_sound_filename": sound_name("creatures", "snorkeling_pain"),
                     "death_sound_filename": sound_name("creatures", "snorkeling_death")}, hide="hide")


def wolf():
    return creature("wolf", ((-0.18, -0.05, -0.45), (0.18, 0.3, 0.45)),
                    ((-0.13, 0.1, -0.7), (0.13, 0.35, -0.45), (-0.06, 0.12, -0.85), (0.06, 0.22, -0.7)),
                    [(-0.12, -0.35), (0.12, -0.35), (-0.12, 0.35), (0.12, 0.35)], 0.4, 35.0, 9000,
                    {"attack_sound_filename": sound_name("creatures", "wolf_bite"),
                     "threat_sound_filename": sound_name("creatures", "wolf_growl"),
                     "pain_sound_filename": sound_name("creatures", "wolf_pain"),
                     "death_sound_filename": sound_name("creatures", "wolf_death")},
                    ["ENTITY_FLAG_BITER"])


# A wild snorkeling eats poor plants: a bite (130 hit points) takes a whole
# tuft, as it takes an apple, so that no tuft feeds a creature for ever.
GRASS_BITTEN = 256


def grass(name, height, width):
    # Two crossed blades; only the stems at the ground stand on it. Grass does
    # not collide: bodies walk through it, and a spell's terrain is not stopped
    # by the soil a blade dips into.
    return lambda: boxes_model(name, [("blades x", "grass", (-width, 0.0, -0.02), (width, height, 0.02)),
                                      ("blades z", "grass", (-0.02, 0.0, -width), (0.02, height, width))],
                               ["ENTITY_FLAG_ALIVE", "ENTITY_FLAG_ROOTED", "ENTITY_FLAG_STATIONARY"],
                               ["CAP_STABLE"], "MATTER_PLANT_POOR", 0.05 * height, collision_level=1,
                               death_level=200, max_age=0, hit_damage=GRASS_BITTEN)


def blood():
    # Spilt at the victim's eyes, it falls and lies where it lands: a pool on
    # the ground, not a slab hanging in the air.
    return boxes_model("blood", [("pool", "blood", (-0.3, 0.0, -0.3), (0.3, 0.02, 0.3))],
                       ["ENTITY_FLAG_DECORATIVE", "ENTITY_FLAG_TEMPORARY"], [], "MATTER_WATER", 0.1,
                       collision_level=1, gravity=1, max_age=60000)


# A fire burns down by trunc( 960 x ticks x 0.015 ) a step, 14 a tick for a
# body stepped every tick, the slowest: the most it can hold, 32768, lasts
# 2,341 ticks, 35,115 ms. Its flame lives 36,000 ms (2,400 ticks), so it never
# goes while its body still burns; the temporary flag still takes away a
# flame whose body went without it.
def fire_entity():
    return boxes_model("fire entity", [("flames", "fire", (-0.3, 0.0, -0.3), (0.3, 0.8, 0.3))],
                       ["ENTITY_FLAG_DECORATIVE", "ENTITY_FLAG_TEMPORARY"], [], "MATTER_AIR", 0.01,
                       temperature=Real(800.0), burn_damage=20, collision_level=1, max_age=36000,
                       background_sound_filename=sound_name("fire", "fire"))


def human_with_body():
    document = human()
    document["flags"] = ["ENTITY_FLAG_SENTIENT"] + document["flags"]
    ordered = {"name": document["name"],
               "icon_filenames": [icon_name("human"), icon_name("human dead")],
               "main_ai_filename": main_script_name("human"),
               "jump_sound_filename": sound_name("creatures", "human_jump"),
               "pain_sound_filename": sound_name("creatures", "human_pain"),
               "death_sound_filename": sound_name("creatures", "human_death")}
    ordered.update((k, v) for k, v in document.items() if k != "name")
    return ordered


def cooked_look(document):
    two_looks(document["root_group"], {"meat": "meat_cooked"})
    return document


def with_icon(make):
    def made():
        document = make()
        ordered = {"name": document["name"], "icon_filenames": [icon_name(document["name"])]}
        ordered.update((k, v) for k, v in document.items() if k != "name")
        return ordered
    return made


def bush(name, berry):
    return {
        "name": name,
        "icon_filenames": [icon_name(name)],
        "flags": ["ENTITY_FLAG_ALIVE", "ENTITY_FLAG_ROOTED", "ENTITY_FLAG_STATIONARY"],
        "capabilities": ["CAP_STABLE"],
        "matter1": "MATTER_WOOD",
        "mass1": Real(8.0),
        "matter2": "MATTER_PLANT_POOR",
        "mass2": Real(4.0),
        "robustness": 80,
        # An axe blow (16) takes 9,600: the fourth cuts the bush down, and
        # what hung on it falls.
        "slash_damage": 600,
        "death_level": 32768,
        "generator_type": 0,
        "model_filename": "data\\models\\%s\\%s.glb" % (name, name.replace(" ", "_")),
    }


# The bushes' fruit hangs at these points (model space), two to four per bush.
BUSH_FRUIT = {
    "yew bush": [(0.3, 0.6, 0.0), (-0.25, 0.75, 0.2), (0.0, 0.5, -0.35)],
    "white currant bush": [(0.35, 0.55, 0.1), (-0.3, 0.6, -0.15), (0.1, 0.8, 0.3), (-0.1, 0.45, -0.35)],
}
BUSH_TEXTURE = {"yew bush": "leaves", "white currant bush": "leaves"}


def box_triangles(lo, hi):
    """Positions, normals and uvs of a box's 12 triangles, two per face in the faces' order."""
    positions, normals, uvs = [], [], []
    for normal, up in FACES:
        tl, tr, br, bl = face_corners(lo, hi, normal, up)
        # The triangles of a model quad, (TL, TR, BR) and (TL, BR, BL); the
        # importer keeps the corners in the order the file gives them.
        for corner, uv in ((tl, (0.0, 0.0)), (tr, (1.0, 0.0)), (br, (1.0, 1.0)),
                           (tl, (0.0, 0.0)), (br, (1.0, 1.0)), (bl, (0.0, 1.0))):
            positions.append(corner)
            normals.append(tuple(float(n) for n in normal))
            uvs.append(uv)
    return positions, normals, uvs


def bush_glb(name):
    positions, normals, uvs = [], [], []
    for lo, hi in (((-0.05, 0.0, -0.05), (0.05, 0.3, 0.05)), ((-0.45, 0.25, -0.45), (0.45, 0.95, 0.45))):
        p, n, t = box_triangles(lo, hi)
        positions += p
        normals += n
        uvs += t
    fruit = [("Fruit%d" % (i + 1), point) for i, point in enumerate(BUSH_FRUIT[name])]
    return glb_bytes(positions, normals, uvs, list(range(len(positions))), BUSH_TEXTURE[name], "Bush", fruit)


# ---------------------------------------------------------------------------
# Icons and sounds the models name


# An icon is drawn in a 40-unit box at 4 image pixels a unit: 160 pixels
# fill it once. It shows the model itself, seen from the front right and a
# little above, on a dark disc: the shape tells a sword from a dagger and an
# axe, the colours a ruby from a sapphire. What has no boxes of its own (a
# generated tree or stone, a glTF scroll or bush) is drawn from boxes shaped
# like it, and a few small things get a mark a player knows them by (the
# apple's stalk and leaf, the straps of a box).
ICON_SIZE = 160
ICON_DISC = (46, 42, 38)
ICON_RIM = (92, 86, 78)
ICON_CROSS = (200, 30, 30)  # over a body asleep or dead
ICON_LIGHT = (-0.45, 0.75, -0.5)  # towards the light, model space
ICON_VIEW = (0.6, 0.5, -0.75)      # towards the eye, model space


def norm(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


# The stand-ins' colours that no model texture has: the bark and rock images
# of generated trees and stones, and the yew's dark needles.
ICON_COLOURS = {"bark": (100, 70, 45), "rock": (128, 126, 120), "yew_needles": (30, 72, 42), "grill": (45, 25, 12),
                "end_grain": (210, 180, 130)}


def texture_colour(name):
    """The mean colour of a texture of TEXTURES, or a stand-in's colour."""
    if name in ICON_COLOURS:
        return ICON_COLOURS[name]
    width, height, pixel = TEXTURES[name]
    total = [0, 0, 0]
    for y in range(height):
        for x in range(width):
            for k, c in enumerate(pixel(x, y)[:3]):
                total[k] += c
    return tuple(t // (width * height) for t in total)


def quads_of(root, look, offset=(0.0, 0.0, 0.0)):
    """(corners, normal, texture) of every quad of a group tree at rest, in
    model space, with the texture of the given look."""
    at = (offset[0] + root.get("dx", 0.0), offset[1] + root.get("dy", 0.0), offset[2] + root.get("dz", 0.0))
    found = []
    for q in root.get("quads", []):
        corners = [(q["%s_x" % c] + at[0], q["%s_y" % c] + at[1], q["%s_z" % c] + at[2])
                   for c in ("top_left", "top_right", "bottom_right", "bottom_left")]
        textures = q["texture_filenames"]
        texture = textures[min(look, len(textures) - 1)].split("\\")[-1][:-4]
        found.append((corners, (q["norm_x"], q["norm_y"], q["norm_z"]), texture))
    for child in root.get("groups", []):
        found += quads_of(child, look, at)
    return found


def box_faces(lo, hi, texture):
    return [(face_corners(lo, hi, normal, up), normal, texture) for normal, up in FACES]


# The boxes of what a model file holds no boxes for: (low, high, texture).
ICON_STAND_INS = {
    "tree": [((-0.25, 0.0, -0.25), (0.25, 2.2, 0.25), "bark"), ((-1.1, 1.6, -1.1), (1.1, 3.2, 1.1), "leaves"),
             ((-0.7, 3.2, -0.7), (0.7, 3.9, 0.7), "leaves")],
    "stone": [((-0.35, 0.0, -0.3), (0.35, 0.3, 0.3), "rock"), ((-0.2, 0.3, -0.15), (0.15, 0.45, 0.2), "rock"),
              ((0.15, 0.0, -0.4), (0.4, 0.2, -0.1), "rock")],
    "scroll": [((-0.25, -0.01, -0.35), (0.25, 0.01, 0.25), "parchment"),
               ((-0.28, -0.06, 0.22), (0.28, 0.06, 0.36), "parchment")],
}

# Marks drawn with a model: (low, high, texture).
ICON_MARKS = {
    "apple": [((-0.008, 0.06, -0.008), (0.008, 0.1, 0.008), "wood"), ((0.008, 0.075, -0.01), (0.05, 0.085, 0.02), "leaves")],
    "yew berry": [((0.02, -0.05, -0.03), (0.08, 0.01, 0.03), "yew"), ((-0.07, -0.06, 0.0), (-0.01, 0.0, 0.06), "yew"),
                  ((-0.005, 0.03, -0.005), (0.005, 0.09, 0.005), "wood")],
    "white currant": [((0.02, -0.08, -0.03), (0.08, -0.02, 0.03), "currant"),
                      ((-0.01, -0.15, -0.03), (0.05, -0.09, 0.03), "currant"),
                      ((-0.005, 0.03, -0.005), (0.005, 0.12, 0.005), "wood")],
    "backpack": [((-0.15, -0.2, -0.17), (0.15, 0.03, -0.1), "cloth"), ((-0.2, 0.12, -0.13), (0.2, 0.26, 0.1), "cloth")],
    "branch": [((0.0, 0.05, -0.015), (0.18, 0.08, 0.015), "wood"), ((0.12, 0.06, -0.06), (0.26, 0.16, 0.06), "leaves"),
               ((-0.16, -0.15, -0.015), (0.0, -0.12, 0.015), "wood"), ((-0.26, -0.16, -0.06), (-0.12, -0.06, 0.06), "leaves"),
               ((-0.08, 0.36, -0.07), (0.08, 0.48, 0.07), "leaves")],
    "box": [((-0.42, -0.32, -0.2), (0.42, 0.32, -0.14), "metal"), ((-0.42, -0.32, 0.14), (0.42, 0.32, 0.2), "metal")],
    "block": [((-0.2, 0.315, -0.2), (0.05, 0.4, 0.05), "earth"), ((0.1, 0.315, 0.05), (0.25, 0.36, 0.2), "earth"),
              ((0.315, -0.2, -0.2), (0.34, -0.08, -0.08), "rock"), ((0.315, 0.05, 0.1), (0.34, 0.15, 0.2), "rock"),
              ((-0.25, -0.15, -0.34), (-0.12, -0.03, -0.315), "rock"), ((0.05, 0.1, -0.34), (0.15, 0.2, -0.315), "rock")],
    "log": [((-0.12, -0.12, -0.61), (0.12, 0.12, -0.6), "end_grain"), ((-0.05, -0.05, -0.62), (0.05, 0.05, -0.61), "wood")],
}

# Marks of a second look: the grill's stripes on a cooked slab.
ICON_SECOND_MARKS = {
    "slab of meat": [((-0.16, 0.05, z - 0.02), (0.16, 0.06, z + 0.02), "grill") for z in (-0.06, 0.0, 0.06)],
}

# Gems are cut stones: two pyramids on a square.
ICON_GEMS = ("ruby", "sapphire")


def gem_faces(texture):
    r, top, bottom = 0.05, 0.035, -0.06
    ring = [(r, 0.0, 0.0), (0.0, 0.0, -r), (-r, 0.0, 0.0), (0.0, 0.0, r)]
    faces = []
    for i in range(4):
        a, b = ring[i], ring[(i + 1) % 4]
        for apex in ((0.0, top, 0.0), (0.0, bottom, 0.0)):
            # Each facet turned to face outwards, a triangle as a quad with
            # its last corner twice.
            tri = [apex, b, a]
            n = cross(tuple(tri[1][k] - tri[0][k] for k in range(3)), tuple(tri[2][k] - tri[0][k] for k in range(3)))
            if dot(n, tuple(sum(c[k] for c in tri) / 3 for k in range(3))) < 0:
                tri = [tri[0], tri[2], tri[1]]
                n = tuple(-c for c in n)
            faces.append((tri + [tri[2]], n, texture))
    return faces


def icon_faces(name, document, look):
    if name in ICON_GEMS:
        faces = gem_faces(name)
    elif name in ICON_STAND_INS:
        faces = []
        for lo, hi, texture in ICON_STAND_INS[name]:
            faces += box_faces(lo, hi, texture)
    elif name in BUSH_FRUIT:
        faces = box_faces((-0.05, 0.0, -0.05), (0.05, 0.3, 0.05), "wood")
        faces += box_faces((-0.45, 0.25, -0.45), (0.45, 0.95, 0.45), "leaves" if name == "white currant bush" else "yew_needles")
        fruit = "yew" if name == "yew bush" else "currant"
        for x, y, z in BUSH_FRUIT[name]:
            # Fruit hangs on the crown's surface, larger than life.
            x, y, z = x * 1.35, y, z * 1.35 - 0.15
            faces += box_faces((x - 0.11, y - 0.11, z - 0.11), (x + 0.11, y + 0.11, z + 0.11), fruit)
    else:
        faces = quads_of(document["root_group"], look)
    for lo, hi, texture in ICON_MARKS.get(name, []) + (ICON_SECOND_MARKS.get(name, []) if look else []):
        faces += box_faces(lo, hi, texture)
    return faces


def icon_png(name, document, look):
    """A 160 x 160 icon of the model's look (1: asleep or dead, crossed out;
    cooked for the slab of meat): the model's faces with flat light, nearest
    first, outlined, fitted into the disc."""
    view = norm(ICON_VIEW)
    right = norm(cross((0.0, 1.0, 0.0), view))
    up = cross(view, right)
    light = norm(ICON_LIGHT)
    faces = icon_faces(name, document, look)
    crossed = look > 0 and name != "slab of meat"
    points = [(dot(c, right), dot(c, up)) for corners, _, _ in faces for c in corners]
    lo_x, hi_x = min(p[0] for p in points), max(p[0] for p in points)
    lo_y, hi_y = min(p[1] for p in points), max(p[1] for p in points)
    scale = 112.0 / max(hi_x - lo_x, hi_y - lo_y)
    mid_x, mid_y = (lo_x + hi_x) / 2, (lo_y + hi_y) / 2
    colours = {}
    depth = [[None] * ICON_SIZE for _ in range(ICON_SIZE)]
    shade_at = [[None] * ICON_SIZE for _ in range(ICON_SIZE)]
    for corners, normal, texture in faces:
        n = norm(normal)
        if dot(n, view) <= 1e-6:
            continue
        if texture not in colours:
            colours[texture] = texture_colour(texture)
        light_level = 0.55 + 0.45 * max(0.0, dot(n, light))
        colour = tuple(min(255, int(c * light_level)) for c in colours[texture])
        screen = [(80.0 + (dot(c, right) - mid_x) * scale, 80.0 - (dot(c, up) - mid_y) * scale, dot(c, view))
                  for c in corners]
        for a, b, c in ((screen[0], screen[1], screen[2]), (screen[0], screen[2], screen[3])):
            area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
            if abs(area) < 1e-9:
                continue
            x0, x1 = max(0, int(min(a[0], b[0], c[0]))), min(ICON_SIZE - 1, int(max(a[0], b[0], c[0])) + 1)
            y0, y1 = max(0, int(min(a[1], b[1], c[1]))), min(ICON_SIZE - 1, int(max(a[1], b[1], c[1])) + 1)
            for y in range(y0, y1 + 1):
                py = y + 0.5
                for x in range(x0, x1 + 1):
                    px = x + 0.5
                    w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area
                    w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area
                    w2 = 1.0 - w0 - w1
                    if w0 < -1e-9 or w1 < -1e-9 or w2 < -1e-9:
                        continue
                    d = w0 * a[2] + w1 * b[2] + w2 * c[2]
                    if depth[y][x] is None or d > depth[y][x]:
                        depth[y][x] = d
                        shade_at[y][x] = colour
    centre = (ICON_SIZE - 1) / 2
    rows = bytearray()
    for y in range(ICON_SIZE):
        rows.append(0)  # filter: none
        for x in range(ICON_SIZE):
            dx, dy = x - centre, y - centre
            r2 = dx * dx + dy * dy
            if crossed and (abs(x - y) <= 5 or abs(x + y - (ICON_SIZE - 1)) <= 5) and r2 <= 72.0 * 72.0:
                rows.extend(ICON_CROSS + (255,))
            elif shade_at[y][x] is not None:
                edge = any(not (0 <= x + i < ICON_SIZE and 0 <= y + j < ICON_SIZE) or shade_at[y + j][x + i] is None
                           for i, j in ((-1, 0), (1, 0), (0, -1), (0, 1)))
                colour = tuple(c // 3 for c in shade_at[y][x]) if edge else shade_at[y][x]
                rows.extend(colour + (255,))
            elif r2 > 76.0 * 76.0:
                rows.extend((0, 0, 0, 0))
            elif r2 > 72.0 * 72.0:
                rows.extend(ICON_RIM + (255,))
            else:
                rows.extend(ICON_DISC + (255,))
    return png_from_rows(ICON_SIZE, ICON_SIZE, 6, bytes(rows))


def wav_bytes(duration, voice):
    """16-bit mono PCM at 44100 Hz, the audio session's format; voice(i, t) -> sample in -1 .. 1."""
    rate = 44100
    count = int(duration * rate)
    frames = bytearray()
    for i in range(count):
        t = i / rate
        envelope = min(1.0, t / 0.01) * max(0.0, 1.0 - t / duration)
        value = int(max(-1.0, min(1.0, voice(i, t) * envelope)) * 20000)
        frames += struct.pack("<h", value)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16, 1, 1, rate,
                         rate * 2, 2, 16, b"data", len(frames))
    return header + bytes(frames)


def tone(frequency, slide=0.0):
    return lambda i, t: math.sin(2.0 * math.pi * (frequency + slide * t) * t)


def rough(frequency, seed):
    return lambda i, t: 0.6 * math.sin(2.0 * math.pi * frequency * t) + 0.4 * (noise(i, i >> 5, seed) / 7.5 - 1.0)


SOUNDS = {
    ("creatures", "human_jump"): (0.2, tone(220.0, 400.0)),
    ("creatures", "human_pain"): (0.3, rough(180.0, 41)),
    ("creatures", "human_death"): (0.8, tone(200.0, -150.0)),
    ("creatures", "snorkeling_call"): (0.4, tone(520.0, -300.0)),
    ("creatures", "snorkeling_pain"): (0.25, rough(420.0, 46)),
    ("creatures", "snorkeling_death"): (0.6, rough(300.0, 42)),
    ("creatures", "wolf_bite"): (0.15, rough(90.0, 43)),
    ("creatures", "wolf_growl"): (0.7, rough(70.0, 44)),
    ("creatures", "wolf_pain"): (0.3, tone(900.0, -1200.0)),
    ("creatures", "wolf_death"): (0.9, tone(400.0, -250.0)),
    ("fire", "fire"): (1.0, lambda i, t: 0.5 * (noise(i, i >> 3, 45) / 7.5 - 1.0)),
}

# A creature's main script file only points to its main procedure, which the
# sentient library holds beside the other creatures'.
MAIN_SCRIPT = """# The %(name)s's main procedure, %(procedure)s, is in the sentient library
# (data\\scripts\\core\\sentient.sigil), beside the other creatures'.
"""


MODELS = [
    ("human", human_with_body),
    ("energy binder", item("energy binder", [("rod", "crystal", (-0.05, -0.25, -0.05), (0.05, 0.25, 0.05)),
                                             ("grip", "metal", (-0.07, -0.3, -0.07), (0.07, -0.15, 0.07))],
                           "MATTER_CRYSTAL", 0.5, ["ENTITY_FLAG_ENERGY_CONTAINER"])),
    ("apple", item("apple", cube_of("apple", "apple", 0.06), "MATTER_PLANT_RICH", 0.15)),
    ("box", item("box", [("box", "wood", (-0.4, -0.3, -0.3), (0.4, 0.3, 0.3))], "MATTER_WOOD", 10.0,
                 caps=["CAP_PARENT_CONTAIN", "CAP_CHILD_HOLD", "CAP_STABLE"])),
    # Worn by the middle of its front face, against the wearer's back.
    ("backpack", item("backpack", [("bag", "leather", (-0.2, -0.25, -0.1), (0.2, 0.25, 0.1))], "MATTER_CLOTH", 1.0,
                      caps=["CAP_PARENT_CONTAIN", "CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD", "CAP_CHILD_WEAR"],
                      worn_z=Real(-0.1))),
    ("tree", with_icon(tree)),
    ("dagger", weapon("dagger", ((-0.02, 0.0, -0.03), (0.02, 0.25, 0.03)), ((-0.02, -0.1, -0.02), (0.02, 0.0, 0.02)),
                      ["ENTITY_FLAG_PIERCER", "ENTITY_FLAG_ALT_SLASHER"], 12, SWOOSH)),
    ("wild snorkeling", wild_snorkeling),
    ("wolf", wolf),
    ("low grass", grass("low grass", 0.2, 0.2)),
    ("grass", grass("grass", 0.45, 0.3)),
    ("high grass", grass("high grass", 0.9, 0.35)),
    ("blood", blood),
    ("sword", weapon("sword", ((-0.02, 0.0, -0.04), (0.02, 0.8, 0.04)), ((-0.02, -0.2, -0.02), (0.02, 0.0, 0.02)),
                     ["ENTITY_FLAG_SLASHER", "ENTITY_FLAG_ALT_PIERCER"], 20, SWOOSH)),
    ("slab of meat", lambda: cooked_look(boxes_model("slab of meat",
                                                     [("slab", "meat", (-0.15, -0.05, -0.1), (0.15, 0.05, 0.1))],
                                                     [], ITEM_CAPS, "MATTER_MEAT", 1.0,
                                                     icons=2, gravity=1))),
    ("shovel", item("shovel", [("blade", "metal", (-0.12, -0.55, -0.02), (0.12, -0.3, 0.02)),
                               ("handle", "wood", (-0.025, -0.3, -0.025), (0.025, 0.55, 0.025))],
                    "MATTER_WOOD", 1.0, ["ENTITY_FLAG_DIGGER"], matter2="MATTER_METAL", mass2=Real(1.0))),
    ("axe", item("axe", [("head", "metal", (-0.03, 0.3, -0.15), (0.03, 0.45, 0.05)),
                         ("handle", "wood", (-0.025, -0.35, -0.025), (0.025, 0.45, 0.025))],
                 "MATTER_WOOD", 0.8, ["ENTITY_FLAG_SLASHER"], matter2="MATTER_METAL", mass2=Real(1.2),
                 deal_slash_damage=16, attack_sound_filename=SWOOSH)),
    ("log", item("log", [("log", "wood", (-0.15, -0.15, -0.6), (0.15, 0.15, 0.6))], "MATTER_WOOD", 30.0)),
    # What digging throws: one quarter of a dug cube each (a full cube
    # throws four), so a cube of a quarter of its volume and mass, 0.63 on
    # a side; placing one builds a quarter of a cell back, of soil whatever
    # was dug. So it is a clod of earth, soil-brown, 400 kg: a quarter of a
    # cubic block of earth at 1,600 kg. Placing fills a cell with soil and
    # uses the item up: the clod alone is placed, so that no click turns a
    # book, a tool or a meal into earth.
    ("block", item("block", cube_of("block", "earth", 0.315), "MATTER_EARTH", 400.0, ["ENTITY_FLAG_PLACEABLE"],
                   caps=["CAP_CHILD_HOLD", "CAP_STABLE"])),
    ("fire entity", fire_entity),
    ("cube", item("cube", cube_of("cube", "crystal", 0.15), "MATTER_CRYSTAL", 5.0)),
    ("branch", item("branch", [("branch", "wood", (-0.03, -0.4, -0.03), (0.03, 0.4, 0.03))], "MATTER_WOOD", 0.5)),
    # A fleshy berry, plant (rich) as the currant and the apple are: what a
    # human eats, so that it poisons the human who does.
    ("yew berry", item("yew berry", cube_of("berry", "yew", 0.03), "MATTER_PLANT_RICH", 0.01, poison_damage=2000)),
    ("yew bush", lambda: bush("yew bush", "yew berry")),
    ("white currant", item("white currant", cube_of("berry", "currant", 0.03), "MATTER_PLANT_RICH", 0.01)),
    ("white currant bush", lambda: bush("white currant bush", "white currant")),
    ("ruby", item("ruby", cube_of("gem", "ruby", 0.04), "MATTER_CRYSTAL", 0.05)),
    ("sapphire", item("sapphire", cube_of("gem", "sapphire", 0.04), "MATTER_CRYSTAL", 0.05)),
    ("book", with_icon(book)),
    ("scroll", with_icon(scroll)),
    ("stone", with_icon(stone)),
]

# Eating bites food for 130 hit points: 256 a point uses it up in one bite
# (32768 and more). A landing hits food too: past H 2000, a fall of sixty
# blocks or more, so that nothing dropped or shaken from a carcass is
# squashed.
FOOD = ("apple", "yew berry", "white currant", "slab of meat")


def eaten_whole(make):
    def made():
        document = {}
        for key, value in make().items():
            if key == "generator_type":
                document.update(hit_damage=256, deceleration_threshold=2000)
            document[key] = value
        return document
    return made


MODELS = [(name, eaten_whole(make) if name in FOOD else make) for name, make in MODELS]

# ---------------------------------------------------------------------------
# The scroll as a binary glTF file


def to_gltf(p):
    return (p[2], p[1], -p[0])


def scroll_glb():
    # A sheet of parchment lying flat, thick enough to stand on the ground:
    # a box flat in y has no valid bounds.
    positions, normals, texcoords = box_triangles((-0.25, -0.01, -0.35), (0.25, 0.01, 0.35))
    return glb_bytes(positions, normals, texcoords, list(range(len(positions))), "parchment", "Scroll", [])


def glb_bytes(positions, normals, texcoords, indices, texture, mesh_name, fruit):
    """A binary glTF file of one textured mesh (model-space input) and its fruit nodes (name, model point)."""
    positions = [to_gltf(p) for p in positions]
    normals = [to_gltf(n) for n in normals]

    def floats(values):
        return b"".join(struct.pack("<%df" % len(v), *v) for v in values)

    def pad4(data, byte=b"\x00"):
        return data + byte * (-len(data) % 4)

    width, height, pixel = TEXTURES[texture]
    blobs = [floats(positions), floats(normals), floats(texcoords),
             struct.pack("<%dH" % len(indices), *indices), png_bytes(width, height, pixel)]
    binary = b""
    views = []
    for blob in blobs:
        binary = pad4(binary)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(blob)})
        binary += blob
    binary = pad4(binary)
    lows = [min(p[k] for p in positions) for k in range(3)]
    highs = [max(p[k] for p in positions) for k in range(3)]
    nodes = [{"name": mesh_name, "mesh": 0}]
    nodes += [{"name": name, "translation": list(to_gltf(point))} for name, point in fruit]
    document = {
        "asset": {"version": "2.0", "generator": "veldmoor make_models.py"},
        "scene": 0,
        "scenes": [{"nodes": list(range(len(nodes)))}],
        "nodes": nodes,
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
                                    "indices": 3, "material": 0, "mode": 4}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1.0, 1.0, 1.0, 1.0],
                                                "baseColorTexture": {"index": 0, "texCoord": 0},
                                                "metallicFactor": 0.0, "roughnessFactor": 0.5}}],
        "textures": [{"sampler": 0, "source": 0}],
        "samplers": [{"magFilter": 9728, "minFilter": 9728, "wrapS": 33071, "wrapT": 33071}],
        "images": [{"bufferView": 4, "mimeType": "image/png"}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(positions), "type": "VEC3",
             "min": lows, "max": highs},
            {"bufferView": 1, "componentType": 5126, "count": len(normals), "type": "VEC3"},
            {"bufferView": 2, "componentType": 5126, "count": len(texcoords), "type": "VEC2"},
            {"bufferView": 3, "componentType": 5123, "count": len(indices), "type": "SCALAR"},
        ],
        "bufferViews": views,
        "buffers": [{"byteLength": len(binary)}],
    }
    text = pad4(json.dumps(document, separators=(",", ":"), sort_keys=True).encode("ascii"), b" ")
    body = (struct.pack("<II", len(text), 0x4E4F534A) + text +
            struct.pack("<II", len(binary), 0x004E4942) + binary)
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


# ---------------------------------------------------------------------------
# Broken models for the self-tests: (case, shipped model, change)


def broken(model, change):
    def made():
        document = dict(dict(MODELS)[model]())
        change(document)
        return document
    return made


def set_keys(**values):
    return lambda document: document.update(values)


def add_flags(*flags):
    return lambda document: document.update(flags=list(document["flags"]) + list(flags))


def drop_flag(flag):
    return lambda document: document.update(flags=[f for f in document["flags"] if f != flag])


def one_box(lo, hi, lying=True):
    return lambda document: document.update(root_group=group("Box", quads=box_quads("box", "wood", lo, hi),
                                                             lying=lying))


BAD_MODELS = [
    ("alive_and_decorative", "blood", add_flags("ENTITY_FLAG_ALIVE")),
    ("rooted_not_alive", "low grass", drop_flag("ENTITY_FLAG_ALIVE")),
    ("flat_in_x", "apple", one_box((0.0, -0.1, -0.1), (0.0, 0.1, 0.1))),
    ("flat_in_y", "apple", one_box((-0.1, 0.0, -0.1), (0.1, 0.0, 0.1))),
    ("flat_in_z", "apple", one_box((-0.1, -0.1, 0.0), (0.1, 0.1, 0.0))),
    ("radius_four", "log", one_box((-0.15, -0.15, -3.96), (0.15, 0.15, 3.96))),
    ("radius_just_below_four", "log", one_box((-0.1, -0.1, -3.9), (0.1, 0.1, 3.9))),
    ("death_level_zero", "low grass", set_keys(death_level=0)),
    ("death_level_above_max", "high grass", set_keys(death_level=32769)),
    ("creature_death_level_too_high", "wolf", set_keys(death_level=32758)),
    ("creature_death_level_highest", "wolf", set_keys(death_level=32757)),
    ("walker_without_mass", "wolf", set_keys(mass1=Real(0.0), mass2=Real(0.0))),
    ("walker_without_period", "wild snorkeling", set_keys(walk_cycle_period=Real(0.0))),
    ("walker_stable", "wolf", set_keys(capabilities=["CAP_STABLE"])),
    ("eyes_with_one_icon", "wolf", set_keys(icon_filenames=[icon_name("wolf")])),
    ("meat_with_one_icon", "slab of meat", set_keys(icon_filenames=[icon_name("slab of meat")])),
    ("no_icon", "apple", set_keys(icon_filenames=[])),
    ("icon_not_in_manifest", "apple", set_keys(icon_filenames=[icon_name("no such thing")])),
    ("sound_not_in_manifest", "wolf", set_keys(attack_sound_filename=sound_name("creatures", "no_such_sound"))),
    ("bush_with_one_fruit", "yew bush", set_keys(model_filename="data\\models\\yew bush\\one_fruit.glb")),
    ("bush_without_gltf", "white currant bush",
     lambda d: (d.pop("model_filename"), d.update(root_group=group("Bush", quads=box_quads("bush", "leaves",
                                                                                           (-0.4, 0.0, -0.4),
                                                                                           (0.4, 0.9, 0.4)))))),
    ("no_lying_triangle", "apple", one_box((-0.1, -0.1, -0.1), (0.1, 0.1, 0.1), lying=False)),
    ("body_not_sentient", "human", drop_flag("ENTITY_FLAG_SENTIENT")),
    ("body_deaf", "human", drop_flag("ENTITY_FLAG_SENSOR_HEARING")),
]


# ---------------------------------------------------------------------------


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    models = os.path.join(root, "data", "models")
    images = os.path.join(root, "data", "images", "models")
    icons = os.path.join(root, "data", "images", "icons")
    sounds = os.path.join(root, "data", "sounds")
    scripts = os.path.join(root, "data", "scripts", "models")
    for name, (width, height, pixel) in sorted(TEXTURES.items()):
        write(os.path.join(images, name + ".png"), png_bytes(width, height, pixel))
    for name, make in MODELS:
        document = make()
        write(os.path.join(models, name, "main.json"), model_text(document).encode("ascii"))
        for i, icon in enumerate(document["icon_filenames"]):
            write(os.path.join(icons, icon.split("\\")[-1]), icon_png(name, document, i))
        if "main_ai_filename" in document:
            write(os.path.join(scripts, document["main_ai_filename"].split("\\")[-1]),
                  (MAIN_SCRIPT % {"name": name, "procedure": name.replace(" ", "_") + "_main"}).encode("ascii"))
    for name in BUSH_FRUIT:
        write(os.path.join(models, name, name.replace(" ", "_") + ".glb"), bush_glb(name))
    for (folder, name), (duration, voice) in sorted(SOUNDS.items()):
        write(os.path.join(sounds, folder, name + ".wav"), wav_bytes(duration, voice))
    # The textures the generators name: bark for trees, rock for stones; their
    # texture coordinates count 1/256 of these images' pixels.
    write(os.path.join(root, "data", "images", "bark.bmp"),
          bmp24_bytes(64, 64, lambda x, y: shade((100, 70, 45) if (x // 4) % 3 else (80, 55, 35), x, y, 31)))
    write(os.path.join(root, "data", "images", "terrain", "rock.bmp"),
          bmp24_bytes(64, 64, lambda x, y: shade((128, 126, 120), x, y, 32)))
    write(os.path.join(models, "main.json"), model_text(editor_cube()).encode("ascii"))
    write(os.path.join(models, "scroll", "scroll.glb"), scroll_glb())
    write(os.path.join(models, "models.lst"), "".join(name + "\n" for name, _ in MODELS).encode("ascii"))
    bad = os.path.join(root, "dev_data", "bad_models")
    for case, model, change in BAD_MODELS:
        write(os.path.join(bad, case, "main.json"), model_text(broken(model, change)()).encode("ascii"))
    # A bush file with a single fruit node, for the bush case above.
    positions, normals, uvs = box_triangles((-0.45, 0.0, -0.45), (0.45, 0.9, 0.45))
    write(os.path.join(bad, "bush_with_one_fruit", "one_fruit.glb"),
          glb_bytes(positions, normals, uvs, list(range(len(positions))), "leaves", "Bush",
                    [("Fruit1", (0.3, 0.6, 0.0))]))


if __name__ == "__main__":
    main()
