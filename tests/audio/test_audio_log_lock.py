"""One recorder per log directory: a second program started on a directory
that a running one records into is refused with wal_init and leaves the log
as it was; a recorder that was killed does not block the next."""
import os
import time
import unittest

import test_audio_service as base
from test_audio_service import Service, start_cmd, track_of

TRACKS = ("sys", "mic")
HELD = ": 目录已被另一个录音进程锁定，本次会话不写入任何内容"


def snapshot(root):
    """Every file under `root` with its bytes."""
    out = {}
    for where, _, files in os.walk(root):
        for name in files:
            path = os.path.join(where, name)
            out[os.path.relpath(path, root)] = base.read_file(path)
    return out


def refused_start(case, wal):
    """Starts a second program on `wal`: it must answer wal_init for its
    "sys" directory, and its stop must send nothing."""
    svc = Service()
    try:
        svc.send(start_cmd(wal_dir=wal, meeting="second"))
        case.assertEqual(svc.next_event()["event"], "started")
        e = svc.next_event()
        case.assertEqual((e["event"], e.get("code"), e.get("message")),
                         ("error", "wal_init", os.path.join(wal, "sys") + HELD))
        svc.send({"cmd": "stop"})
        code, rest = svc.finish()
    finally:
        svc.kill()
    case.assertEqual(code, 0)
    case.assertEqual(rest, [])  # no segment, no stopped


def wait_until_logs_are_open(svc):
    # A level comes from the writer's loop, which runs only once both
    # logs are open (and locked).
    svc.wait_for(lambda e: e["event"] == "level")


class OneRecorderPerDirectory(base.TempDirCase):
    def test_a_second_recorder_is_wal_init_and_writes_nothing(self):
        wal = os.path.join(self.tmp, "wal")
        alias = os.path.join(self.tmp, "alias")
        os.symlink(wal, alias)
        first = Service()
        self.addCleanup(first.kill)
        first.send(start_cmd(wal_dir=wal, meeting="first"))
        self.assertEqual(first.next_event()["resumedFrom"], 0)
        # The first segments are written; paused, the first program writes
        # nothing more while the others try.
        written = set()
        while written != set(TRACKS):
            written.add(track_of(first.wait_for(lambda e: e["event"] == "segment")))
        first.send({"cmd": "pause"})
        first.wait_for(lambda e: e["event"] == "state")
        before = snapshot(wal)
        self.assertEqual(sorted(before), ["mic/manifest.jsonl", "mic/seg-00000000.pcm",
                                          "sys/manifest.jsonl", "sys/seg-00000000.pcm"])

        for name in (wal, alias, wal + "/"):
            with self.subTest(wal_dir=name):
                refused_start(self, name)
        self.assertEqual(snapshot(wal), before)

        # The first recording goes on undisturbed.
        first.send({"cmd": "resume"})
        first.wait_for(lambda e: e["event"] == "state")
        time.sleep(0.3)  # something for the last segments
        first.send({"cmd": "stop"})
        code, rest = first.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest[-1]["event"], "stopped")
        self.assertFalse([e for e in first.events if e["event"] in ("warning", "error")])
        segments = [e for e in first.events if e["event"] == "segment"]
        for track in TRACKS:
            mine = [e for e in segments if track_of(e) == track]
            self.assertEqual([e["seq"] for e in mine], [0, 1])
            directory = os.path.join(wal, track)
            lines = base.read_file(os.path.join(directory, "manifest.jsonl")).decode().splitlines()
            self.assertEqual(len(lines), 2)
            self.assertEqual(sorted(n for n in os.listdir(directory) if n.startswith("seg-")),
                             ["seg-00000000.pcm", "seg-00000001.pcm"])
            for e in mine:
                self.assertEqual(os.path.getsize(e["path"]), e["bytes"])

    def test_a_recorder_killed_with_sigkill_does_not_block_the_next(self):
        wal = os.path.join(self.tmp, "wal")
        first = Service()
        self.addCleanup(first.kill)
        first.send(start_cmd(wal_dir=wal, meeting="first"))
        first.next_event()
        wait_until_logs_are_open(first)
        refused_start(self, wal)  # it holds the directory while it lives

        first.kill()  # SIGKILL: no stop, nothing let go by the program itself
        self.assertEqual(first.proc.returncode, -9)
        second = Service()
        self.addCleanup(second.kill)
        second.send(start_cmd(wal_dir=wal, meeting="next"))
        self.assertEqual(second.next_event()["event"], "started")
        wait_until_logs_are_open(second)
        second.send({"cmd": "stop"})
        code, rest = second.finish()
        self.assertEqual(code, 0)
        self.assertEqual([e["event"] for e in rest], ["segment", "segment", "stopped"])
        self.assertFalse([e for e in second.events if e["event"] in ("warning", "error")])


if __name__ == "__main__":
    unittest.main()
