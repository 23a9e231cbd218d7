"""The line limit of docs/protocol.md, at its edge, on both programs: 67108864
bytes before the line feed, a carriage return and white space counted, and a
last line without a line feed counted whole."""
import json
import os
import subprocess
import unittest

LIMIT = 67108864
TOO_LONG = "输入行太长：超过上限 67108864 字节，已跳过"


def padded(text, size):
    """`text` followed by spaces, `size` bytes in all (trimming removes the
    spaces, the limit counts them)."""
    data = text.encode("utf-8")
    return data + b" " * (size - len(data))


# (what, bytes of the line without its ending, the ending, read)
CASES = [
    ("the limit, then LF", LIMIT, b"\n", True),
    ("one byte under it, then CR LF", LIMIT - 1, b"\r\n", True),
    ("the limit, then CR LF", LIMIT, b"\r\n", False),
    ("one byte over it, then LF", LIMIT + 1, b"\n", False),
]
# The last line, without a line feed: all its bytes count, a carriage
# return too.
LAST_CASES = [
    ("the limit, at the end of the input", LIMIT, b"", True),
    ("one byte under it, then CR, at the end of the input", LIMIT - 1, b"\r", True),
    ("the limit, then CR, at the end of the input", LIMIT, b"\r", False),
]


class LineLimit(unittest.TestCase):
    def outcomes(self, argv, skip_first, request, read_answer, cases):
        """Sends `cases` to a fresh program, then ends its input; per case
        "read", "refused" or the unexpected answer."""
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        if skip_first:
            self.assertEqual(json.loads(proc.stdout.readline())["event"], "ready")
        for k, (_, size, end, _) in enumerate(cases):
            proc.stdin.write(padded(request(k), size) + end)
        out, err = proc.communicate(timeout=300)
        self.assertEqual((proc.returncode, err), (0, b""))
        got = []
        for text in out.decode("utf-8").splitlines():
            e = json.loads(text)
            if e.get("message") == TOO_LONG:
                got.append("refused")
            elif read_answer(e, len(got)):
                got.append("read")
            else:
                got.append(text)
        return got

    def check(self, argv, skip_first, request, read_answer):
        # The lines ended by a line feed one after the other in one program,
        # each last line in a program of its own.
        for cases in [CASES] + [[c] for c in LAST_CASES]:
            with self.subTest(cases=[c[0] for c in cases]):
                self.assertEqual(self.outcomes(argv, skip_first, request, read_answer, cases),
                                 ["read" if c[3] else "refused" for c in cases])

    def test_ocr_program(self):
        self.check([os.environ["VORN_OCR_CORE"], "--models", os.environ["VORN_MODELS_DIR"]], True,
                   lambda k: '{"op":"ping","id":"%d"}' % k,
                   lambda e, k: e == {"event": "pong", "id": str(k)})

    def test_audio_program(self):
        # A command without a session gets no answer; an unknown one does,
        # and its name tells the case apart.
        self.check([os.environ["VORN_AUDIO_CORE"]], False,
                   lambda k: '{"cmd":"c%d"}' % k,
                   lambda e, k: e["code"] == "bad_control"
                   and e["message"].startswith("unknown variant `c%d`," % k))


if __name__ == "__main__":
    unittest.main()
