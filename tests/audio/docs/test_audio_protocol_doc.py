"""Every vorn-audio-core example of docs/protocol.md, run through the real
program as the document says, and the document's decrypt recipe run on the
segments an encrypted example leaves behind."""
import json
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["VORN_SOURCE_DIR"], "tests", "docs"))
import protocol_doc as doc  # noqa: E402

BIN = os.environ["VORN_AUDIO_CORE"]
LINE_GAP = 1.0  # seconds between the lines of an example, and before the end


def mock_sys_samples(n):
    """The first samples of the mock source's "sys" tone (220 Hz, 0.25)."""
    step, amplitude = 0.02879793265790644, 0.25
    phase, x, out = 0.0, 0x9E3779B9, []
    for _ in range(n):
        phase += step
        if phase >= 6.283185307179586:
            phase -= 6.283185307179586
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        v = math.sin(phase) * amplitude + (x / 4294967295.0 - 0.5) * 0.02
        out.append(int(max(-32768.0, min(32767.0, max(-1.0, min(1.0, v)) * 32767.0))))
    return out


class AudioExamples(unittest.TestCase):
    def check(self, example, out):
        actual = doc.parse_lines(out.splitlines(), repr(example))
        expected = doc.parse_lines(example.expected.lines, repr(example))
        # Levels come about every 100 ms: each one must have the documented
        # shape, the rest is compared in order without them.
        levels = [e for e in expected if e["event"] == "level"]
        for a in actual:
            if a["event"] == "level" and levels:
                self.assertEqual(doc.shape_errors(levels[0], a), [], a)
        if levels:
            self.assertTrue(any(a["event"] == "level" for a in actual), "no level event")
        actual = [a for a in actual if a["event"] != "level"]
        expected = [e for e in expected if e["event"] != "level"]
        self.assertEqual([a["event"] for a in actual], [e["event"] for e in expected], out)
        for k, (e, a) in enumerate(zip(expected, actual)):
            self.assertEqual(doc.shape_errors(e, a), [], "event %d: %s" % (k + 1, a))
        return actual

    def test_the_document_has_audio_examples(self):
        self.assertGreaterEqual(len(doc.examples("audio")), 3)
        commands = doc.lines_in("audio")
        for cmd in ("start", "pause", "resume", "stop"):
            self.assertIn('"cmd":"%s"' % cmd, commands)
        self.assertIn('"walKey"', commands)

    def test_every_example_answers_as_documented(self):
        recipe = {}
        exec(compile(doc.code_block("decrypt-recipe"), "docs/protocol.md decrypt recipe", "exec"),
             recipe)
        decrypted = 0

        def check(example, out, cwd):
            nonlocal decrypted
            events = self.check(example, out)
            decrypted += self.check_log(example, events, cwd, recipe["decrypt_segment"])

        # As the document says: a fresh program in an empty directory without
        # VORN_WAL_DIR, the lines a second apart, the input closed a second
        # after the last.
        doc.run_every_example(self, "audio", BIN, check, fresh_dir=True, line_gap=LINE_GAP,
                              drop_env=("VORN_WAL_DIR", "VORN_TAP_DEBUG"), timeout=120)
        self.assertGreater(decrypted, 0, "no example left an encrypted segment")

    def check_log(self, example, events, cwd, decrypt_segment):
        """What the segment events report is on disk, listed in the manifests;
        encrypted segments open with the recipe and their session's key.
        Returns the number of segments decrypted."""
        # A segment belongs to the session started last; its key is that of
        # the start command with the same meetingId.
        keys = {}
        for line in example.given.lines:
            c = json.loads(line)
            if isinstance(c, dict) and c.get("cmd") == "start" and "meetingId" in c:
                keys[c["meetingId"]] = c.get("walKey")
            elif isinstance(c, list) and c[:1] == ["start"] and len(c) == 5:
                keys[c[1]] = c[4]  # the list form: the fields by position
        key = None
        decrypted = 0
        for e in events:
            if e["event"] == "started":
                key = keys[e["meetingId"]]
            if e["event"] != "segment":
                continue
            path = os.path.join(cwd, e["path"])
            track = os.path.basename(os.path.dirname(path))
            self.assertIn(track, ("sys", "mic"))
            with open(os.path.join(os.path.dirname(path), "manifest.jsonl")) as f:
                listed = [json.loads(t) for t in f.read().splitlines()]
            self.assertIn({"track": track, "seq": e["seq"], "bytes": e["bytes"]},
                          [{k: m[k] for k in ("track", "seq", "bytes")} for m in listed])
            size = os.path.getsize(path)
            if key is None:
                self.assertEqual(size, e["bytes"])
                continue
            self.assertEqual(size, e["bytes"] + 32)
            pcm = decrypt_segment(path, key)
            self.assertEqual(len(pcm), e["bytes"])
            if track == "sys" and e["seq"] == 0:
                self.assertEqual(list(struct.unpack("<5h", pcm[:10])), mock_sys_samples(5))
            decrypted += 1
        return decrypted


if __name__ == "__main__":
    unittest.main()
