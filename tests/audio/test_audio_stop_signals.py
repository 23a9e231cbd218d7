"""The signals of a logout or shutdown end vorn-audio-core like the end of its
input: the last seconds are written and "stopped" arrives before exit 0."""
import os
import queue
import signal
import time
import unittest

from test_audio_service import Service, TempDirCase, read_file, start_cmd, track_of

BYTES_PER_SECOND = 96000


class StopSignals(TempDirCase):
    def test_each_stop_signal_keeps_the_last_seconds_and_exits_cleanly(self):
        # All three recordings run side by side: 7.5 s is one full segment
        # and half of the next, which a killed process would lose.
        runs = {}
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            wal = os.path.join(self.tmp, sig.name)
            svc = Service()
            svc.send(start_cmd(wal_dir=wal))
            self.assertEqual(svc.next_event()["event"], "started")
            runs[sig] = (svc, time.monotonic())
        for sig, (svc, began) in runs.items():
            time.sleep(max(0.0, began + 7.5 - time.monotonic()))
            svc.proc.send_signal(sig)
        for sig, (svc, _) in runs.items():
            with self.subTest(signal=sig.name):
                # Standard input stays open: only the signal ends the process.
                code = svc.proc.wait(timeout=15)
                self.assertEqual(code, 0)
                svc._reader.join(5)
                try:
                    while True:
                        svc._take(0.01)
                except (EOFError, queue.Empty):
                    pass
                events = [e for e in svc.events if e["event"] != "level"]
                self.assertEqual(events[-1]["event"], "stopped")
                segments = [e for e in events if e["event"] == "segment"]
                for track in ("sys", "mic"):
                    kept = sum(e["bytes"] for e in segments if track_of(e) == track)
                    self.assertAlmostEqual(kept / BYTES_PER_SECOND, 7.5, delta=0.4)
                    for e in segments:
                        self.assertEqual(os.path.getsize(e["path"]), e["bytes"])
                self.assertEqual(events[-1]["bytes"], sum(e["bytes"] for e in segments))
                manifest = read_file(os.path.join(self.tmp, sig.name, "sys", "manifest.jsonl"))
                self.assertEqual(len(manifest.splitlines()), 2)
                svc.proc.stdin.close()
                svc.proc.stdout.close()
                self.assertEqual(svc.proc.stderr.read(), b"")
                svc.proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
