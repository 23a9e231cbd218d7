"""docs/architecture.md points at files by name: each one it names must be
in the tree, so the map cannot drift from the code unnoticed. A bare name
(`engine.cpp`) must exist somewhere; a path must end a path of the tree
(`pulse/input_pulse.cpp` names `audio/platform/pulse/input_pulse.cpp`); a
pattern (`test_live_*.py`) must match at least one file."""
import fnmatch
import os
import re
import unittest

SRC = os.environ["VORN_SOURCE_DIR"]
NAMED = re.compile(r"`([A-Za-z0-9_./*-]+\.(?:h|cpp|py|txt|md|sh))`")
SKIP = {".git", ".deps"}


def tree_files():
    for root, dirs, files in os.walk(SRC):
        dirs[:] = [d for d in dirs if d not in SKIP and not d.startswith("build")]
        for name in files:
            yield os.path.relpath(os.path.join(root, name), SRC)


class ArchitectureMap(unittest.TestCase):
    def test_every_file_the_map_names_exists(self):
        with open(os.path.join(SRC, "docs", "architecture.md"), encoding="utf-8") as f:
            names = set(NAMED.findall(f.read()))
        files = list(tree_files())
        self.assertGreater(len(names), 40)
        for name in sorted(names):
            with self.subTest(name=name):
                if "/" in name:
                    found = any(fnmatch.fnmatchcase(p, name) or fnmatch.fnmatchcase(p, "*/" + name)
                                for p in files)
                else:
                    found = any(fnmatch.fnmatchcase(os.path.basename(p), name) for p in files)
                self.assertTrue(found, "docs/architecture.md names %s, which is not in the tree" % name)


if __name__ == "__main__":
    unittest.main()
