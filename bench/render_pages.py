#!/usr/bin/python3
"""Renders the pages of the memory benchmark.

  render_pages.py six OUT.png      a 1920 x 1080 page of 18 lines, three in
                                   each of the six recognition width buckets
  render_pages.py dense OUT.png    a 2400 x 1800 document page: 59 full-width
                                   lines of running text, each in the widest
                                   (3200) width bucket
  render_pages.py dense20 OUT.png  a 2000 x 2000 page of 66 full-width lines
                                   of 20-pixel text
  render_pages.py slide OUT.png    a 1920 x 1080 slide: a title and 36
                                   bullet lines in two columns
  render_pages.py varied DIR [N]   N (default 41) varied screenshot-like
                                   pages: sizes from 1280 x 720 to 2880 x 1800,
                                   light and dark, documents, chats, code,
                                   tables, slides and nearly empty screens

Everything is drawn from a fixed seed, so every run renders the same pages.
Needs python3-pil and the DejaVu and WenQuanYi Micro Hei fonts (set-up
installs them).
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from drawing import BOLD, CJK, LATIN, MONO, SERIF, bar, blank, font  # noqa: E402

WORDS = ("the recorder keeps every meeting in segments that are synced before they are listed "
         "review budget hiring plan roadmap quarterly results open issues follow up decision "
         "retention policy transcripts export slow documents images laptop audio capture frames "
         "platform team backend designer release notes testing schedule owner status metrics "
         "dashboard weekly report template customer feedback latency memory benchmark").split()
HANZI = "会议纪要第三季度产品路线图讨论预算需要在下周五之前提交给财务部门审批风险旧电脑上录音可能丢帧下一步完成测试并准备发布说明请大家在周三前更新各自的任务状态附录指标看板负责人"
CODE = ["for (auto& entry : plans_) entry.plan.reset();", "if (!plan) return std::move(plan).take_error();",
        "const std::uint32_t bucket = width_bucket(crops[indices[start]]);", "return Recognition{};",
        "def main(argv):", "    proc = subprocess.Popen([binary, '--models', models])", "}", "#include <vector>",
        "ERROR 2024-06-01 12:00:03 writer: segment 42 synced", "$ make test && ./build/vorn-ocr-core"]

def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def hanzi(rng, n):
    return "".join(rng.choice(HANZI) for _ in range(n))


def fit(draw, text_fn, f, width):
    """Grows text_fn(k) with k until it is about `width` pixels wide."""
    k, best = 1, text_fn(1)
    while True:
        t = text_fn(k + 1)
        if draw.textlength(t, font=f) > width:
            return best
        best, k = t, k + 1


def six_buckets(out):
    # Size-20 Latin lines with both ascenders and descenders come out about
    # 30 pixels high as crops, so a crop w pixels wide goes to the bucket of
    # ceil(w / 30 * 48): these text widths land inside 320, 480, 640, 960,
    # 1600 and 3200, away from their edges.
    img, draw = blank((1920, 1080))
    rng = random.Random(6)
    f = font(LATIN, 20)
    widths = [140, 245, 300, 490, 700, 1400]
    y = 50
    for row in range(18):
        target = widths[(row * 5) % 6]  # every bucket three times, mixed
        stream = "Typing " + words(rng, 200)
        text = fit(draw, lambda k: stream[:k].rstrip(), f, target)
        draw.text((120 + (row % 3) * 40, y), text, font=f, fill=(20, 20, 20))
        y += 56
    img.save(out)


def full_width_lines(out, size, n, font_px, seed):
    """n lines of running text across the page, one every size/n pixels."""
    w, h = size
    img, draw = blank((w, h))
    rng = random.Random(seed)
    f = font(SERIF, font_px)
    pitch = (h - 40) / n
    for row in range(n):
        stream = words(rng, 600)
        text = fit(draw, lambda k: stream[:k].rstrip(), f, w - 100 - rng.randint(0, 40))
        draw.text((50, 20 + int(row * pitch)), text, font=f, fill=(25, 25, 25))
    img.save(out)


def slide(out):
    img, draw = blank((1920, 1080), (250, 248, 240))
    rng = random.Random(37)
    draw.text((100, 40), "Quarterly Review And Roadmap", font=font(BOLD, 56), fill=(40, 40, 40))
    for row in range(36):
        col, r = divmod(row, 18)
        if rng.random() < 0.7:
            t, f = "• " + words(rng, rng.randint(3, 9)), font(LATIN, 24)
        else:
            t, f = "• " + hanzi(rng, rng.randint(5, 14)), font(CJK, 24)
        draw.text((100 + col * 900, 150 + r * 50), t, font=f, fill=(40, 40, 40))
    img.save(out)


# Common screen sizes, the usual ones more often.
SIZES = [(1280, 720), (1440, 900), (1440, 900), (1920, 1080), (1920, 1080), (1920, 1080), (1920, 1200),
         (2560, 1440), (2880, 1800)]
THEMES = [((255, 255, 255), (20, 20, 20), (238, 240, 244)), ((30, 31, 34), (220, 221, 222), (43, 45, 49)),
          ((250, 248, 240), (40, 40, 40), (230, 226, 214)), ((16, 24, 40), (200, 210, 230), (28, 38, 60))]


def page(rng, path):
    w, h = rng.choice(SIZES)
    bg, fg, panel = rng.choice(THEMES)
    scale = w / 1920
    img, draw = blank((w, h), bg)
    kind = rng.choice(["document", "chat", "code", "table", "slide", "empty", "document", "chat"])
    s = lambda v: max(1, int(v * scale))
    # A title bar on most windows.
    if kind != "slide":
        bar(draw, [0, 0, w, s(40)], panel, [(s(16), s(10), words(rng, rng.randint(2, 5)).title())], font(LATIN, s(18)),
            fg)
    if kind == "empty":
        for _ in range(rng.randint(0, 3)):
            draw.text((rng.randint(0, w // 2), rng.randint(s(60), h - s(40))), words(rng, rng.randint(1, 3)),
                      font=font(LATIN, s(18)), fill=fg)
    elif kind == "slide":
        draw.text((s(120), s(120)), words(rng, rng.randint(3, 6)).title(), font=font(BOLD, s(64)), fill=fg)
        y = s(300)
        for _ in range(rng.randint(3, 7)):
            t = "• " + (words(rng, rng.randint(4, 12)) if rng.random() < 0.7 else hanzi(rng, rng.randint(6, 16)))
            draw.text((s(160), y), t, font=font(CJK if t[2] in HANZI else LATIN, s(36)), fill=fg)
            y += s(80)
    elif kind == "code":
        draw.rectangle([0, s(40), s(260), h], fill=panel)
        for i in range(rng.randint(8, 30)):
            draw.text((s(20), s(60) + i * s(28)), rng.choice(["src", "tests", "bench", "main.cpp", "model.h"]),
                      font=font(LATIN, s(16)), fill=fg)
        y = s(60)
        while y < h - s(30):
            line = rng.choice(CODE)
            indent = rng.randint(0, 4) * s(32)
            draw.text((s(300) + indent, y), line, font=font(MONO, s(17)), fill=fg)
            y += s(26)
    elif kind == "table":
        cols = rng.randint(3, 8)
        cw = (w - s(80)) // cols
        y = s(70)
        while y < h - s(40):
            for c in range(cols):
                cell = rng.choice([words(rng, rng.randint(1, 3)), str(rng.randint(0, 99999)),
                                   "%d.%02d%%" % (rng.randint(0, 99), rng.randint(0, 99)), hanzi(rng, rng.randint(2, 6))])
                draw.text((s(40) + c * cw, y), cell, font=font(CJK, s(18)), fill=fg)
            draw.line([s(30), y + s(30), w - s(30), y + s(30)], fill=panel)
            y += s(36)
    else:  # document or chat
        # A reading column of 700 to 1400 pixels (at 1920 wide), after an
        # optional sidebar.
        left = s(rng.choice([40, 280, 360]))
        right = min(w - s(40), left + s(rng.choice([700, 900, 1100, 1400])))
        if left > s(100):
            draw.rectangle([0, s(40), left - s(30), h], fill=panel)
            for i in range(rng.randint(4, 12)):
                draw.text((s(24), s(70) + i * s(44)), words(rng, rng.randint(1, 2)).title(),
                          font=font(LATIN, s(18)), fill=fg)
        y = s(70)
        size = rng.choice([16, 18, 20, 22, 26])
        while y < h - s(60):
            if kind == "chat":
                draw.text((left, y), rng.choice(["Alice", "Bob", "陈伟", "Dana"]) + "  10:%02d" % rng.randint(0, 59),
                          font=font(CJK, s(size - 2)), fill=fg)
                y += s(size + 8)
            max_w = right - left
            target = rng.uniform(0.05, 1.0) * max_w
            if rng.random() < 0.3:
                f = font(CJK, s(size))
                text = fit(draw, lambda k: hanzi(random.Random(y), k), f, target)
            else:
                f = font(rng.choice([LATIN, SERIF]), s(size))
                stream = [rng.choice(WORDS) for _ in range(300)]
                text = fit(draw, lambda k: " ".join(stream[:k]), f, target)
            draw.text((left, y), text, font=f, fill=fg)
            y += s(size + rng.choice([12, 18, 30]))
    # A status bar.
    bar(draw, [0, h - s(30), w, h], panel,
        [(s(16), h - s(26), "Ready   Ln %d, Col %d" % (rng.randint(1, 400), rng.randint(1, 80)))], font(LATIN, s(15)), fg)
    if path.endswith(".jpg"):
        img.save(path, quality=90)
    else:
        img.save(path)


def varied(out_dir, n):
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(41)
    for i in range(n):
        ext = ".jpg" if i % 5 == 4 else ".png"
        page(rng, os.path.join(out_dir, "page-%02d%s" % (i, ext)))


def main(argv):
    if len(argv) >= 3 and argv[1] == "six":
        six_buckets(argv[2])
    elif len(argv) >= 3 and argv[1] == "dense":
        full_width_lines(argv[2], (2400, 1800), 59, 23, 59)
    elif len(argv) >= 3 and argv[1] == "dense20":
        full_width_lines(argv[2], (2000, 2000), 66, 20, 66)
    elif len(argv) >= 3 and argv[1] == "slide":
        slide(argv[2])
    elif len(argv) >= 3 and argv[1] == "varied":
        varied(argv[2], int(argv[3]) if len(argv) > 3 else 41)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
