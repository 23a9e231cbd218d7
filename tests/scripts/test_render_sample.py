"""The picture renderers draw through scripts/drawing.py: the committed demo
sample comes out pixel for pixel as committed, and the benchmark's renderer
finds the shared module from any working directory."""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

SRC = os.environ.get("VORN_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PYTHON = sys.executable


class RenderSampleTest(unittest.TestCase):
    def test_sample_is_drawn_as_committed(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "sample.png")
            subprocess.run([PYTHON, os.path.join(SRC, "scripts", "render_sample.py"), out], check=True, cwd=tmp)
            with Image.open(out) as got, Image.open(os.path.join(SRC, "fixtures", "sample.png")) as want:
                self.assertEqual(got.size, (720, 300))
                self.assertEqual(got.size, want.size)
                self.assertEqual(got.convert("RGB").tobytes(), want.convert("RGB").tobytes())

    def test_benchmark_screenshot_renders_from_another_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "screen.png")
            subprocess.run([PYTHON, os.path.join(SRC, "bench", "render_screenshot.py"), out], check=True, cwd=tmp)
            with Image.open(out) as got:
                self.assertEqual(got.size, (1920, 1080))
                # The title bar's grey at its corner; the page's white left of the participants.
                self.assertEqual(got.convert("RGB").getpixel((0, 0)), (235, 237, 241))
                self.assertEqual(got.convert("RGB").getpixel((1540, 1020)), (255, 255, 255))


if __name__ == "__main__":
    unittest.main()
