#!/usr/bin/python3
"""Renders fixtures/sample.png, the screenshot-like picture the demo recognises.

Needs python3-pil and the DejaVu and WenQuanYi Micro Hei fonts (set-up installs
them). The PNG is committed; run this only to change it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawing import CJK, LATIN, bar, blank, column, font  # noqa: E402

LINES = [
    (LATIN, 26, "Weekly sync: release 4.2"),
    (LATIN, 22, "Action items due Friday"),
    (CJK, 26, "会议纪要：下周一发布新版本"),
    (CJK, 24, "请确认测试计划"),
]


def main(out):
    img, draw = blank((720, 300))
    bar(draw, [0, 0, 719, 36], (236, 238, 242), [(16, 8, "Notes")], font(LATIN, 18), (60, 60, 60))  # a title bar
    column(draw, 40, 60, LINES, 30, (20, 20, 20))
    img.save(out, optimize=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "sample.png"))
