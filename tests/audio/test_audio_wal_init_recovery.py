"""A session whose log cannot be opened ("wal_init") stays in place until the
host stops it: a host that follows docs/protocol.md (send `stop`, then
`start`) records again; one that only retries `start` gets no answer."""
import json
import os
import struct
import unittest

import test_audio_service as base
from test_audio_service import SEGMENT_BYTES, Service, start_cmd, track_of

TRACKS = ("sys", "mic")


def make_file(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("not a directory\n")


class WalInitRecovery(base.TempDirCase):
    # Each way a log directory cannot be used: what is in the way, the log
    # directory given to `start`, and the path the message names.
    CASES = [
        ("the log directory's parent is a regular file", "blocker", "blocker/wal", "blocker"),
        ("the sys directory is a regular file", "wal/sys", "wal", "wal/sys"),
        ("the mic directory is a regular file", "wal/mic", "wal", "wal/mic"),
    ]

    def test_stop_then_start_records_again(self):
        for k, (name, in_the_way, bad_dir, named) in enumerate(self.CASES):
            with self.subTest(case=name):
                root = os.path.join(self.tmp, str(k))
                make_file(os.path.join(root, in_the_way))
                self.recover(os.path.join(root, bad_dir), os.path.join(root, named),
                             os.path.join(root, "good"))

    def recover(self, bad_dir, named, good_dir):
        svc = Service()
        self.addCleanup(svc.kill)
        svc.send(start_cmd(wal_dir=bad_dir, meeting="first"))
        self.assertEqual(svc.next_event()["event"], "started")
        e = svc.next_event()
        self.assertEqual((e["event"], e["code"]), ("error", "wal_init"))
        self.assertTrue(e["message"].startswith(named + ": "), e["message"])

        # The session stays: pause is answered, no level comes, and a start
        # alone is ignored without a word, even with a usable directory.
        svc.send({"cmd": "pause"})
        e = svc.next_event()
        self.assertEqual((e["event"], e.get("state")), ("state", "paused"))
        svc.send(start_cmd(wal_dir=good_dir, meeting="retry"))
        self.assertEqual(svc.fence(), [])
        self.assertFalse(os.path.exists(good_dir))
        self.assertFalse([e for e in svc.events if e["event"] == "level"])

        # The recipe: stop (it gets no answer), then start, without waiting
        # in between. The next event is the new session's "started".
        svc.send({"cmd": "stop"})
        svc.send(start_cmd(wal_dir=good_dir, meeting="again"))
        started = svc.next_event()
        self.assertEqual((started["event"], started["meetingId"], started["resumedFrom"]),
                         ("started", "again", 0))
        svc.wait_for(lambda e: e["event"] == "level" and e["sys"] > 0.1 and e["mic"] > 0.1)
        svc.send({"cmd": "stop"})
        tails = [svc.next_event() for _ in TRACKS]
        stopped = svc.next_event()
        self.assertEqual(svc.fence(), [])
        self.assertEqual([(e["event"], track_of(e), e["seq"]) for e in tails],
                         [("segment", t, 0) for t in TRACKS])
        self.assertEqual(stopped["event"], "stopped")
        self.assertEqual((stopped["segments"], stopped["bytes"]),
                         (2, sum(e["bytes"] for e in tails)))

        # The recording is on disk as reported: the mock tones from their
        # first sample, each segment listed in its manifest.
        for e, tone in zip(tails, (base.SYS_TONE, base.MIC_TONE)):
            self.assertLess(e["bytes"], SEGMENT_BYTES)
            data = base.read_file(e["path"])
            self.assertEqual(len(data), e["bytes"])
            self.assertEqual(list(struct.unpack("<8h", data[:16])), base.mock_samples(tone, 8))
            with open(os.path.join(os.path.dirname(e["path"]), "manifest.jsonl")) as f:
                listed = [json.loads(t) for t in f.read().splitlines()]
            self.assertEqual([(m["track"], m["seq"], m["bytes"]) for m in listed],
                             [(track_of(e), 0, e["bytes"])])
        code, rest = svc.finish()
        self.assertEqual((code, rest), (0, []))


if __name__ == "__main__":
    unittest.main()
