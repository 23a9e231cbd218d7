"""The hardware layer's contract (platform/core_audio_contract.h) on the
sound-server backend, run against a private PulseAudio server that the test
starts and stops by pid. The simulated machine's run of the same contract is
an ordinary unit test."""
import os
import shutil
import subprocess
import tempfile
import unittest

from sound_rigs import PulseAudioRig, RigError

CONTRACT = os.environ.get("VORN_PULSE_CONTRACT")


@unittest.skipUnless(CONTRACT, "VORN_PULSE_CONTRACT names no contract program (CTest sets it)")
@unittest.skipUnless(all(shutil.which(t) for t in PulseAudioRig.TOOLS),
                     "needs %s (scripts/setup.sh installs them)" % ", ".join(PulseAudioRig.TOOLS))
@unittest.skipUnless(os.geteuid() == 0, "needs root, as CI runs: a private PulseAudio server is "
                     "started for the test")
class PulseContract(unittest.TestCase):
    def test_the_sound_server_backend_keeps_the_contract(self):
        with tempfile.TemporaryDirectory() as root:
            rig = PulseAudioRig(root, mic=False)
            try:
                try:
                    rig.start()
                except RigError as e:
                    self.skipTest("a private PulseAudio server cannot run here: %s" % e)
                run = subprocess.run([CONTRACT], env=rig.client_environ(), capture_output=True,
                                     text=True, timeout=300)
            finally:
                rig.kill()
        self.assertEqual(run.returncode, 0, run.stdout[-4000:] + run.stderr[-2000:])
        self.assertIn("[  PASSED  ] 8 tests.", run.stdout)
        self.assertNotIn("SKIPPED", run.stdout)


if __name__ == "__main__":
    unittest.main()
