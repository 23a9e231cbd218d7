"""The audio side's layers, as audio/CMakeLists.txt lists them and the
folders' CMakeLists.txt link them: a library links only libraries of lower
layers, and a source includes headers only of its own folder, of a folder
its library links (directly or through what that links) or of common/. The
platform's backends (platform/sim, platform/pulse) are folders of their own:
nothing of the program's layers includes them, and neither includes the
other."""
import os
import re
import unittest

SRC = os.environ["VORN_SOURCE_DIR"]
AUDIO = os.path.join(SRC, "audio")

# The layers of audio/CMakeLists.txt, bottom to top; folders of one layer
# use nothing of each other.
LEVELS = {
    "base": 0,
    "track": 1, "log": 1, "platform": 1,
    "platform/sim": 2, "platform/pulse": 2, "protocol": 2,
    "writer": 3, "capture": 3,
    "service": 4,
    "entry": 5,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
KEYWORDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "PUBLIC", "PRIVATE"}


def folder_of(path):
    """The folder (a key of LEVELS) of a path relative to audio/, or None."""
    if path == "entry.cpp":
        return "entry"
    parts = path.split("/")
    if len(parts) > 2 and "/".join(parts[:2]) in LEVELS:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in LEVELS and len(parts) > 1 else None


def read_link_graph(audio_dir):
    """{folder: set of folders its library links} from the CMakeLists.txt
    files under `audio_dir`. A target without sources of its own (an
    interface library) stands for what it links."""
    folder = {}  # target -> folder
    links = {}   # target -> linked targets
    for root, _, files in os.walk(audio_dir):
        if "CMakeLists.txt" not in files:
            continue
        here = os.path.relpath(root, audio_dir)
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for command, args in COMMAND.findall(text):
            words = args.split()
            target, rest = words[0], [w for w in words[1:] if w not in KEYWORDS]
            if command == "target_link_libraries":
                links.setdefault(target, set()).update(rest)
                continue
            sources = [os.path.normpath(os.path.join(here, s)) for s in rest]
            homes = {folder_of(s) for s in sources}
            if sources:
                if len(homes) != 1 or None in homes:
                    raise AssertionError("%s has sources in %s" % (target, sorted(map(str, homes))))
                folder[target] = homes.pop()

    def expand(target, seen=()):
        if target in folder:
            return {folder[target]}
        if target in links and target not in seen:  # an interface library
            return set().union(*(expand(t, seen + (target,)) for t in links[target]))
        return set()  # not of the audio side

    graph = {f: set() for f in folder.values()}
    for target, used in links.items():
        if target in folder:
            for t in used:
                graph[folder[target]] |= expand(t)
    return graph


def closure(graph):
    """{folder: every folder reachable through links}."""
    reach = {}

    def visit(f, path):
        if f in path:
            raise AssertionError("link cycle: " + " -> ".join(path + (f,)))
        if f not in reach:
            reach[f] = set()
            for g in graph.get(f, ()):
                reach[f] |= {g} | visit(g, path + (f,))
        return reach[f]

    for f in graph:
        visit(f, ())
    return reach


def link_faults(graph):
    """Links that do not go down the list of layers."""
    return ["%s links %s" % (f, g) for f, used in sorted(graph.items()) for g in sorted(used)
            if f not in LEVELS or g not in LEVELS or LEVELS[g] >= LEVELS[f]]


def include_faults(includes, reach):
    """Includes of `includes` ({path under audio/: [included paths]}) that
    reach outside the including folder's links."""
    faults = []
    for path, headers in sorted(includes.items()):
        own = folder_of(path)
        for header in headers:
            if header.startswith("common/"):
                continue
            if not header.startswith("audio/"):
                if header.startswith(("ocr/", "tests/", "bench/")):
                    faults.append("%s includes %s" % (path, header))
                continue
            target = folder_of(header[len("audio/"):])
            if own is None or target is None or (target != own and target not in reach.get(own, ())):
                faults.append("%s includes %s" % (path, header))
    return faults


def header_cycle(includes):
    """One cycle of headers including each other, or None."""
    state = {}

    def visit(path, trail):
        state[path] = 1
        for h in includes.get(path, ()):
            if not h.startswith("audio/"):
                continue
            h = h[len("audio/"):]
            if state.get(h) == 1:
                return trail + [path, h]
            if h not in state:
                found = visit(h, trail + [path])
                if found:
                    return found
        state[path] = 2
        return None

    for path in sorted(includes):
        if path not in state:
            found = visit(path, [])
            if found:
                return found
    return None


def read_includes(audio_dir):
    out = {}
    for root, _, files in os.walk(audio_dir):
        for name in files:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    out[os.path.relpath(path, audio_dir)] = INCLUDE.findall(f.read())
    return out


class AudioLayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.graph = read_link_graph(AUDIO)
        cls.includes = read_includes(AUDIO)

    def test_every_folder_is_a_library_of_a_known_layer(self):
        self.assertEqual(set(self.graph), set(LEVELS))
        for path in self.includes:
            self.assertIsNotNone(folder_of(path), path)

    def test_every_link_goes_down_the_layers(self):
        self.assertEqual(link_faults(self.graph), [])
        # What the program is made of.
        self.assertEqual(self.graph["entry"], {"service", "platform/pulse"})

    def test_every_include_stays_within_what_its_library_links(self):
        reach = closure(self.graph)
        self.assertEqual(include_faults(self.includes, reach), [])
        checked = sum(1 for hs in self.includes.values() for h in hs if h.startswith("audio/"))
        self.assertGreater(checked, 150)

    def test_no_headers_include_each_other(self):
        self.assertIsNone(header_cycle(self.includes))

    # The checks themselves, on made-up trees.
    def test_an_upward_or_sideways_include_is_found(self):
        reach = closure(self.graph)
        planted = {
            "base/clock.h": ["audio/track/track_ring.h"],
            "writer/writer.cpp": ["audio/capture/mic_stream.h"],
            "capture/tap_module.cpp": ["audio/platform/sim/sim_hardware.h"],
            "platform/pulse/x.cpp": ["audio/platform/sim/sim_hardware.h"],
            "log/file_io.cpp": ["tests/support/temp_dir.h"],
            "service/session.h": ["audio/base/clock.h", "audio/log/log_dir.h", "common/result.h"],
        }
        self.assertEqual(include_faults(planted, reach), [
            "base/clock.h includes audio/track/track_ring.h",
            "capture/tap_module.cpp includes audio/platform/sim/sim_hardware.h",
            "log/file_io.cpp includes tests/support/temp_dir.h",
            "platform/pulse/x.cpp includes audio/platform/sim/sim_hardware.h",
            "writer/writer.cpp includes audio/capture/mic_stream.h",
        ])

    def test_an_upward_link_and_a_cycle_are_found(self):
        graph = {"base": {"track"}, "track": {"base"}, "log": {"log"}}
        self.assertEqual(link_faults(graph), ["base links track", "log links log"])
        with self.assertRaisesRegex(AssertionError, "link cycle"):
            closure(graph)
        self.assertEqual(header_cycle({"a/x.h": ["audio/a/y.h"], "a/y.h": ["audio/a/x.h"]}),
                         ["a/x.h", "a/y.h", "a/x.h"])


if __name__ == "__main__":
    unittest.main()
