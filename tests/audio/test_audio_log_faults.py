"""The segment log under a full disk, at the end of its numbering, with
hostile names in its directory and with a log path the system would cut:
what the host sees and what stays on disk."""
import contextlib
import json
import os
import stat
import subprocess
import time
import unittest

import test_audio_service as base
from test_audio_service import SEGMENT_BYTES, Service, start_cmd, track_of

PAGE = 4096
TRACKS = ("sys", "mic")
TONES = {"sys": base.SYS_TONE, "mic": base.MIC_TONE}


@contextlib.contextmanager
def small_tmpfs(case, where, size):
    if os.geteuid() != 0:
        case.skipTest("mounting a tmpfs needs root")
    os.mkdir(where)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", where],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        case.skipTest("mounting a tmpfs is not permitted here")
    try:
        yield where
    finally:
        subprocess.run(["umount", where])


def fill_up(path):
    """Writes zeros into `path` until the file system is full."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, bytes(65536))
    except OSError:
        pass
    finally:
        os.close(fd)


def segment_names(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("seg-"))


def manifest_lines(directory):
    path = os.path.join(directory, "manifest.jsonl")
    if not os.path.exists(path):
        return []
    data = base.read_file(path)
    if data:
        assert data.endswith(b"\n"), data[-80:]
    return [json.loads(m) for m in data.decode().splitlines()]


def wal_errors(svc):
    return [e for e in svc.events if e["event"] == "error"]


class FullDisk(base.TempDirCase):
    def wait_until_both_tracks_fail(self, svc):
        failed = set()
        while failed != set(TRACKS):
            e = svc.wait_for(lambda e: e["event"] in ("error", "segment"), timeout=20)
            self.assertEqual((e["event"], e.get("code")), ("error", "wal_write"), e)
            self.assertIn("No space left on device", e["message"])
            failed.add(os.path.basename(os.path.dirname(e["message"].split(": ")[0])))

    def test_a_full_disk_is_one_error_per_track_and_leaves_no_stray_file(self):
        with small_tmpfs(self, os.path.join(self.tmp, "mnt"), 2 << 20) as mnt:
            wal = os.path.join(mnt, "wal")
            fill_up(os.path.join(mnt, "filler"))
            svc = Service()
            svc.send(start_cmd(wal_dir=wal))
            svc.next_event()
            self.wait_until_both_tracks_fail(svc)
            time.sleep(1.0)  # about a hundred more attempts per track
            svc.send({"cmd": "stop"})
            code, rest = svc.finish()
            self.assertEqual(code, 0)
            self.assertEqual([(e["event"], e["segments"], e["bytes"]) for e in rest],
                             [("stopped", 0, 0)])
            errors = wal_errors(svc)
            self.assertEqual(sorted(e["message"] for e in errors),
                             sorted(os.path.join(wal, t, "seg-00000000.pcm") +
                                    ": No space left on device" for t in TRACKS))
            for track in TRACKS:
                self.assertEqual(segment_names(os.path.join(wal, track)), [])
                self.assertEqual(manifest_lines(os.path.join(wal, track)), [])

    def test_when_space_returns_the_backlog_follows_in_ordinary_segments(self):
        with small_tmpfs(self, os.path.join(self.tmp, "mnt"), 2 << 20) as mnt:
            wal = os.path.join(mnt, "wal")
            filler = os.path.join(mnt, "filler")
            fill_up(filler)
            svc = Service()
            svc.send(start_cmd(wal_dir=wal))
            svc.next_event()
            self.wait_until_both_tracks_fail(svc)
            time.sleep(1.5)
            # Room for the backlog (the filler was smaller than 2 MB).
            os.remove(filler)
            svc.wait_for(lambda e: e["event"] == "segment")
            svc.send({"cmd": "stop"})
            code, rest = svc.finish()
            self.assertEqual(code, 0)
            self.assertEqual(rest[-1]["event"], "stopped")
            self.assertEqual(len(wal_errors(svc)), 2)  # one episode per track
            segments = [e for e in svc.events if e["event"] == "segment"]
            self.assertEqual(rest[-1]["segments"], len(segments))
            for track in TRACKS:
                mine = [e for e in segments if track_of(e) == track]
                self.assertEqual([e["seq"] for e in mine], list(range(len(mine))))
                self.assertGreaterEqual(len(mine), 2)
                self.assertEqual({e["bytes"] for e in mine[:-1]}, {SEGMENT_BYTES})
                self.assertLess(mine[-1]["bytes"], SEGMENT_BYTES)
                pcm = b"".join(base.read_file(e["path"]) for e in mine)
                samples = base.pcm_samples(pcm)
                self.assertEqual(samples, base.mock_samples(TONES[track], len(samples)), track)
                directory = os.path.join(wal, track)
                self.assertEqual([(m["seq"], m["bytes"]) for m in manifest_lines(directory)],
                                 [(e["seq"], e["bytes"]) for e in mine])
                self.assertEqual(len(segment_names(directory)), len(mine))

    def test_a_manifest_line_cut_short_by_a_full_disk_is_cut_back(self):
        with small_tmpfs(self, os.path.join(self.tmp, "mnt"), 2 << 20) as mnt:
            wal = os.path.join(mnt, "wal")
            # Each manifest ends 10 bytes before a page boundary: the next
            # line needs a new page.
            pad = ('{"pad":"' + "x" * (PAGE - 10 - 11) + '"}\n').encode()
            self.assertEqual(len(pad), PAGE - 10)
            for track in TRACKS:
                os.makedirs(os.path.join(wal, track))
                with open(os.path.join(wal, track, "manifest.jsonl"), "wb") as f:
                    f.write(pad)
            filler = os.path.join(mnt, "filler")
            fill_up(filler)
            svc = Service()
            svc.send(start_cmd(wal_dir=wal))
            svc.next_event()
            self.wait_until_both_tracks_fail(svc)
            # Exactly the pages of one segment file: its manifest line finds
            # 10 bytes in the last page and then no space.
            os.truncate(filler, os.path.getsize(filler) - -(-SEGMENT_BYTES // PAGE) * PAGE)
            first = svc.wait_for(lambda e: e["event"] == "segment")
            lucky = os.path.join(wal, track_of(first))
            self.assertEqual(base.read_file(os.path.join(lucky, "manifest.jsonl")), pad)
            os.remove(filler)
            svc.wait_for(lambda e: e["event"] == "segment" and e["seq"] > first["seq"]
                         and track_of(e) == track_of(first))
            svc.send({"cmd": "stop"})
            code, rest = svc.finish()
            self.assertEqual(code, 0)
            segments = [e for e in svc.events if e["event"] == "segment"]
            for track in TRACKS:
                lines = manifest_lines(os.path.join(wal, track))  # whole lines only
                self.assertEqual(lines[0], {"pad": "x" * (PAGE - 21)})
                listed = [(m["seq"], m["bytes"]) for m in lines[1:]]
                written = [(e["seq"], e["bytes"]) for e in segments if track_of(e) == track]
                if track == track_of(first):
                    self.assertEqual(listed, written[1:])  # the first one's line was lost
                else:
                    self.assertEqual(listed, written)
            self.assertTrue(os.path.exists(first["path"]))


class Numbering(base.TempDirCase):
    def test_at_the_top_of_the_range_appends_fail_and_nothing_is_overwritten(self):
        wal = os.path.join(self.tmp, "wal")
        sys_dir = os.path.join(wal, "sys")
        os.makedirs(sys_dir)
        top = os.path.join(sys_dir, "seg-18446744073709551615.pcm")
        with open(top, "wb") as f:
            f.write(b"keep")
        svc = Service()
        svc.send(start_cmd(wal_dir=wal))
        self.assertEqual(svc.next_event()["resumedFrom"], 18446744073709551615)
        error = svc.wait_for(lambda e: e["event"] == "error", timeout=15)
        self.assertEqual(error["code"], "wal_write")
        self.assertEqual(error["message"],
                         sys_dir + ": 分段序号已用尽（最大 18446744073709551615），不再写入")
        if not any(e["event"] == "segment" for e in svc.events):
            svc.wait_for(lambda e: e["event"] == "segment")  # the mic goes on
        time.sleep(0.5)
        svc.send({"cmd": "stop"})
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(len(wal_errors(svc)), 1)
        segments = [e for e in svc.events if e["event"] == "segment"]
        self.assertEqual({track_of(e) for e in segments}, {"mic"})
        self.assertEqual([e["seq"] for e in segments], [0, 1])
        self.assertEqual(rest[-1]["segments"], 2)
        self.assertEqual(base.read_file(top), b"keep")
        self.assertEqual(segment_names(sys_dir), ["seg-18446744073709551615.pcm"])
        self.assertEqual(manifest_lines(sys_dir), [])


class PrivateLog(base.TempDirCase):
    def test_files_are_0600_and_directories_0700_even_under_umask_000(self):
        wal = os.path.join(self.tmp, "wal")
        was = os.umask(0)
        try:
            svc = Service()
        finally:
            os.umask(was)
        svc.send(start_cmd(wal_dir=wal))
        svc.next_event()
        svc.wait_for(lambda e: e["event"] == "level")
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual([e["event"] for e in rest], ["segment", "segment", "stopped"])
        modes = {}
        for root, dirs, files in os.walk(wal):
            for name in [root] + [os.path.join(root, n) for n in files]:
                modes[os.path.relpath(name, wal)] = stat.S_IMODE(os.lstat(name).st_mode)
        self.assertEqual(modes, {".": 0o700, "sys": 0o700, "mic": 0o700,
                                 "sys/seg-00000000.pcm": 0o600, "sys/manifest.jsonl": 0o600,
                                 "mic/seg-00000000.pcm": 0o600, "mic/manifest.jsonl": 0o600})

    def test_a_planted_manifest_link_is_refused_not_followed(self):
        wal = os.path.join(self.tmp, "wal")
        os.makedirs(os.path.join(wal, "sys"))
        victim = os.path.join(self.tmp, "victim.txt")
        with open(victim, "w") as f:
            f.write("untouched\n")
        link = os.path.join(wal, "sys", "manifest.jsonl")
        os.symlink(victim, link)
        svc = Service()
        svc.send(start_cmd(wal_dir=wal))
        svc.next_event()
        e = svc.next_event()
        self.assertEqual((e["event"], e["code"]), ("error", "wal_init"))
        self.assertEqual(e["message"], link + ": Too many levels of symbolic links")
        time.sleep(0.3)
        svc.send({"cmd": "stop"})
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest, [])
        self.assertEqual(base.read_file(victim), b"untouched\n")
        self.assertEqual(sorted(os.listdir(wal)), ["sys"])
        self.assertEqual(os.listdir(os.path.join(wal, "sys")), ["manifest.jsonl"])


class ExactPaths(base.TempDirCase):
    def test_a_log_directory_with_a_nul_byte_is_wal_init_and_creates_nothing(self):
        # What the path would be cut to holds an earlier recording.
        os.makedirs(os.path.join(self.tmp, "a", "sys"))
        open(os.path.join(self.tmp, "a", "sys", "seg-00000009.pcm"), "wb").close()
        wal = os.path.join(self.tmp, "a\u0000b")
        svc = Service()
        svc.send(start_cmd(wal_dir=wal))
        self.assertEqual(svc.next_event()["resumedFrom"], 0)
        e = svc.next_event()
        self.assertEqual((e["event"], e["code"]), ("error", "wal_init"))
        self.assertEqual(e["message"], wal + ": Invalid argument")
        svc.send({"cmd": "stop"})
        code, rest = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(rest, [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a"])
        self.assertEqual(os.listdir(os.path.join(self.tmp, "a")), ["sys"])
        self.assertEqual(os.listdir(os.path.join(self.tmp, "a", "sys")), ["seg-00000009.pcm"])


if __name__ == "__main__":
    unittest.main()
