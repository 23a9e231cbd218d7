"""vorn-audio-core recording "live" from a private PipeWire server with its
pulse server and WirePlumber, the server most current Linux desktops run,
with no PulseAudio daemon and no D-Bus: the cases of live_cases.py. The
program finds the server at $XDG_RUNTIME_DIR/pulse/native, as on a desktop.
Each test starts its own server and stops it by pid; the graph runs in
real-time scheduling, which needs root."""
import os
import shutil
import time
import unittest

from live_cases import (MIC_HZ, SYS_HZ, LiveCases, level_of, track_samples, track_seconds,
                        window)
from sound_rigs import PipeWireRig


@unittest.skipUnless(all(shutil.which(t) for t in PipeWireRig.TOOLS),
                     "needs %s (scripts/setup.sh installs them)" % ", ".join(PipeWireRig.TOOLS))
@unittest.skipUnless(os.geteuid() == 0,
                     "needs root: the private PipeWire graph runs in real-time scheduling")
class LiveFromPipeWire(LiveCases, unittest.TestCase):
    RIG = PipeWireRig
    TIMELY_MONITORS = True

    def test_a_graph_that_wakes_every_200_ms_records_without_a_gap(self):
        # Such a server hands over four 50 ms pieces per wake-up; the streams
        # then ask for larger pieces, which must not cost any audio.
        self.server = PipeWireRig(os.path.join(self.tmp, "slow"), quantum=9600)
        self.addCleanup(self.server.kill)
        self.serve()
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
        svc = self.service()
        started = self.record(svc)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        time.sleep(2.0)
        stop_sent = time.time() * 1000
        stopped = self.stop(svc)[-1]
        self.assertEqual(self.warnings(svc), [])
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 1.0), SYS_HZ, [MIC_HZ], "sys")
        self.assert_tone(window(track_samples(self.wal, "mic"), 0, 1.0), MIC_HZ, [SYS_HZ], "mic")
        # Short of the time from its first audio by what was in flight at the
        # stop (a 200 ms graph cycle and a piece of at most 250 ms), no more.
        # The first level above zero comes after that audio, however late a
        # slow start (under a sanitizer) makes it. The capture ends when the
        # program takes the stop, between sending it and the "stopped" event:
        # a piece may still arrive meanwhile.
        for t in ("sys", "mic"):
            first = self.first_audio_ts(svc, t)
            self.assertGreaterEqual(track_seconds(self.wal, t), (stop_sent - first) / 1000 - 0.5, t)
            self.assertLessEqual(track_seconds(self.wal, t),
                                 (stopped["ts"] - started["ts"]) / 1000 + 0.02, t)

    def test_without_a_server_the_session_still_starts_and_stops(self):
        # With no PULSE_SERVER a client would also try the system-wide
        # socket; a server there would make this case untestable here.
        for path in ("/run/pulse/native", "/var/run/pulse/native"):
            if os.path.exists(path):
                self.skipTest("a system-wide sound server listens at %s" % path)
        super().test_without_a_server_the_session_still_starts_and_stops()


if __name__ == "__main__":
    unittest.main()
