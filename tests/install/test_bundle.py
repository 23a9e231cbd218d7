"""The installed bundle as a host ships it: installed from the build tree into
one place, moved as a whole to another, and started from there."""
import filecmp
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

CMAKE = os.environ["VORN_CMAKE"]
BUILD = os.path.realpath(os.environ["VORN_BUILD_DIR"])
SRC = os.path.realpath(os.environ["VORN_SOURCE_DIR"])
MODELS = os.environ["VORN_MODELS_DIR"]
BUILT_OCR = os.environ["VORN_OCR_CORE"]
PROGRAMS = ["vorn-audio-core", "vorn-ocr-core"]
BUNDLE_RUNPATH = "$ORIGIN/../lib"
DISTRIBUTION_DIRS = ("/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/")
with open(BUILT_OCR, "rb") as _binary:
    _bytes = _binary.read()
    SANITIZED = any(tag in _bytes for tag in (b"__asan_init", b"__tsan_init"))
    THREAD_SANITIZED = b"__tsan_init" in _bytes


def dynamic_section(path):
    """(tag, value) pairs of an ELF file's dynamic section."""
    out = subprocess.run(["readelf", "-d", "-W", path], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return re.findall(r"\((NEEDED|SONAME|RPATH|RUNPATH)\)\s+[^\[]*\[(.*)\]", out)


def resolved_libraries(path, env):
    """What the loader maps for a program: library name -> file."""
    out = subprocess.run(["ldd", path], check=True, stdout=subprocess.PIPE,
                         text=True, env=env).stdout
    found = {}
    for name, target in re.findall(r"^\s*(\S+) => (.+?)(?: \(0x[0-9a-f]+\))?$", out, re.M):
        if target == "not found":
            raise AssertionError("%s: %s not found\n%s" % (path, name, out))
        found[name] = os.path.realpath(target)
    return found


def system_library_names():
    """Names the loader finds without help: its cache of the system's directories."""
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"
    out = subprocess.run([ldconfig, "-p"], check=True, stdout=subprocess.PIPE, text=True).stdout
    return set(re.findall(r"^\s*(\S+) \(", out, re.M))


def pump(stream, sink):
    for raw in stream:
        sink.put(raw)


def inside(path, root):
    return os.path.commonpath([path, root]) == root


class MovedBundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = [tempfile.mkdtemp(prefix="vorn-install-"), tempfile.mkdtemp(prefix="vorn-moved-")]
        staged = os.path.join(cls.tmp[0], "bundle")
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", staged],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            shutil.rmtree(cls.tmp[0])
            shutil.rmtree(cls.tmp[1])
            raise AssertionError("cmake --install failed:\n" + done.stdout)
        cls.root = os.path.realpath(os.path.join(cls.tmp[1], "bundle"))
        shutil.move(staged, cls.root)
        # Nothing from the build may leak in through the environment.
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}

    @classmethod
    def tearDownClass(cls):
        for d in cls.tmp:
            shutil.rmtree(d, ignore_errors=True)

    def bundle_files(self):
        return [os.path.join(self.root, d, f)
                for d in ("bin", "lib") for f in sorted(os.listdir(os.path.join(self.root, d)))]

    def program(self, name):
        return os.path.join(self.root, "bin", name)

    def test_search_paths_stay_inside_the_bundle(self):
        self.assertEqual(sorted(os.listdir(self.root)), ["bin", "lib"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "bin"))), PROGRAMS)
        for path in self.bundle_files():
            entries = dynamic_section(path)
            with self.subTest(file=os.path.relpath(path, self.root)):
                for tag, value in entries:
                    self.assertNotIn(SRC, value, tag)
                    self.assertNotIn(BUILD, value, tag)
                    if tag in ("RPATH", "RUNPATH"):
                        # Empty entries are the current directory to the loader.
                        for entry in value.split(":"):
                            self.assertTrue(entry.startswith("$ORIGIN"), "%s [%s]" % (tag, value))
                if path.startswith(os.path.join(self.root, "bin")):
                    self.assertEqual([e for e in entries if e[0] in ("RPATH", "RUNPATH")],
                                     [("RUNPATH", BUNDLE_RUNPATH)])

    def test_programs_are_stripped(self):
        for name in PROGRAMS:
            out = subprocess.run(["readelf", "-S", "-W", self.program(name)], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
            sections = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out, re.M)
            with self.subTest(program=name):
                self.assertIn(".text", sections)
                self.assertEqual([s for s in sections
                                  if s.startswith((".debug", ".zdebug")) or s == ".symtab"], [])

    def test_no_path_of_the_build_machine_is_inside(self):
        if SANITIZED:
            # The sanitizers keep the source file of every check they place,
            # beyond what the prefix maps reach; such a build is never shipped.
            self.skipTest("sanitizer build: its checks name their source files")
        # Both spellings of each directory: as configured and resolved.
        paths = {os.environ["VORN_SOURCE_DIR"], SRC, os.environ["VORN_BUILD_DIR"], BUILD}
        needles = sorted({p.rstrip("/").encode() for p in paths})
        for path in self.bundle_files():
            with open(path, "rb") as f:
                data = f.read()
            with self.subTest(file=os.path.relpath(path, self.root)):
                self.assertEqual([n for n in needles if n in data], [])

    def test_lib_holds_exactly_what_the_distribution_does_not_provide(self):
        lib = os.path.join(self.root, "lib")
        system = system_library_names()
        from_bundle = set()
        for name in PROGRAMS:
            direct = {v for tag, v in dynamic_section(self.program(name)) if tag == "NEEDED"}
            for needed, path in resolved_libraries(self.program(name), self.env).items():
                with self.subTest(program=name, library=needed):
                    if inside(path, self.root):
                        self.assertEqual(os.path.dirname(path), lib)
                        from_bundle.add(os.path.basename(path))
                    else:
                        self.assertTrue(path.startswith(DISTRIBUTION_DIRS), path)
                        # A distribution library may keep private ones of its
                        # own off the loader's cache (libpulse's
                        # libpulsecommon, through its RUNPATH).
                        if needed in direct:
                            self.assertIn(needed, system)
        self.assertEqual(sorted(os.listdir(lib)), sorted(from_bundle))
        self.assertIn("libonnxruntime.so.1", from_bundle)
        for name in from_bundle:
            self.assertNotIn(name, system)
        # The very runtime the programs were built against.
        built = resolved_libraries(BUILT_OCR, self.env)["libonnxruntime.so.1"]
        self.assertTrue(filecmp.cmp(built, os.path.join(lib, "libonnxruntime.so.1"), shallow=False))

    def test_ocr_core_starts_from_the_moved_bundle(self):
        if THREAD_SANITIZED:
            # Like every OCR test: ONNX Runtime and oneTBB are not built for
            # ThreadSanitizer, which then reports their locking as misuse.
            self.skipTest("ThreadSanitizer build: the OCR program is checked by the other suites")
        with tempfile.TemporaryDirectory() as cwd:
            proc = subprocess.run([self.program("vorn-ocr-core"), "--models", MODELS],
                                  input=b'{"op":"ping","id":"p"}\n', stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env, cwd=cwd, timeout=300)
        self.assertEqual(proc.stderr, b"")
        lines = proc.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(json.loads(lines[0])["event"], "ready")
        self.assertEqual(lines[1], '{"event":"pong","id":"p"}')
        self.assertEqual(proc.returncode, 0)

    def test_audio_core_records_from_the_moved_bundle(self):
        with tempfile.TemporaryDirectory() as cwd:
            log = os.path.join(cwd, "log")
            proc = subprocess.Popen([self.program("vorn-audio-core")], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=self.env, cwd=cwd)
            lines = queue.Queue()
            reader = threading.Thread(target=pump, args=(proc.stdout, lines), daemon=True)
            reader.start()
            start = {"cmd": "start", "meetingId": "m", "source": "mock", "walDir": log}
            proc.stdin.write((json.dumps(start) + "\n").encode())
            proc.stdin.flush()
            events = [json.loads(lines.get(timeout=60))]
            self.assertEqual(events[0]["event"], "started")
            time.sleep(1)
            proc.stdin.write(b'{"cmd":"stop"}\n')
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=60), 0)
            reader.join(timeout=10)
            while not lines.empty():
                events.append(json.loads(lines.get()))
            written = sum(os.path.getsize(os.path.join(log, track, f))
                          for track in ("sys", "mic") for f in os.listdir(os.path.join(log, track))
                          if f.startswith("seg-"))
            self.assertEqual(proc.stderr.read(), b"")
            proc.stderr.close()
        self.assertEqual([e["event"] for e in events if e["event"] not in ("level", "segment")],
                         ["started", "stopped"])
        stopped = events[-1]
        self.assertEqual(stopped["event"], "stopped")
        # How much a loaded machine paces in one second varies; what was
        # reported must be what is on disk.
        self.assertGreater(stopped["bytes"], 0)
        self.assertEqual(stopped["bytes"], written)

if __name__ == "__main__":
    unittest.main()
