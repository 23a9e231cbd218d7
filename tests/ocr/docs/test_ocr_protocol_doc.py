"""Every vorn-ocr-core example of docs/protocol.md, run through the real
program: the answers must be the documented lines, byte for byte."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests", "docs"))
import protocol_doc as doc  # noqa: E402

BIN = os.environ["VORN_OCR_CORE"]
MODELS = os.environ["VORN_MODELS_DIR"]


class OcrExamples(unittest.TestCase):
    maxDiff = None

    def test_the_document_has_ocr_examples(self):
        self.assertGreaterEqual(len(doc.examples("ocr")), 5)
        # Each request kind is shown at work.
        requests = doc.lines_in("ocr")
        for op in ("recognize", "unload", "ping", "shutdown"):
            self.assertIn('"op":"%s"' % op, requests)

    def check(self, example, out, cwd):
        # The program is deterministic: its lines are the documented ones,
        # byte for byte.
        self.assertTrue(out == "" or out.endswith("\n"), out)
        lines = out.splitlines()
        if "whole" not in example.expected.flags:
            self.assertTrue(lines, "no ready event")
            self.assertEqual(doc.parse_lines(lines[:1], repr(example))[0]["event"], "ready",
                             lines[0])
            lines = lines[1:]
        doc.parse_lines(example.expected.lines, repr(example))
        self.assertEqual(lines, example.expected.lines)

    def test_every_example_answers_as_documented(self):
        # As the document says: `--models` with the public networks (or the
        # arguments the block gives), in the repository's root, all lines
        # written at once and the input closed.
        doc.run_every_example(self, "ocr", BIN, self.check, default_args=["--models", MODELS],
                              timeout=600)


if __name__ == "__main__":
    unittest.main()
