#!/usr/bin/env python3
"""Draws the window's images into src/gui/assets:

  icon.png      256 x 256 RGBA, the window and taskbar icon
  logo.png       64 x  64 RGBA, the mark beside the brand title
  backdrop.jpg 1600 x 800 baseline JPEG, the landscape behind the main screen

The icon and the logo are one pixel-art mark drawn on a 32 x 32 grid and
scaled up with nearest-neighbour, so both stay crisp. The backdrop is a height
field (the valley with its lake and river, fields and woods, the castle's ridge,
ranges of mountains fading into the haze) seen from a hillside under a sky with
clouds; the castle, the walled village and the trees are drawn over it in
perspective, and the whole is given a painted finish.

    python3 tools/make_images.py [--preview FOLDER]

--preview also writes the backdrop as the main screen shows it (cropped to a
1100 x 680 window, darkened by the screen's overlays) for judging it by eye.
Needs Debian's python3 with python3-pil and python3-numpy (Pillow 9.4, numpy
1.24 here). Every random number comes from fixed seeds, so a re-run with the
same libraries writes the same files.
"""
import argparse
import pathlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "gui" / "assets"

# The launcher's palette, for the mark and for keeping the landscape in key.
INK = (21, 18, 15)
GOLD = (217, 165, 68)
CREAM = (239, 228, 205)

# ---------------------------------------------------------------------------
# The mark

LETTER_D = [
    "CCCCCC...",
    "CCCCCCCC.",
    "CC....CCC",
    "CC.....CC",
    "CC.....CC",
    "CC.....CC",
    "CC.....CC",
    "CC.....CC",
    "CC.....CC",
    "CC....CCC",
    "CCCCCCCC.",
    "CCCCCC...",
]

MARK_COLOURS = {
    "k": INK,
    "g": (150, 104, 34),  # gold in shade
    "G": GOLD,
    "h": (246, 209, 128),  # gold in light
    "r": (118, 30, 26),  # red in shade
    "R": (168, 44, 36),
    "s": (204, 78, 58),  # red in light
    "c": (186, 168, 138),  # cream in shade
    "C": CREAM,
}


def mark_grid():
    """The mark on a 32 x 32 grid of colour keys (None is transparent): a gold
    pole with a knob, a red banner with battlements along its top edge and a
    swallow tail, a cream D with a shadow, and a dark outline round it all so
    it holds on light and dark grounds alike."""
    n = 32
    grid = [[None] * n for _ in range(n)]

    def put(x, y, key):
        grid[y][x] = key

    # Pole, lit from the left, with a knob on top and a foot.
    for y in range(4, 29):
        put(5, y, "h")
        put(6, y, "G" if y < 26 else "g")
    for x, y, key in [(5, 1, "h"), (6, 1, "G"), (4, 2, "h"), (5, 2, "h"), (6, 2, "G"), (7, 2, "g"),
                      (4, 3, "G"), (5, 3, "G"), (6, 3, "g"), (7, 3, "g")]:
        put(x, y, key)
    for x in range(4, 8):
        put(x, 29, "g" if x > 5 else "G")

    # Banner: rows 7-22, from the pole to column 28, a notch cut into its fly.
    top, bottom, fly = 7, 22, 28
    for y in range(top, bottom + 1):
        depth = round(6 * (1 - abs(y - (top + bottom) / 2) / ((bottom - top) / 2)))
        for x in range(7, fly - depth + 1):
            key = "R"
            if y == top:
                key = "s"
            elif y >= bottom - 1:
                key = "r"
            elif x == fly - depth:
                key = "r"
            put(x, y, key)
    # Battlements: merlons two rows high above the top edge.
    for start in (8, 13, 18, 23):
        for x in range(start, start + 3):
            put(x, top - 2, "s")
            put(x, top - 1, "R")

    # The D with a shadow one step down and right.
    left, upper = 11, 9
    for dy, row in enumerate(LETTER_D):
        for dx, key in enumerate(row):
            if key == "C":
                x, y = left + dx, upper + dy
                if grid[y + 1][x + 1] == "R":
                    put(x + 1, y + 1, "r")
    for dy, row in enumerate(LETTER_D):
        for dx, key in enumerate(row):
            if key == "C":
                put(left + dx, upper + dy, "c" if dy == len(LETTER_D) - 1 else "C")

    # Outline every empty cell that touches the drawing.
    filled = [[key is not None for key in row] for row in grid]
    for y in range(n):
        for x in range(n):
            if filled[y][x]:
                continue
            if any(0 <= x + dx < n and 0 <= y + dy < n and filled[y + dy][x + dx]
                   for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                put(x, y, "k")
    return grid


def mark(size):
    grid = mark_grid()
    image = Image.new("RGBA", (len(grid), len(grid)), (0, 0, 0, 0))
    for y, row in enumerate(grid):
        for x, key in enumerate(row):
            if key is not None:
                image.putpixel((x, y), MARK_COLOURS[key] + (255,))
    return image.resize((size, size), Image.NEAREST)



# ---------------------------------------------------------------------------
# The backdrop
#
# The landscape is a height field seen from a hillside at the south end of the
# valley and drawn the way old voxel terrain engines did it: every screen
# column is a vertical slice of the world, sampled from near to far, and a
# pixel shows the nearest sample that rises above it. The lake mirrors what
# its reflected rays meet in the same slices. Castle, village and trees are
# drawn over it in screen space, and the whole picture is then given a
# painted finish.

W, H = 1600, 800
F32 = np.float32

# Camera: height above the lake (metres), horizon row and focal length (pixels).
CAM, HOR, FOC = 300.0, 300.0, 1100.0
# Depth samples per column, spaced evenly in log depth.
DEPTHS, NEAR, FAR = 1700, 560.0, 42000.0
LAKE = (-60.0, 3700.0, 1700.0, 1150.0)  # centre x, z and radii of the lake
VILLAGE = (570.0, 1300.0)  # centre of the walled village, x and z
HAZE = (192, 203, 216)


def rgb(*c):
    return np.array(c, F32) / 255.0


def smooth(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0, 1)
    return t * t * (3 - 2 * t)


class Perlin:
    """2-D gradient noise over a 256-cell lattice, about -0.7 to 0.7."""

    def __init__(self, seed):
        rng = np.random.default_rng(seed)
        p = rng.permutation(256)
        self.perm = np.concatenate([p, p]).astype(np.int64)
        a = rng.random(256) * 2 * np.pi
        self.gx = np.cos(a).astype(F32)
        self.gy = np.sin(a).astype(F32)

    def __call__(self, x, y):
        xi = np.floor(x)
        yi = np.floor(y)
        xf = (x - xi).astype(F32)
        yf = (y - yi).astype(F32)
        xi = xi.astype(np.int64) & 255
        yi = yi.astype(np.int64) & 255
        x1 = (xi + 1) & 255
        y1 = (yi + 1) & 255
        p = self.perm

        def g(ix, iy, dx, dy):
            h = p[p[ix] + iy]
            return self.gx[h] * dx + self.gy[h] * dy

        u = xf * xf * xf * (xf * (xf * 6 - 15) + 10)
        v = yf * yf * yf * (yf * (yf * 6 - 15) + 10)
        a = g(xi, yi, xf, yf)
        b = g(x1, yi, xf - 1, yf)
        c = g(xi, y1, xf, yf - 1)
        d = g(x1, y1, xf - 1, yf - 1)
        top = a + (b - a) * u
        return top + ((c + (d - c) * u) - top) * v


def fbm(x, y, octaves, seed, gain=0.5):
    total, amp, norm, f = 0.0, 1.0, 0.0, 1.0
    for o in range(octaves):
        total = total + amp * Perlin(seed * 17 + o)(x * f + o * 13.7, y * f - o * 7.3)
        norm += amp
        amp *= gain
        f *= 2.0
    return total / norm


def ridged(x, y, octaves, seed, gain=0.5):
    """Sharp crests and soft valleys, each octave weighted by the one before."""
    total, amp, norm, f, weight = 0.0, 1.0, 0.0, 1.0, 1.0
    for o in range(octaves):
        n = np.clip(1 - np.abs(Perlin(seed * 29 + o)(x * f + o * 3.1, y * f + o * 5.9)) * 1.6, 0, 1) ** 2
        total = total + amp * n * weight
        weight = np.clip(n * 1.5, 0, 1)
        norm += amp
        amp *= gain
        f *= 2.0
    return total / norm


def river_x(z):
    return -260 + 150 * np.sin(z / 380.0 + 0.9) + 70 * np.sin(z / 170.0 + 2.0)


def terrain(x, z):
    """Ground height in metres above the lake at world x (right) and z (ahead)."""
    ang = x / z  # direction on screen: the ranges change along the view, not only with depth
    axis = -150 + 0.05 * (z - 3000)
    half = 650 + 0.3 * z
    side = np.abs(x - axis) / half
    valley = smooth(0.8, 2.0, side)
    hills = valley * (180 + 420 * smooth(1500, 7000, z)) * (0.4 + 1.0 * ridged(x / 2200.0, z / 2200.0, 5, 3, 0.45))
    # wooded mountains behind the castle ridge
    mass = 0.55 + 0.45 * np.sin(ang * 2.6 + 0.4) + 0.3 * fbm(ang * 3.0, 1.5, 2, 6)
    mid = (smooth(8500, 10500, z) * (1 - smooth(13500, 16000, z))
           * (350 + 800 * mass * ridged(x / 3400.0, z / 3400.0 + 9, 5, 7, 0.45)))
    # the far range: a few great snowy massifs
    massif = 0.45 + 0.55 * np.clip(fbm(ang * 2.2 + 3.0, 0.5, 3, 8, 0.45) * 1.6 + 0.5, 0, 1.2)
    back = smooth(13000, 19000, z) * (900 + 3000 * massif * ridged(x / 7500.0 + 40, z / 7500.0, 6, 5, 0.42))
    h = np.maximum(hills, np.maximum(back, mid))
    # the castle ridge: a long spur from the right whose nose stands behind the lake
    t = np.clip(((x - 2600) * -0.8205 + (z - 7600) * -0.5718) / 4022.0, 0, 1)  # 0 at its root, 1 at the nose
    d = np.hypot(x - (2600 - t * 3300), z - (7600 - t * 2300))
    crest = 600 + 60 * (1 - t) + 40 * np.sin(t * 9)
    spur = crest * np.exp(-(d / (220 + 300 * (1 - t))) ** 1.6 * 1.5) * (0.25 + 0.75 * smooth(1.0, 0.88, t))
    h = np.maximum(h, spur * (0.9 + 0.25 * fbm(x / 350.0, z / 350.0, 4, 9)))
    h = h + 6 + 8 * fbm(x / 600.0, z / 600.0, 3, 11) + 25 * smooth(0.4, 1.0, side)
    # the village's rise and the slopes close to the viewer
    vx, vz = VILLAGE
    h = h + 22 * np.exp(-((x - vx) ** 2 + ((z - vz) * 1.4) ** 2) / 320.0**2)
    h = h + smooth(1500, 650, z) * smooth(-200, -800, x) * 150 * (0.6 + 0.5 * fbm(x / 300.0, z / 300.0, 4, 13))
    h = h + smooth(1100, 600, z) * smooth(700, 1300, x) * 90 * (0.6 + 0.5 * fbm(x / 260.0, z / 260.0, 4, 14))
    # the lake, with a ragged shore
    lx, lz, rx, rz = LAKE
    r = np.hypot((x - lx) / rx, (z - lz) / rz) + 0.18 * fbm(x / 700.0, z / 700.0, 4, 17)
    shore = smooth(0.96, 1.12, r)
    h = np.where(r < 0.96, -2.0, h * shore + 1.5 * (1 - shore))
    # the river leaving the lake's near shore toward the viewer
    width = 16 + z * 0.006
    dr = np.abs(x - river_x(z))
    bank = smooth(width, width * 2.5 + 20, dr)
    reach = z < lz - rz * 0.7
    h = np.where(reach, np.where(dr < width, -2.0, np.minimum(h, 1.2 + (h - 1.2) * bank)), h)
    return h.astype(F32)


def sky_colour(y):
    t = np.clip(y / (HOR + 40), 0, 1)
    top, mid, low = rgb(64, 104, 156), rgb(124, 162, 198), rgb(226, 222, 204)
    upper = top + (mid - top) * np.clip(t / 0.6, 0, 1)[..., None]
    lower = mid + (low - mid) * np.clip((t - 0.6) / 0.4, 0, 1)[..., None]
    return np.where((t < 0.6)[..., None], upper, lower)


def paint_sky():
    yy, xx = np.mgrid[0:H, 0:W].astype(F32)
    img = sky_colour(yy)
    glow = np.hypot((xx - 1350) / 900, (yy - 60) / 420)
    img += (rgb(255, 236, 200) - img) * (0.35 * np.exp(-glow * glow * 3))[..., None]
    # high streaks of cirrus
    n = fbm(xx / 650.0, yy / 150.0, 6, 51, 0.55) + 0.3 * fbm(xx / 140.0, yy / 45.0, 3, 52)
    band = smooth(10, 80, yy) * smooth(HOR - 20, HOR - 140, yy)
    streaks = smooth(0.05, 0.35, n + 0.12 * band - 0.1) * band * 0.6
    img += (rgb(250, 246, 236) - img) * streaks[..., None]
    # heaps of fair-weather cumulus over the ranges: flat grey bases, tops lit from the upper right
    rng = np.random.default_rng(53)
    heaps = Image.new("L", (W, H), 0)
    draw = ImageDraw.Draw(heaps)
    for cx, base, size, spread in ((210, 178, 1.0, 1.3), (430, 112, 0.55, 0.9), (1160, 156, 1.1, 1.2),
                                   (1460, 118, 0.8, 1.0), (1580, 204, 0.6, 1.4)):
        for _ in range(int(34 * size)):
            dx = np.clip(rng.normal(0, 80 * size * spread), -140 * size * spread, 140 * size * spread)
            r = rng.uniform(10, 30) * size * (1.25 - min(1.0, abs(dx) / (170 * size * spread)))
            if r <= 7:
                continue
            rise = (1 - min(1.0, abs(dx) / (140 * size * spread))) * 34 * size
            cy = base - r * rng.uniform(0.3, 1.1) - rise * rng.uniform(0.5, 1.0)
            draw.ellipse([cx + dx - r * 1.4, cy - r, cx + dx + r * 1.4, min(cy + r, base)], fill=255)
    density = np.asarray(heaps.filter(ImageFilter.GaussianBlur(4)), F32) / 255
    density = smooth(0.12, 0.7, density * (0.7 + 0.6 * fbm(xx / 45.0, yy / 22.0, 3, 54)))
    thick = np.asarray(heaps.filter(ImageFilter.GaussianBlur(16)), F32) / 255
    lit = smooth(-0.3, 0.3, density - shifted(density, 14, -16))
    under, top = rgb(150, 154, 172), rgb(255, 250, 238)
    cloud = under + (top - under) * np.clip(0.2 + 0.65 * lit + 0.45 * (1 - thick), 0, 1)[..., None]
    img += (cloud - img) * (density * 0.95)[..., None]
    return img


class Terrain:
    """The height field sampled along every column's ray, shaded and projected."""

    def __init__(self):
        self.z = (NEAR * (FAR / NEAR) ** (np.arange(DEPTHS) / (DEPTHS - 1))).astype(F32)
        self.u = ((np.arange(W) + 0.5 - W / 2) / FOC).astype(F32)
        Z = np.repeat(self.z[:, None], W, 1)
        X = self.u[None, :] * Z
        ground = terrain(X, Z)
        self.water = ground <= 0.0
        h = np.maximum(ground, 0.0)
        step_x = Z / FOC
        step_z = np.gradient(self.z)[:, None]
        slope = np.hypot(np.gradient(h, axis=1) / step_x, np.gradient(h, axis=0) / step_z)

        # Woods on the gentler slopes below the tree line, their crowns raising the ground.
        vx, vz = VILLAGE
        woods = fbm(X / 900.0, Z / 900.0, 5, 21) + 0.25 * fbm(X / 150.0, Z / 150.0, 3, 22)
        forest = (smooth(-0.02, 0.08, woods) * smooth(1900, 1500, h) * smooth(1.5, 1.0, slope)
                  * ~self.water * smooth(6, 25, h))
        forest *= 1 - np.exp(-((X - vx) ** 2 + ((Z - vz) * 1.3) ** 2) / 520.0**2)
        crown = 0.7 * fbm(X / 9.0, Z / 9.0, 2, 23) + 0.3 * fbm(X / 3.5, Z / 3.5, 2, 24)
        h = h + forest * (14 + 8 * crown)
        self.height = h
        self.forest = forest

        dhdx = np.gradient(h, axis=1) / step_x
        dhdz = np.gradient(h, axis=0) / step_z
        normal = np.stack([-dhdx, np.ones_like(dhdx), -dhdz], -1)
        normal /= np.linalg.norm(normal, axis=-1, keepdims=True)
        sun = np.array([0.62, 0.62, -0.48], F32)
        sun /= np.linalg.norm(sun)
        diffuse = np.clip(normal @ sun, 0, 1)
        sky_light = 0.5 + 0.5 * normal[..., 1]

        grass, meadow = rgb(100, 126, 60), rgb(142, 142, 84)
        rock, rock_dark = rgb(140, 130, 116), rgb(92, 86, 82)
        snow, pine, oak = rgb(246, 244, 240), rgb(40, 66, 44), rgb(62, 86, 40)
        fn = fbm(X / 260.0, Z / 260.0, 3, 31)
        base = grass + (meadow - grass) * smooth(-0.2, 0.3, fn)[..., None]
        # tussocks and flowers close by, too fine to matter far away
        base *= (1 + 0.12 * fbm(X / 5.0, Z / 5.0, 2, 32) * smooth(2500, 900, Z))[..., None]
        # a patchwork of fields on the valley floor, hedges between them
        wx = X + 60 * fbm(X / 500.0, Z / 500.0, 2, 37)
        wz = Z + 60 * fbm(X / 500.0 + 7, Z / 500.0, 2, 38)
        angle = 0.35
        fu = (wx * np.cos(angle) + wz * np.sin(angle)) / 85.0
        fv = (-wx * np.sin(angle) + wz * np.cos(angle)) / 60.0
        cell = (np.floor(fu).astype(np.int64) * 7919 + np.floor(fv).astype(np.int64) * 104729) % 9973
        crops = np.array([[118, 146, 64], [150, 160, 74], [196, 170, 90], [136, 154, 70], [170, 150, 96],
                          [104, 132, 58]], F32) / 255
        field = crops[cell % len(crops)]
        pixel = np.maximum(1e-3, Z / FOC)
        edge = np.minimum(np.abs(fu - np.round(fu)) / (pixel / 85), np.abs(fv - np.round(fv)) / (pixel / 60))
        field += (rgb(70, 92, 46) - field) * (smooth(1.5, 0.5, edge) * 0.55)[..., None]
        zone = (smooth(1000, 1400, Z) * smooth(3600, 2900, Z)
                * smooth(-0.15, 0.0, fbm(X / 700.0, Z / 700.0, 3, 39) + 0.12 * smooth(0, 600, X)))
        zone = np.maximum(zone, np.exp(-((X - vx) ** 2 + ((Z - vz) * 1.3) ** 2) / 480.0**2))
        flat = smooth(40, 15, h) * smooth(0.25, 0.08, slope) * zone
        base += (field - base) * flat[..., None]
        rocky = np.clip(smooth(1.3, 1.9, slope + 0.3 * fn) + smooth(1700, 2300, h + 300 * fn), 0, 1)
        cracks = 0.6 * fbm(X / 30.0, h / 70.0, 3, 33) + 0.4 * fbm(X / 260.0, h / 9.0, 2, 34)
        stone = rock + (rock_dark - rock) * smooth(-0.25, 0.25, cracks)[..., None]
        base += (stone - base) * rocky[..., None]
        trees = (oak + (pine - oak) * smooth(300, 900, h)[..., None]) * (0.8 + 0.45 * crown[..., None])
        base += (trees - base) * forest[..., None]
        snowline = 2350 + 250 * fbm(X / 800.0, Z / 800.0, 3, 35)
        base += (snow - base) * (smooth(snowline - 40, snowline + 80, h) * smooth(1.6, 0.9, slope))[..., None]
        strand = smooth(4, 1, h) * ~self.water
        base += (rgb(140, 136, 100) - base) * (strand * 0.7)[..., None]

        light = diffuse[..., None] * rgb(255, 240, 214) * 1.05 + sky_light[..., None] * rgb(150, 170, 200) * 0.45
        colour = base * light
        fog = 1 - np.exp(-(Z / 15000.0) ** 1.15 * (0.5 + 0.5 * np.exp(-h / 1500.0)))
        self.colour = colour + (rgb(*HAZE) - colour) * fog[..., None]

    def project(self, img):
        """Draws the ground over img; returns each pixel's depth (inf for sky) and the water mask."""
        top = np.minimum.accumulate(HOR - (self.height - CAM) * FOC / self.z[:, None], axis=0)
        depth = np.full((H, W), np.inf, F32)
        water = np.zeros((H, W), bool)
        rows = np.arange(H, dtype=F32) + 0.5
        for i in range(W):
            # the first sample, from the front, whose highest point so far reaches above the pixel
            k = np.searchsorted(-top[:, i], -rows, side="left")
            seen = k < DEPTHS
            k = k[seen]
            img[seen, i] = self.colour[k, i]
            depth[seen, i] = self.z[k]
            water[seen, i] = self.water[k, i]
        return depth, water

    def reflect(self, img, water):
        """Water shows what its mirrored ray meets further along the same column, else the sky."""
        wy, wx = np.nonzero(water)
        zw = CAM * FOC / (wy + 0.5 - HOR)
        ripple = fbm(self.u[wx] * zw / 40.0, zw / 8.0, 3, 41)
        rise = (wy + 0.5 - HOR) / FOC + ripple * 0.006
        hit = np.full(wy.shape, -1, np.int64)
        start = np.searchsorted(self.z, zw)
        for k in range(DEPTHS):
            idx = np.nonzero((hit < 0) & (k > start))[0]
            if idx.size == 0:
                continue
            got = self.height[k, wx[idx]] >= (self.z[k] - zw[idx]) * rise[idx]
            hit[idx[got]] = k
        mirrored = np.where((hit >= 0)[:, None], self.colour[np.maximum(hit, 0), wx],
                            sky_colour(2 * HOR - wy - ripple * 20))
        deep = rgb(40, 70, 84)
        fresnel = 0.2 + 0.5 * np.clip((wy - HOR) / 400.0, 0, 1)
        colour = mirrored * 0.9 + (deep - mirrored * 0.9) * fresnel[:, None]
        colour += (rgb(*HAZE) - colour) * 0.15
        glint = smooth(0.55, 0.8, ripple + 0.5 * fbm(self.u[wx] * zw / 15.0, zw / 3.0, 2, 43)) * 0.25
        colour += (rgb(255, 246, 226) - colour) * glint[:, None]
        img[wy, wx] = colour


class Sprite:
    """A supersampled RGBA canvas over a box of the picture, pasted with its coverage."""

    SCALE = 4

    def __init__(self, left, top, right, bottom):
        self.left, self.top = left, top
        self.size = (right - left, bottom - top)
        self.image = Image.new("RGBA", (self.size[0] * self.SCALE, self.size[1] * self.SCALE), (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.image)

    def pt(self, x, y):
        return ((x - self.left) * self.SCALE, (y - self.top) * self.SCALE)

    def poly(self, points, colour):
        self.draw.polygon([self.pt(x, y) for x, y in points], fill=colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)

    def paste(self, img, mask=None, grain=0.0):
        """Composites the canvas; grain roughens flat fills the way a brush would."""
        small = np.asarray(self.image.resize(self.size, Image.BOX), F32) / 255
        if grain:
            yy, xx = np.mgrid[0:self.size[1], 0:self.size[0]].astype(F32)
            rough = 0.6 * Perlin(91)(xx / 2.2, yy / 2.2) + 0.4 * Perlin(92)(xx / 7.0, yy / 5.0)
            small[..., :3] *= (1 + grain * rough)[..., None]
        alpha = small[..., 3:]
        if mask is not None:
            alpha = alpha * mask[..., None]
        box = img[self.top:self.top + self.size[1], self.left:self.left + self.size[0]]
        box += (small[..., :3] - box) * alpha


def tone(colour, amount, haze):
    """An 8-bit colour darkened or lightened by amount (1 keeps it) and hazed toward HAZE."""
    c = np.clip(np.array(colour, F32) * amount, 0, 255)
    c = c + (np.array(HAZE, F32) - c) * haze
    return tuple(int(v + 0.5) for v in c) + (255,)


def paint_castle(img, depth):
    """The castle on the nose of the ridge behind the lake, lit from the right."""
    left, right = 722, 880
    ridge = [int(np.nonzero(depth[:, x] < 8000)[0][0]) for x in range(left, right)]
    floor = min(ridge[8:-8]) + 3  # the courtyard level: the highest rock, cut down a little
    haze = 0.3
    sprite = Sprite(left - 12, floor - 110, right + 12, max(ridge) + 4)
    stone, roof = (206, 190, 160), (160, 80, 58)

    def lit(colour, t):
        return tone(colour, 0.55 + 0.55 * t, haze)

    # Masonry footing down to the rock wherever the ridge falls away below the courtyard.
    for x in range(left, right):
        sprite.rect(x, floor, x + 1, ridge[x - left] + 1, tone((126, 116, 104), 0.8 + 0.2 * ((x // 3) % 2), haze))

    def tower(x0, x1, height, cone, windows=2):
        top = floor - height
        for i in range(x1 - x0):
            sprite.rect(x0 + i, top, x0 + i + 1, floor, lit(stone, smooth(0.1, 0.9, (i + 0.5) / (x1 - x0))))
        mid = (x0 + x1) / 2
        sprite.poly([(x0 - 1.5, top + 1), (mid, top - cone), (mid + 0.5, top + 1)], tone(roof, 0.62, haze))
        sprite.poly([(mid, top - cone), (x1 + 1.5, top + 1), (mid + 0.5, top + 1)], tone(roof, 1.0, haze))
        for j in range(windows):
            wy = top + 6 + j * 11
            sprite.rect(mid - 0.8, wy, mid + 0.8, wy + 3.5, tone((44, 38, 36), 1, haze))

    def battlements(x0, x1, top, colour_left, colour_right):
        x = x0
        while x < x1:
            sprite.rect(x, top - 3, min(x + 3, x1), top, colour_left if x < (x0 + x1) / 2 else colour_right)
            x += 5

    def block(x0, x1, height, crenel=True, windows=()):
        top = floor - height
        sprite.rect(x0, top, x1, floor, lit(stone, 0.55))
        sprite.rect(x1 - 3, top, x1, floor, lit(stone, 0.95))
        sprite.rect(x0, top, x0 + 2, floor, lit(stone, 0.25))
        if crenel:
            battlements(x0, x1, top, lit(stone, 0.5), lit(stone, 0.8))
        for wx, wy in windows:
            sprite.rect(wx, top + wy, wx + 1.6, top + wy + 4, tone((44, 38, 36), 1, haze))
        return top

    # Back towers further along the ridge, then the curtain wall, then the buildings before it.
    tower(848, 860, 36, 17)
    tower(866, 876, 28, 14, windows=1)
    block(728, 870, 15, windows=[(760, 8), (790, 8), (832, 8)])
    hall_top = block(800, 846, 28, crenel=False, windows=[(808, 9), (818, 9), (828, 9), (838, 9)])
    sprite.poly([(798, hall_top + 1), (823, hall_top - 13), (823, hall_top + 1)], tone(roof, 0.6, haze))
    sprite.poly([(823, hall_top - 13), (848, hall_top + 1), (823, hall_top + 1)], tone(roof, 1.0, haze))
    keep_top = block(756, 790, 68, windows=[(764, 12), (772, 12), (780, 12), (768, 28), (778, 28), (773, 46)])
    tower(785, 795, 80, 13, windows=1)  # stair turret on the keep's corner
    tower(724, 741, 42, 22)
    tower(836, 852, 46, 21)
    # the gate and the banner over the keep
    sprite.poly([(813, floor), (813, floor - 7), (816, floor - 10), (819, floor - 7), (819, floor)], tone((40, 34, 32), 1, haze))
    pole = 772
    sprite.rect(pole, keep_top - 24, pole + 1, keep_top - 3, tone((90, 80, 70), 1, haze))
    sprite.poly([(pole + 1, keep_top - 24), (pole + 15, keep_top - 23), (pole + 11, keep_top - 19.5),
                 (pole + 15, keep_top - 16), (pole + 1, keep_top - 16)], tone((176, 48, 38), 1.0, haze * 0.6))
    sprite.paste(img, grain=0.22)


def project(x, h, z):
    """Screen position of a world point."""
    return W / 2 + FOC * x / z, HOR - (h - CAM) * FOC / z


def shade(colour, normal, haze):
    """An 8-bit colour lit by the sun and sky for a face with the given normal (x, up, z)."""
    n = np.array(normal, F32)
    n /= np.linalg.norm(n)
    sun = np.array([0.62, 0.62, -0.48], F32)
    sun /= np.linalg.norm(sun)
    light = max(0.0, float(n @ sun)) * 1.0 + (0.5 + 0.5 * n[1]) * 0.42
    return tone(colour, light, haze)


def paint_village(img, depth):
    """A walled town on its rise in the lower right: ring wall with round towers, a gate toward
    the viewer, houses with tiled roofs and a church; drawn back to front in perspective."""
    rng = np.random.default_rng(71)
    vx, vz = VILLAGE
    haze = 0.08
    ground = lambda x, z: float(terrain(np.array([x], F32), np.array([z], F32))[0])
    pieces = []  # (depth, draw function)

    def quad(sprite, corners, colour):
        sprite.poly([project(x, h, z) for x, h, z in corners], colour)

    def house(x, z, w, d, wall, roof_h, wall_c, roof_c):
        base = ground(x, z) - 1
        x0, x1, z0, z1 = x - w / 2, x + w / 2, z - d / 2, z + d / 2
        top, ridge, zc = base + wall, base + wall + roof_h, z

        def draw(sprite):
            quad(sprite, [(x0, base, z0), (x1, base, z0), (x1, top, z0), (x0, top, z0)], shade(wall_c, (0, 0, -1), haze))
            if x0 > 0:  # to the right of the viewer the left end shows, gable and all
                quad(sprite, [(x0, base, z0), (x0, base, z1), (x0, top, z1), (x0, top, z0)], shade(wall_c, (-1, 0, 0), haze))
                quad(sprite, [(x0, top, z0), (x0, top, z1), (x0, ridge, zc)], shade(wall_c, (-1, 0, 0), haze))
            o = 0.8
            quad(sprite, [(x0 - o, top - 0.4, z0 - o), (x1 + o, top - 0.4, z0 - o), (x1 + o, ridge, zc), (x0 - o, ridge, zc)],
                 shade(roof_c, (0, d / 2, -roof_h), haze))
            # a dark door or window on the front
            wx = x0 + w * rng.uniform(0.25, 0.65)
            quad(sprite, [(wx, base + 0.3, z0 - 0.05), (wx + 1.6, base + 0.3, z0 - 0.05), (wx + 1.6, base + 2.6, z0 - 0.05),
                          (wx, base + 2.6, z0 - 0.05)], tone((58, 46, 40), 1, haze))

        pieces.append((z1, draw))

    def tower(x, z, radius, height, cone, stone_c, roof_c):
        base = ground(x, z) - 2

        def draw(sprite):
            steps = 10
            for i in range(steps):
                a0 = np.pi + np.pi * i / steps
                a1 = np.pi + np.pi * (i + 1) / steps
                n = (np.cos((a0 + a1) / 2), 0, np.sin((a0 + a1) / 2))
                p0 = (x + radius * np.cos(a0), z + radius * np.sin(a0))
                p1 = (x + radius * np.cos(a1), z + radius * np.sin(a1))
                quad(sprite, [(p0[0], base, p0[1]), (p1[0], base, p1[1]), (p1[0], base + height, p1[1]),
                              (p0[0], base + height, p0[1])], shade(stone_c, n, haze))
                quad(sprite, [(p0[0] * 1.0 + (p0[0] - x) * 0.25, base + height, p0[1] + (p0[1] - z) * 0.25),
                              (p1[0] + (p1[0] - x) * 0.25, base + height, p1[1] + (p1[1] - z) * 0.25),
                              (x, base + height + cone, z)], shade(roof_c, (n[0], 0.7, n[2]), haze))

        pieces.append((z, draw))

    def wall_segment(a0, a1, rx, rz, height, stone_c):
        p0 = (vx + rx * np.cos(a0), vz + rz * np.sin(a0))
        p1 = (vx + rx * np.cos(a1), vz + rz * np.sin(a1))
        b0, b1 = ground(*p0) - 2, ground(*p1) - 2
        n = (np.cos((a0 + a1) / 2), 0, np.sin((a0 + a1) / 2))
        facing = n if n[2] < 0 else (-n[0], 0, -n[2])  # the side the viewer sees

        def draw(sprite):
            quad(sprite, [(p0[0], b0, p0[1]), (p1[0], b1, p1[1]), (p1[0], b1 + height, p1[1]), (p0[0], b0 + height, p0[1])],
                 shade(stone_c, facing, haze))
            # the wall walk's parapet, a shade darker
            quad(sprite, [(p0[0], b0 + height, p0[1]), (p1[0], b1 + height, p1[1]), (p1[0], b1 + height - 0.8, p1[1]),
                          (p0[0], b0 + height - 0.8, p0[1])], shade(stone_c, facing, haze + 0.05)[:3] + (255,))

        pieces.append(((p0[1] + p1[1]) / 2, draw))

    rx, rz = 200.0, 145.0
    stone_c, roof_tiles = (196, 182, 154), [(176, 88, 60), (160, 78, 52), (140, 84, 62), (188, 104, 70), (110, 100, 104)]
    walls_c = [(232, 220, 192), (222, 204, 168), (210, 190, 156), (236, 228, 210)]
    segments = 48
    gate = 0.5 * np.pi * 3  # the point nearest the viewer
    for i in range(segments):
        a0, a1 = 2 * np.pi * i / segments, 2 * np.pi * (i + 1) / segments
        if abs(((a0 + a1) / 2 - gate + np.pi) % (2 * np.pi) - np.pi) < 0.09:
            continue  # the gateway
        wall_segment(a0, a1, rx, rz, 8.0, stone_c)
    for i in range(12):
        a = gate + 2 * np.pi * (i + 0.5) / 12
        tower(vx + rx * np.cos(a), vz + rz * np.sin(a), 5.5, 14.0, 8.0, stone_c, roof_tiles[4])
    for side in (-1, 1):
        a = gate + side * 0.09
        tower(vx + rx * np.cos(a), vz + rz * np.sin(a), 6.5, 17.0, 9.0, stone_c, roof_tiles[0])
    # the church, then houses packed round a market square
    cx, cz = vx + 25, vz + 30
    house(cx, cz, 34, 13, 11, 8, walls_c[3], roof_tiles[4])
    tower(cx - 20, cz - 2, 5.0, 30.0, 22.0, walls_c[3], roof_tiles[4])
    placed = [(cx - 3, cz, 42, 15)]
    for _ in range(400):
        if len(placed) >= 150:
            break
        x = vx + rng.uniform(-1, 1) * (rx - 14)
        z = vz + rng.uniform(-1, 1) * (rz - 12)
        if ((x - vx) / (rx - 14)) ** 2 + ((z - vz) / (rz - 12)) ** 2 > 1:
            continue
        if abs(x - vx + 20) < 26 and abs(z - vz + 10) < 22:
            continue
        w, d = rng.uniform(9, 16), rng.uniform(7, 10)
        if any(abs(x - px) < (w + pw) / 2 + 1.5 and abs(z - pz) < (d + pd) / 2 + 1.5 for px, pz, pw, pd in placed):
            continue
        placed.append((x, z, w, d))
        house(x, z, w, d, rng.uniform(5, 8), rng.uniform(4, 6.5), walls_c[rng.integers(len(walls_c))],
              roof_tiles[rng.integers(4)])

    left, top, right, bottom = 1000, 400, W, 660
    sprite = Sprite(left, top, right, bottom)
    for _, draw in sorted(pieces, key=lambda p: -p[0]):
        draw(sprite)
    region = depth[top:bottom, left:right]
    sprite.paste(img, mask=(region > 1150).astype(F32))


def paint_trees(img, depth):
    """Copses and lone trees in the near valley, most of them along the river and round the
    village; each crown a few dabs, dark below and lit on its sunward side."""
    rng = np.random.default_rng(81)
    n = 520
    z = NEAR * 1.15 * (4200 / (NEAR * 1.15)) ** rng.random(n)
    x = (rng.random(n) - 0.5) * 1.5 * z
    by_river = rng.random(n) < 0.5
    x = np.where(by_river, river_x(z) + rng.choice([-1, 1], n) * rng.uniform(30, 70, n), x)
    copses = []
    for cx, cz in zip(x, z):
        for _ in range(rng.integers(1, 7)):
            copses.append((cx + rng.normal(0, 14), cz + rng.normal(0, 14)))
    x, z = np.array(copses, F32).T
    h = terrain(x, z)
    sprite = Sprite(0, int(HOR), W, H)
    for i in np.argsort(-z):
        if h[i] <= 1.0:
            continue
        sx, sy = project(x[i], h[i], z[i])
        px, py = int(sx), int(sy)
        if not (0 <= px < W and HOR <= py < H) or depth[py, px] < z[i] * 0.985:
            continue  # off the picture, or hidden behind nearer ground
        scale = FOC / z[i]
        tall = rng.uniform(10, 17) * scale
        wide = tall * rng.uniform(0.6, 0.85)
        fog = 1 - np.exp(-(z[i] / 15000.0) ** 1.15)
        green = rng.uniform(0.85, 1.1)
        if rng.random() < 0.3:  # a fir: tiers of dark boughs, the sunward edge caught by the light
            sprite.rect(sx - 0.08 * scale, sy - tall * 0.2, sx + 0.08 * scale + 0.3, sy + 0.5, tone((56, 42, 32), 1, fog))
            for tier in range(3):
                base_y = sy - tall * (0.12 + 0.27 * tier)
                half = wide * (0.5 - 0.12 * tier)
                apex = base_y - tall * 0.42
                sprite.poly([(sx - half, base_y), (sx, apex), (sx + half, base_y)], tone((34, 54, 40), green, fog))
                sprite.poly([(sx + 0.1 * half, base_y - 0.2 * tall * 0.3), (sx, apex), (sx + half, base_y)],
                            tone((66, 92, 58), green, fog))
            continue
        sprite.rect(sx - 0.1 * scale, sy - tall * 0.3, sx + 0.1 * scale + 0.3, sy + 0.5, tone((60, 46, 34), 1, fog))
        cy = sy - tall * 0.58
        # a broadleaf: dabs round the crown, darker below and to the left, lighter toward the sun
        dabs = rng.integers(5, 9)
        for j in range(dabs):
            a = rng.uniform(0, 2 * np.pi)
            r = rng.uniform(0, 0.28)
            ox, oy = sx + np.cos(a) * r * wide, cy + np.sin(a) * r * tall * 0.8
            rw, rh = wide * rng.uniform(0.22, 0.34), tall * rng.uniform(0.18, 0.28)
            toward_sun = np.clip(0.5 + 0.9 * (np.cos(a) * r - np.sin(a) * r), 0, 1) * (j / max(1, dabs - 1))
            colour = tuple(int(d + (l - d) * toward_sun) for d, l in zip((40, 58, 32), (108, 132, 62)))
            sprite.draw.ellipse([sprite.pt(ox - rw, oy - rh), sprite.pt(ox + rw, oy + rh)], fill=tone(colour, green, fog))
    sprite.paste(img)


def box_mean(a, r):
    """Mean over the (2r+1)-square around each pixel (edges repeated), for 2-D or 3-D arrays."""
    pad = [(r + 1, r)] * 2 + [(0, 0)] * (a.ndim - 2)
    c = np.pad(a, pad, mode="edge").cumsum(0).cumsum(1)
    n = 2 * r + 1
    return (c[n:, n:] - c[:-n, n:] - c[n:, :-n] + c[:-n, :-n]) / (n * n)


def shifted(a, dy, dx):
    """a moved by (dy, dx) pixels, its edges repeated into the gap."""
    ys = np.clip(np.arange(a.shape[0]) - dy, 0, a.shape[0] - 1)
    xs = np.clip(np.arange(a.shape[1]) - dx, 0, a.shape[1] - 1)
    return a[ys][:, xs]


def kuwahara(img, r):
    """Each pixel takes the mean of the least varied of the four squares it is a corner of:
    flat areas turn into dabs of paint while edges stay sharp."""
    lum = img @ np.array([0.3, 0.59, 0.11], F32)
    q = r // 2
    mean = box_mean(img, q)
    var = box_mean(lum * lum, q) - box_mean(lum, q) ** 2
    best_var = np.full(lum.shape, np.inf, F32)
    out = np.zeros_like(img)
    for dy in (-q, q):
        for dx in (-q, q):
            v = shifted(var, dy, dx)
            m = shifted(mean, dy, dx)
            better = v < best_var
            best_var = np.where(better, v, best_var)
            out = np.where(better[..., None], m, out)
    return out


def brush_texture(seed):
    """Soft streaks of paint: noise smeared along strokes that lie mostly level."""
    yy, xx = np.mgrid[0:H, 0:W].astype(F32)
    angle = 0.5 * fbm(xx / 300.0, yy / 300.0, 2, seed)
    streak = np.zeros((H, W), F32)
    grain = Perlin(seed + 1)
    for i in range(-6, 7):
        streak += grain((xx + i * 2.5 * np.cos(angle)) / 3.0, (yy + i * 2.5 * np.sin(angle)) / 9.0)
    return streak / 13


def finish(img):
    img = kuwahara(img, 2)
    img *= (1 + 0.07 * brush_texture(61))[..., None]
    img *= (1 + 0.025 * Perlin(63)(*np.mgrid[0:H, 0:W].astype(F32)[::-1] / 1.7))[..., None]
    # grade toward the launcher's warm palette: a little less saturated, a little warmer
    lum = (img @ np.array([0.3, 0.59, 0.11], F32))[..., None]
    img = lum + (img - lum) * 0.86
    return img * np.array([1.03, 1.0, 0.95], F32)


def backdrop():
    img = paint_sky()
    ground = Terrain()
    depth, water = ground.project(img)
    ground.reflect(img, water)
    paint_castle(img, depth)
    paint_trees(img, depth)
    paint_village(img, depth)
    img = finish(img)
    return Image.fromarray((np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8))


def save_png(image, path):
    # No time stamp or other ancillary chunk: the same pixels give the same file.
    image.save(path, format="PNG", optimize=True)


def screen_preview(picture, width=1100, height=680):
    """The backdrop as the main screen draws it: cropped to cover the window
    (centred across, 40 % of the spare height kept above) and darkened by the
    screen's ink gradients."""
    scale = max(width / W, height / H)
    fu, fv = width / (W * scale), height / (H * scale)
    left, top = (1 - fu) * 0.5 * W, (1 - fv) * 0.4 * H
    view = picture.crop((round(left), round(top), round(left + fu * W), round(top + fv * H)))
    img = np.asarray(view.resize((width, height), Image.BILINEAR), F32) / 255
    x = np.arange(width, dtype=F32)[None, :] / width
    y = np.arange(height, dtype=F32)[:, None]
    across = np.where(x < 0.42, 225 + (150 - 225) * x / 0.42,
                      np.where(x < 0.78, 150 + (40 - 150) * (x - 0.42) / 0.36, 40 + 30 * (x - 0.78) / 0.22))
    bar = height - 118
    ink = rgb(*INK)
    for alpha in (np.broadcast_to(across, (height, width)) / 255,
                  np.broadcast_to(np.clip(1 - y / 120, 0, 1) * 200 / 255, (height, width)),
                  np.broadcast_to(np.clip((y - (bar - 160)) / 160, 0, 1) * (y < bar) * 200 / 255, (height, width))):
        img += (ink - img) * alpha[..., None]
    img[bar:] = rgb(41, 36, 30)
    return Image.fromarray((np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--preview", type=pathlib.Path, help="folder for the preview of the backdrop")
    args = parser.parse_args()

    save_png(mark(256), OUT / "icon.png")
    save_png(mark(64), OUT / "logo.png")
    picture = backdrop()
    picture.save(OUT / "backdrop.jpg", format="JPEG", quality=85, optimize=True, progressive=False)
    if args.preview:
        args.preview.mkdir(parents=True, exist_ok=True)
        picture.save(args.preview / "backdrop.png")
        screen_preview(Image.open(OUT / "backdrop.jpg")).save(args.preview / "screen.png")


if __name__ == "__main__":
    main()
