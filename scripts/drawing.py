"""Drawing shared by the picture renderers (scripts/render_sample.py,
bench/render_screenshot.py, bench/render_pages.py): the fonts set-up
installs, one loaded face per font and size, a blank page, and the bars and
columns of text every screenshot-like picture is made of.

The renderers' pictures are compared byte for byte (fixtures/sample.png is
committed, the benchmarks rely on the same pages every run): a change here
must leave every pixel as it was.
Needs python3-pil and the DejaVu and WenQuanYi Micro Hei fonts.
"""
from PIL import Image, ImageDraw, ImageFont

LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

_fonts = {}


def font(path, size):
    """The face of `path` at `size` pixels, loaded once."""
    key = (path, size)
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(path, size)
    return _fonts[key]


def blank(size, background=(255, 255, 255)):
    """A new RGB picture of `size` (width, height) and its drawing context."""
    img = Image.new("RGB", size, background)
    return img, ImageDraw.Draw(img)


def bar(draw, box, fill, texts, face, ink):
    """A filled rectangle (`box`: left, top, right, bottom, both ends drawn)
    with each (x, y, text) of `texts` written on it."""
    draw.rectangle(box, fill=fill)
    for x, y, text in texts:
        draw.text((x, y), text, font=face, fill=ink)


def column(draw, x, y, lines, gap, ink):
    """Writes each (font path, size, text) of `lines` at x, the next one
    size + gap pixels lower; returns the y below the last."""
    for path, size, text in lines:
        draw.text((x, y), text, font=font(path, size), fill=ink)
        y += size + gap
    return y
