"""What vorn-audio-core must do recording "live" from a sound server,
written once and run against each private server of sound_rigs.py (a test
module per server subclasses `LiveCases`). Tones are played into the sinks
with pacat and found again in the log's segments by their frequency. A
PulseAudio null sink renders ahead of time and its monitor reaches a new
recorder up to about 2 s late, so the tests wait for the tones' levels
before they look at anything, and look at the newest audio only."""
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import wave

from sound_rigs import FOREIGN_ENV, RATE, RigError
from test_audio_service import Service, pcm_samples, read_file, start_cmd

SYS_HZ, ALT_HZ, MIC_HZ = 440, 660, 1000
TONES = {SYS_HZ: 0.3, ALT_HZ: 0.15, MIC_HZ: 0.3}  # amplitude, of full scale


def level_of(*hz):
    """The writer's level of these tones played together."""
    return math.sqrt(sum((TONES[f] * 32767) ** 2 / 2 for f in hz)) / 32768


def tone_file(path, hz, seconds=30):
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


def track_samples(wal, track):
    """Every sample of a track, segments in order."""
    d = os.path.join(wal, track)
    names = sorted(n for n in os.listdir(d) if n.endswith(".pcm"))
    return pcm_samples(b"".join(read_file(os.path.join(d, n)) for n in names))


def track_seconds(wal, track):
    d = os.path.join(wal, track)
    return sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d)
               if n.endswith(".pcm")) / 2 / RATE


def window(samples, seconds_before_end, length):
    end = len(samples) - int(seconds_before_end * RATE)
    return samples[max(0, end - int(length * RATE)):max(0, end)]


class LiveCases:
    """The cases every server runs. A subclass sets `RIG` (a rig class of
    sound_rigs.py) and mixes in unittest.TestCase."""

    RIG = None
    # Whether the server's monitors deliver in step with the clock from the
    # first buffer on, so that a track's length can be held to the time
    # recorded (a PulseAudio null sink's monitor starts late).
    TIMELY_MONITORS = False

    @classmethod
    def setUpClass(cls):
        cls.tones = tempfile.mkdtemp(prefix="vorn-tones-")
        for hz in (SYS_HZ, ALT_HZ, MIC_HZ):
            tone_file(cls.tone(hz), hz)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tones, ignore_errors=True)

    @classmethod
    def tone(cls, hz):
        return os.path.join(cls.tones, "tone-%d.wav" % hz)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorn-live-")
        self.wal = os.path.join(self.tmp, "wal")
        self.server = self.RIG(os.path.join(self.tmp, "server"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.addCleanup(self.server.kill)

    def serve(self):
        try:
            self.server.start()
        except (RigError, OSError, subprocess.SubprocessError) as e:
            self.skipTest("a private %s cannot run here: %s" % (self.RIG.__name__, e))

    def play(self, sink, hz):
        self.server.play(sink, self.tone(hz))

    def service(self):
        svc = Service(env=self.server.client_env(), unset=FOREIGN_ENV)
        self.addCleanup(svc.kill)
        return svc

    def record(self, svc):
        svc.send(start_cmd(source="live", wal_dir=self.wal))
        started = svc.next_event()
        self.assertEqual((started["event"], started["source"]), ("started", "live"))
        return started

    def stop(self, svc):
        svc.send({"cmd": "stop"})
        rest = []
        while not rest or rest[-1]["event"] != "stopped":
            rest.append(svc.next_event())
        self.assertEqual(svc.finish()[0], 0)
        return rest

    def first_audio_ts(self, svc, track):
        """The time of the track's first level above zero: its first audio
        came before it."""
        return next(e["ts"] for e in svc.events if e["event"] == "level" and e[track] > 0)

    def warnings(self, svc):
        return [e["code"] for e in svc.events if e["event"] == "warning"]

    def warning(self, svc, code):
        return next(e for e in svc.events if e.get("code") == code)

    def wait_levels(self, svc, timeout=10, **tracks):
        """Waits for a level event with each named track at its level. The
        limit is generous: a private server started beside a full parallel
        suite can take seconds to bring its streams up."""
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
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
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
        self.play("speakers", SYS_HZ)
        self.play("headset", ALT_HZ)
        svc = self.service()
        self.record(svc)
        for _ in range(3):  # some audio from before the switch
            self.wait_levels(svc, sys=level_of(SYS_HZ))
        self.server.pactl("set-default-sink", "headset")
        switched = time.monotonic()
        changed = svc.wait_for(lambda e: e.get("code") == "system_audio_device_changed", timeout=5)
        self.assertLess(time.monotonic() - switched, 1.0)
        self.assertEqual(changed["message"], "48000Hz/1ch")
        # The track had recorded: the switch's own gap is filled, and short.
        self.assertLess(changed["filledMs"], 300)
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

    def test_after_a_server_restart_both_tracks_resume_in_step(self):
        """The server goes away for a second while both tracks record; each
        track's outage is filled with silence and reported, so the tracks
        stay in step with each other and with the clock."""
        self.serve()
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
        svc = self.service()
        started = self.record(svc)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        self.assertEqual(self.warnings(svc), [])
        self.server.stop_players()
        down = time.time() * 1000
        self.server.stop_pulse()
        svc.wait_for(lambda e: e.get("code") == "system_audio_rebuild_failed", timeout=5)
        time.sleep(max(0.0, down / 1000 + 1.0 - time.time()))
        self.server.start_pulse()
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
        # Both recoveries, in whichever order they come.
        svc.wait_for(lambda e: {"system_audio_device_changed", "mic_stream_recovered"} <= set(
            self.warnings(svc)), timeout=10)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        time.sleep(0.5)
        stopped_at = time.time() * 1000
        self.stop(svc)
        codes = self.warnings(svc)
        self.assertIn("mic_stream", codes)
        self.assertLess(codes.index("mic_stream"), codes.index("mic_stream_recovered"))
        # One outage, one recovery each: the server's return is no second
        # device change once a rebuild has taken it.
        self.assertEqual(codes.count("system_audio_device_changed"), 1, codes)
        self.assertEqual(codes.count("mic_stream_recovered"), 1, codes)
        # Each recovery reports the silence put in: from the track's last
        # buffer (at most a fragment, 50 ms, before the server went away)
        # to the stream that resumed it, just before the warning.
        for code in ("mic_stream_recovered", "system_audio_device_changed"):
            w = self.warning(svc, code)
            self.assertIn("filledMs", w, code)
            span = w["ts"] - down
            self.assertGreaterEqual(w["filledMs"], span - 100, code)
            self.assertLessEqual(w["filledMs"], span + 150, code)
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 0.3), SYS_HZ, [MIC_HZ], "sys")
        self.assert_tone(window(track_samples(self.wal, "mic"), 0, 0.3), MIC_HZ, [SYS_HZ], "mic")
        if not self.TIMELY_MONITORS:
            return
        # Held to the clock: without the fill each track would lack its
        # outage (1.5 to 2 s, different on each), a second fill would add
        # it twice; 100 ms is what the fill may miss. A track holds no more
        # than the time since `started`, and at least the time since its
        # first level above zero, which shows its first audio within a tick
        # (100 ms) and a piece (50 ms), or later when the ticks run slow
        # under a sanitizer. A recording also ends up to a piece short at
        # the stop (which may differ by that much between the tracks). The
        # comparisons allow for that on top.
        lengths = {t: track_seconds(self.wal, t) for t in ("sys", "mic")}
        detail = "tracks %s" % json.dumps(lengths)
        self.assertLessEqual(abs(lengths["sys"] - lengths["mic"]), 0.1 + 0.05, detail)
        since_start = (stopped_at - started["ts"]) / 1000
        for t, seconds in lengths.items():
            since_first_audio = (stopped_at - self.first_audio_ts(svc, t)) / 1000
            self.assertLessEqual(seconds, since_start + 0.15 + 0.1, "%s: %s" % (t, detail))
            self.assertGreaterEqual(seconds, since_first_audio - 0.05 - 0.1, "%s: %s" % (t, detail))

    def test_a_microphone_that_comes_up_late_begins_its_track_at_the_start(self):
        """The server has no microphone when the recording starts and gets
        one two seconds later: the mic track still begins at `started`, with
        silence up to its first audio, and the recovery reports that
        silence."""
        self.server = self.RIG(os.path.join(self.tmp, "late-mic"), mic=False)
        self.addCleanup(self.server.kill)
        self.serve()
        self.play("speakers", SYS_HZ)
        self.play("micfeed", MIC_HZ)
        svc = self.service()
        started = self.record(svc)
        svc.wait_for(lambda e: e.get("code") == "mic_no_device", timeout=3)
        time.sleep(max(0.0, started["ts"] / 1000 + 2.0 - time.time()))
        added = time.time() * 1000
        self.server.add_mic()
        recovered = svc.wait_for(lambda e: e.get("code") == "mic_stream_recovered", timeout=10)
        self.wait_levels(svc, sys=level_of(SYS_HZ), mic=level_of(MIC_HZ))
        time.sleep(0.5)
        stopped = self.stop(svc)[-1]
        self.assertEqual(self.warnings(svc), ["mic_no_device", "mic_stream_recovered"])
        # The silence reaches from `started` to the first audio: that audio
        # came after the microphone did (the session's start, on the
        # program's clock, may follow `started` a little), and before the
        # recovery, which waits for it.
        self.assertIn("filledMs", recovered)
        lead_ms = recovered["filledMs"]
        self.assertGreaterEqual(lead_ms, added - started["ts"] - 250)
        self.assertLessEqual(lead_ms, recovered["ts"] - started["ts"] + 10)
        # In the log: exactly that silence, then the microphone's tone.
        mic = track_samples(self.wal, "mic")
        first = next((i for i, s in enumerate(mic) if s != 0), len(mic))
        self.assertGreaterEqual(first, lead_ms * RATE // 1000)
        self.assertLessEqual(first, (lead_ms + 50) * RATE // 1000)
        self.assert_tone(mic[first:first + RATE // 5], MIC_HZ, [SYS_HZ], "mic's first audio")
        if not self.TIMELY_MONITORS:
            return
        # Both tracks start together, so they end up about as long as each
        # other, and no longer than the time from `started` to the last
        # audio, which comes before "stopped". A microphone that started
        # late would be 3.5 s short; a busy machine or a sanitizer may cost
        # either track a few hundred ms of audio (the server drops what the
        # program does not take in time), hence the allowance and no lower
        # bound.
        lengths = {t: track_seconds(self.wal, t) for t in ("sys", "mic")}
        detail = "tracks %s" % json.dumps(lengths)
        self.assertLessEqual(abs(lengths["sys"] - lengths["mic"]), 0.5, detail)
        for t, seconds in lengths.items():
            self.assertLessEqual(seconds, (stopped["ts"] - started["ts"]) / 1000 + 0.1,
                                 "%s: %s" % (t, detail))

    def test_a_server_back_while_a_rebuild_waits_for_it_is_one_device_change(self):
        """The server answers while the system-audio rebuild waits for its
        connection: that rebuild records from the server that is back, and
        the server's return is not taken for a second change."""
        self.serve()
        self.play("speakers", SYS_HZ)
        svc = self.service()
        self.record(svc)
        self.wait_levels(svc, sys=level_of(SYS_HZ))
        self.server.stop_players()
        self.server.stop_pulse()
        svc.wait_for(lambda e: e.get("code") == "system_audio_rebuild_failed", timeout=5)
        # The program's next connection attempt hangs in the stopped server;
        # from then on each rebuild starts a second after the last failure
        # and waits a second for that connection before it fails.
        self.server.start_pulse_stopped()
        stopped_at = time.time() * 1000
        pid = self.server.pulse_pid()
        self.addCleanup(lambda: self.server.pulse_pid() == pid and os.kill(pid, signal.SIGCONT))
        failures = 0
        while failures < 2:  # the second surely waited
            failed = svc.wait_for(lambda e: e.get("code") == "system_audio_rebuild_failed",
                                  timeout=5)
            failures += failed["ts"] > stopped_at
        # Half way through the next rebuild's wait.
        time.sleep(max(0.0, failed["ts"] / 1000 + 1.5 - time.time()))
        os.kill(pid, signal.SIGCONT)
        self.play("speakers", SYS_HZ)
        svc.wait_for(lambda e: e.get("code") == "system_audio_device_changed", timeout=5)
        self.wait_levels(svc, sys=level_of(SYS_HZ))
        time.sleep(1.0)  # a second rebuild would follow within a debounce (0.5 s)
        self.stop(svc)
        codes = self.warnings(svc)
        self.assertEqual(codes.count("system_audio_device_changed"), 1, codes)
        self.assert_tone(window(track_samples(self.wal, "sys"), 0, 0.5), SYS_HZ, [], "sys")

    def test_without_a_server_the_session_still_starts_and_stops(self):
        svc = self.service()  # the server is never started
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
        failed = self.warning(svc, "system_audio_start_failed")
        self.assertEqual(failed["message"],
                         "系统声采集未启动：无法取得默认输出设备 UID（无输出设备？）（远端参会者语音将缺失）")
        # Never recorded, so nothing to fill or report.
        self.assertFalse(any("filledMs" in e for e in svc.events))

    def test_a_stalled_server_does_not_hold_up_the_stop(self):
        self.serve()
        self.play("speakers", SYS_HZ)
        svc = self.service()
        self.record(svc)
        time.sleep(0.5)
        pid = self.server.pulse_pid()
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: self.server.pulse_pid() and os.kill(pid, signal.SIGCONT))
        # The writer's clock keeps running: levels go on without any audio.
        svc.wait_for(lambda e: e["event"] == "level" and e["sys"] == 0.0, timeout=3)
        began = time.monotonic()
        rest = self.stop(svc)
        self.assertLess(time.monotonic() - began, 2)
        self.assertEqual(rest[-1]["event"], "stopped")
