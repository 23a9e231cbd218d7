"""vorn-audio-core recording "live" from a private PipeWire server with its
pulse server and WirePlumber, the server most current Linux desktops run,
with no PulseAudio daemon and no D-Bus: the cases of live_cases.py. The
program finds the server at $XDG_RUNTIME_DIR/pulse/native, as on a desktop.
Each test starts its own server and stops it by pid; the graph runs in
real-time scheduling, which needs root."""
import os
import shutil
import unittest

from live_cases import LiveCases
from sound_rigs import PipeWireRig


@unittest.skipUnless(all(shutil.which(t) for t in PipeWireRig.TOOLS),
                     "needs %s (scripts/setup.sh installs them)" % ", ".join(PipeWireRig.TOOLS))
@unittest.skipUnless(os.geteuid() == 0,
                     "needs root: the private PipeWire graph runs in real-time scheduling")
class LiveFromPipeWire(LiveCases, unittest.TestCase):
    RIG = PipeWireRig
    TIMELY_MONITORS = True

    def test_without_a_server_the_session_still_starts_and_stops(self):
        # With no PULSE_SERVER a client would also try the system-wide
        # socket; a server there would make this case untestable here.
        for path in ("/run/pulse/native", "/var/run/pulse/native"):
            if os.path.exists(path):
                self.skipTest("a system-wide sound server listens at %s" % path)
        super().test_without_a_server_the_session_still_starts_and_stops()


if __name__ == "__main__":
    unittest.main()
