#!/usr/bin/python3
"""Writes the small fonts the kestrine font tests read (needs python3-fonttools).

metrics_var.ttf: 1000 units per em, hhea ascent 800, descent -200, line gap 90;
  space (advance 500), "A" (a box, advance 600), "B" mapped to glyph 0;
  one axis wght 100..400..900 with avar (0.5 -> 0.75) and a gvar delta that
  widens "A" to 1000 units at wght 900.
pair.ttc: a collection of metrics_var.ttf and the built-in icon font.
"""

import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables.TupleVariation import TupleVariation

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_TIME = 3660681600


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def metrics_var():
    fb = FontBuilder(1000, isTTF=True)
    order = [".notdef", "space", "A"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0x41: "A", 0x42: ".notdef"})
    fb.setupGlyf({".notdef": box(50, 0, 450, 700), "space": empty(), "A": box(100, 0, 500, 700)})
    fb.setupHorizontalMetrics({".notdef": (500, 50), "space": (500, 0), "A": (600, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=90)
    fb.setupNameTable({"familyName": "MetricsVar", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=700, sTypoDescender=-300, sTypoLineGap=0, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.setupFvar(axes=[("wght", 100, 400, 900, "Weight")], instances=[])
    avar = newTable("avar")
    avar.segments = {"wght": {-1.0: -1.0, 0.0: 0.0, 0.5: 0.75, 1.0: 1.0}}
    fb.font["avar"] = avar
    # Four outline points, then the phantom points (left, right, top, bottom).
    widen = TupleVariation({"wght": (0.0, 1.0, 1.0)},
                           [(0, 0), (0, 0), (400, 0), (400, 0), (0, 0), (400, 0), (0, 0), (0, 0)])
    fb.setupGvar({".notdef": [], "space": [], "A": [widen]})
    fb.updateHead(created=FIXED_TIME, modified=FIXED_TIME)
    fb.font.recalcTimestamp = False
    path = os.path.join(HERE, "metrics_var.ttf")
    fb.save(path)
    return path


def main():
    path = metrics_var()
    icons = os.path.join(HERE, "..", "..", "..", "assets", "fonts", "builtin-icons.ttf")
    coll = TTCollection()
    for p in (path, icons):
        f = TTFont(p)
        f.recalcTimestamp = False
        coll.fonts.append(f)
    coll.save(os.path.join(HERE, "pair.ttc"))


if __name__ == "__main__":
    main()
