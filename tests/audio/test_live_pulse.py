"""vorn-audio-core recording "live" from a private sound server that each
test starts for itself (and stops by pid): two null sinks, "speakers" (the
default) and "headset", and a microphone "mic" remapped from the monitor of a
third null sink, "micfeed". Every other source is a monitor, so a removed
microphone leaves the server only monitors to fall back to. Tones are played
into the sinks with paplay and found again in the log's segments by their
frequency. A null sink renders ahead of time, and its monitor reaches a new
recorder up to about 2 s late, so the tests wait for the tones' levels
before they look at anything, and look at the newest audio only."""
import math
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from test_audio_service import Service, pcm_samples, read_file, start_cmd

RATE = 48000
SYS_HZ, ALT_HZ, MIC_HZ = 440, 660, 1000
TONES = {SYS_HZ: 0.3, ALT_HZ: 0.15, MIC_HZ: 0.3}  # amplitude, of full scale
TOOLS = ("pulseaudio", "pactl", "paplay")

CONFIG = """\
load-module module-native-protocol-unix socket={socket} auth-anonymous=1
load-module module-null-sink sink_name=speakers format=s16le rate=48000 channels=1
load-module module-null-sink sink_name=headset format=s16le rate=48000 channels=1
load-module module-null-sink sink_name=micfeed format=s16le rate=48000 channels=1
load-module module-remap-source source_name=mic master=micfeed.monitor
set-default-sink speakers
set-default-source mic
"""


def level_of(*hz):
    """The writer's level of these tones played together."""
    return math.sqrt(sum((TONES[f] * 32767) ** 2 / 2 for f in hz)) / 32768


def tone_file(path, hz, seconds=12):
    # Whole cycles per second: one second of samples repeats seamlessly.
    second = struct.pack("<%dh" % RATE, *(int(TONES[hz] * 32767 * math.sin(2 * math.pi * hz * i / RATE))
                                          for i in range(RATE)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(second * seconds)


def amplitude_at(samples, hz):
    """The amplitude, in samples, of the sine at `hz` in `samples`."""
    if not samples:
        return 0.0
    w = 2 * math.pi * hz / RATE
    re = sum(s * math.cos(w * i) for i, s in enumerate(samples))
    im = sum(s * math.sin(w * i) for i, s in enumerate(samples))
    return 2 * math.hypot(re, im) / len(samples)



class SoundServer:
    """A private PulseAudio server with its runtime files in `root`."""

    def __init__(self, root, tones):
        self.root = root
        self.tones = tones  # directory of the tone files
        self.socket = os.path.join(root, "native")
        self.env = dict(os.environ, HOME=os.path.join(root, "home"),
                        XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        PULSE_SERVER="unix:" + self.socket)
        for d in ("home", "run"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        self.proc = None
        self.players = []

    def start(self):
        config = os.path.join(self.root, "server.pa")
        log = os.path.join(self.root, "server.log")  # never a pipe nobody reads
        with open(config, "w") as f:
            f.write(CONFIG.format(socket=self.socket))
        with open(log, "ab") as err:
            self.proc = subprocess.Popen(
                ["pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                 "--system=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                 "--log-target=stderr", "--log-level=error"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=err)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                with open(log, errors="replace") as f:
                    raise RuntimeError("pulseaudio ended: " + f.read())
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.02)
        raise RuntimeError("pulseaudio did not answer within 5 s")

    def pactl(self, *args):
        return subprocess.run(["pactl"] + list(args), env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def play(self, sink, hz):
        path = os.path.join(self.tones, "tone-%d.wav" % hz)
        self.players.append(subprocess.Popen(["paplay", "--device=" + sink, path], env=self.env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def kill(self):
        for p in self.players:
            p.kill()
            p.wait()
        self.players = []
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None


def track_samples(wal, track):
    """Every sample of a track, segments in order."""
    d = os.path.join(wal, track)
    names = sorted(n for n in os.listdir(d) if n.endswith(".pcm"))
    return pcm_samples(b"".join(read_file(os.path.join(d, n)) for n in names))


def window(samples, seconds_before_end, length):
    end = len(samples) - int(seconds_before_end * RATE)
    return samples[max(0, end - int(length * RATE)):max(0, end)]


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS),
                     "needs %s (scripts/setup.sh installs them)" % ", ".join(TOOLS))
class LiveFromSoundServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tones = tempfile.mkdtemp(prefix="vorn-tones-")
        for hz in (SYS_HZ, ALT_HZ, MIC_HZ):
            tone_file(os.path.join(cls.tones, "tone-%d.wav" % hz), hz)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tones, ignore_errors=True)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorn-live-")
        self.wal = os.path.join(self.tmp, "wal")
        self.server = SoundServer(os.path.join(self.tmp, "pulse"), self.tones)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.addCleanup(self.server.kill)

    def serve(self):
        try:
            self.server.start()
        except RuntimeError as e:
            self.skipTest("a private sound server cannot run here: %s" % e)

    def service(self):
        env = {k: self.server.env[k] for k in ("HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER")}
        svc = Service(env=env)
        self.addCleanup(lambda: svc.proc.poll() is None and svc.proc.kill())
        return svc

    def record(self, svc):
        svc.send(start_cmd(source="live", wal_dir=self.wal))
        started = svc.next_event()
        self.assertEqual((started["event"], started["source"]), ("started", "live"))

    def stop(self, svc):
        svc.send({"cmd": "stop"})
        rest = []
        while not rest or rest[-1]["event"] != "stopped":
            rest.append(svc.next_event())
        self.assertEqual(svc.finish()[0], 0)
        return rest

    def warnings(self, svc):
        return [e["code"] for e in svc.events if e["event"] == "warning"]

    def wait_levels(self, svc, timeout=5, **tracks):
        """Waits for a level event with each named track at its level."""
        return svc.wait_for(lambda e: e["event"] == "level" and all(
            abs(e[t] - level) < 0.01 for t, level in tracks.items()), timeout=timeout)

    def assert_tone(self, samples, hz, others, where):
        self.assertGreater(len(samples), RATE // 10, where)
        self.assertAlmostEqual(amplitude_at(samples, hz) / (TONES[hz] * 32767), 1.0, delta=0.03,
                               msg=where)
        for other in others:
            self.assertLess(amplitude_at(samples, other), 100, "%s: %d Hz" % (where, other))

    def test_tones_reach_their_own_tracks_at_the_played_level(self):
        self.serve()
        self.server.play("speakers", SYS_HZ)
        self.server.play("micfeed", MIC_HZ)
        svc = self.service()
        self.record(svc)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        time.sleep(0.5)
        self.stop(svc)
        self.assertEqual(self.warnings(svc), [])
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 0.5), SYS_HZ, [MIC_HZ], "sys")
        self.assert_tone(window(track_samples(self.wal, "mic"), 0, 0.5), MIC_HZ, [SYS_HZ], "mic")

    def test_sys_follows_a_default_sink_switch_within_a_second(self):
        self.serve()
        self.server.play("speakers", SYS_HZ)
        self.server.play("headset", ALT_HZ)
        svc = self.service()
        self.record(svc)
        for _ in range(3):  # some audio from before the switch
            self.wait_levels(svc, sys=level_of(SYS_HZ))
        self.server.pactl("set-default-sink", "headset")
        switched = time.monotonic()
        changed = svc.wait_for(lambda e: e.get("code") == "system_audio_device_changed", timeout=5)
        self.assertLess(time.monotonic() - switched, 1.0)
        self.assertEqual(changed["message"], "48000Hz/1ch")
        # The server moves every playback stream to the new default: a
        # recorder that follows hears both tones, one that stayed on the
        # speakers' monitor nothing.
        self.wait_levels(svc, sys=level_of(SYS_HZ, ALT_HZ))
        time.sleep(0.3)
        self.stop(svc)
        sys_track = track_samples(self.wal, "sys")
        tenth = RATE // 10  # whole cycles of both tones: no leakage between them
        speakers_only = any(
            abs(amplitude_at(sys_track[at:at + tenth], SYS_HZ) / 9830 - 1) < 0.03
            and amplitude_at(sys_track[at:at + tenth], ALT_HZ) < 100
            for at in range(0, len(sys_track) - tenth + 1, RATE // 50))
        self.assertTrue(speakers_only, "no tenth of a second from before the switch")
        self.assert_tone(window(sys_track, 0, 0.2), ALT_HZ, [], "after the switch")

    def test_a_removed_microphone_gives_warnings_and_never_the_monitor(self):
        self.serve()
        self.server.play("speakers", SYS_HZ)
        self.server.play("micfeed", MIC_HZ)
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

    def test_both_tracks_record_again_after_the_server_came_back(self):
        self.serve()
        svc = self.service()
        self.record(svc)
        svc.wait_for(lambda e: e["event"] == "level")  # the writer starts once the tap runs
        self.assertEqual(self.warnings(svc), [])
        self.server.kill()
        svc.wait_for(lambda e: e.get("code") == "system_audio_rebuild_failed", timeout=5)
        self.server.start()
        self.server.play("speakers", SYS_HZ)
        self.server.play("micfeed", MIC_HZ)
        # Both recoveries, in whichever order they come.
        svc.wait_for(lambda e: {"system_audio_device_changed", "mic_stream_recovered"} <= set(
            self.warnings(svc)), timeout=10)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        time.sleep(0.3)
        self.stop(svc)
        codes = self.warnings(svc)
        self.assertIn("mic_stream", codes)
        self.assertLess(codes.index("mic_stream"), codes.index("mic_stream_recovered"))
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 0.3), SYS_HZ, [MIC_HZ], "sys")
        self.assert_tone(window(track_samples(self.wal, "mic"), 0, 0.3), MIC_HZ, [SYS_HZ], "mic")

    def test_without_a_server_the_session_still_starts_and_stops(self):
        svc = self.service()  # the socket is never created
        began = time.monotonic()
        self.record(svc)
        svc.wait_for(lambda e: {"system_audio_start_failed", "mic_no_device"} <= set(
            self.warnings(svc)), timeout=3)
        svc.send({"cmd": "stop"})
        rest = [svc.next_event(timeout=3)]
        while rest[-1]["event"] != "stopped":
            rest.append(svc.next_event(timeout=3))
        self.assertLess(time.monotonic() - began, 3)
        self.assertEqual(svc.finish()[0], 0)
        failed = next(e for e in svc.events if e.get("code") == "system_audio_start_failed")
        self.assertEqual(failed["message"],
                         "系统声采集未启动：无法取得默认输出设备 UID（无输出设备？）（远端参会者语音将缺失）")

    def test_a_stalled_server_does_not_hold_up_the_stop(self):
        self.serve()
        self.server.play("speakers", SYS_HZ)
        svc = self.service()
        self.record(svc)
        time.sleep(0.5)
        os.kill(self.server.proc.pid, signal.SIGSTOP)
        self.addCleanup(lambda: self.server.proc and os.kill(self.server.proc.pid, signal.SIGCONT))
        # The writer's clock keeps running: levels go on without any audio.
        svc.wait_for(lambda e: e["event"] == "level" and e["sys"] == 0.0, timeout=3)
        began = time.monotonic()
        rest = self.stop(svc)
        self.assertLess(time.monotonic() - began, 2)
        self.assertEqual(rest[-1]["event"], "stopped")


if __name__ == "__main__":
    unittest.main()
