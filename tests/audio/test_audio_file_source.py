"""The "file:" source as the host sees it: real WAV files of any layout are
recorded at the right pitch and level, and files that cannot be played are
refused at once without holding up the control loop."""
import math
import os
import struct
import threading
import time
import unittest
import wave

from test_audio_service import Service, TempDirCase, pcm_samples, read_file, start_cmd

TONE_HZ = 440.0
AMPLITUDE = 0.5


def tone(rate, seconds):
    return [AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * i / rate) for i in range(int(rate * seconds))]


def write_pcm_wav(path, rate, channels, width, values):
    """PCM through Python's wave module; 8-bit WAV samples are unsigned."""
    frames = bytearray()
    for v in values:
        if width == 1:
            sample = struct.pack("<B", int(round(v * 127)) + 128)
        else:
            full = (1 << (8 * width - 1)) - 1
            sample = int(round(v * full)).to_bytes(width, "little", signed=True)
        frames += sample * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def write_float_wav(path, rate, channels, values):
    data = b"".join(struct.pack("<f", v) * channels for v in values)
    block = 4 * channels
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 3, channels, rate, rate * block, block, 32) +
              b"data" + struct.pack("<I", len(data)))
    with open(path, "wb") as f:
        f.write(header + data)


def pitch_and_rms(samples):
    rising = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    rms = math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768.0
    return rising * 48000.0 / len(samples), rms


def record(svc, source, wal, seconds):
    """Records `source` for about `seconds`; the tails of both tracks."""
    svc.send(start_cmd(source=source, wal_dir=wal))
    assert svc.next_event()["event"] == "started"
    time.sleep(seconds)
    svc.send({"cmd": "stop"})
    tails = [svc.next_event() for _ in range(2)]
    assert svc.next_event()["event"] == "stopped"
    return tails


class WavLayouts(TempDirCase):
    def test_any_wav_layout_records_at_the_right_pitch_and_level(self):
        cases = {
            "s16 44.1 kHz stereo": lambda p: write_pcm_wav(p, 44100, 2, 2, tone(44100, 1)),
            "f32 48 kHz mono": lambda p: write_float_wav(p, 48000, 1, tone(48000, 1)),
            "s24 96 kHz mono": lambda p: write_pcm_wav(p, 96000, 1, 3, tone(96000, 1)),
            "u8 22.05 kHz mono": lambda p: write_pcm_wav(p, 22050, 1, 1, tone(22050, 1)),
        }
        results = {}

        def run(name, make):
            path = os.path.join(self.tmp, name.replace(" ", "_") + ".wav")
            make(path)
            svc = Service()
            try:
                results[name] = (record(svc, "file:" + path, os.path.join(self.tmp, name), 1.5), svc)
            except Exception as e:  # reported below
                results[name] = (e, svc)

        workers = [threading.Thread(target=run, args=item) for item in cases.items()]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        for name in cases:
            with self.subTest(layout=name):
                tails, svc = results[name]
                self.assertIsInstance(tails, list, tails)
                for tail in tails:
                    samples = pcm_samples(read_file(tail["path"]))
                    self.assertGreater(len(samples), 48000)
                    pitch, rms = pitch_and_rms(samples)
                    self.assertAlmostEqual(pitch, TONE_HZ, delta=4.0)
                    self.assertAlmostEqual(rms, AMPLITUDE / math.sqrt(2), delta=0.01)
                self.assertFalse([e for e in svc.events if e["event"] in ("warning", "error")])
                self.assertEqual(svc.finish()[0], 0)


class RefusedFiles(TempDirCase):
    def test_files_that_cannot_be_played_are_refused_at_once(self):
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        notes = os.path.join(self.tmp, "notes.txt")
        with open(notes, "w") as f:
            f.write("not audio\n" * 100)
        cases = [
            ("/dev/zero", "不是普通文件"),
            (fifo, "不是普通文件"),
            (notes, "不是可读的 WAV 文件："),
            (notes + "\0.wav", "路径含有 NUL 字节"),
        ]
        for path, why in cases:
            with self.subTest(path=path):
                svc = Service()
                began = time.monotonic()
                svc.send(start_cmd(source="file:" + path, wal_dir=os.path.join(self.tmp, "wal")))
                self.assertEqual(svc.next_event()["source"], "file:" + path)
                errors = [svc.next_event(timeout=2) for _ in range(2)]
                self.assertLess(time.monotonic() - began, 2.0)
                for e in errors:
                    self.assertEqual((e["event"], e["code"]), ("error", "file_source"))
                    self.assertTrue(e["message"].startswith("读取 %s 失败：%s" % (path, why)), e["message"])
                # The control loop was never held up.
                svc.send({"cmd": "stop"})
                stopped = svc.next_event(timeout=2)
                self.assertEqual((stopped["event"], stopped["segments"]), ("stopped", 0))
                self.assertEqual(svc.finish(), (0, []))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for text in f:
            if text.startswith("VmHWM:"):
                return int(text.split()[1]) / 1024.0
    raise AssertionError("no VmHWM")


class StopDuringLoad(TempDirCase):
    def test_a_stop_ends_the_load_of_a_long_file(self):
        """7.2 KB at 1 Hz is an hour at 48 kHz, 345.6 MB and seconds of
        work to load: each stop ends its load, so none runs on and none
        piles up on the next."""
        if not os.path.isdir("/proc/self/task"):
            self.skipTest("needs /proc to count the program's threads")
        path = os.path.join(self.tmp, "hour-at-1hz.wav")
        write_pcm_wav(path, 1, 1, 2, [0.25 * (i % 3 - 1) for i in range(3600)])
        svc = Service()
        self.addCleanup(svc.kill)
        self.assertEqual(svc.fence(), [])
        idle = thread_count(svc.proc.pid)
        for round in range(8):
            with self.subTest(round=round):
                svc.send(start_cmd(source="file:" + path, wal_dir=os.path.join(self.tmp, "wal")))
                self.assertEqual(svc.next_event()["event"], "started")
                time.sleep(0.2)  # the load is well under way
                svc.send({"cmd": "stop"})
                events = svc.fence()  # answered once the stop is done
                self.assertEqual(events[-1]["event"], "stopped")
                self.assertEqual([e for e in events if e["event"] in ("warning", "error")], [])
                # Both feeders were joined: no load runs on its own.
                self.assertEqual(thread_count(svc.proc.pid), idle)
        self.assertLess(peak_rss_mib(svc.proc.pid), 400)
        self.assertEqual(svc.finish()[0], 0)


if __name__ == "__main__":
    unittest.main()
