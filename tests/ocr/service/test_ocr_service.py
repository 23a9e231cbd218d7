"""vorn-ocr-core as the host sees it: a child process spoken to over pipes."""
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from PIL import Image, ImageDraw

BIN = os.environ["VORN_OCR_CORE"]
MODELS = os.environ["VORN_MODELS_DIR"]
SRC = os.environ["VORN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SRC, "scripts"))
from drawing import SERIF, font  # noqa: E402
SAMPLE = os.path.join(SRC, "fixtures", "sample.png")
OPS = "expected one of `recognize`, `unload`, `ping`, `shutdown`"
with open(BIN, "rb") as _binary:
    # Sanitizer runtimes reserve terabytes of address space at start.
    SANITIZED = any(tag in _binary.read() for tag in (b"__asan_init", b"__tsan_init"))


def run(args, stdin=b"", argv0=None, timeout=300):
    proc = subprocess.run([argv0 or BIN] + args, executable=BIN, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr


def lines_of(out):
    return out.splitlines()


def ready_line(korean=False):
    return '{"event":"ready","version":1,"recVocab":6625,"korean":%s}' % ("true" if korean else "false")


class ModelsDir:
    """A temporary models directory whose files link to the public networks."""

    def __init__(self, files):
        self.path = tempfile.mkdtemp(prefix="vorn-models-")
        for name, target in files.items():
            dest = os.path.join(self.path, name)
            if target == "<dir>":
                os.mkdir(dest)
            elif isinstance(target, bytes):
                with open(dest, "wb") as f:
                    f.write(target)
            else:
                os.symlink(os.path.join(MODELS, target), dest)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


BASE = {"det.onnx": "det.onnx", "rec.onnx": "rec.onnx", "rec.dict.txt": "rec.dict.txt"}


class CommandLine(unittest.TestCase):
    def test_bad_arguments_give_one_event_and_status_2(self):
        with tempfile.NamedTemporaryFile() as regular:
            cases = [
                ([], "缺少 --models <dir> 参数"),
                (["--models=/m"], "缺少 --models <dir> 参数"),
                (["--models"], "--models 后面没有目录"),
                (["x", "--models"], "--models 后面没有目录"),
                (["--models", regular.name], "模型目录不存在：" + regular.name),
                (["--models", "/no/such/dir"], "模型目录不存在：/no/such/dir"),
                (["--models", ""], "模型目录不存在："),
                (["--models", "/no/a", "--models", MODELS], "模型目录不存在：/no/a"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    status, out, err = run(args, stdin=b'{"op":"ping","id":"1"}\n')
                    expected = json.dumps({"event": "error", "code": "bad_args", "message": message},
                                          ensure_ascii=False, separators=(",", ":"))
                    self.assertEqual(lines_of(out), [expected])
                    self.assertEqual(status, 2)
                    self.assertEqual(err, b"")

    def test_first_models_pair_wins_and_program_name_counts(self):
        status, out, err = run(["--models", MODELS, "--models", "/no/b"], stdin=b"")
        self.assertEqual((status, lines_of(out), err), (0, [ready_line()], b""))
        # The program's own name is looked at too.
        status, out, err = run([MODELS], argv0="--models", stdin=b"")
        self.assertEqual((status, lines_of(out), err), (0, [ready_line()], b""))


class StartUp(unittest.TestCase):
    def expect_unavailable(self, files, prefix):
        with ModelsDir(files) as d:
            status, out, err = run(["--models", d], stdin=b'{"op":"ping","id":"1"}\n')
            lines = lines_of(out)
            self.assertEqual(len(lines), 1, out)
            event = json.loads(lines[0])
            self.assertEqual(list(event), ["event", "code", "message"])
            self.assertEqual((event["event"], event["code"]), ("error", "models_unavailable"))
            self.assertTrue(event["message"].startswith(prefix.format(dir=d)), event["message"])
            self.assertEqual(status, 3)
            self.assertEqual(err, b"")

    def test_missing_detector(self):
        files = dict(BASE)
        del files["det.onnx"]
        self.expect_unavailable(files, "加载 det（{dir}/det.onnx）失败：")

    def test_unreadable_dictionary(self):
        self.expect_unavailable(dict(BASE, **{"rec.dict.txt": b"a\n\xff\xfe\n"}), "读词表 {dir}/rec.dict.txt 失败：")
        self.expect_unavailable(dict(BASE, **{"rec.dict.txt": b""}), "词表 {dir}/rec.dict.txt 是空的")

    def test_class_count_mismatch(self):
        self.expect_unavailable(dict(BASE, **{"rec.dict.txt": b"a\nb\nc\n"}),
                                "rec 的输出末维 [6625] 与词表 3 条对不上（应为 4 或 5）")

    def test_korean_network_without_its_dictionary(self):
        self.expect_unavailable(dict(BASE, **{"rec-ko.onnx": "rec.onnx"}), "读词表 {dir}/rec-ko.dict.txt 失败：")

    def test_korean_network_as_a_directory(self):
        self.expect_unavailable(dict(BASE, **{"rec-ko.onnx": "<dir>"}), "加载 rec-ko（{dir}/rec-ko.onnx）失败：")

    def test_ready_with_and_without_korean(self):
        with ModelsDir(dict(BASE, **{"rec-ko.onnx": "rec.onnx", "rec-ko.dict.txt": "rec.dict.txt"})) as d:
            status, out, err = run(["--models", d + "/"], stdin=b'{"op":"ping","id":"k"}\n')
            self.assertEqual(lines_of(out), [ready_line(korean=True), '{"event":"pong","id":"k"}'])
            self.assertEqual((status, err), (0, b""))
        with ModelsDir(BASE) as d:
            status, out, err = run(["--models", d], stdin=b"")
            self.assertEqual((status, lines_of(out), err), (0, [ready_line()], b""))


def bad_request(message):
    return json.dumps({"event": "error", "code": "bad_request", "message": message},
                      ensure_ascii=False, separators=(",", ":"))


class Requests(unittest.TestCase):
    def test_request_lines_byte_for_byte(self):
        cases = [
            (b'{"id":"1","op":"ping","extra":[1,{"a":null}]}', '{"event":"pong","id":"1"}'),
            (b'{"op":"ping","id":"1","path":"x"}', '{"event":"pong","id":"1"}'),
            (b'{"op":"Ping","id":"1"}', bad_request("unknown variant `Ping`, %s at line 1 column 12" % OPS)),
            (b'{"op":"ping","id":1}', bad_request("invalid type: integer `1`, expected a string")),
            (b'{"op":"recognize","path":"p"}', bad_request("missing field `id`")),
            (b'{"op":"recognize","id":"x"}', bad_request("missing field `path`")),
            (b'{"op":"ping","op":"ping","id":"1"}', bad_request("duplicate field `op` at line 1 column 17")),
            (b'{"op":"ping","id":"1"} x', bad_request("trailing characters at line 1 column 24")),
            (b'{"op":"ping","id":"1"}{"op":"ping","id":"2"}', bad_request("trailing characters at line 1 column 23")),
            ('{"op":"ping","id":"q\\"\\\\\\t中"}'.encode(), '{"event":"pong","id":"q\\"\\\\\\t中"}'),
            (b'  {"op":"unload","id":"u"}\t \r', '{"event":"pong","id":"u"}'),
            ('\u3000{"op":"ping","id":"w"}\u00a0'.encode(), '{"event":"pong","id":"w"}'),
            (b"", None),
            (b" \t ", None),
            (b"\r", None),
            (b'{"op":"ping","id":"1","x":' + b"[" * 200, bad_request("recursion limit exceeded at line 1 column 153")),
            (b"[" * 200, bad_request("invalid type: sequence, expected variant identifier at line 1 column 1")),
            (b"\x7f", bad_request("expected value at line 1 column 1")),
        ]
        stdin = b"\r\n".join(line for line, _ in cases) + b"\n"
        expected = [answer for _, answer in cases if answer is not None]
        status, out, err = run(["--models", MODELS], stdin=stdin)
        self.assertEqual(lines_of(out), [ready_line()] + expected)
        self.assertEqual((status, err), (0, b""))

    def test_invalid_utf8_line_ends_the_service(self):
        stdin = b'{"op":"ping","id":"a"}\n{"op":"ping","id":"\xff"}\n{"op":"ping","id":"b"}\n'
        status, out, err = run(["--models", MODELS], stdin=stdin)
        self.assertEqual(lines_of(out), [ready_line(), '{"event":"pong","id":"a"}'])
        self.assertEqual((status, err), (0, b""))

    def test_last_line_without_line_feed_is_handled(self):
        status, out, err = run(["--models", MODELS], stdin=b'{"op":"ping","id":"z"}')
        self.assertEqual(lines_of(out), [ready_line(), '{"event":"pong","id":"z"}'])
        self.assertEqual((status, err), (0, b""))

    def test_shutdown_stops_reading(self):
        stdin = b'{"op":"shutdown","id":"s"}\n{"op":"ping","id":"never"}\nnot json\n'
        status, out, err = run(["--models", MODELS], stdin=stdin)
        self.assertEqual(lines_of(out), [ready_line(), '{"event":"pong","id":"s"}'])
        self.assertEqual((status, err), (0, b""))

    def test_hostile_input_gets_one_error_each_and_service_goes_on(self):
        import random
        rng = random.Random(7)
        junk = []
        for _ in range(40):
            raw = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 200))).replace(b"\n", b" ")
            junk.append(raw.decode("utf-8", "replace").encode())
        junk.append(b'{"op":"ping","id":"' + b"x" * 2_000_000 + b'"')
        junk.append(b'{"a":' * 5000)
        stdin = b"\n".join(junk) + b'\n{"op":"ping","id":"alive"}\n'
        status, out, err = run(["--models", MODELS], stdin=stdin)
        lines = lines_of(out)
        self.assertEqual(lines[-1], '{"event":"pong","id":"alive"}')
        nonblank = [j for j in junk if j.decode().strip(" \t\r\x0b\x0c\x85\xa0")]
        self.assertGreaterEqual(len(lines), 1 + len(nonblank))
        self.assertEqual((status, err), (0, b""))


class Recognize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorn-ocr-")
        cls.white = os.path.join(cls.tmp, "white.png")
        Image.new("RGB", (400, 300), (255, 255, 255)).save(cls.white)
        cls.grey = os.path.join(cls.tmp, "grey.png")
        Image.new("RGB", (400, 300), (128, 128, 128)).save(cls.grey)
        cls.png_as_jpg = os.path.join(cls.tmp, "sample.jpg")
        shutil.copy(SAMPLE, cls.png_as_jpg)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def session(self, requests):
        stdin = "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in requests).encode()
        status, out, err = run(["--models", MODELS], stdin=stdin)
        self.assertEqual((status, err), (0, b""))
        lines = lines_of(out)
        self.assertEqual(lines[0], ready_line())
        return lines[1:]

    def test_recognition_results(self):
        missing = os.path.join(self.tmp, "missing.png")
        lines = self.session([
            {"op": "recognize", "id": "s1", "path": SAMPLE},
            {"op": "recognize", "id": "w", "path": self.white},
            {"op": "recognize", "id": "g", "path": self.grey},
            {"op": "recognize", "id": "m", "path": missing},
            {"op": "recognize", "id": "j", "path": self.png_as_jpg},
            {"op": "unload", "id": "u"},
            {"op": "recognize", "id": "s1", "path": SAMPLE},
        ])
        self.assertEqual(len(lines), 7)
        sample = json.loads(lines[0])
        self.assertEqual(list(sample), ["event", "id", "blocks", "detN", "inkRatio", "verdict", "width", "height"])
        self.assertEqual((sample["event"], sample["id"], sample["verdict"]), ("result", "s1", "local"))
        self.assertEqual((sample["width"], sample["height"]), (720, 300))
        # This recogniser emits its space class only for wide gaps, so the
        # words of a normally set line come back joined.
        self.assertEqual([b["text"] for b in sample["blocks"]],
                         ["Notes", "Weeklysync:release4.2", "ActionitemsdueFriday", "会议纪要：下周一发布新版本", "请确认测试计划"])
        self.assertEqual(sample["detN"], 5)
        for block in sample["blocks"]:
            self.assertEqual(list(block), ["text", "bbox", "confidence"])
            left, top, width, height = block["bbox"]
            self.assertTrue(0 <= left <= 1 and 0 <= top <= 1 and 0 < width <= 1 and 0 < height <= 1)
            self.assertGreater(block["confidence"], 0.6)

        self.assertEqual(json.loads(lines[1]), {"event": "result", "id": "w", "blocks": [], "detN": 0,
                                                "inkRatio": 0.0, "verdict": "local", "width": 400, "height": 300})
        self.assertEqual(lines[2], '{"event":"result","id":"g","blocks":[],"detN":0,"inkRatio":1.0,'
                                   '"verdict":"cloud","cloudReason":"no_boxes_but_inked","width":400,"height":300}')
        for line, rid, path in ((lines[3], "m", missing), (lines[4], "j", self.png_as_jpg)):
            event = json.loads(line)
            self.assertEqual(list(event), ["event", "id", "code", "message"])
            self.assertEqual((event["id"], event["code"]), (rid, "recognize_failed"))
            self.assertTrue(event["message"].startswith("读图 %s 失败：" % path), event["message"])
        self.assertEqual(lines[5], '{"event":"pong","id":"u"}')
        self.assertEqual(lines[6], lines[0])



class Session:
    """One running service spoken to line by line, for tests that look at
    the process between requests."""

    def __init__(self, env=None, preexec_fn=None):
        self.proc = subprocess.Popen([BIN, "--models", MODELS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn)
        self.ready = self.read()

    def send(self, raw):
        self.proc.stdin.write(raw if isinstance(raw, bytes) else (json.dumps(raw) + "\n").encode())
        self.proc.stdin.flush()

    def read(self):
        return self.proc.stdout.readline().decode("utf-8")  # strict: every line must be UTF-8

    def ask(self, request):
        self.send(request)
        return json.loads(self.read())

    def status(self, key):
        """A kB value of /proc/<pid>/status, e.g. VmHWM."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for row in f:
                if row.startswith(key + ":"):
                    return int(row.split()[1]) * 1024
        raise KeyError(key)

    def finish(self):
        self.send({"op": "shutdown", "id": "end"})
        out, err = self.proc.communicate(timeout=120)
        return self.proc.returncode, out.decode("utf-8"), err


class Hostile(unittest.TestCase):
    """A hostile host or a careless user cannot stall, crash or blow up the
    service, and nothing it does leaves the process."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorn-ocr-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_nothing_is_written_outside_the_process(self):
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        # Whatever the caller's environment says.
        env = dict(os.environ, HOME=home, ORT_DISABLE_TELEMETRY="0")
        # Earlier processes elsewhere on the machine may have left such files
        # under a pid that ours now reuses: only a new or touched one counts.
        before = {}
        for name in os.listdir("/tmp"):
            if name.startswith("mat-debug-"):
                try:
                    before[name] = os.stat(os.path.join("/tmp", name)).st_mtime_ns
                except FileNotFoundError:
                    pass
        svc = Session(env=env)
        self.assertEqual(svc.ready, ready_line() + "\n")
        self.assertEqual(svc.ask({"op": "recognize", "id": "1", "path": SAMPLE})["event"], "result")
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual([os.path.join(d, n) for d, dirs, files in os.walk(home) for n in dirs + files], [])
        debug_log = "mat-debug-%d.log" % svc.proc.pid
        try:
            touched = os.stat(os.path.join("/tmp", debug_log)).st_mtime_ns
        except FileNotFoundError:
            touched = None
        self.assertEqual(touched, before.get(debug_log))

    def test_paths_that_are_not_plain_files_fail_at_once(self):
        real = os.path.join(self.tmp, "real.png")
        shutil.copy(SAMPLE, real)
        fifo = os.path.join(self.tmp, "x.png")
        os.mkfifo(fifo)
        svc = Session()
        cases = [
            (fifo, "读图 %s 失败：不是普通文件" % fifo),
            (real + "\u0000/../../etc/passwd.png", "读图 %s\u0000/../../etc/passwd.png 失败：路径里含有 NUL 字节" % real),
            (os.path.join(self.tmp, ".png"), "读图 %s/.png 失败：不支持的图片格式（按扩展名）" % self.tmp),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                self.assertEqual(svc.ask({"op": "recognize", "id": "r", "path": path}),
                                 {"event": "error", "id": "r", "code": "recognize_failed", "message": message})
                self.assertEqual(svc.ask({"op": "ping", "id": "p"}), {"event": "pong", "id": "p"})
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))

    def test_models_directory_name_that_is_not_utf8(self):
        models = os.path.join(self.tmp.encode(), b"m\xe9")
        os.mkdir(models)
        for name in ("det.onnx", "rec.onnx"):
            os.symlink(os.path.join(MODELS, name), os.path.join(models, name.encode()))
        status, out, err = run(["--models", models], stdin=b"")  # out is decoded strictly
        event = json.loads(out)
        self.assertEqual((event["code"], status, err), ("models_unavailable", 3, b""))
        self.assertEqual(event["message"],
                         "读词表 %s/m\ufffd/rec.dict.txt 失败：No such file or directory" % self.tmp)

    def test_endless_line_is_refused_with_memory_bounded(self):
        svc = Session()
        before = svc.status("VmHWM")
        # 256 MiB without a line feed, then the rest of that line and a ping.
        chunk = b"x" * (16 * 1024 * 1024)
        svc.send(b'{"op":"ping","id":"')
        for _ in range(16):
            svc.send(chunk)
        svc.send(b'"}\n{"op":"ping","id":"after"}\n')
        self.assertEqual(json.loads(svc.read()), {"event": "error", "code": "bad_request",
                                                  "message": "输入行太长：超过上限 67108864 字节，已跳过"})
        self.assertEqual(json.loads(svc.read()), {"event": "pong", "id": "after"})
        grown = svc.status("VmHWM") - before
        # The line buffer stops one byte past 64 MiB (its doublings on the
        # way add as much again); keeping the line whole would have taken
        # more than 256 MiB.
        self.assertLess(grown, 200 * 1024 * 1024)
        # A line of exactly 64 MiB is still read whole (an empty list: no op).
        svc.send(b"[" + b" " * (64 * 1024 * 1024 - 2) + b"]\n")
        self.assertEqual(json.loads(svc.read()), {"event": "error", "code": "bad_request",
                                                  "message": "missing field `op` at line 1 column 67108864"})
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))

    @unittest.skipIf(SANITIZED, "a sanitizer build cannot start under a lowered address-space limit")
    def test_request_that_runs_out_of_memory_fails_alone(self):
        # A white 1-bit picture: a small file that decodes to 432 MB of RGB.
        big = os.path.join(self.tmp, "big.png")
        Image.new("1", (12000, 12000), 1).save(big)
        # The address space of a service that has just started, plus room for
        # ordinary requests but not for this picture.
        probe = Session()
        limit = probe.status("VmSize") + 300 * 1024 * 1024
        probe.finish()

        def lower_limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        svc = Session(preexec_fn=lower_limit)
        self.assertEqual(svc.ready, ready_line() + "\n")
        answer = svc.ask({"op": "recognize", "id": "big", "path": big})
        self.assertEqual((answer["event"], answer["id"], answer["code"]), ("error", "big", "recognize_failed"))
        self.assertEqual(answer["message"], "内存不足（std::bad_alloc）")
        self.assertEqual(svc.ask({"op": "ping", "id": "p"}), {"event": "pong", "id": "p"})
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))

    def test_non_blocking_standard_input_is_waited_on(self):
        # Some runtimes hand the child a non-blocking pipe: no input yet is
        # no reason to stop.
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        proc = subprocess.Popen([BIN, "--models", MODELS], stdin=read_end, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        os.close(read_end)
        self.assertEqual(proc.stdout.readline().decode(), ready_line() + "\n")
        time.sleep(0.5)  # the service reads an empty pipe first
        os.write(write_end, b'{"op":"ping","id":"late"}\n')
        self.assertEqual(json.loads(proc.stdout.readline()), {"event": "pong", "id": "late"})
        os.write(write_end, b'{"op":"shutdown","id":"end"}\n')
        os.close(write_end)
        out, err = proc.communicate(timeout=120)
        self.assertEqual((proc.returncode, out, err), (0, b'{"event":"pong","id":"end"}\n', b""))

    @unittest.skipIf(SANITIZED, "sanitizer runtimes change what the process holds")
    def test_peak_memory_stays_under_one_gibibyte_for_hostile_pictures(self):
        def png(chunks):
            out = b"\x89PNG\r\n\x1a\n"
            for kind, data, length in chunks:
                body = kind + data
                out += struct.pack(">I", len(data) if length is None else length) + body
                out += struct.pack(">I", zlib.crc32(body))
            return out

        ihdr = lambda w, h, depth, colour: struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
        files = {
            # A text chunk claiming 2 GiB in a 1 x 1 picture.
            "text.png": png([(b"IHDR", ihdr(1, 1, 8, 0), None), (b"tEXt", b"a\0b", 0x7FFFFFFF)]),
            # One row whose RGB fits 512 MiB, but not libpng's 16-bit rows beside it.
            "row.png": png([(b"IHDR", ihdr(178956970, 1, 16, 6), None),
                            (b"IDAT", zlib.compress(b""), None), (b"IEND", b"", None)]),
        }
        svc = Session()
        for name, data in files.items():
            path = os.path.join(self.tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            answer = svc.ask({"op": "recognize", "id": name, "path": path})
            self.assertEqual((answer["event"], answer["code"]), ("error", "recognize_failed"), name)
        # A valid picture of 432 MB of RGB still decodes.
        big = os.path.join(self.tmp, "big.png")
        Image.new("1", (12000, 12000), 1).save(big)
        answer = svc.ask({"op": "recognize", "id": "big", "path": big})
        self.assertEqual((answer["event"], answer["width"]), ("result", 12000))
        self.assertLess(svc.status("VmHWM"), 1 << 30)
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))

    @unittest.skipIf(SANITIZED, "sanitizer runtimes change what the process holds")
    def test_a_huge_page_of_text_lines_stays_under_one_gibibyte(self):
        # 13377 x 13377 grey (537 MB of RGB) with 64 full-width lines of
        # 140-pixel text: each line cut at full size is about 8 MB, so all of
        # them at once beside the picture would pass 1 GiB.
        side, size = 13377, 140
        page = Image.new("L", (side, side), 255)
        draw = ImageDraw.Draw(page)
        face = font(SERIF, size)
        words = "the recorder keeps every meeting in segments synced before they are listed".split()
        for row in range(64):
            text = " ".join(words[(row + k) % len(words)] for k in range(60))
            draw.text((40, 40 + row * 205), text, font=face, fill=20)
        path = os.path.join(self.tmp, "huge.png")
        page.save(path)
        del page, draw
        svc = Session()
        answer = svc.ask({"op": "recognize", "id": "huge", "path": path})
        self.assertEqual((answer["event"], answer["width"]), ("result", side))
        self.assertGreaterEqual(len(answer["blocks"]), 60)
        self.assertLess(svc.status("VmHWM"), 1 << 30)
        status, _, err = svc.finish()
        self.assertEqual((status, err), (0, b""))


if __name__ == "__main__":
    unittest.main()
