"""vorn-audio-core as the host sees it: a child process fed control lines on
standard input, read event by event on standard output, and the log files it
leaves behind."""
import base64
import json
import math
import os
import queue
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import wave

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

BIN = os.environ["VORN_AUDIO_CORE"]
SEGMENT_BYTES = 480000
TWO_PI = 6.283185307179586
SYS_TONE = (0.02879793265790644, 0.25)
MIC_TONE = (0.05759586531581288, 0.18)


def mock_samples(tone, n):
    """The mock source's first n samples: a sine tone plus xorshift32 noise."""
    step, amplitude = tone
    phase, x, out = 0.0, 0x9E3779B9, []
    for _ in range(n):
        phase += step
        if phase >= TWO_PI:
            phase -= TWO_PI
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        v = math.sin(phase) * amplitude + (x / 4294967295.0 - 0.5) * 0.02
        v = max(-32768.0, min(32767.0, max(-1.0, min(1.0, v)) * 32767.0))
        out.append(int(v))
    return out


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def pcm_samples(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


class Service:
    """One running vorn-audio-core; events are parsed as they arrive."""

    def __init__(self, args=(), env=None, cwd=None, unset=()):
        full_env = dict(os.environ)
        for name in ("VORN_WAL_DIR", "VORN_TAP_DEBUG") + tuple(unset):
            full_env.pop(name, None)
        full_env.update(env or {})
        self.proc = subprocess.Popen([BIN] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=full_env, cwd=cwd)
        self.raw = []      # every output line as text
        self.events = []   # the same, parsed
        self._queue = queue.Queue()
        self._seen = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8")
            assert text.endswith("\n"), text
            self._queue.put(text[:-1])
        self._queue.put(None)

    def send(self, obj):
        text = obj if isinstance(obj, str) else line(obj)
        self.proc.stdin.write(text.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def _take(self, timeout):
        text = self._queue.get(timeout=timeout)
        if text is None:
            self._queue.put(None)
            raise EOFError("output ended")
        self.raw.append(text)
        self.events.append(json.loads(text))
        return self.events[-1]

    def next_event(self, timeout=10, skip_levels=True):
        """The next event after those already looked at (levels skipped)."""
        deadline = time.monotonic() + timeout
        while True:
            while self._seen < len(self.events):
                e = self.events[self._seen]
                self._seen += 1
                if not (skip_levels and e["event"] == "level"):
                    return e
            self._take(max(0.01, deadline - time.monotonic()))

    def wait_for(self, pred, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            e = self.next_event(max(0.01, deadline - time.monotonic()), skip_levels=False)
            if pred(e):
                return e

    def fence(self):
        """Sends a line answered by a known error and returns every other
        event that came before that answer."""
        self.send("x")
        before = []
        while True:
            e = self.next_event()
            if e.get("code") == "bad_control" and e["message"] == "expected value at line 1 column 1":
                return before
            before.append(e)

    def finish(self, timeout=20):
        """Closes standard input, collects everything until exit and returns
        the exit status and the events not looked at yet (levels skipped)."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout)
        while True:
            try:
                self._take(0.01)
            except (EOFError, queue.Empty):
                break
        rest = [e for e in self.events[self._seen:] if e["event"] != "level"]
        self._seen = len(self.events)
        self.stderr = self.proc.stderr.read()
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        # Without VORN_TAP_DEBUG nothing at all goes to standard error.
        if self.stderr:
            raise AssertionError("standard error: " + self.stderr.decode(errors="replace")[:2000])
        return code, rest


    def kill(self):
        """Ends the program at once, if it still runs, and closes its pipes
        (a test's cleanup after a failure)."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(10)  # it reads to the end of the output, then ends
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass


def start_cmd(source="mock", wal_dir=None, key=None, meeting="m-1"):
    cmd = {"cmd": "start", "meetingId": meeting, "source": source}
    if wal_dir is not None:
        cmd["walDir"] = wal_dir
    if key is not None:
        cmd["walKey"] = key
    return cmd


def track_of(segment_event):
    return os.path.basename(os.path.dirname(segment_event["path"]))


def keys_of(raw_line):
    return [k for k, _ in json.loads(raw_line, object_pairs_hook=lambda pairs: pairs)]


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorn-audio-py-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Recording(TempDirCase):
    def test_encrypted_mock_recording_from_start_to_stop(self):
        key = os.urandom(32)
        key_text = base64.b64encode(key).decode()
        wal = os.path.join(self.tmp, "wal")
        svc = Service()
        svc.send(start_cmd(wal_dir=wal, key=key_text, meeting="会议-1"))
        started = svc.next_event()
        self.assertEqual(svc.raw[0], svc.raw[0].strip())
        self.assertEqual({k: v for k, v in started.items() if k != "ts"},
                         {"event": "started", "meetingId": "会议-1", "source": "mock",
                          "sampleRate": 48000, "resumedFrom": 0, "version": 1})
        self.assertEqual(keys_of(svc.raw[0]),
                         ["event", "meetingId", "source", "sampleRate", "resumedFrom", "version", "ts"])
        self.assertIsInstance(started["ts"], int)

        # The two feeders are paced apart, so either track may fill first.
        full = sorted((svc.next_event(timeout=15) for _ in range(2)), key=lambda e: track_of(e) != "sys")
        self.assertEqual([(track_of(e), e["seq"], e["bytes"], e["durationMs"], e["fsynced"]) for e in full],
                         [("sys", 0, SEGMENT_BYTES, 5000, True), ("mic", 0, SEGMENT_BYTES, 5000, True)])
        self.assertEqual(keys_of(svc.raw[svc.events.index(full[0])]),
                         ["event", "seq", "bytes", "path", "durationMs", "fsynced", "ts"])
        time.sleep(1.0)
        svc.send({"cmd": "stop"})
        tails = [svc.next_event() for _ in range(2)]
        stopped = svc.next_event()
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest, [])

        self.assertEqual([(track_of(e), e["seq"]) for e in tails], [("sys", 1), ("mic", 1)])
        for tail in tails:
            self.assertGreater(tail["bytes"], 0)
            self.assertLess(tail["bytes"], SEGMENT_BYTES)
            self.assertEqual(tail["durationMs"], tail["bytes"] * 1000 // 96000)
        self.assertEqual(stopped["event"], "stopped")
        self.assertEqual(stopped["segments"], 4)
        self.assertEqual(stopped["bytes"], 2 * SEGMENT_BYTES + sum(t["bytes"] for t in tails))

        levels = [e for e in svc.events if e["event"] == "level"]
        self.assertGreater(len(levels), 40)
        self.assertEqual(keys_of(next(r for r in svc.raw if '"level"' in r)), ["event", "sys", "mic", "ts"])
        self.assertAlmostEqual(levels[len(levels) // 2]["sys"], 0.177, delta=0.005)
        self.assertAlmostEqual(levels[len(levels) // 2]["mic"], 0.127, delta=0.005)
        self.assertFalse([e for e in svc.events if e["event"] in ("warning", "error")])

        aead = AESGCM(key)
        for track, tone, first in (("sys", SYS_TONE, [115, 717, 695, 617, 1437]),
                                   ("mic", MIC_TONE, [219, 924, 1003, 1023, 1936])):
            pcm = b""
            for e in [e for e in full + tails if track_of(e) == track]:
                blob = read_file(e["path"])
                self.assertEqual(len(blob), e["bytes"] + 32)
                self.assertEqual(blob[:4], b"VRN1")
                pcm += aead.decrypt(blob[4:16], blob[16:], None)
            samples = pcm_samples(pcm)
            self.assertEqual(samples[:5], first)
            self.assertEqual(samples, mock_samples(tone, len(samples)), track)
            manifest = read_file(os.path.join(wal, track, "manifest.jsonl")).decode().splitlines()
            self.assertEqual([(json.loads(m)["seq"], json.loads(m)["bytes"]) for m in manifest],
                             [(0, SEGMENT_BYTES), (1, len(pcm) - SEGMENT_BYTES)])

        # The key is written nowhere: not in the events, not in the log.
        everything = "\n".join(svc.raw).encode() + svc.stderr
        for root, _, files in os.walk(wal):
            for name in files:
                everything += read_file(os.path.join(root, name))
        self.assertNotIn(key_text.encode(), everything)
        self.assertNotIn(key, everything)

    def test_a_second_session_continues_the_numbering(self):
        wal = os.path.join(self.tmp, "wal")
        svc = Service()
        for session in range(2):
            svc.send(start_cmd(wal_dir=wal))
            self.assertEqual(svc.next_event()["resumedFrom"], session)
            svc.wait_for(lambda e: e["event"] == "level")
            svc.send({"cmd": "stop"})
            tails = [svc.next_event() for _ in range(2)]
            self.assertEqual([(track_of(e), e["seq"]) for e in tails], [("sys", session), ("mic", session)])
            self.assertEqual(svc.next_event()["event"], "stopped")
        svc.finish()
        # A new process sees the same directory.
        svc = Service()
        svc.send(start_cmd(wal_dir=wal))
        self.assertEqual(svc.next_event()["resumedFrom"], 2)
        svc.wait_for(lambda e: e["event"] == "level")
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual([(e["event"], e.get("seq")) for e in rest],
                         [("segment", 2), ("segment", 2), ("stopped", None)])

    def test_end_of_input_while_recording_still_delivers_the_last_segments(self):
        wal = os.path.join(self.tmp, "wal")
        svc = Service()
        svc.send(start_cmd(wal_dir=wal))
        svc.next_event()
        svc.wait_for(lambda e: e["event"] == "level")
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual([e["event"] for e in rest], ["segment", "segment", "stopped"])
        self.assertEqual(rest[2]["bytes"], rest[0]["bytes"] + rest[1]["bytes"])
        for e in rest[:2]:
            self.assertEqual(os.path.getsize(e["path"]), e["bytes"])

    def test_bad_keys_start_nothing_and_a_good_start_follows(self):
        wal = os.path.join(self.tmp, "wal")
        good = base64.b64encode(bytes(range(32))).decode()
        svc = Service()
        cases = [
            ("", "walKey 必须是 32 字节，实际 0 字节"),
            (good[:20] + " " + good[20:], "walKey 不是合法的 base64"),
            (good.replace("A", "-"), "walKey 不是合法的 base64"),
            (base64.b64encode(bytes(33)).decode(), "walKey 必须是 32 字节，实际 33 字节"),
        ]
        for key, message in cases:
            svc.send(start_cmd(wal_dir=wal, key=key))
            e = svc.next_event()
            self.assertEqual((e["event"], e["code"], e["message"]), ("error", "wal_key", message))
            self.assertEqual(keys_of(svc.raw[-1]), ["event", "code", "message", "ts"])
        self.assertEqual(svc.fence(), [])
        self.assertFalse(os.path.exists(wal))
        svc.send(start_cmd(wal_dir=wal, key=good[:-1] + "\n=="))
        self.assertEqual(svc.next_event()["event"], "started")
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest[-1]["event"], "stopped")


class FileSource(TempDirCase):
    def test_a_wav_file_plays_on_both_tracks_in_a_loop(self):
        # 48 kHz mono 16-bit with the plain 44-byte header: played as stored.
        samples = [1, -2, 300, -32768, 32767, 7, 0]
        wav = os.path.join(self.tmp, "tone.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(struct.pack("<%dh" % len(samples), *samples))
        self.assertEqual(os.path.getsize(wav), 44 + 2 * len(samples))
        wal = os.path.join(self.tmp, "wal")
        svc = Service()
        svc.send(start_cmd(source="file:" + wav, wal_dir=wal))
        svc.next_event()
        svc.wait_for(lambda e: e["event"] == "level")
        svc.send({"cmd": "stop"})
        tails = [svc.next_event() for _ in range(2)]
        self.assertEqual(svc.next_event()["event"], "stopped")
        for tail in tails:
            played = pcm_samples(read_file(tail["path"]))
            self.assertGreater(len(played), 480)
            self.assertEqual(played, (samples * (len(played) // len(samples) + 1))[:len(played)])
        self.assertEqual(svc.finish()[0], 0)

    def test_a_missing_or_empty_path_is_one_error_per_track(self):
        for path in (os.path.join(self.tmp, "missing.wav"), ""):
            with self.subTest(path=path):
                svc = Service()
                svc.send(start_cmd(source="file:" + path, wal_dir=os.path.join(self.tmp, "wal")))
                self.assertEqual(svc.next_event()["event"], "started")
                errors = [svc.next_event() for _ in range(2)]
                for e in errors:
                    self.assertEqual((e["event"], e["code"]), ("error", "file_source"))
                    self.assertTrue(e["message"].startswith("读取 %s 失败：" % path), e["message"])
                    self.assertIn("No such file or directory", e["message"])
                code, rest = svc.finish()
                self.assertEqual(code, 0)
                self.assertEqual([(e["event"], e.get("segments")) for e in rest], [("stopped", 0)])


class Control(TempDirCase):
    def test_lines_that_are_not_commands(self):
        svc = Service()
        svc.send("   \t ")
        svc.send("\r")
        svc.send("\u3000\u00a0")
        svc.send('{"cmd":"Pause"}')
        svc.send('{"cmd":"stop"} x')
        svc.send('{"cmd":"start","source":"live"}')
        svc.send('["start","m","mock"]')
        svc.send('\u2003{"cmd":"pause"}\u2028')  # trimmed, then a pause without a session
        expected = [
            "unknown variant `Pause`, expected one of `start`, `pause`, `resume`, `stop` at line 1 column 14",
            "trailing characters at line 1 column 16",
            "missing field `meetingId`",
            "invalid length 2, expected struct variant Control::Start with 4 elements",
        ]
        got = [svc.next_event() for _ in expected]
        self.assertEqual([(e["event"], e["code"], e["message"]) for e in got],
                         [("error", "bad_control", m) for m in expected])
        self.assertEqual(svc.fence(), [])
        self.assertEqual(svc.finish(), (0, []))

    def test_line_over_64_mib_is_one_bad_control_and_skipped(self):
        svc = Service()
        svc.proc.stdin.write(b'{"cmd":"' + b"x" * (64 * 1024 * 1024) + b'"}\n')
        svc.send({"cmd": "pause"})
        e = svc.next_event()
        self.assertEqual((e["event"], e["code"], e["message"]),
                         ("error", "bad_control", "输入行太长：超过上限 67108864 字节，已跳过"))
        self.assertEqual(svc.fence(), [])
        self.assertEqual(svc.finish(), (0, []))

    def test_commands_without_a_session_and_while_recording(self):
        wal = os.path.join(self.tmp, "wal")
        svc = Service()
        for cmd in ("pause", "resume", "stop"):
            svc.send({"cmd": cmd})
        self.assertEqual(svc.fence(), [])
        svc.send(start_cmd(source="Live", wal_dir=wal))
        self.assertEqual(svc.next_event()["event"], "started")
        warning = svc.next_event()
        self.assertEqual((warning["code"], warning["message"]),
                         ("unsupported_source", "未实现的采集源 Live，两轨将无数据"))
        svc.send(start_cmd(source="mock", wal_dir=os.path.join(self.tmp, "other")))
        svc.send({"cmd": "pause"})
        svc.send({"cmd": "pause"})
        svc.send(["resume"])
        states = [svc.next_event() for _ in range(3)]
        self.assertEqual([e["state"] for e in states], ["paused", "paused", "recording"])
        self.assertEqual(keys_of(next(r for r in svc.raw if '"state"' in r)), ["event", "state", "ts"])
        self.assertEqual(svc.fence(), [])
        svc.send({"cmd": "stop"})
        stopped = svc.next_event()
        del stopped["ts"]
        self.assertEqual(stopped, {"event": "stopped", "segments": 0, "bytes": 0})
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "other")))
        self.assertEqual(svc.finish(), (0, []))

    def test_log_directory_from_arguments_environment_or_default(self):
        cases = [
            (["--wal-dir", "A"], {"VORN_WAL_DIR": "E"}, "A"),
            (["--wal-dir=B", "--wal-dir", "C"], {}, "B"),
            (["--wal-dir"], {"VORN_WAL_DIR": "E"}, "E"),
            ([], {}, ".vorn-wal"),
        ]
        for args, env, expected in cases:
            with self.subTest(args=args, env=env):
                cwd = tempfile.mkdtemp(dir=self.tmp)
                svc = Service(args=args, env=env, cwd=cwd)
                svc.send(start_cmd())
                svc.next_event()
                svc.wait_for(lambda e: e["event"] == "level")
                code, rest = svc.finish()
                self.assertEqual(code, 0)
                paths = [e["path"] for e in rest if e["event"] == "segment"]
                self.assertEqual(len(paths), 2)
                for p in paths:
                    self.assertTrue(os.path.exists(os.path.join(cwd, p)))
                    self.assertEqual(os.path.normpath(p).split(os.sep)[0], expected)

    def test_a_host_that_closed_standard_output_does_not_end_the_process(self):
        proc = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.stdout.close()
        commands = line(start_cmd(wal_dir=os.path.join(self.tmp, "wal"))) + "\n"
        proc.stdin.write(commands.encode())
        proc.stdin.flush()
        # Levels are written into the closed pipe meanwhile. Standard output
        # tells nothing here, so wait for the log to exist, then for audio.
        deadline = time.monotonic() + 10
        while not os.path.isdir(os.path.join(self.tmp, "wal", "sys")):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        time.sleep(0.5)
        proc.stdin.write(b'{"cmd":"stop"}\n')
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=20), 0)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "wal", "sys", "seg-00000000.pcm")))


class LogFailures(TempDirCase):
    def test_a_log_directory_under_a_regular_file_is_wal_init(self):
        blocker = os.path.join(self.tmp, "plain-file")
        open(blocker, "w").close()
        svc = Service()
        svc.send(start_cmd(wal_dir=os.path.join(blocker, "wal")))
        self.assertEqual(svc.next_event()["resumedFrom"], 0)
        e = svc.next_event()
        self.assertEqual((e["event"], e["code"]), ("error", "wal_init"))
        self.assertEqual(e["message"], blocker + ": Not a directory")
        self.assertEqual(svc.fence(), [])
        svc.send({"cmd": "stop"})
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest, [])  # the writer ended early: no "stopped"


if __name__ == "__main__":
    unittest.main()
