"""CPU of live capture against plain recorders, on a private PipeWire server
(pipewire, pipewire-pulse, WirePlumber; tests/audio/sound_rigs.py) at two
fixed graph cadences.

At each cadence two streams of noise play into the "speakers" sink and the
"micfeed" sink (the microphone's feed). Then, in turns, for the same number
of seconds each:
  capture  the live capture path of vorn-audio-core (bench/live_capture.cpp:
           both sound-server streams, the microphone thread, the tap
           supervisor, the sinks and the rings, started as a "live" session
           starts them), less the harness's own drain, events and main
           threads, and
  plain    two stock `pacat --record` processes with 50 ms fragments, one on
           each of the same devices, writing to files.
Each turn's CPU time is read per thread from /proc (nanoseconds on the CPU,
so sleeping costs nothing and the machine's other load does not count),
over a window that starts once the recording runs. Turns alternate and are
repeated until the two ranges no longer overlap (at least --min-rounds, at
most --max-rounds); the ratio of the medians is printed for each cadence,
with the load average before and after and the context switches.

Usage: bench/live_capture.sh [--build DIR] [--seconds S] [--min-rounds N]
                             [--max-rounds N] [--cadences MS,MS]
Needs root (the rig runs the graph in real-time scheduling) and `make bench`.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "audio"))
from sound_rigs import PipeWireRig, RigError  # noqa: E402

RATE = 48000


def thread_stats(pid, skip=()):
    """(CPU nanoseconds, voluntary + involuntary context switches) of the
    threads of `pid` alive now, but those in `skip`."""
    cpu = switches = 0
    task = "/proc/%d/task" % pid
    try:
        tids = [t for t in os.listdir(task) if int(t) not in skip]
    except OSError:
        return 0, 0
    for tid in tids:
        try:
            with open("%s/%s/schedstat" % (task, tid)) as f:
                cpu += int(f.read().split()[0])
            with open("%s/%s/status" % (task, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue  # a thread that ended meanwhile
    return cpu, switches


class Turn:
    """CPU share (of one core) and context switches per second of some
    processes (each less the threads to skip) over a measured window, and
    the sound server's CPU share meanwhile."""

    def __init__(self, procs, server_pid, seconds):
        self.procs, self.server_pid, self.seconds = procs, server_pid, seconds

    def measure(self):
        before = [thread_stats(p, skip) for p, skip in self.procs]
        server0 = thread_stats(self.server_pid)[0]
        t0 = time.monotonic()
        time.sleep(self.seconds)
        wall = time.monotonic() - t0
        after = [thread_stats(p, skip) for p, skip in self.procs]
        server1 = thread_stats(self.server_pid)[0]
        self.cpu = sum(a[0] - b[0] for a, b in zip(after, before)) / 1e9 / wall
        self.switches = sum(a[1] - b[1] for a, b in zip(after, before)) / wall
        self.server = (server1 - server0) / 1e9 / wall
        return self


def capture_turn(harness, rig, seconds, warmup):
    """The capture path of a live session, in bench/live_capture.cpp, less
    its drain, events and main threads."""
    env = rig.client_environ()
    proc = subprocess.Popen([harness, "%.3f" % (seconds + warmup + 0.5)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        skip = set(json.loads(proc.stdout.readline())["other_tids"])
        time.sleep(warmup)
        turn = Turn([(proc.pid, skip)], rig.procs["pipewire-pulse"].pid, seconds).measure()
        end = json.loads(proc.stdout.readline())
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    turn.warnings = end["warnings"]
    turn.audio = end["audio_s"]
    turn.span = seconds + warmup + 0.5
    return turn


def plain_turn(rig, work, seconds, warmup):
    procs = []
    try:
        for dev in ("speakers.monitor", "mic"):
            with open(os.path.join(work, dev + ".raw"), "wb") as out:
                procs.append(subprocess.Popen(
                    ["pacat", "--record", "--device=" + dev, "--format=s16le", "--rate=48000",
                     "--channels=1", "--latency-msec=50"],
                    env=rig.env, stdout=out, stderr=subprocess.DEVNULL))
        time.sleep(warmup)
        turn = Turn([(p.pid, ()) for p in procs], rig.procs["pipewire-pulse"].pid,
                    seconds).measure()
    finally:
        for p in procs:
            p.terminate()
            p.wait()
    turn.warnings = []
    turn.span = seconds + warmup
    turn.audio = sum(os.path.getsize(os.path.join(work, d + ".raw"))
                     for d in ("speakers.monitor", "mic")) / 2 / RATE
    for dev in ("speakers.monitor", "mic"):
        os.unlink(os.path.join(work, dev + ".raw"))
    return turn


def noise_file(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(os.urandom(RATE * 2 * seconds))


def overlap(a, b):
    return not (max(a) < min(b) or max(b) < min(a))


def cadence(ms, args, work):
    quantum = RATE * ms // 1000
    root = os.path.join(work, "rig-%d" % ms)
    rig = PipeWireRig(root, quantum=quantum)
    try:
        rig.start()
        # Players loop a minute of noise: enough for every turn.
        noise = os.path.join(work, "noise.wav")
        if not os.path.exists(noise):
            noise_file(noise, 60)
        deadline = 0.0
        capture, plain = [], []
        for r in range(args.max_rounds):
            if time.monotonic() > deadline:  # (re)start the players before they run out
                rig.stop_players()
                for sink in ("speakers", "micfeed"):
                    rig.play(sink, noise, latency_ms=max(500, 3 * ms))
                deadline = time.monotonic() + 60 - 4 * (args.seconds + args.warmup) - 5
                time.sleep(1)
            capture.append(capture_turn(args.harness, rig, args.seconds, args.warmup))
            plain.append(plain_turn(rig, work, args.seconds, args.warmup))
            if r + 1 >= args.min_rounds and not overlap([t.cpu for t in capture],
                                                          [t.cpu for t in plain]):
                break
        return capture, plain
    finally:
        rig.kill()


def pct(x):
    return "%.2f %%" % (100 * x)


def report(ms, capture, plain):
    p = [t.cpu for t in capture]
    q = [t.cpu for t in plain]
    ratio = statistics.median(p) / statistics.median(q)
    print("cadence %d ms (graph quantum %d), %d rounds:" % (ms, RATE * ms // 1000, len(p)))
    print("  capture         %s of a core (range %s .. %s), %.0f context switches/s, "
          "pipewire-pulse %s" % (pct(statistics.median(p)), pct(min(p)), pct(max(p)),
                                 statistics.median(t.switches for t in capture),
                                 pct(statistics.median(t.server for t in capture))))
    print("  plain recorders %s of a core (range %s .. %s), %.0f context switches/s, "
          "pipewire-pulse %s" % (pct(statistics.median(q)), pct(min(q)), pct(max(q)),
                                 statistics.median(t.switches for t in plain),
                                 pct(statistics.median(t.server for t in plain))))
    print("  audio recorded per turn, both tracks: capture %.1f s in %.1f s, plain %.1f s in %.1f s"
          % (statistics.median(t.audio for t in capture), capture[0].span,
             statistics.median(t.audio for t in plain), plain[0].span))
    warned = sorted({w for t in capture for w in t.warnings})
    if warned:
        print("  capture warnings: " + ", ".join(warned))
    verdict = "met" if ratio <= 1.1 else "NOT met"
    print("  ratio capture / plain: %.2fx (goal <= 1.10x: %s%s)" % (
        ratio, verdict, "" if not overlap(p, q) else "; ranges overlap"))
    return ratio


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=1.5)
    ap.add_argument("--min-rounds", type=int, default=3)
    ap.add_argument("--max-rounds", type=int, default=8)
    ap.add_argument("--cadences", default="20,200")
    args = ap.parse_args()
    args.harness = os.path.abspath(os.path.join(args.build, "bench", "live_capture"))
    if os.geteuid() != 0:
        sys.exit("live_capture: needs root (the rig runs its graph in real-time scheduling)")
    if not os.access(args.harness, os.X_OK):
        sys.exit("live_capture: no %s (make bench first)" % args.harness)
    for tool in PipeWireRig.TOOLS:
        if shutil.which(tool) is None:
            sys.exit("live_capture: needs %s (scripts/setup.sh installs it)" % tool)
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    work = tempfile.mkdtemp(prefix="vorn-bench-live-")
    try:
        results = {}
        for ms in (int(c) for c in args.cadences.split(",")):
            try:
                results[ms] = cadence(ms, args, work)
            except RigError as e:
                sys.exit("live_capture: the PipeWire rig did not start: %s" % e)
        with open("/proc/loadavg") as f:
            load_after = f.read().split()[:3]
        print("vorn-audio-core live capture against two plain pacat recorders; %.0f s per turn; "
              "load average %s before, %s after (%d cores)" % (
                  args.seconds, " ".join(load_before), " ".join(load_after), os.cpu_count()))
        for ms, (capture, plain) in results.items():
            report(ms, capture, plain)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
