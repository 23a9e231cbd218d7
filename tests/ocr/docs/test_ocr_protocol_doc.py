"""Every vorn-ocr-core example of docs/protocol.md, run through the real
program: the answers must be the documented lines, byte for byte."""
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests", "docs"))
import protocol_doc as doc  # noqa: E402

BIN = os.environ["VORN_OCR_CORE"]
MODELS = os.environ["VORN_MODELS_DIR"]


def run_example(example):
    """The program as the document says: `--models` with the public networks
    (or the arguments the block gives), in the repository's root, all lines
    written at once and the input closed."""
    given = example.given
    args = shlex.split(given.attrs["args"]) if "args" in given.attrs else ["--models", MODELS]
    stdin = "".join(line + "\n" for line in given.lines).encode("utf-8")
    proc = subprocess.run([BIN] + args, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=doc.SRC, timeout=600)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr


class OcrExamples(unittest.TestCase):
    maxDiff = None

    def test_the_document_has_ocr_examples(self):
        found = doc.examples("ocr")
        self.assertGreaterEqual(len(found), 5)
        # Each request kind is shown at work.
        requests = "\n".join(line for e in found for line in e.given.lines)
        for op in ("recognize", "unload", "ping", "shutdown"):
            self.assertIn('"op":"%s"' % op, requests)

    def test_every_example_answers_as_documented(self):
        # The program is deterministic: its lines are the documented ones,
        # byte for byte.
        for example in doc.examples("ocr"):
            with self.subTest(example=repr(example)):
                status, out, err = run_example(example)
                self.assertEqual(err, b"")
                self.assertEqual(status, int(example.expected.attrs.get("status", "0")))
                self.assertTrue(out == "" or out.endswith("\n"), out)
                lines = out.splitlines()
                if "whole" not in example.expected.flags:
                    self.assertTrue(lines, "no ready event")
                    self.assertEqual(doc.parse_lines(lines[:1], repr(example))[0]["event"], "ready",
                                     lines[0])
                    lines = lines[1:]
                doc.parse_lines(example.expected.lines, repr(example))
                self.assertEqual(lines, example.expected.lines)

if __name__ == "__main__":
    unittest.main()
