#!/usr/bin/python3
"""Resident memory of vorn-ocr-core around `unload`, and its time to `ready`.

Starts the service on the real networks, then reports the wall and CPU
time to `ready` (CPU time is less disturbed by other load), RSS right after
`ready`, after warm `recognize` requests on a page, and after `unload`
(and again after a second round), so the gap after `unload` is measured
against the level at `ready` in the same process.

usage: bench/ocr_unload_rss.py BINARY MODELS_DIR PAGE [ROUNDS]
"""
import json
import os
import subprocess
import sys
import time


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def cpu_ms(pid):
    # utime and stime: fields 14 and 15 of /proc/PID/stat, after the name.
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def main():
    binary, models, page = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    start = time.monotonic()
    proc = subprocess.Popen([binary, "--models", models], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    ready = json.loads(proc.stdout.readline())
    ready_ms = (time.monotonic() - start) * 1000.0
    if ready.get("event") != "ready":
        sys.exit("no ready event: %r" % ready)

    def ask(request):
        proc.stdin.write((json.dumps(request) + "\n").encode())
        proc.stdin.flush()
        return json.loads(proc.stdout.readline())

    at_ready = rss_mib(proc.pid)
    print("time to ready: %.0f ms (CPU %.0f ms)" % (ready_ms, cpu_ms(proc.pid)))
    print("RSS at ready:           %7.1f MiB" % at_ready)
    for r in range(rounds):
        for i in range(3):
            answer = ask({"op": "recognize", "id": "r%d-%d" % (r, i), "path": page})
            if answer.get("event") != "result":
                sys.exit("recognize failed: %r" % answer)
        busy = rss_mib(proc.pid)
        ask({"op": "unload", "id": "u%d" % r})
        unloaded = rss_mib(proc.pid)
        print("round %d: after recognize %7.1f MiB, after unload %7.1f MiB (%+.1f MiB against ready)"
              % (r + 1, busy, unloaded, unloaded - at_ready))
    ask({"op": "shutdown", "id": "end"})
    proc.wait()


if __name__ == "__main__":
    main()
