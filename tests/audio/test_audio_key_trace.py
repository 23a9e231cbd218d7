"""After a session the log key is gone from vorn-audio-core's memory: neither
its 32 bytes nor its base64 text are left anywhere writable, while the
process still runs."""
import base64
import os
import re
import shutil
import tempfile
import unittest

import test_audio_service as audio


CHUNK = 1 << 24
# Larger mappings are address space reserved, not used: a sanitizer's
# shadow memory spans terabytes.
LARGEST_REGION = 1 << 34


def count_in_writable_memory(pid, needles):
    """How often each needle occurs in the writable mappings of a live
    process, and how many bytes were read."""
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read().splitlines()
    hits, scanned = [0] * len(needles), 0
    overlap = max(map(len, needles)) - 1
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for entry in maps:
            m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+)", entry)
            if not m or "w" not in m.group(3) or entry.endswith("[vvar]"):
                continue
            lo, hi = int(m.group(1), 16), int(m.group(2), 16)
            if hi - lo > LARGEST_REGION:
                continue
            tail = b""
            for at in range(lo, hi, CHUNK):
                try:
                    mem.seek(at)
                    data = mem.read(min(CHUNK, hi - at))
                except OSError:
                    tail = b""
                    continue  # guard pages and the like cannot be read
                scanned += len(data)
                window = tail + data
                for k, needle in enumerate(needles):
                    # Count matches that end in the new data only.
                    hits[k] += window.count(needle) - tail.count(needle)
                tail = window[-overlap:]
    return hits, scanned


def can_read_memory_of_children():
    if os.geteuid() == 0:
        return True
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as f:
            return f.read().strip() == "0"
    except OSError:
        return True  # no Yama: same uid is enough


class KeyTrace(unittest.TestCase):
    def setUp(self):
        if not can_read_memory_of_children():
            self.skipTest("reading another process's memory needs root or ptrace_scope 0")
        self.tmp = tempfile.mkdtemp(prefix="vorn-audio-key-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_no_copy_of_the_key_survives_a_session(self):
        key = os.urandom(32)
        key_text = base64.b64encode(key)
        svc = audio.Service()
        # A line cut short and a key one byte short run the error paths first.
        svc.send('["start","m","mock",null,"%s"' % key_text.decode())
        svc.send(audio.start_cmd(key=base64.b64encode(key[:31]).decode()))
        self.assertEqual([e.get("code") for e in svc.fence()], ["bad_control", "wal_key"])
        svc.send(audio.start_cmd(wal_dir=os.path.join(self.tmp, "wal"), key=key_text.decode()))
        self.assertEqual(svc.next_event()["event"], "started")
        svc.wait_for(lambda e: e["event"] == "segment")
        svc.send({"cmd": "stop"})
        svc.wait_for(lambda e: e["event"] == "stopped")
        svc.fence()

        # Standard input stays open: the process is alive and idle.
        try:
            hits, scanned = count_in_writable_memory(svc.proc.pid, [key, key_text])
        except PermissionError as e:
            svc.finish()
            self.skipTest("cannot read the child's memory: %s" % e)
        self.assertGreater(scanned, 0)
        code, _ = svc.finish()
        self.assertEqual(code, 0)
        self.assertEqual(dict(zip(("key bytes", "key text"), hits)), {"key bytes": 0, "key text": 0})


if __name__ == "__main__":
    unittest.main()
