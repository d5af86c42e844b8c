#!/usr/bin/python3
"""Draw the five knot illustrations used by the knots guide.

Run from anywhere: /usr/bin/python3 generate.py  (needs Pillow only).
Writes bowline.jpg, clove-hitch.jpg, sheet-bend.jpg, truckers-hitch.jpg and
two-half-hitches.jpg beside this file. The output is deterministic.

Each rope is a smooth centre line through hand-placed control points. Every
control point carries a height z: where two parts of rope cross, the part
with the larger z is drawn on top, with a thin white gap either side so the
crossing reads clearly. Posts and rails are drawn at height 0, so rope with
z > 0 passes in front of them and rope with z < 0 behind.
"""

import math
import os

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 1200, 800
SCALE = 3  # supersampling factor; drawn large, then reduced for smooth edges
ROPE_W = 40  # rope diameter in output pixels
OUTLINE = 4  # outline thickness in output pixels
GAP = 3  # white gap beside an over-crossing strand
HERE = os.path.dirname(os.path.abspath(__file__))

FONT_PATHS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
]
BOLD_PATHS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
]


def load_font(paths, size):
    for path in paths:
        if os.path.exists(path):
            return ImageFont.truetype(path, size * SCALE)
    return ImageFont.load_default()


# Colours: main fill, outline, lay stripes, centre highlight.
ORANGE = ((236, 128, 32), (120, 52, 6), (196, 96, 18), (250, 178, 104))
BLUE = ((46, 112, 204), (14, 40, 92), (30, 84, 164), (128, 176, 236))
GREEN = ((58, 160, 84), (18, 70, 32), (40, 126, 62), (138, 206, 150))
WOOD = ((176, 128, 80), (92, 60, 30), (150, 104, 62), (206, 166, 118))
STEEL = ((150, 156, 166), (60, 64, 72), (120, 126, 136), (206, 210, 218))
LABEL = (30, 30, 30)
LEADER = (70, 70, 70)


def catmull_rom(ctrl, step=1.0):
    """Samples a Catmull-Rom spline through ctrl [(x, y, z)] every ~step px."""
    pts = [ctrl[0]] + list(ctrl) + [ctrl[-1]]
    out = []
    for i in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[i + 1], pts[i + 2]
        seg = math.dist(p1[:2], p2[:2])
        n = max(2, int(seg / step) * 2)
        for k in range(n):
            t = k / n
            t2, t3 = t * t, t * t * t
            out.append(tuple(
                0.5 * (2 * p1[j] + (-p0[j] + p2[j]) * t
                       + (2 * p0[j] - 5 * p1[j] + 4 * p2[j] - p3[j]) * t2
                       + (-p0[j] + 3 * p1[j] - 3 * p2[j] + p3[j]) * t3)
                for j in range(3)))
    out.append(tuple(pts[-2]))
    # Resample evenly by arc length so that ranges of samples mean lengths.
    even = [out[0]]
    carry = 0.0
    for a, b in zip(out, out[1:]):
        d = math.dist(a[:2], b[:2])
        while carry + d >= step and d > 0:
            t = (step - carry) / d
            a = tuple(a[j] + (b[j] - a[j]) * t for j in range(3))
            even.append(a)
            d = math.dist(a[:2], b[:2])
            carry = 0.0
        carry += d
    if math.dist(even[-1][:2], out[-1][:2]) > 0.3 * step:
        even.append(out[-1])
    return even


class Rope:
    def __init__(self, ctrl, colours, cut_start=False, cut_end=True):
        self.pts = catmull_rom(ctrl)
        self.fill, self.dark, self.stripe, self.light = colours
        self.cut_start = cut_start
        self.cut_end = cut_end

    def normal(self, i):
        a = self.pts[max(0, i - 2)]
        b = self.pts[min(len(self.pts) - 1, i + 2)]
        dx, dy = b[0] - a[0], b[1] - a[1]
        n = math.hypot(dx, dy) or 1.0
        return dx / n, dy / n, -dy / n, dx / n


class Picture:
    def __init__(self, title):
        self.img = Image.new("RGB", (WIDTH * SCALE, HEIGHT * SCALE), "white")
        self.draw = ImageDraw.Draw(self.img)
        self.title = title
        self.ropes = []
        self.solids = []  # (z, box, function drawing the solid)
        self.labels = []

    # -- rope drawing -----------------------------------------------------

    def _xy(self, rope, a, b):
        # Every few samples only: very short segments give ragged wide lines.
        idx = list(range(a, b + 1, 4))
        if idx[-1] != b:
            idx.append(b)
        return [(rope.pts[i][0] * SCALE, rope.pts[i][1] * SCALE) for i in idx]

    def _band(self, rope, a, b, width, colour):
        a, b = max(a, 0), min(b, len(rope.pts) - 1)
        if b <= a:
            return
        pts = self._xy(rope, a, b)
        w = int(width * SCALE)
        self.draw.line(pts, fill=colour, width=w)
        # Discs at the joints close the wedges PIL leaves between segments;
        # none near the ends, which stay square so a redrawn piece of rope
        # joins the rope beneath it without a seam.
        r = w / 2 - 0.5
        first, last = rope.pts[a], rope.pts[b]
        for x, y in pts[1:-1]:
            if (math.hypot(x - first[0] * SCALE, y - first[1] * SCALE) > r and
                    math.hypot(x - last[0] * SCALE, y - last[1] * SCALE) > r):
                self.draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)

    def _cap(self, rope, i, radius, colour):
        x, y = rope.pts[i][0] * SCALE, rope.pts[i][1] * SCALE
        r = radius * SCALE
        self.draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)

    def _details(self, rope, a, b):
        """Centre highlight and the diagonal lay of a three-strand rope."""
        a, b = max(a, 0), min(b, len(rope.pts) - 1)
        self._band(rope, a, b, ROPE_W * 0.16, rope.light)
        r = ROPE_W / 2 - OUTLINE
        period = ROPE_W * 0.55
        for i in range(a, b + 1):
            if i % int(period) != 0:
                continue
            tx, ty, nx, ny = rope.normal(i)
            x, y = rope.pts[i][0], rope.pts[i][1]
            k = r * 0.55
            p = (x + nx * r * 0.92 - tx * k, y + ny * r * 0.92 - ty * k)
            q = (x - nx * r * 0.92 + tx * k, y - ny * r * 0.92 + ty * k)
            self.draw.line([(p[0] * SCALE, p[1] * SCALE),
                            (q[0] * SCALE, q[1] * SCALE)],
                           fill=rope.stripe, width=int(2.2 * SCALE))

    def _ends(self, rope, a, b):
        last = len(rope.pts) - 1
        for i, cut in ((0, rope.cut_start), (last, rope.cut_end)):
            if a <= i <= b and cut:
                self._cap(rope, i, ROPE_W / 2, rope.dark)
                self._cap(rope, i, ROPE_W / 2 - OUTLINE, rope.fill)
                self._cap(rope, i, ROPE_W * 0.18, rope.stripe)

    def _segment(self, rope, a, b, gap):
        """Redraws samples a..b of rope on top of everything drawn so far."""
        e = 3
        if gap:
            self._band(rope, a, b, ROPE_W + 2 * GAP, "white")
        self._band(rope, a, b, ROPE_W, rope.dark)
        self._band(rope, a - e, b + e, ROPE_W - 2 * OUTLINE, rope.fill)
        self._details(rope, a - e, b + e)
        self._ends(rope, a - e, b + e)

    def _crossings(self):
        """Finds where parts of rope overlap; returns (z, rope, a, b)."""
        events = []
        near = ROPE_W * 0.95
        for ri, r1 in enumerate(self.ropes):
            for rj, r2 in enumerate(self.ropes):
                if rj < ri:
                    continue
                hits = []
                for i in range(0, len(r1.pts), 2):
                    p = r1.pts[i]
                    start = i + int(ROPE_W * 2.5) if ri == rj else 0
                    for j in range(start, len(r2.pts), 2):
                        q = r2.pts[j]
                        if (abs(p[0] - q[0]) < near and abs(p[1] - q[1]) < near
                                and math.dist(p[:2], q[:2]) < near):
                            hits.append((i, j))
                events.extend(self._group(r1, r2, hits))
        return events

    def _group(self, r1, r2, hits):
        groups = []
        for i, j in sorted(hits):
            for g in groups:
                if any(abs(i - a) <= 6 and abs(j - b) <= 6 for a, b in g[-40:]):
                    g.append((i, j))
                    break
            else:
                groups.append([(i, j)])
        events = []
        for g in groups:
            i0, i1 = min(a for a, _ in g), max(a for a, _ in g)
            j0, j1 = min(b for _, b in g), max(b for _, b in g)
            z1 = sum(r1.pts[a][2] for a, _ in g) / len(g)
            z2 = sum(r2.pts[b][2] for _, b in g) / len(g)
            if abs(z1 - z2) < 0.2:
                raise ValueError("crossing without a clear over strand near "
                                 f"{r1.pts[i0][:2]} (z {z1:.2f} / {z2:.2f})")
            if z1 > z2:
                events.append((z1, r1, i0, i1))
            else:
                events.append((z2, r2, j0, j1))
        return events

    def _over_solids(self):
        """Runs of rope with z > solid z that pass over a solid's box."""
        events = []
        for z_solid, box, _ in self.solids:
            x0, y0, x1, y1 = box
            m = ROPE_W / 2 + 2
            for rope in self.ropes:
                run = None
                for i, p in enumerate(rope.pts + [(1e9, 1e9, -1e9)]):
                    inside = (x0 - m < p[0] < x1 + m and y0 - m < p[1] < y1 + m
                              and p[2] > z_solid)
                    if inside and run is None:
                        run = i
                    elif not inside and run is not None:
                        zmax = max(q[2] for q in rope.pts[run:i])
                        events.append((zmax, rope, run, i - 1))
                        run = None
        return events

    def render(self):
        # Everything once, in order, as if no part were over another.
        for rope in self.ropes:
            last = len(rope.pts) - 1
            self._band(rope, 0, last, ROPE_W, rope.dark)
            for i in (0, last):
                cut = rope.cut_start if i == 0 else rope.cut_end
                if cut:
                    self._cap(rope, i, ROPE_W / 2, rope.dark)
            self._band(rope, 0, last, ROPE_W - 2 * OUTLINE, rope.fill)
            self._details(rope, 0, last)
            self._ends(rope, 0, last)
        events = [(z, 0, ("solid", fn)) for z, _, fn in self.solids]
        events += [(z, 1, ("rope", r, a, b, False))
                   for z, r, a, b in self._over_solids()]
        events += [(z, 2, ("rope", r, a, b, True))
                   for z, r, a, b in self._crossings()]
        events.sort(key=lambda e: (e[0], e[1]))
        for _, _, ev in events:
            if ev[0] == "solid":
                ev[1]()
            else:
                self._segment(ev[1], ev[2], ev[3], ev[4])

    # -- scenery and labels -------------------------------------------------

    def post(self, x0, y0, x1, y1, colours=WOOD, z=0.0):
        """An upright post or a rail: a shaded box at height z."""
        def fn():
            d = self.draw
            s = SCALE
            d.rectangle((x0 * s, y0 * s, x1 * s, y1 * s), fill=colours[1])
            o = OUTLINE
            d.rectangle(((x0 + o) * s, (y0 + o) * s, (x1 - o) * s, (y1 - o) * s),
                        fill=colours[0])
            vertical = (y1 - y0) > (x1 - x0)
            if vertical:
                w = x1 - x0
                d.rectangle(((x0 + w * 0.18) * s, (y0 + o) * s,
                             (x0 + w * 0.34) * s, (y1 - o) * s), fill=colours[3])
                for k in range(3):
                    gx = x0 + w * (0.55 + 0.13 * k)
                    d.line([(gx * s, (y0 + o) * s), (gx * s, (y1 - o) * s)],
                           fill=colours[2], width=2 * s)
            else:
                h = y1 - y0
                d.rectangle(((x0 + o) * s, (y0 + h * 0.18) * s,
                             (x1 - o) * s, (y0 + h * 0.34) * s), fill=colours[3])
                for k in range(3):
                    gy = y0 + h * (0.55 + 0.13 * k)
                    d.line([((x0 + o) * s, gy * s), ((x1 - o) * s, gy * s)],
                           fill=colours[2], width=2 * s)
        self.solids.append((z, (x0, y0, x1, y1), fn))

    def solid_shape(self, box, fn, z=0.0):
        self.solids.append((z, box, fn))

    def label(self, text, xy, target=None, anchor="lm", size=26):
        self.labels.append((text, xy, target, anchor, size))

    def _label(self, text, xy, target, anchor, size):
        font = load_font(FONT_PATHS, size)
        s = SCALE
        x, y = xy
        x0, y0, x1, y1 = self.draw.textbbox((x * s, y * s), text, font=font,
                                            anchor=anchor)
        if target is not None:
            # The leader starts at the point of the text's box (padded)
            # nearest to what it points at, so it never runs through words.
            tx, ty = target[0] * s, target[1] * s
            p = 8 * s
            lx = min(max(tx, x0 - p), x1 + p)
            ly = min(max(ty, y0 - p), y1 + p)
            if x0 - p < tx < x1 + p:
                ly = y0 - p if ty < y0 else y1 + p
            self.draw.line([(lx, ly), (tx, ty)], fill=LEADER, width=2 * s)
            r = 5 * s
            self.draw.ellipse((tx - r, ty - r, tx + r, ty + r), fill=LEADER)
        self.draw.text((x * s, y * s), text, fill=LABEL, font=font,
                       anchor=anchor)

    def arrow(self, start, end, text=None):
        s = SCALE
        (x0, y0), (x1, y1) = start, end
        self.draw.line([(x0 * s, y0 * s), (x1 * s, y1 * s)], fill=LEADER,
                       width=4 * s)
        a = math.atan2(y1 - y0, x1 - x0)
        head = 18
        pts = [(x1, y1),
               (x1 - head * math.cos(a - 0.45), y1 - head * math.sin(a - 0.45)),
               (x1 - head * math.cos(a + 0.45), y1 - head * math.sin(a + 0.45))]
        self.draw.polygon([(x * s, y * s) for x, y in pts], fill=LEADER)

    def save(self, name, caption):
        self.render()
        for lab in self.labels:
            self._label(*lab)
        s = SCALE
        self.draw.text((40 * s, 44 * s), self.title, fill=LABEL,
                       font=load_font(BOLD_PATHS, 40), anchor="lm")
        self.draw.text((40 * s, 86 * s), caption, fill=(90, 90, 90),
                       font=load_font(FONT_PATHS, 22), anchor="lm")
        self.draw.text((WIDTH * s - 20 * s, HEIGHT * s - 18 * s),
                       "Drawing made for the Brindlemarsh Field Guide",
                       fill=(150, 150, 150), font=load_font(FONT_PATHS, 16),
                       anchor="rm")
        out = self.img.resize((WIDTH, HEIGHT), Image.LANCZOS)
        out.save(os.path.join(HERE, name), "JPEG", quality=90, optimize=True)


# The bowline's knot part, shared with the sheet bend (the same knot, tied
# with two ropes). Listed from the standing part to the working end.
BOWLINE_SP = [
    (640, -40, 0), (640, 120, 1), (640, 175, 1), (638, 235, 0),
    (636, 300, -1), (622, 350, -1), (580, 420, -1),
    # the small loop, clockwise, working side crossing on top at the end
    (540, 478, 1), (505, 500, 1), (440, 505, 1), (395, 470, 0),
    (385, 410, 0), (410, 355, -1), (440, 337, -1), (505, 340, -1),
    (545, 360, 0), (580, 420, 1), (620, 480, 0),
]
BOWLINE_END = [
    (440, 505, -1), (440, 420, 0),
    (440, 337, 1), (447, 260, 0), (495, 195, 0),
    # round the back of the standing part and back down the hole
    (570, 165, -1), (640, 170, -1), (695, 192, 0), (708, 245, 0),
    (680, 290, 1), (636, 300, 1), (580, 282, 0), (530, 290, 0),
    (506, 340, 1), (505, 420, 0), (505, 505, -1), (508, 600, 0),
]


def bowline():
    pic = Picture("Bowline")
    pic.ropes.append(Rope(BOWLINE_SP + [
        (665, 570, 0), (640, 680, 0), (540, 742, 0), (440, 730, 0),
        (400, 650, 0), (425, 570, 0)] + BOWLINE_END, ORANGE))
    pic.label("standing part", (760, 130), (645, 110))
    pic.label("working end", (760, 620), (512, 598))
    pic.label("small loop", (330, 300), (390, 400), anchor="rm")
    pic.label("collar round the standing part", (760, 230), (708, 240))
    pic.label("fixed loop (does not slip)", (740, 720), (640, 690))
    pic.save("bowline.jpg", "A fixed loop at the end of a rope.")


def sheet_bend():
    # The bowline turned on its side: the blue rope's bight takes the place
    # of the bowline's collar and the orange rope's small loop wraps both of
    # its legs. The knot is then seen from its other face (mirrored left to
    # right, every crossing swapped), the face from which the guide's steps
    # read: the orange end comes up through the bight from underneath, goes
    # round behind both legs and is tucked under its own standing part.
    cx, cy = 560, 420

    def turn(pts):
        return [(WIDTH - (cx + (y - cy)), cy - (x - cx) + 20, -z)
                for x, y, z in pts]

    def mirrored(x):
        return WIDTH - x

    pic = Picture("Sheet bend")
    orange = turn([(640, -260, 0)] + BOWLINE_SP[1:] + [(650, 560, 0)])
    blue = turn([(430, 1300, 0), (430, 720, 0), (432, 600, 0)] + BOWLINE_END)
    pic.ropes.append(Rope(orange, ORANGE))
    pic.ropes.append(Rope(blue, BLUE))
    pic.label("rope 1: standing part", (mirrored(60), 230),
              (mirrored(160), 352), anchor="rm")
    pic.label("rope 2: bight (the thicker rope)", (mirrored(40), 690),
              (mirrored(300), 470), anchor="rm")
    pic.label("rope 2: standing part", (mirrored(800), 660),
              (mirrored(1000), 565), anchor="rm")
    pic.label("short ends on the same side", (mirrored(800), 400),
              (mirrored(742), 490), anchor="rm")
    pic.save("sheet-bend.jpg", "Joins two ropes, even of different sizes.")


def half_hitch(x, incoming_start, exit_end, line_y=400):
    """Control points of one half hitch round a horizontal line at line_y.

    The end comes in from below, passes behind the line, comes back over it
    and is tucked under its own incoming part: each hitch is identical, so a
    second one made the same way makes a clove hitch round the line."""
    y = line_y
    return [
        incoming_start,
        (x - 80, y + 85, 0), (x - 40, y + 65, 1), (x + 10, y + 35, 0),
        (x + 60, y, -1), (x + 70, y - 60, 0), (x + 20, y - 110, 0),
        (x - 40, y - 90, 0), (x - 60, y - 40, 0), (x - 60, y, 1),
        (x - 55, y + 35, 0), (x - 40, y + 65, -1), (x - 10, y + 110, 0),
        exit_end,
    ]


def two_half_hitches():
    pic = Picture("Two half hitches")
    pic.post(150, 130, 250, 770)
    hitch1 = half_hitch(440, (330, 480, 0), (470, 560, 0))
    hitch2 = half_hitch(720, (540, 540, 0), (820, 580, 0))
    pts = [(1240, 400, 0), (700, 400, 0), (400, 400, 0), (252, 398, -1),
           (200, 400, -1), (150, 412, -1), (120, 440, 0), (150, 466, 1),
           (200, 470, 1), (252, 470, 1)]
    pts += hitch1[:-1] + hitch2[1:]
    pic.ropes.append(Rope(pts, ORANGE))
    pic.label("standing part (takes the load)", (780, 500), (1000, 400),
              anchor="lm")
    pic.label("turn round the post", (300, 700), (180, 470), anchor="lm")
    pic.label("first half hitch", (300, 200), (400, 295), anchor="lm")
    pic.label("second half hitch", (620, 200), (680, 295), anchor="lm")
    pic.label("working end", (860, 640), (820, 580), anchor="lm")
    pic.save("two-half-hitches.jpg",
             "Ties a rope to a post, ring or tree; both hitches go the same way.")


def clove_hitch():
    pic = Picture("Clove hitch")
    pic.post(40, 300, 1160, 400)

    def wrap(x):
        # Up behind the rail at x + 50, over the top, down the front at x - 50.
        return [(x + 10, 460, 0), (x + 45, 420, -1), (x + 52, 350, -1),
                (x + 40, 300, -1), (x, 262, 0), (x - 40, 300, 1),
                (x - 50, 350, 1), (x - 46, 420, 1), (x - 30, 470, 0)]

    # The standing part comes up from below; each wrap crosses its own
    # incoming rope below the rail (over on the way in, under on the way out).
    pts = [(300, 820, 0), (340, 640, 0), (385, 540, 0), (420, 505, 1)]
    pts += wrap(470)
    pts += [(430, 505, -1), (450, 570, 0), (530, 610, 0), (610, 560, 0),
            (640, 505, 1)]
    pts += wrap(690)
    pts += [(650, 505, -1), (680, 580, 0), (740, 650, 0)]
    pic.ropes.append(Rope(pts, ORANGE))
    pic.label("standing part", (60, 720), (322, 720), anchor="lm")
    pic.label("first turn", (300, 180), (430, 268), anchor="lm")
    pic.label("second turn", (760, 180), (700, 266), anchor="lm")
    pic.label("end tucked under its own turn", (790, 600), (690, 560),
              anchor="lm")
    pic.save("clove-hitch.jpg",
             "Two turns the same way; the end comes out under the last crossing.")


def truckers_hitch():
    pic = Picture("Trucker's hitch")
    pic.post(700, 600, 900, 640, STEEL)
    pts = [
        # from the load down to a slipped overhand knot that holds a loop
        (420, -40, 0), (420, 160, 0), (440, 260, 0), (500, 305, 0),
        (560, 270, 1), (600, 202, 0), (645, 186, -1), (700, 196, 0),
        (730, 260, 0), (700, 324, 0), (645, 338, 1), (590, 326, 0),
        (560, 270, -1), (540, 222, 0), (552, 156, 0), (590, 125, 0),
        (606, 155, 0), (608, 188, 1), (606, 260, 0), (604, 336, -1),
        (575, 400, 0), (560, 450, 0), (585, 505, 0), (645, 528, 0),
        (705, 505, 0), (730, 450, 0), (715, 400, 0), (686, 336, -1),
        (686, 260, 0), (686, 188, 1), (692, 128, 0), (732, 108, 0),
        (776, 150, 0), (790, 220, 0),
        # down to the anchor, round it, and back up through the loop
        (790, 400, 0), (790, 560, 0), (790, 600, 1), (786, 642, 1),
        (760, 684, 0), (732, 642, -1), (728, 600, -1), (724, 566, 0),
        (696, 548, -1), (668, 527, -1), (668, 485, 0), (645, 455, 0),
        (622, 485, 0), (622, 527, 1), (622, 580, 0), (622, 640, 0),
    ]
    pic.ropes.append(Rope(pts, ORANGE))
    pic.label("to the load", (240, 150), (418, 150))
    pic.label("slipped overhand knot", (840, 200), (732, 262))
    pic.label("loop", (420, 440), (560, 450))
    pic.label("down round the anchor", (840, 420), (792, 420))
    pic.label("back up through the loop", (840, 500), (670, 490))
    pic.label("pull down hard, then tie off", (150, 600), (618, 620))
    pic.label("with two half hitches", (150, 640))
    pic.label("anchor (hook, ring or rail)", (800, 720))
    pic.arrow((570, 600), (570, 690))
    pic.save("truckers-hitch.jpg", "Pulls a line tight, like a pulley.")

def main():
    bowline()
    sheet_bend()
    two_half_hitches()
    clove_hitch()
    truckers_hitch()


if __name__ == "__main__":
    main()
