#!/usr/bin/python3
"""Peak memory and warm speed of vorn-ocr-core against a plain pipeline and,
when given, against another build of the service (the landed one), all in
one run.

usage: bench/ocr_memory.py BUILD [--landed OTHER_BUILD] [--models DIR]
                           [--runs N] [--pages N] [--pipeline-runs N]

BUILD and OTHER_BUILD are build directories of `make bench` (the programs
are BUILD/ocr/vorn-ocr-core, BUILD/bench/ocr_plain_pipeline and
BUILD/bench/ocr_pipeline; the plain pipeline always comes from BUILD).
MODELS defaults to BUILD's source tree .deps/models/ppocr-v4, as the bench
programs find it. The pages are rendered into a temporary directory by
render_pages.py and removed at the end.

Prints, for each service and the plain pipeline:
  - peak RSS (VmHWM) of one process after `ready` and three requests on a
    1920 x 1080 page whose 18 lines fill all six width buckets;
  - peak RSS of one process over N varied screenshots, twice, and the time
    it took (one process after the other, so this one follows the load);
  - warm recognize time on the six-bucket page: the processes stay up and
    take turns request by request (in rotating order), so that a change in
    the machine's load hits them alike; median and range;
  - time to `ready` (wall and CPU, median of alternating starts), RSS once
    `ready` (after a ping) and after `unload`;
  - the ratio that bench/ocr_pipeline prints, for each build.
Memory figures hardly depend on the machine's load, times do: the load
average is printed at the start and the end.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # carries PIL for the page renderer


def status_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_ms(pid):
    # utime and stime: fields 14 and 15 of /proc/PID/stat, after the name.
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Process:
    """One service or plain-pipeline process speaking JSON lines."""

    def __init__(self, name, argv, plain):
        self.name, self.plain = name, plain
        start = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = json.loads(self.proc.stdout.readline() or "{}")
        self.ready_ms = (time.monotonic() - start) * 1000.0
        if ready.get("event") != "ready":
            sys.exit("%s: no ready event: %r" % (name, ready))
        self.ready_cpu_ms = cpu_ms(self.proc.pid)
        # A service may tidy up right after `ready`; a ping answered means
        # it is waiting for requests.
        if not plain:
            self.ask({"op": "ping", "id": "p"})
        self.ready_rss = status_mib(self.proc.pid, "VmRSS:")

    def ask(self, request):
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def recognize(self, path):
        """The answer and its wall time in ms."""
        start = time.monotonic()
        if self.plain:
            self.proc.stdin.write((path + "\n").encode())
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        else:
            answer = self.ask({"op": "recognize", "id": "r", "path": path})
        ms = (time.monotonic() - start) * 1000.0
        if answer.get("event") != "result":
            sys.exit("%s: recognize %s failed: %r" % (self.name, path, answer))
        return answer, ms

    def unload(self):
        if not self.plain:
            self.ask({"op": "unload", "id": "u"})

    def rss(self):
        return status_mib(self.proc.pid, "VmRSS:")

    def hwm(self):
        return status_mib(self.proc.pid, "VmHWM:")

    def close(self):
        if not self.plain:
            self.ask({"op": "shutdown", "id": "end"})
        self.proc.stdin.close()
        self.proc.wait()


def texts(answer):
    return [(b["text"], b["confidence"]) for b in answer["blocks"]]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--landed", help="build directory of the service to compare against")
    ap.add_argument("--models")
    ap.add_argument("--runs", type=int, default=15, help="timed requests per process (default 15)")
    ap.add_argument("--pages", type=int, default=41, help="varied screenshots (default 41)")
    ap.add_argument("--pipeline-runs", type=int, default=5, help="RUNS for bench/ocr_pipeline (default 5)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    models = args.models or os.path.join(HERE, "..", ".deps", "models", "ppocr-v4")
    services = [("service", os.path.join(build, "ocr", "vorn-ocr-core"))]
    if args.landed:
        services.append(("landed", os.path.join(os.path.abspath(args.landed), "ocr", "vorn-ocr-core")))
    plain_binary = os.path.join(build, "bench", "ocr_plain_pipeline")

    def start(name):
        if name == "plain":
            return Process(name, [plain_binary, models], plain=True)
        return Process(name, [dict(services)[name], "--models", models], plain=False)

    names = [n for n, _ in services] + ["plain"]
    tmp = tempfile.mkdtemp(prefix="vorn-ocr-memory-")
    try:
        six = os.path.join(tmp, "six-buckets.png")
        subprocess.run([PYTHON, os.path.join(HERE, "render_pages.py"), "six", six], check=True)
        varied_dir = os.path.join(tmp, "varied")
        subprocess.run([PYTHON, os.path.join(HERE, "render_pages.py"), "varied", varied_dir, str(args.pages)],
                       check=True)
        varied = sorted(os.path.join(varied_dir, f) for f in os.listdir(varied_dir))

        print("load average at start: %s (%d cores)" % (load_average(), os.cpu_count()))
        print("models: %s" % os.path.abspath(models))
        for n, path in services:
            print("%-8s %s" % (n, path))
        print("%-8s %s" % ("plain", plain_binary))

        # 1. Six-bucket page: a fresh process each, ready, three requests.
        six_hwm, ready_rss, unload_rss, first = {}, {}, {}, {}
        for name in names:
            p = start(name)
            ready_rss[name] = p.ready_rss
            for _ in range(3):
                answer, _ = p.recognize(six)
            first[name] = answer
            six_hwm[name] = p.hwm()
            p.unload()
            unload_rss[name] = p.rss()
            p.close()
        buckets = first["plain"].get("buckets", [])
        print("\nsix-bucket page: %d lines, buckets %s" % (sum(n for _, n in buckets),
                                                          ", ".join("%d x%d" % (b, n) for b, n in buckets)))
        same = all(texts(first[n]) == texts(first["plain"]) for n in names)
        print("texts and confidences of every process identical: %s" % ("yes" if same else "NO"))

        # 2. Varied screenshots, twice, in one fresh process each.
        varied_hwm, varied_ms, varied_texts = {}, {}, {}
        for name in names:
            p = start(name)
            varied_ms[name] = 0.0
            for round in range(2):
                for path in varied:
                    answer, ms = p.recognize(path)
                    varied_ms[name] += ms
                    if round == 0:
                        varied_texts.setdefault(name, []).append(texts(answer))
            varied_hwm[name] = p.hwm()
            p.close()
        for name in names[1:]:
            differ = sum(a != b for a, b in zip(varied_texts[names[0]], varied_texts[name]))
            print("%d varied pages: %s reads %d of them differently from %s" % (len(varied), name, differ, names[0]))

        # 3. Warm recognize on the six-bucket page, interleaved.
        procs = [start(n) for n in names]
        for p in procs:
            for _ in range(2):
                p.recognize(six)
        times = {p.name: [] for p in procs}
        for i in range(args.runs):
            for k in range(len(procs)):
                p = procs[(i + k) % len(procs)]
                times[p.name].append(p.recognize(six)[1])
        for p in procs:
            p.close()

        # 4. Time to ready, services alternating.
        ready_wall = {n: [] for n, _ in services}
        ready_cpu = {n: [] for n, _ in services}
        for _ in range(5):
            for n, _ in services:
                p = start(n)
                ready_wall[n].append(p.ready_ms)
                ready_cpu[n].append(p.ready_cpu_ms)
                p.close()

        # 5. bench/ocr_pipeline's ratio for each build.
        ratios = {}
        for n, path in services:
            program = os.path.join(os.path.dirname(os.path.dirname(path)), "bench", "ocr_pipeline")
            out = subprocess.run([program, str(args.pipeline_runs)], capture_output=True, text=True).stdout
            m = re.search(r"ratio pipeline / fastest raw[^:]*: ([0-9.]+)", out)
            ratios[n] = float(m.group(1)) if m else float("nan")

        med = {n: statistics.median(times[n]) for n in names}
        print("\n%-34s %s" % ("figure", "".join("%16s" % n for n in names)))

        def row(label, values, fmt="%16.1f"):
            print("%-34s %s" % (label, "".join(fmt % values[n] if n in values else "%16s" % "-" for n in names)))

        row("peak RSS, six-bucket page (MiB)", six_hwm)
        row("peak RSS, %d pages twice (MiB)" % len(varied), varied_hwm)
        row("those pages twice, total (s)", {n: v / 1000.0 for n, v in varied_ms.items()})
        row("warm recognize, median (ms)", med)
        row("warm recognize, fastest (ms)", {n: min(times[n]) for n in names})
        row("warm recognize, slowest (ms)", {n: max(times[n]) for n in names})
        row("time to ready, wall median (ms)", {n: statistics.median(v) for n, v in ready_wall.items()})
        row("time to ready, CPU median (ms)", {n: statistics.median(v) for n, v in ready_cpu.items()})
        row("RSS at ready (MiB)", ready_rss)
        row("RSS after unload (MiB)", {n: unload_rss[n] for n, _ in services})
        row("unload minus ready (MiB)", {n: unload_rss[n] - ready_rss[n] for n, _ in services})
        row("ocr_pipeline ratio", ratios, "%16.2f")
        print("\nservice peak / plain peak, six-bucket page: %.2f" % (six_hwm["service"] / six_hwm["plain"]))
        print("service peak, %d pages twice: %.1f MiB" % (len(varied), varied_hwm["service"]))
        if args.landed:
            print("service / landed warm recognize (medians): %.3f" % (med["service"] / med["landed"]))
        print("load average at end: %s" % load_average())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
