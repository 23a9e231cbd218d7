"""The OCR side's layers, bottom to top: common, ocr/messages.h, ocr/image,
ocr/runtime, ocr/engine, ocr/service. A source includes only headers of its
own layer or of layers below it, and only ocr/runtime (with its tests and the
benchmarks) includes ONNX Runtime or the ONNX protobuf classes. What only
the tests look at (the plan cache) stays out of every other source."""
import os
import re
import unittest

SRC = os.environ["VORN_SOURCE_DIR"]
LAYERS = ["common", "ocr/messages.h", "ocr/image", "ocr/runtime", "ocr/engine", "ocr/service"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
RUNTIME_HEADERS = re.compile(r"onnxruntime|onnx/|onnx_pb|google/protobuf|onnx-ml")
# Where runtime and protobuf headers may be included.
RUNTIME_USERS = ("ocr/runtime/", "tests/ocr/runtime/", "bench/")
INTERNAL_HEADER = "ocr/runtime/model_internal.h"
INTERNAL_USERS = ("ocr/runtime/model.cpp", "tests/")


def layer_of(path):
    """The layer index of a source or header path relative to SRC, or None."""
    for i, layer in enumerate(LAYERS):
        if path == layer or path.startswith(layer + "/"):
            return i
    return None


def sources(*dirs):
    for d in dirs:
        for root, _, files in os.walk(os.path.join(SRC, d)):
            for name in files:
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8") as f:
                        yield os.path.relpath(path, SRC), f.read()


class Layers(unittest.TestCase):
    def test_every_layer_has_sources(self):
        for layer in LAYERS:
            self.assertTrue(os.path.exists(os.path.join(SRC, layer)), layer)

    def test_no_include_reaches_a_higher_layer(self):
        checked = 0
        for path, text in sources("common", "ocr"):
            own = layer_of(path)
            self.assertIsNotNone(own, path)
            for header in INCLUDE.findall(text):
                target = layer_of(header)
                if target is None:
                    # System and library headers; nothing of the audio side.
                    self.assertFalse(header.startswith(("audio/", "tests/")), "%s includes %s" % (path, header))
                    continue
                checked += 1
                with self.subTest(file=path, header=header):
                    self.assertLessEqual(target, own, "%s includes %s from a higher layer" % (path, header))
        self.assertGreater(checked, 100)

    def test_only_the_runtime_includes_onnx_runtime_or_protobuf(self):
        users = set()
        for path, text in sources("common", "ocr", "audio", "tests", "bench"):
            if any(RUNTIME_HEADERS.search(h) for h in INCLUDE.findall(text)):
                users.add(path)
                with self.subTest(file=path):
                    self.assertTrue(path.startswith(RUNTIME_USERS), path)
        self.assertIn("ocr/runtime/model.cpp", users)

    def test_only_the_runtime_and_tests_include_its_internal_header(self):
        users = set()
        for path, text in sources("common", "ocr", "audio", "tests", "bench"):
            if INTERNAL_HEADER in INCLUDE.findall(text):
                users.add(path)
                with self.subTest(file=path):
                    self.assertTrue(path.startswith(INTERNAL_USERS), path)
        self.assertIn("ocr/runtime/model.cpp", users)


if __name__ == "__main__":
    unittest.main()
