"""vorn-audio-core recording "live" from a private PulseAudio server that
each test starts for itself (and stops by pid): the cases of live_cases.py,
and what only PulseAudio does: a removed microphone leaves the server only
monitors to fall back to."""
import shutil
import time
import unittest

from live_cases import MIC_HZ, SYS_HZ, LiveCases, level_of, track_samples, window, amplitude_at
from sound_rigs import RATE, PulseAudioRig


@unittest.skipUnless(all(shutil.which(t) for t in PulseAudioRig.TOOLS),
                     "needs %s (scripts/setup.sh installs them)" % ", ".join(PulseAudioRig.TOOLS))
class LiveFromPulseAudio(LiveCases, unittest.TestCase):
    RIG = PulseAudioRig

    def test_a_removed_microphone_gives_warnings_and_never_the_monitor(self):
        self.serve()
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
        svc = self.service()
        self.record(svc)
        for _ in range(3):  # some audio from before the removal
            self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        remap = [line.split()[0] for line in self.server.pactl("list", "short", "modules").splitlines()
                 if "module-remap-source" in line]
        self.server.pactl("unload-module", remap[0])
        svc.wait_for(lambda e: e["event"] == "warning" and e["code"].startswith("mic_"), timeout=3)
        # The server now offers a monitor as its default source.
        self.assertTrue(self.server.pactl("get-default-source").strip().endswith(".monitor"))
        time.sleep(1.0)
        self.stop(svc)
        mic_track = track_samples(self.wal, "mic")
        self.assert_tone(window(mic_track, 0, 0.2), MIC_HZ, [SYS_HZ], "mic before removal")
        tenth = RATE // 10  # whole cycles of both tones: no leakage between them
        for start in range(0, len(mic_track) - tenth + 1, tenth):
            self.assertLess(amplitude_at(mic_track[start:start + tenth], SYS_HZ), 100)
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 0.5), SYS_HZ, [MIC_HZ], "sys")


if __name__ == "__main__":
    unittest.main()
