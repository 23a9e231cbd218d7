#!/usr/bin/python3
"""Soak run of vorn-ocr-core: N mixed requests against the real networks,
one at a time, printing the resident set size after warm-up and at the end.

usage: bench/ocr_soak.py BINARY MODELS_DIR [N]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    binary, models = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    tmp = tempfile.mkdtemp(prefix="vorn-soak-")
    white = os.path.join(tmp, "white.png")
    Image.new("RGB", (640, 480), (255, 255, 255)).save(white)
    corrupt = os.path.join(tmp, "corrupt.png")
    with open(os.path.join(src, "fixtures", "sample.png"), "rb") as f:
        data = bytearray(f.read())
    for k in range(200, len(data), 97):
        data[k] ^= 0x5A
    with open(corrupt, "wb") as f:
        f.write(data)
    sample = os.path.join(src, "fixtures", "sample.png")
    rng = random.Random(1)
    requests = [
        lambda i: json.dumps({"op": "recognize", "id": str(i), "path": sample}),
        lambda i: json.dumps({"op": "recognize", "id": str(i), "path": white}),
        lambda i: json.dumps({"op": "recognize", "id": str(i), "path": corrupt}),
        lambda i: json.dumps({"op": "recognize", "id": str(i), "path": "/no/such.png"}),
        lambda i: json.dumps({"op": "ping", "id": str(i)}),
        lambda i: json.dumps({"op": "unload", "id": str(i)}),
        lambda i: '{"op":"ping","id":' + "[" * rng.randrange(1, 300),
        lambda i: bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 500))).decode(),
    ]
    proc = subprocess.Popen([binary, "--models", models], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    proc.stdout.readline()

    def ask(line):
        proc.stdin.write(line.encode() + b"\n")
        proc.stdin.flush()
        return proc.stdout.readline()

    ask(requests[0](0))
    before = rss_kib(proc.pid)
    kinds = {}
    trace = []
    for i in range(n):
        if i % 250 == 0:
            trace.append(rss_kib(proc.pid))
        answer = json.loads(ask(rng.choice(requests)(i)))
        key = answer["event"] + "/" + answer.get("code", answer.get("verdict", ""))
        kinds[key] = kinds.get(key, 0) + 1
    after = rss_kib(proc.pid)
    proc.stdin.close()
    status = proc.wait()
    print("requests: %d  answers: %s" % (n, dict(sorted(kinds.items()))))
    print("RSS every 250 requests (KiB):", trace)
    print("RSS after warm-up: %d KiB, after soak: %d KiB (ratio %.3f); exit %d" % (before, after, after / before, status))


if __name__ == "__main__":
    main()
