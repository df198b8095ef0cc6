#!/usr/bin/env bash
# The game's three fonts, from the DejaVu family of Debian's fonts-dejavu-core
# (free licence, its copyright file shipped beside them as LICENSE):
#   oxygen-mono.woff2  DejaVu Sans Mono  the console and the model editor
#   oxygen.woff2       DejaVu Sans       interface text
#   cinzel.woff2       DejaVu Serif      titles
# and the self-tests' damaged font: DejaVu Sans cut down to the letter 'A'
# alone, so that every other character falls back to a question mark it lacks.
# Needs woff2 (woff2_compress) and, for the test font, python3-fonttools.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source_folder=/usr/share/fonts/truetype/dejavu
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

compress() {  # source ttf, target woff2
  cp "$source_folder/$1" "$work/$1"
  woff2_compress "$work/$1" > /dev/null 2>&1
  mv "$work/${1%.ttf}.woff2" "$2"
}

mkdir -p "$root/data/fonts" "$root/dev_data/fonts"
compress DejaVuSansMono.ttf "$root/data/fonts/oxygen-mono.woff2"
compress DejaVuSans.ttf "$root/data/fonts/oxygen.woff2"
compress DejaVuSerif.ttf "$root/data/fonts/cinzel.woff2"
cp /usr/share/doc/fonts-dejavu-core/copyright "$root/data/fonts/LICENSE"

/usr/bin/python3 -m fontTools.subset "$source_folder/DejaVuSans.ttf" --unicodes=U+0041 \
  --notdef-outline --flavor=woff2 --output-file="$root/dev_data/fonts/only_a.woff2"

# Their manifest lines go right before the instruction icons' block at the
# manifest's end (as make_assets.py places its own), so no other id moves.
/usr/bin/python3 - "$root/data/manifest.txt" <<'PY'
import re, sys
path = sys.argv[1]
with open(path, encoding="utf-8", newline="") as f:
    lines = f.read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
icons = re.compile(r"^data\\images\\sigilcode\\[^\\]+$")
at = len(lines)
while at > 0 and icons.match(lines[at - 1]):
    at -= 1
names = ["data\\fonts\\oxygen-mono.woff2", "data\\fonts\\oxygen.woff2", "data\\fonts\\cinzel.woff2"]
lines[at:at] = [name for name in names if name not in lines]
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write("\n".join(lines) + "\n")
PY
