#!/usr/bin/env python3
"""Golden values of the column generation, worked out independently.

Rebuilds, from the rules of the game's world generation alone, the fixed
seeds, the three gradient fields, the landmarks of the 16 top-level columns
and the height raster, density maps and surface forms of a few columns, and
prints the values that tests/test_terrain_columns.cpp expects. Nothing here
calls the game: a disagreement means one of the two is wrong.

Double precision is Python's float; the landmark chains run in single
precision, emulated by rounding every operation's result to float32 (exact
for +, -, *, / and sqrt, since a double holds more than twice a float's
mantissa).
"""
import math
import struct

MASK = 0xFFFFFFFF
SEED = (123456789, 362436069, 521288629, 88675123)


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


class XorShift:
    def __init__(self, words):
        self.s = list(words)

    @classmethod
    def seeded(cls, seed):
        return cls([w ^ seed for w in SEED])

    def next(self):
        x, y, z, w = self.s
        t = (x ^ (x << 11)) & MASK
        w2 = (w ^ (w >> 19) ^ t ^ (t >> 8)) & MASK
        self.s = [y, z, w, w2]
        return w2

    def mod(self, n):
        return 0 if n < 2 else self.next() % n


QUADRANT = (0xa7897885, 0xccd6f906, 0xd16d31df, 0x4727153e)


def child_seed(p, k):
    x = p ^ SEED[0]
    w = p ^ SEED[3]
    t = (x ^ (x << 11)) & MASK
    return (w ^ (w >> 19) ^ t ^ (t >> 8) ^ QUADRANT[k]) & MASK


# --- gradient fields --------------------------------------------------------

def configure(cell, octaves, rng):
    cell &= ~((1 << (octaves - 1)) - 1)
    field = []
    for _ in range(octaves):
        n = (cell + 4096) // cell + 1
        grads = []
        for _ in range(n * n):
            a = rng.next() * 1.4629180792671596e-9
            grads.append((math.cos(a), math.sin(a)))
        field.append((cell, n, grads))
        cell //= 2
    return field


def smooth(t):
    return (3.0 - 2.0 * t) * (t * t)


def add_octave(raster, octave, step, x0, z0, weight):
    c, n, g = octave
    for i in range(17):
        zs = float(z0) + float(step) * (i + 0.5)
        h = (z0 + step * i) // c
        fz = (zs - float(c) * h) / float(c)
        sz = smooth(fz)
        for j in range(17):
            xs = float(x0) + float(step) * (j + 0.5)
            u = (x0 + step * j) // c
            fx = (xs - float(c) * u) / float(c)
            sx = smooth(fx)
            g00 = g[h * n + u]
            g10 = g[h * n + u + 1]
            g01 = g[(h + 1) * n + u]
            g11 = g[(h + 1) * n + u + 1]
            a00 = g00[0] * fx + g00[1] * fz
            a10 = g10[0] * (fx - 1.0) + g10[1] * fz
            a01 = g01[0] * fx + g01[1] * (fz - 1.0)
            a11 = g11[0] * (fx - 1.0) + g11[1] * (fz - 1.0)
            b0 = a00 + (a10 - a00) * sx
            b1 = a01 + (a11 - a01) * sx
            raster[i * 17 + j] += (b0 + (b1 - b0) * sz) * weight


def add_multi(raster, field, step, x0, z0, omin, omax, amplitude, p):
    n = len(field)
    total = 0.0
    power = 1.0
    for _ in range(n):
        total += power
        power *= p
    if omax == -1:
        omax = n - 1
    if omin == -1:
        omin = 0
    first = 1.0
    for _ in range(omin):
        first *= p
    weight = amplitude / (total * 1.4142135623730951) * first
    for k in range(omin, omax + 1):
        if field[k][0] < step // 2:
            break
        add_octave(raster, field[k], step, x0, z0, weight)
        weight *= p


def band(raster, a, b, c, d):
    out = []
    for v in raster:
        if v < b:
            out.append(0.0 if v < a else smooth((v - a) / (b - a)))
        elif v > c:
            out.append(0.0 if v > d else smooth(1.0 - (v - c) / (d - c)))
        else:
            out.append(1.0)
    return out


# --- landmarks (single precision) --------------------------------------------

def bit_length16(v):
    return (v & 0xFFFF).bit_length()


def peak_max_mipmap(size, height):
    return min(bit_length16(size), bit_length16(height), bit_length16(size), 6)


def make_peak(x, z, size):
    height = int(f32(size * f32(-0.5)))
    return {'hf': f32(0.4), 'x': x, 'z': z, 'size': size, 'height': height,
            'mm': peak_max_mipmap(size, height)}


def round_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def int16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def refine(lm, rng, smallest, largest):
    gap = f32(0.3)
    spread = f32(0.5)
    peaks = lm['peaks']
    done = True
    prev, cur = 0, 1
    while cur < len(peaks):
        a, b = peaks[prev], peaks[cur]
        ha, hb = a['size'] // 2, b['size'] // 2
        cax, caz = a['x'] + ha, a['z'] + a['size'] // 2
        dx = (b['x'] + hb) - cax
        dz = (b['z'] + b['size'] // 2) - caz
        fdx, fdz = float(dx), float(dz)
        d = f32(math.sqrt(f32(f32(fdx * fdx) + f32(fdz * fdz))))
        ra = f32(ha * gap)
        free = f32(f32(d - ra) - f32(hb * gap))
        n = 0 if free < 0 else int16(int(f32(free / gap)))
        if free < 0 or n < smallest:
            prev, cur = cur, cur + 1
            continue
        size = int16(smallest + rng.mod(largest - smallest))
        if n < size:
            size = n
        r2 = rng.next()
        lateral = f32(f32(-d * spread) + f32(f32(f32(f32(2.0 * d) * spread) * f32(float(r2))) / 4294967296.0))
        t = f32(f32(f32(free * 0.5) + ra) / d)
        attempts = [(size, lateral), (size, f32(lateral / 2)), (size, f32(lateral / 4)),
                    (size, f32(lateral / 8)), (size, 0.0), (smallest, 0.0)]
        placed = False
        for s, l in attempts:
            cx = round_away(f32(f32(cax + f32(t * fdx)) + f32(f32(l * fdz) / d)))
            cz = round_away(f32(f32(caz + f32(t * fdz)) - f32(f32(l * fdx) / d)))
            px, pz = cx - s // 2, cz - s // 2
            if lm['x'] <= px <= lm['x'] + lm['sx'] - s and lm['z'] <= pz <= lm['z'] + lm['sz'] - s:
                p = make_peak(px, pz, s)
                peaks.insert(cur, p)
                lm['mm'] = max(lm['mm'], p['mm'])
                placed = True
                break
        assert placed
        done = False
        prev, cur = cur + 1, cur + 2
    return done


def landmarks_of(cx, cz, seed):
    rng = XorShift.seeded(seed)
    x0, z0 = cx * 1024, cz * 1024
    min_size, max_size = 32, 1024
    smallest = int(f32(60 * f32(0.6)))
    internal, border = [], []
    for _ in range(8):
        lm = {'x': x0 + rng.mod(1024), 'z': z0 + rng.mod(1024), 'mm': 0, 'sx': 992, 'sz': 992, 'peaks': []}
        for _ in range(2):
            size = int16(smallest + rng.mod(60 - smallest))
            ox = rng.mod(992 - size)
            oz = rng.mod(992 - size)
            p = make_peak(lm['x'] + ox, lm['z'] + oz, size)
            lm['peaks'].append(p)
            lm['mm'] = max(lm['mm'], p['mm'])
        while not refine(lm, rng, smallest, 60):
            pass
        xs = [p['x'] for p in lm['peaks']]
        zs = [p['z'] for p in lm['peaks']]
        lm['x'], lm['z'] = min(xs), min(zs)
        lm['sx'] = max(p['x'] + p['size'] - 1 for p in lm['peaks']) - lm['x'] + 1
        lm['sz'] = max(p['z'] + p['size'] - 1 for p in lm['peaks']) - lm['z'] + 1
        dx, dz = lm['x'] - x0, lm['z'] - z0
        is_border = dx < min_size or dx + lm['sx'] > max_size - min_size or dz < min_size or \
            dz + lm['sz'] > max_size - min_size
        (border if is_border else internal).append(lm)
    return internal, border


def shape(v):
    if v < -60.0:
        return -30.0
    if v < -25.0:
        return smooth_lm((v + 60.0) / 35.0) * 5.0 - 30.0
    if v <= 0.0:
        return v
    if v <= 40.0:
        return 20.0 - smooth_lm(1.0 - v / 40.0) * 20.0
    return 20.0


def smooth_lm(t):
    return t * t * (3.0 - 2.0 * t)


def in_bounds(x, z, sx, sz, bounds):
    return x >= bounds[0] - sx and x < bounds[2] and z >= bounds[1] - sz and z < bounds[3]


def apply_landmark(lm, m, x0, z0, bounds, H):
    W = [0.0] * 289
    inv = 1.0 / float(1 << m)
    for p in lm['peaks']:
        if p['mm'] < m or not in_bounds(p['x'], p['z'], p['size'], p['size'], bounds):
            continue
        R = p['size'] * 0.5 * inv
        r = R * p['hf']
        cx = float((p['x'] - x0) >> m) + R - 0.5
        cz = float((p['z'] - z0) >> m) + R - 0.5
        for j in range(17):
            for i in range(17):
                d2 = (i - cx) * (i - cx) + (j - cz) * (j - cz)
                if d2 > R * R:
                    continue
                if d2 <= r * r:
                    W[j * 17 + i] += float(p['height'])
                else:
                    W[j * 17 + i] += smooth_lm(1.0 - (math.sqrt(d2) - r) / (R - r)) * float(p['height'])
    for k in range(289):
        H[k] += shape(W[k])


# --- the world -----------------------------------------------------------------

def build_world():
    gen = XorShift(SEED)
    top_seeds = [gen.next() for _ in range(16)]
    rng = XorShift(SEED)
    fields = [configure(1639, 8, rng), configure(1639, 4, rng), configure(1639, 4, rng)]
    lms = {}
    for cz in range(4):
        for cx in range(4):
            lms[(cx, cz)] = landmarks_of(cx, cz, top_seeds[cz * 4 + cx])
    return top_seeds, fields, lms


def seed_of(top_seeds, cx, cz, m):
    s = top_seeds[(cz >> (6 - m)) * 4 + (cx >> (6 - m))]
    for g in range(6, m, -1):
        bit = g - m - 1
        k = 2 * ((cz >> bit) & 1) + ((cx >> bit) & 1)
        s = child_seed(s, k)
    return s


def height_raster(world, cx, cz, m):
    top_seeds, fields, lms = world
    step = 1 << m
    x0, z0 = cx * 16 * step, cz * 16 * step
    H = [512.0] * 289
    add_multi(H, fields[0], step, x0, z0, 0, 4, 512.0, 0.5)
    for k in range(289):
        u = H[k] * 0.0283203125
        f = float(round(u))
        r = 2.0 * (u - f)
        H[k] = (0.5 * r ** 9 + f) / 0.0283203125
    add_multi(H, fields[0], step, x0, z0, 5, 7, 512.0, 0.5)
    # Only the top level holds landmarks: its node's internal ones, then the
    # border zones of slots 0, 1, 3, 4.
    tx, tz = cx >> (6 - m), cz >> (6 - m)
    d = float(step)
    bounds = (x0 - d / 2, z0 - d / 2, x0 + 17 * d - d / 2, z0 + 17 * d - d / 2)
    lists = [lms[(tx, tz)][0]]
    for slot in (0, 1, 3, 4):
        nx, nz = tx + slot % 3 - 1, tz + slot // 3 - 1
        if 0 <= nx < 4 and 0 <= nz < 4:
            lists.append(lms[(nx, nz)][1])
    touched = 0
    for lst in lists:
        for lm in lst:
            if lm['mm'] >= m and in_bounds(lm['x'], lm['z'], lm['sx'], lm['sz'], bounds):
                apply_landmark(lm, m, x0, z0, bounds, H)
                touched += 1
    H = [min(max(v, 1.0), 1021.0) for v in H]
    return H, touched


CORNERS = {
    1: (8, 8, 8, 8), 2: (0, 8, 8, 0), 3: (8, 0, 0, 8), 4: (0, 0, 8, 8), 5: (8, 8, 0, 0),
    6: (8, 16, 16, 8), 7: (16, 8, 8, 16), 8: (8, 8, 16, 16), 9: (16, 16, 8, 8),
    10: (0, 16, 16, 0), 11: (16, 0, 0, 16), 12: (0, 0, 16, 16), 13: (16, 16, 0, 0),
    14: (0, 32, 32, 0), 15: (32, 0, 0, 32), 16: (0, 0, 32, 32), 17: (32, 32, 0, 0),
    18: (8, 16, 16, 16), 19: (16, 8, 16, 16), 20: (16, 16, 16, 8), 21: (16, 16, 8, 16),
    22: (0, 0, 16, 0), 23: (0, 0, 0, 16), 24: (0, 16, 0, 0), 25: (16, 0, 0, 0),
    26: (0, 16, 16, 16), 27: (16, 0, 16, 16), 28: (16, 16, 16, 0), 29: (16, 16, 0, 16),
    30: (0, 0, 8, 0), 31: (0, 0, 0, 8), 32: (0, 8, 0, 0), 33: (8, 0, 0, 0),
    34: (0, 8, 8, 8), 35: (8, 0, 8, 8), 36: (8, 8, 8, 0), 37: (8, 8, 0, 8),
    38: (8, 8, 16, 8), 39: (8, 8, 8, 16), 40: (8, 16, 8, 8), 41: (16, 8, 8, 8),
}


def column(H, m, i, j):
    c = [int(2.0 * H[j * 17 + i]), int(2.0 * H[j * 17 + i + 1]),
         int(2.0 * H[(j + 1) * 17 + i + 1]), int(2.0 * H[(j + 1) * 17 + i])]
    lo, hi = min(c), max(c)
    base = lo >> (m + 1)
    floor = lo // 2
    top = (hi + 1) // 2
    v = [(min(ck >> m, 2 * base + 4) - 2 * base) * 16 for ck in c]
    form = 0
    if any(v):
        best = -sum(v)
        for f in range(1, 42):
            h = CORNERS[f]
            if all(2 * h[k] <= v[k] for k in range(4)):
                score = sum(2 * h[k] - v[k] for k in range(4))
                if score > best:
                    best, form = score, f
                if score == 0:
                    break
    if m == 0:
        t = max(CORNERS[form]) // 8 if form else 0
        top = (t + 2 * base + 1) // 2
    return floor, top, form


def maps(world, H, cx, cz, m):
    _, fields, _ = world
    step = 1 << m
    x0, z0 = cx * 16 * step, cz * 16 * step
    B = band(H, 358.4, 460.8, 563.2, 665.6)
    F = [0.0] * 289
    add_multi(F, fields[1], step, x0, z0, -1, -1, 1.0, 0.5)
    F = [(max(v, -0.2) * 1.4285714285714286 + 0.28571428571428575) * b for v, b in zip(F, B)]
    B = band(H, 0.0, 102.4, 665.6, 768.0)
    G = [0.0] * 289
    add_multi(G, fields[2], step, x0, z0, -1, -1, 1.0, 0.5)
    G = [(v + 0.5) * b for v, b in zip(G, B)]
    return F, G


def main():
    world = build_world()
    top_seeds, _, lms = world
    print('top-level seed (0, 0):', hex(top_seeds[0]))
    internal, border = lms[(0, 0)]
    print('landmarks of (0, 0): internal', len(internal), 'border', len(border))
    first = (internal + border)[0]
    print('  first landmark: x', first['x'], 'z', first['z'], 'size', first['sx'], first['sz'],
          'peaks', len(first['peaks']), 'first peak', first['peaks'][0])
    cases = [(0, 0, 6), (1, 2, 6)]
    # A level-0 column chunk under the first peak of the first landmark.
    p = first['peaks'][0]
    cases.append(((p['x'] + p['size'] // 2) >> 4, (p['z'] + p['size'] // 2) >> 4, 0))
    cases.append((127, 127, 0))
    # A level-0 node of a +x neighbour under a peak of a border-zone landmark
    # that reaches across: found only through the neighbour's -x slot.
    crossing = None
    for (tx, tz), (_, brd) in sorted(lms.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        for lm in brd:
            edge = (tx + 1) * 1024
            if tx < 3 and lm['x'] + lm['sx'] > edge:
                for q in lm['peaks']:
                    if q['x'] >= edge + 16 and (q['z'] >> 10) == tz:
                        crossing = (tx, tz, q)
                        break
            if crossing:
                break
        if crossing:
            break
    tx, tz, q = crossing
    print('crossing landmark of top node', (tx, tz), 'peak', q)
    cases.append(((q['x'] + q['size'] // 2) >> 4, (q['z'] + q['size'] // 2) >> 4, 0))
    for cx, cz, m in cases:
        H, touched = height_raster(world, cx, cz, m)
        F, G = maps(world, H, cx, cz, m)
        print('node', (cx, cz, m), 'seed', hex(seed_of(top_seeds, cx, cz, m)), 'landmarks applied', touched)
        for (i, j) in ((0, 0), (7, 9), (15, 15)):
            floor, top, form = column(H, m, i, j)
            print('  column', (i, j), 'floor', floor, 'top', top, 'form', form,
                  'forest %r grass %r' % (F[j * 17 + i], G[j * 17 + i]))


if __name__ == '__main__':
    main()
