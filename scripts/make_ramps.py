#!/usr/bin/env python3
"""Writes the four colour ramp files of data/colors.

A ramp file is 256 colours of three bytes (red, green, blue) in ramp order,
768 bytes, no header. Each ramp here is a few hand-picked colour stops placed
along 0 ... 1 and blended linearly between them, so the files are easy to
retune: change a stop, run this script, commit its output.

    python3 scripts/make_ramps.py [output folder]

The output folder defaults to data/colors of this repository. The output
depends on nothing but this file: two runs write the same bytes.
"""

import os
import sys

RAMP_SIZE = 256

# Heights from the deep sea through the coast, lowland grass, forest, upland
# and rock to snow: the ramp the height-map dumps use.
STANDARD = [
    (0.00, (10, 30, 90)),
    (0.18, (25, 80, 160)),
    (0.30, (70, 150, 200)),
    (0.34, (225, 215, 160)),
    (0.40, (120, 175, 90)),
    (0.55, (60, 130, 60)),
    (0.68, (140, 150, 80)),
    (0.78, (140, 110, 75)),
    (0.88, (130, 125, 120)),
    (0.95, (220, 220, 225)),
    (1.00, (255, 255, 255)),
]

# A broad spectrum for values without a physical meaning (noise, weights):
# every part of the range gets a hue of its own.
EXTENDED = [
    (0.00, (20, 10, 50)),
    (0.15, (60, 30, 140)),
    (0.30, (30, 90, 200)),
    (0.45, (20, 170, 180)),
    (0.58, (60, 190, 90)),
    (0.70, (200, 210, 60)),
    (0.82, (240, 150, 40)),
    (0.92, (200, 50, 40)),
    (1.00, (250, 235, 225)),
]

# A map-maker's tints: blue depths up to a sharp coastline at the middle, then
# green lowlands, pale yellow plateaus, browns and white summits.
ATLAS = [
    (0.00, (0, 40, 110)),
    (0.25, (40, 100, 180)),
    (0.49, (170, 215, 240)),
    (0.50, (95, 160, 95)),
    (0.62, (170, 200, 120)),
    (0.72, (230, 220, 150)),
    (0.82, (200, 150, 90)),
    (0.92, (150, 95, 60)),
    (1.00, (245, 240, 240)),
]

# The atlas tints faded towards the colour of old paper, for overlays that
# must not shout over what is drawn on them.
PAPER = (235, 232, 222)
WASH = 0.45


def wash(stops, towards, amount):
    return [(at, tuple(c + (t - c) * amount for c, t in zip(colour, towards))) for at, colour in stops]


def ramp(stops):
    """256 colours blended between the stops, each channel rounded half up."""
    out = bytearray()
    for i in range(RAMP_SIZE):
        t = i / (RAMP_SIZE - 1)
        k = 0
        while k < len(stops) - 2 and t > stops[k + 1][0]:
            k += 1
        (a, left), (b, right) = stops[k], stops[k + 1]
        f = 0.0 if b == a else min(max((t - a) / (b - a), 0.0), 1.0)
        for c in range(3):
            out.append(int(left[c] + (right[c] - left[c]) * f + 0.5))
    assert len(out) == RAMP_SIZE * 3
    return bytes(out)


RAMPS = [
    ("standard_ramp.lut", STANDARD),
    ("extended_ramp.lut", EXTENDED),
    ("atlas_ramp.lut", ATLAS),
    ("atlas_washed_out_ramp.lut", wash(ATLAS, PAPER, WASH)),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "data", "colors"))
    os.makedirs(folder, exist_ok=True)
    for name, stops in RAMPS:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(ramp(stops))
        print(path)


if __name__ == "__main__":
    main()
