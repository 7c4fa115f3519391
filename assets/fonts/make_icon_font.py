#!/usr/bin/python3
"""Writes builtin-icons.ttf: the painting library's small icon font.

Five glyphs, drawn here as plain polygons and quadratic arcs:
  U+E618 check mark, U+E61F cross, U+E624 triangle pointing down,
  U+E625 triangle pointing right, U+F8FF ring.
Needs fontTools (Debian: python3-fonttools). Run from any folder:
  /usr/bin/python3 assets/fonts/make_icon_font.py
The output is byte-for-byte reproducible (fixed timestamps).
"""

import math
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UPEM = 1000
ASCENT = 800
DESCENT = -200
ADVANCE = 1000
# 2020-01-01, seconds since 1904-01-01 as the head table counts them.
FIXED_TIME = 3660681600


def polygon(pen, points, clockwise=True):
    # TrueType fills clockwise contours (y up); holes run the other way.
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))
    if (area < 0) != clockwise:
        points = points[::-1]
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def circle(pen, cx, cy, r, clockwise):
    # Eight quadratic segments; off-curve points at r / cos(22.5 deg).
    k = r / math.cos(math.pi / 8)
    sign = -1 if clockwise else 1
    on = lambda i: (round(cx + r * math.cos(sign * i * math.pi / 4)),
                    round(cy + r * math.sin(sign * i * math.pi / 4)))
    off = lambda i: (round(cx + k * math.cos(sign * (i + 0.5) * math.pi / 4)),
                     round(cy + k * math.sin(sign * (i + 0.5) * math.pi / 4)))
    pen.moveTo(on(0))
    for i in range(8):
        pen.qCurveTo(off(i), on(i + 1) if i < 7 else on(0))
    pen.closePath()


def glyph(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def check(pen):
    # Clockwise outer contour (TrueType fills clockwise contours).
    polygon(pen, [(90, 330), (370, 60), (910, 600), (830, 680), (370, 220), (170, 410)])


def cross(pen):
    cx, cy, h, e = 500, 370, 330, 90
    polygon(pen, [(cx, cy + e), (cx + h - e, cy + h), (cx + h, cy + h - e), (cx + e, cy),
                  (cx + h, cy - h + e), (cx + h - e, cy - h), (cx, cy - e),
                  (cx - h + e, cy - h), (cx - h, cy - h + e), (cx - e, cy),
                  (cx - h, cy + h - e), (cx - h + e, cy + h)])


def down(pen):
    polygon(pen, [(120, 620), (880, 620), (500, 120)])


def right(pen):
    polygon(pen, [(250, 750), (750, 370), (250, -10)])


def ring(pen):
    circle(pen, 500, 370, 400, clockwise=True)
    circle(pen, 500, 370, 250, clockwise=False)


def notdef(pen):
    polygon(pen, [(100, 0), (100, 700), (500, 700), (500, 0)])
    polygon(pen, [(160, 60), (440, 60), (440, 640), (160, 640)], clockwise=False)


def main():
    glyphs = {
        ".notdef": notdef,
        "check": check,
        "cross": cross,
        "triangle_down": down,
        "triangle_right": right,
        "ring": ring,
    }
    cmap = {0xE618: "check", 0xE61F: "cross", 0xE624: "triangle_down",
            0xE625: "triangle_right", 0xF8FF: "ring"}
    order = list(glyphs)

    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({name: glyph(draw) for name, draw in glyphs.items()})
    metrics = {}
    glyf = fb.font["glyf"]
    for name in order:
        g = glyf[name]
        metrics[name] = (ADVANCE if name != ".notdef" else 600, getattr(g, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT, lineGap=0)
    fb.setupNameTable({"familyName": "builtin-icons", "styleName": "Regular",
                       "uniqueFontIdentifier": "builtin-icons 1.0", "version": "Version 1.000",
                       "copyright": "Drawn for the kestrine painting library; public domain."})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, sTypoLineGap=0,
                usWinAscent=ASCENT, usWinDescent=-DESCENT, achVendID="NONE")
    fb.setupPost()
    fb.updateHead(created=FIXED_TIME, modified=FIXED_TIME)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "builtin-icons.ttf")
    fb.font.recalcTimestamp = False
    fb.save(out)
    print(out, os.path.getsize(out), "bytes")


if __name__ == "__main__":
    main()
