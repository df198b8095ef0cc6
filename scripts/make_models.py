#!/usr/bin/env python3
"""Writes the first set of entity models of data/models and their textures.

    python3 scripts/make_models.py [repository root]

Output (committed; two runs write the same bytes):

  data/models/models.lst            one model folder per line, entity type order
  data/models/main.json             the model editor's starting cube
  data/models/<name>/main.json      human, tree, stone, book, scroll
  data/models/scroll/scroll.glb     the scroll's geometry, a binary glTF file
  data/images/models/*.png          the textures the models name

The model files follow the game's JSON dialect: numbers without an exponent,
real values written with a fraction (the reader keeps them in fixed point,
value x 2048), so every coordinate here is written with at least one decimal.

Model space: one unit is one block edge, y points up, and a quad's corners go
top-left, top-right, bottom-right, bottom-left, clockwise as seen from outside.
The glTF file holds the same geometry in glTF axes: a model point (x, y, z) is
the glTF point (z, y, -x), which the importer turns back.
"""

import json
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


def group(name, quads=None, groups=None, dx=0.0, dy=0.0, dz=0.0, axis=(0.0, 0.0, 0.0), control=None, lying=True):
    g = {"name": name}
    if not lying:
        g["used_for_lying_bounds"] = False
    g.update({"dx": Real(dx), "dy": Real(dy), "dz": Real(dz),
              "rot_axis_x": Real(axis[0]), "rot_axis_y": Real(axis[1]), "rot_axis_z": Real(axis[2]),
              "rot_angle": Real(0.0)})
    if control is not None:
        g["rotation_control_index"] = control
    if quads:
        g["quads"] = quads
    if groups:
        g["groups"] = groups
    return g


def human():
    # Centred on y = 0, 1.8 blocks tall. Legs and arms turn about x at the hip
    # and the shoulder: controls 0 and 1 the legs, 2 and 3 the arms.
    legs = [group("Left leg", box_quads("left leg", "trousers", (0.02, -0.8, -0.1), (0.22, 0.0, 0.1)),
                  dy=-0.1, axis=(1.0, 0.0, 0.0), control=0),
            group("Right leg", box_quads("right leg", "trousers", (-0.22, -0.8, -0.1), (-0.02, 0.0, 0.1)),
                  dy=-0.1, axis=(1.0, 0.0, 0.0), control=1)]
    arms = [group("Left arm", box_quads("left arm", "skin", (0.25, -0.6, -0.08), (0.4, 0.0, 0.08)),
                  dy=0.5, axis=(1.0, 0.0, 0.0), control=2),
            group("Right arm", box_quads("right arm", "skin", (-0.4, -0.6, -0.08), (-0.25, 0.0, 0.08)),
                  dy=0.5, axis=(1.0, 0.0, 0.0), control=3)]
    head = group("Head", box_quads("head", "skin", (-0.15, 0.0, -0.15), (0.15, 0.3, 0.15))
                 + box_quads("hair", "hair", (-0.16, 0.24, -0.16), (0.16, 0.32, 0.16)), dy=0.52)
    body = group("Body", box_quads("torso", "tunic", (-0.25, -0.1, -0.12), (0.25, 0.5, 0.12)))
    return {
        "name": "human",
        "flags": ["ENTITY_FLAG_SENSOR_VISION", "ENTITY_FLAG_ACTOR_WALK", "ENTITY_FLAG_ALIVE", "ENTITY_FLAG_BLOOD",
                  "ENTITY_FLAG_SOUND_ON_GROUND_HIT", "ENTITY_FLAG_RIGHT_HANDED", "ENTITY_FLAG_MODEL_HAS_EYES",
                  "ENTITY_FLAG_SENSOR_HEARING"],
        "capabilities": ["CAP_CHILD_CONTAIN", "CAP_CHILD_HOLD", "CAP_CHILD_WEAR", "CAP_PARENT_CONTAIN"],
        "matter1": "MATTER_MEAT",
        "mass1": Real(70.0),
        "matter2": "MATTER_WATER",
        "mass2": Real(5.0),
        "temperature": Real(37.0),
        "slash_damage": 0,
        "hit_damage": 5,
        "burn_damage": 0,
        "robustness": 100,
        "deceleration_threshold": 12,
        "death_level": 1000,
        "poison_damage": 0,
        "healing_rate": 10,
        "hunger_rate": 2,
        "sleepy_increase_rate": 2,
        "sleepy_decrease_rate": 6,
        "stamina_regeneration_rate": 20,
        "spirit_regeneration_rate": 10,
        "awake_start": 6,
        "awake_end": 22,
        "deal_slash_damage": 10,
        "gravity": 1,
        "collision_level": 0,
        "max_age": 0,
        "eye_x": Real(0.0),
        "eye_y": Real(0.7),
        "eye_z": Real(-0.1),
        "head_tilt": Real(0.0),
        "v0_shift": Real(0.0),
        "wear_x": Real(0.0),
        "wear_y": Real(0.2),
        "wear_z": Real(0.0),
        "worn_x": Real(0.0),
        "worn_y": Real(0.0),
        "worn_z": Real(0.0),
        "held_x": Real(0.32),
        "held_y": Real(-0.1),
        "held_z": Real(-0.2),
        "walk_angle_multiplier_0": Real(1.0),
        "walk_angle_multiplier_1": Real(-1.0),
        "walk_cycle_period": Real(0.8),
        "leg_height": Real(0.8),
        "foot_length": Real(0.2),
        "leg_max_angle": Real(30.0),
        "leg_force": Real(1.0),
        "holding_groups": [2, 3],
        "generator_type": 0,
        "root_group": group("Human", groups=[body, head] + arms + legs),
    }


def tree():
    return {
        "name": "tree",
        "flags": ["ENTITY_FLAG_ALIVE", "ENTITY_FLAG_ROOTED", "ENTITY_FLAG_STATIONARY"],
        "capabilities": ["CAP_STABLE"],
        "matter1": "MATTER_WOOD",
        "mass1": Real(400.0),
        "robustness": 400,
        "death_level": 2000,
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
        "flags": ["ENTITY_FLAG_PLACEABLE", "ENTITY_FLAG_SOUND_ON_GROUND_HIT"],
        "capabilities": ["CAP_PARENT_CONTAIN", "CAP_PARENT_HOLD", "CAP_STABLE"],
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
        "flags": ["ENTITY_FLAG_PLACEABLE", "ENTITY_FLAG_HAS_WRITTEN_SPELLS"],
        "capabilities": ["CAP_PARENT_CONTAIN", "CAP_PARENT_HOLD", "CAP_WRITTEN_SPELLS", "CAP_STABLE"],
        "matter1": "MATTER_PAPER",
        "mass1": Real(0.5),
        "gravity": 1,
        "generator_type": 0,
        "root_group": group("Book", quads=cover),
    }


def scroll():
    return {
        "name": "scroll",
        "flags": ["ENTITY_FLAG_PLACEABLE", "ENTITY_FLAG_HAS_WRITTEN_SPELLS"],
        "capabilities": ["CAP_PARENT_CONTAIN", "CAP_PARENT_HOLD", "CAP_WRITTEN_SPELLS"],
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


MODELS = [("human", human), ("tree", tree), ("stone", stone), ("book", book), ("scroll", scroll)]

# ---------------------------------------------------------------------------
# The scroll as a binary glTF file


def to_gltf(p):
    return (p[2], p[1], -p[0])


def scroll_glb():
    # A sheet of parchment lying flat, seen from above and from below.
    x, z = 0.25, 0.35
    top = [(-x, 0.0, -z), (x, 0.0, -z), (x, 0.0, z), (-x, 0.0, z)]
    bottom = [(-x, 0.0, z), (x, 0.0, z), (x, 0.0, -z), (-x, 0.0, -z)]
    uvs = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
    positions, normals, texcoords, indices = [], [], [], []
    for corners, normal in ((top, (0.0, 1.0, 0.0)), (bottom, (0.0, -1.0, 0.0))):
        base = len(positions)
        positions += [to_gltf(c) for c in corners]
        normals += [to_gltf(normal)] * 4
        texcoords += uvs
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]

    def floats(values):
        return b"".join(struct.pack("<%df" % len(v), *v) for v in values)

    def pad4(data, byte=b"\x00"):
        return data + byte * (-len(data) % 4)

    width, height, pixel = TEXTURES["parchment"]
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
    document = {
        "asset": {"version": "2.0", "generator": "veldmoor make_models.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "Scroll", "mesh": 0}],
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


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    models = os.path.join(root, "data", "models")
    images = os.path.join(root, "data", "images", "models")
    for name, (width, height, pixel) in sorted(TEXTURES.items()):
        write(os.path.join(images, name + ".png"), png_bytes(width, height, pixel))
    for name, make in MODELS:
        write(os.path.join(models, name, "main.json"), model_text(make()).encode("ascii"))
    write(os.path.join(models, "main.json"), model_text(editor_cube()).encode("ascii"))
    write(os.path.join(models, "scroll", "scroll.glb"), scroll_glb())
    write(os.path.join(models, "models.lst"), "".join(name + "\n" for name, _ in MODELS).encode("ascii"))


if __name__ == "__main__":
    main()
