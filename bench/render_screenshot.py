#!/usr/bin/python3
"""Renders the benchmark's 1920 x 1080 screenshot-like picture: a title bar, a
sidebar and a participant list of short items, a document pane of lines of
mixed widths, Latin and Chinese, and a status bar: about forty lines.

Needs python3-pil and the DejaVu and WenQuanYi Micro Hei fonts (set-up installs
them). Usage: render_screenshot.py OUT.png
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from drawing import CJK, LATIN, MONO, bar, blank, column, font  # noqa: E402

SIDEBAR = ["Inbox", "Calendar", "Meetings", "Recordings", "Shared with me", "Archive", "Settings"]

PARTICIPANTS = ["Participants", "Alice Martin", "Bob Lee", "陈伟", "Dana Kim", "Eric Müller"]

DOCUMENT = [
    (LATIN, 30, "Quarterly planning notes"),
    (LATIN, 20, "Attendees: Alice, Bob, Chen Wei, Dana, Eric"),
    (CJK, 22, "会议纪要：第三季度产品路线图讨论"),
    (LATIN, 20, "1. Review of last quarter's results and open issues from the previous sync"),
    (LATIN, 20, "2. Budget"),
    (CJK, 22, "预算需要在下周五之前提交给财务部门审批"),
    (LATIN, 20, "3. Hiring plan for the platform team, two backend roles and one designer"),
    (MONO, 18, "$ make test && ./build/vorn-ocr-core --models ./models"),
    (LATIN, 20, "Decision: ship the recorder beta to internal users on Monday"),
    (CJK, 22, "负责人：王芳"),
    (LATIN, 20, "Risks"),
    (LATIN, 20, "- Audio capture on older laptops drops frames when the CPU is busy for a long time"),
    (CJK, 22, "风险：旧电脑上录音可能丢帧"),
    (LATIN, 20, "- Export to PDF is slow for documents with many images"),
    (LATIN, 20, "Next steps"),
    (CJK, 22, "下一步：完成测试并准备发布说明"),
    (LATIN, 20, "Follow-up meeting: Thursday 14:00, room 4B"),
    (MONO, 18, "ERROR 2024-06-01 12:00:03 writer: segment 42 synced"),
    (LATIN, 20, "Open questions about the retention policy for recorded meetings and transcripts"),
    (CJK, 22, "请大家在周三前更新各自的任务状态"),
    (LATIN, 20, "Thanks everyone"),
    (LATIN, 20, "Appendix A: metrics dashboard links and the weekly report template"),
    (CJK, 22, "附录：指标看板"),
    (LATIN, 20, "Total: 1,284 recordings, 312 hours, 97.5% transcribed"),
]


def main(out):
    img, draw = blank((1920, 1080))
    bar(draw, [0, 0, 1919, 44], (235, 237, 241), [(20, 10, "Notes - Quarterly planning")], font(LATIN, 20),
        (40, 40, 40))
    bar(draw, [0, 45, 300, 1079], (245, 246, 248), [(30, 80 + 48 * i, item) for i, item in enumerate(SIDEBAR)],
        font(LATIN, 20), (30, 30, 30))
    column(draw, 360, 70, DOCUMENT, 20, (10, 10, 10))
    draw.rectangle([1560, 45, 1919, 1039], fill=(248, 248, 250))
    column(draw, 1590, 80, [(CJK if item == "陈伟" else LATIN, 20, item) for item in PARTICIPANTS], 24, (30, 30, 30))
    # A status bar with a few short fields.
    bar(draw, [0, 1040, 1919, 1079], (235, 237, 241),
        [(x, 1048, text) for x, text in ((20, "Ready"), (900, "Ln 24, Col 1"), (1600, "UTF-8"))], font(LATIN, 18),
        (40, 40, 40))
    img.save(out, optimize=True)


if __name__ == "__main__":
    main(sys.argv[1])
