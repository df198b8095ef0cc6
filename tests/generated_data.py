#!/usr/bin/env python3
"""Every script that writes files of the repository writes exactly the files
the repository holds.

Each generator runs in a scratch copy of the tracked tree (a temporary
folder, never the working tree), with the files it makes whole removed
first, so it must write each of them again. Then every file of the scratch
copy must be a tracked file with the same bytes: a file that differs, a file
the generator wrote that is not tracked, and a file it makes that it did not
write again are each named, with the generator that wrote it.

    generated_data.py [--fuzz-seeds PROGRAM]

PROGRAM is the seed writer that `scripts/fuzz --seeds` runs (the sanitizer
build's veldmoor_fuzz_seeds; scripts/test builds it with the fuzz targets).
Without it the seed corpora are left out with a line saying so. A failing
generator's scratch copy is kept and its folder printed; the others are
removed. Needs no network and no display: python3, and for the fonts the
packages scripts/deps installs (woff2, python3-fonttools, fonts-dejavu-core).

Scripts that write no file of the repository are not run here:
  scripts/terrain_golden.py, scripts/work_out_noise.py,
  scripts/work_out_stones.py   print golden values that tests hold as literals
  scripts/dump_global_maps     writes its maps below build/
Left out, with the reason:
  scripts/screenshots          plays the whole game in a real window for
                               minutes, and its pictures follow the frame
                               timing, so no two runs give the same bytes;
                               the readme_images test remakes each picture
                               and checks it instead
"""

import argparse
import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Each generator: the command run from the scratch copy's root (the scripts
# find the repository from their own place), and the files it makes whole, as
# patterns: "*" within one name, "/**" at the end for all below a folder.
# Files it only edits, such as the manifest's lines, stay in place and are
# compared like every other file.
GENERATORS = [
    ("scripts/make_assets.py", ["python3", "scripts/make_assets.py"], [
        "data/images/main_screen_4k.png",
        "data/images/ui/*",
        "data/images/sigilcode/categories/*",
        "data/images/sigilcode/extras/*",
        "data/images/spells/*",
        "data/images/terrain/*.png",
        "data/images/terrain/air.bmp",
        "data/images/terrain_textures.lst",
        "data/images/ui_textures.lst",
        "data/images/spell_textures.lst",
        "data/sounds/eating/*",
        "data/sounds/falling/*",
        "data/sounds/ui/*",
        "data/sounds/walking/*",
        "data/sounds/weapons/*",
        "data/sounds/wood_cutting/*",
    ]),
    ("scripts/make_models.py", ["python3", "scripts/make_models.py"], [
        "data/models/**",
        "data/images/models/*",
        "data/images/icons/*",
        "data/images/bark.bmp",
        "data/images/terrain/rock.bmp",
        "data/sounds/creatures/*",
        "data/sounds/fire/*",
        "data/scripts/models/*",
        "dev_data/bad_models/**",
    ]),
    ("scripts/make_sigil_icons.py", ["python3", "scripts/make_sigil_icons.py"], [
        "data/images/sigilcode/*.png",
        "data/images/sigilcode_textures.lst",
    ]),
    ("scripts/make_ramps.py", ["python3", "scripts/make_ramps.py"], [
        "data/colors/*.lut",
    ]),
    ("scripts/make_fonts.sh", ["bash", "scripts/make_fonts.sh"], [
        "data/fonts/*",
        "dev_data/fonts/*",
    ]),
]

# The seed corpora: `scripts/fuzz --seeds` empties fuzz/corpus and runs the
# seed writer from the repository root, which is what is done here.
FUZZ_SEEDS = ("scripts/fuzz --seeds", ["fuzz/corpus/**"])


def tracked_files():
    """The repository's files, relative to ROOT, as git lists them."""
    listing = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], stdout=subprocess.PIPE, check=True).stdout
    return sorted(name for name in listing.decode("utf-8").split("\0") if name)


def matches(name, pattern):
    if pattern.endswith("/**"):
        return name.startswith(pattern[:-2])
    names, parts = name.split("/"), pattern.split("/")
    return len(names) == len(parts) and all(fnmatch.fnmatchcase(n, p) for n, p in zip(names, parts))


def owned(name, patterns):
    return any(matches(name, p) for p in patterns)


def scratch_copy(tracked, patterns):
    """A temporary copy of the tracked tree without the files the generator
    makes whole; returns its folder and the names left out."""
    scratch = tempfile.mkdtemp(prefix="veldmoor-test-generated-")
    removed = []
    for name in tracked:
        if owned(name, patterns):
            removed.append(name)
            continue
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):
            continue  # deleted in the working tree and not yet committed
        target = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    return scratch, removed


def files_below(folder):
    names = []
    for here, _, files in os.walk(folder):
        for name in files:
            names.append(os.path.relpath(os.path.join(here, name), folder))
    return sorted(names)


def read(path):
    if os.path.islink(path):
        return b"link:" + os.readlink(path).encode("utf-8")
    with open(path, "rb") as f:
        return f.read()


def first_difference(a, b):
    """Where two byte strings part: the byte and line numbers (1-based)."""
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return at + 1, a.count(b"\n", 0, at) + 1


def differences(scratch, tracked, removed):
    """What the scratch copy holds that the repository does not: (file, what
    is wrong) in the order of the files' names."""
    tracked_set = set(tracked)
    problems = []
    for name in files_below(scratch):
        if name not in tracked_set:
            problems.append((name, "written, but the repository does not track it"))
            continue
        ours = os.path.join(ROOT, name)
        if not os.path.lexists(ours):
            continue
        written, kept = read(os.path.join(scratch, name)), read(ours)
        if written != kept:
            byte, line = first_difference(written, kept)
            where = "byte %d" % byte
            if b"\0" not in written and b"\0" not in kept:
                where += ", line %d" % line
            problems.append((name, "differs from the tracked file (%d bytes written, %d tracked; first at %s)"
                             % (len(written), len(kept), where)))
    for name in removed:
        if os.path.lexists(os.path.join(ROOT, name)) and not os.path.lexists(os.path.join(scratch, name)):
            problems.append((name, "tracked, but no longer written"))
    return sorted(problems)


def check(generator, command, patterns, tracked, environment):
    """Runs one generator in its scratch copy; True when it wrote exactly
    the repository's files."""
    scratch, removed = scratch_copy(tracked, patterns)
    start = time.monotonic()
    run = subprocess.run(command, cwd=scratch, env=dict(environment, VELDMOOR_SOURCE_DIR=scratch),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - start
    if run.returncode != 0:
        print("FAILED %s: exited with %d after %.1f s; its output:" % (generator, run.returncode, seconds))
        print(run.stdout.decode("utf-8", "replace")[-4000:])
        print("       its scratch copy is kept in %s" % scratch)
        return False
    problems = differences(scratch, tracked, removed)
    if problems:
        print("FAILED %s: %d file(s) differ from the repository's; the first is %s"
              % (generator, len(problems), problems[0][0]))
        for name, problem in problems[:20]:
            print("       %s: %s" % (name, problem))
        if len(problems) > 20:
            print("       ... and %d more" % (len(problems) - 20))
        print("       its scratch copy is kept in %s" % scratch)
        return False
    shutil.rmtree(scratch)
    print("ok     %-28s %5.1f s, %d file(s) made again, the rest unchanged" % (generator, seconds, len(removed)))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fuzz-seeds", metavar="PROGRAM", help="the seed writer of scripts/fuzz --seeds")
    arguments = parser.parse_args()

    # The generators' own caches would be files the repository does not hold.
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", VELDMOOR_HEADLESS="1")
    tracked = tracked_files()
    runs = list(GENERATORS)
    if arguments.fuzz_seeds:
        seeds = os.path.abspath(arguments.fuzz_seeds)
        if not os.access(seeds, os.X_OK):
            print("FAILED %s: no seed writer at %s" % (FUZZ_SEEDS[0], arguments.fuzz_seeds))
            return 1
        runs.append((FUZZ_SEEDS[0], [seeds, "fuzz/corpus"], FUZZ_SEEDS[1]))
    else:
        print("left out %s: no seed writer named (--fuzz-seeds; scripts/test names the one it builds)"
              % FUZZ_SEEDS[0])

    passed = failed = 0
    for generator, command, patterns in runs:
        if check(generator, command, patterns, tracked, environment):
            passed += 1
        else:
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
