#!/usr/bin/env python3
"""The README's images: every image README.md names exists, and
scripts/screenshots, run with the e2e's program (VELDMOOR_PROGRAM) into a
temporary folder, makes each of its images at the window size with at least
2 % of the pixels away from the image's most common colour (a black or
one-colour window would be a failed shot). The committed images are not
compared pixel by pixel: the world's light and the program differ."""

import collections
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("VELDMOOR_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from veldmoor_play import die_with_parent, read_picture  # noqa: E402

# The virtual screen scripts/screenshots plays on: the window fills it.
WINDOW = (1280, 800)
VARIED_SHARE = 0.02


def readme_images():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    return sorted(set(re.findall(r"\(([^()\s]+\.png)\)", text)) | set(re.findall(r'src="([^"]+\.png)"', text)))


def varied_share(picture):
    counts = collections.Counter(
        picture.pixels[at : at + 3] for at in range(0, len(picture.pixels), 3)
    )
    common = counts.most_common(1)[0][1]
    return 1.0 - common / float(picture.width * picture.height)


def main():
    failures = []
    named = readme_images()
    for name in named:
        if not os.path.isfile(os.path.join(ROOT, name)):
            failures.append("README.md names %s, which does not exist" % name)
    print("README.md names %d images" % len(named))

    program = os.environ.get("VELDMOOR_PROGRAM")
    if not program:
        print("VELDMOOR_PROGRAM must name the veldmoor program")
        return 2
    out = tempfile.mkdtemp(prefix="veldmoor-readme-")
    try:
        # The screenshots' launcher, with its display and game, ends with
        # this check, also when a time-out kills the check outright.
        code = subprocess.call([os.path.join(ROOT, "scripts", "screenshots"), program, "--out", out],
                               preexec_fn=die_with_parent)
        if code != 0:
            failures.append("scripts/screenshots ended with %d" % code)
        from importlib.machinery import SourceFileLoader

        shooter = SourceFileLoader("screenshots", os.path.join(ROOT, "scripts", "screenshots")).load_module()
        expected = shooter.IMAGES
        for name in sorted(set(expected) | set(os.path.basename(n) for n in named)):
            path = os.path.join(out, name)
            if not os.path.isfile(path):
                failures.append("scripts/screenshots made no %s" % name)
                continue
            picture = read_picture(path)
            if (picture.width, picture.height) != WINDOW:
                failures.append("%s is %dx%d, not the window's %dx%d" % (name, picture.width, picture.height, *WINDOW))
            share = varied_share(picture)
            if share < VARIED_SHARE:
                failures.append("%s: only %.1f %% of its pixels differ from its most common colour" % (name, 100 * share))
            print("%s: %dx%d, %.1f %% varied" % (name, picture.width, picture.height, 100 * share))
    finally:
        if not failures:
            shutil.rmtree(out, ignore_errors=True)
    for failure in failures:
        print("FAILED: %s" % failure)
    if failures:
        print("(the images made are in %s)" % out)
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
