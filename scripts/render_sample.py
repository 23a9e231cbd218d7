#!/usr/bin/python3
"""Renders fixtures/sample.png, the screenshot-like picture the demo recognises.

Needs python3-pil and the DejaVu and WenQuanYi Micro Hei fonts (set-up installs
them). The PNG is committed; run this only to change it.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

LINES = [
    (LATIN, 26, "Weekly sync: release 4.2"),
    (LATIN, 22, "Action items due Friday"),
    (CJK, 26, "会议纪要：下周一发布新版本"),
    (CJK, 24, "请确认测试计划"),
]


def main(out):
    img = Image.new("RGB", (720, 300), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    draw.rectangle([0, 0, 719, 36], fill=(236, 238, 242))  # a window title bar
    draw.text((16, 8), "Notes", font=ImageFont.truetype(LATIN, 18), fill=(60, 60, 60))
    y = 60
    for font, size, text in LINES:
        draw.text((40, y), text, font=ImageFont.truetype(font, size), fill=(20, 20, 20))
        y += size + 30
    img.save(out, optimize=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "sample.png"))
