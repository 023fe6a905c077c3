#!/usr/bin/env python3
"""Writes word.csv: the word "touch" written by hand on a 640 x 480 display,
as a digitiser would record it - a row every 8 ms while the pen is down, the
pen's pressure rising and falling along each stroke.

  python3 sim/scenarios/make_word.py > sim/scenarios/word.csv
"""
import math

ROW_MS = 8          # a row every 8 ms (125 rows a second)
SPEED = 320.0       # pixels a second along the stroke
LIFT_MS = 180       # pen up between strokes

# Control points in display pixels, stroke by stroke as people write it:
# the t's stem, "ou" joined, the c, the h, and last the t's bar.
STEM = [(150, 190), (148, 230), (147, 270), (152, 296), (166, 300), (180, 292)]
OU = [
    (215, 262), (200, 268), (192, 284), (200, 298), (216, 300), (228, 288), (226, 270),
    (214, 262), (224, 262), (240, 264),
    (252, 262), (250, 282), (256, 298), (272, 300), (286, 288), (290, 262), (290, 284),
    (294, 298), (306, 298),
]
C = [(346, 272), (338, 263), (324, 262), (312, 272), (310, 288), (320, 299), (336, 300), (350, 292)]
H = [(368, 186), (366, 220), (364, 260), (364, 300), (366, 278), (378, 264), (394, 264),
     (400, 282), (402, 300), (414, 296)]
BAR = [(128, 226), (150, 225), (176, 222)]


def catmull_rom(points, steps):
    """A smooth curve through the points, `steps` pieces between each pair."""
    padded = [points[0]] + points + [points[-1]]
    curve = []
    for i in range(1, len(padded) - 2):
        p0, p1, p2, p3 = padded[i - 1], padded[i], padded[i + 1], padded[i + 2]
        for s in range(steps):
            t = s / steps
            curve.append(tuple(
                0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t * t
                       + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t ** 3) for k in range(2)))
    curve.append(points[-1])
    return curve


def resample(curve, step):
    """Points `step` pixels apart along the curve."""
    out = [curve[0]]
    carry = 0.0
    for a, b in zip(curve, curve[1:]):
        length = math.dist(a, b)
        at = step - carry
        while at <= length:
            f = at / length
            out.append((a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f))
            at += step
        carry = (carry + length) % step if length else carry
    if math.dist(out[-1], curve[-1]) > 0.5:
        out.append(curve[-1])
    return out


def main():
    print("# The word \"touch\" written by hand, made by make_word.py.")
    print("time_ms,x,y,pen,pressure")
    t = 0
    for stroke in (STEM, OU, C, H, BAR):
        points = resample(catmull_rom(stroke, 12), SPEED * ROW_MS / 1000)
        for i, (x, y) in enumerate(points):
            pressure = 0.45 + 0.2 * math.sin(math.pi * i / max(1, len(points) - 1))
            print(f"{t},{x:.1f},{y:.1f},down,{pressure:.2f}")
            t += ROW_MS
        print(f"{t},{x:.1f},{y:.1f},up")
        t += LIFT_MS


if __name__ == "__main__":
    main()
