#!/usr/bin/python3
"""Speed and peak memory of vorn-ocr-core on every page shape, against a
plain pipeline and, when given, another build of the service, all in one run.

usage: bench/ocr_memory.py BUILD [--landed OTHER_BUILD] [--models DIR]
                           [--rounds N] [--runs N] [--pages N]

BUILD is a build directory of `make bench` (the service is
BUILD/ocr/vorn-ocr-core, the plain pipeline BUILD/bench/ocr_plain_pipeline).
OTHER_BUILD is any build directory that holds ocr/vorn-ocr-core (or the
program itself), of any commit. MODELS defaults to this tree's
.deps/models/ppocr-v4. The pages are rendered into a temporary directory by
render_pages.py and removed at the end.

One process is alive at a time: a process's idle runtime threads would slow
whichever runs next. The programs take turns round by round, in rotating
order, so that a change in the machine's load hits them alike, and every
figure of every program comes from the same run. Each page gets a fresh
process per round: `ready`, two warm-up requests, then RUNS timed ones, each
with its wall time and the CPU time the process spent on it; the page's peak
RSS (VmHWM) is read at the end. The varied screenshots (twice, one process
per round) give a peak over many shapes and their total time. Time to
`ready` is taken from every fresh process of the services.

Pages: "six" (1920 x 1080, 18 lines, three in each width bucket), "dense"
(2400 x 1800 document, 59 full-width lines, all in the widest bucket),
"dense20" (2000 x 2000, 66 full-width lines of 20-pixel text), "slide"
(1920 x 1080, 37 lines), and N varied screenshots.

The answers of the two services are compared byte for byte on every page
(the request id aside), and their texts with the plain pipeline's.
Memory figures hardly depend on the machine's load, times do: the load
average is printed at the start and the end.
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

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # carries PIL for the page renderer
PAGES = ["dense", "dense20", "six", "slide"]


def status_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_ms(pid):
    # utime and stime of every thread: fields 14 and 15 of /proc/PID/stat.
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def service_binary(path):
    path = os.path.abspath(path)
    if os.path.isdir(path):
        path = os.path.join(path, "ocr", "vorn-ocr-core")
    if not os.access(path, os.X_OK):
        sys.exit("no vorn-ocr-core at %s" % path)
    return path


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
        return self.proc.stdout.readline()

    def recognize(self, path):
        """The answer line, its wall time and its CPU time in ms."""
        cpu = cpu_ms(self.proc.pid)
        start = time.monotonic()
        if self.plain:
            self.proc.stdin.write((path + "\n").encode())
            self.proc.stdin.flush()
            line = self.proc.stdout.readline()
        else:
            line = self.ask({"op": "recognize", "id": "r", "path": path})
        ms = (time.monotonic() - start) * 1000.0
        answer = json.loads(line)
        if answer.get("event") != "result":
            sys.exit("%s: recognize %s failed: %r" % (self.name, path, answer))
        return line, ms, cpu_ms(self.proc.pid) - cpu

    def close(self):
        if not self.plain:
            self.ask({"op": "shutdown", "id": "end"})
        self.proc.stdin.close()
        self.proc.wait()


def texts(line):
    return [(b["text"], b["confidence"]) for b in json.loads(line)["blocks"]]


def spread(values, fmt="%.0f"):
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--landed", help="build directory (or program) of the service to compare against")
    ap.add_argument("--models")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of every program on every page (default 3)")
    ap.add_argument("--runs", type=int, default=3, help="timed requests per page and round (default 3)")
    ap.add_argument("--pages", type=int, default=41, help="varied screenshots (default 41; 0: none)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    models = os.path.abspath(args.models or os.path.join(HERE, "..", ".deps", "models", "ppocr-v4"))
    programs = {"service": service_binary(build)}
    if args.landed:
        programs["landed"] = service_binary(args.landed)
    programs["plain"] = os.path.join(build, "bench", "ocr_plain_pipeline")
    names = list(programs)

    def start(name):
        if name == "plain":
            return Process(name, [programs[name], models], plain=True)
        return Process(name, [programs[name], "--models", models], plain=False)

    tmp = tempfile.mkdtemp(prefix="vorn-ocr-bench-")
    try:
        page_path = {}
        for page in PAGES:
            page_path[page] = os.path.join(tmp, page + ".png")
            subprocess.run([PYTHON, os.path.join(HERE, "render_pages.py"), page, page_path[page]], check=True)
        varied = []
        if args.pages > 0:
            varied_dir = os.path.join(tmp, "varied")
            subprocess.run([PYTHON, os.path.join(HERE, "render_pages.py"), "varied", varied_dir, str(args.pages)],
                           check=True)
            varied = sorted(os.path.join(varied_dir, f) for f in os.listdir(varied_dir))

        print("load average at start: %s (%d cores)" % (load_average(), os.cpu_count()))
        print("models: %s" % models)
        for n in names:
            print("%-8s %s" % (n, programs[n]))

        wall = {(n, p): [] for n in names for p in PAGES}
        cpu = {(n, p): [] for n in names for p in PAGES}
        peak = {(n, p): [] for n in names for p in PAGES}
        answers = {}  # (name, page) -> answer line of the first timed request
        ready_wall = {n: [] for n in names}
        ready_cpu = {n: [] for n in names}
        ready_rss = {n: [] for n in names}
        varied_peak = {n: [] for n in names}
        varied_s = {n: [] for n in names}
        varied_texts = {}
        for r in range(args.rounds):
            for k in range(len(names)):
                name = names[(r + k) % len(names)]
                for page in PAGES:
                    p = start(name)
                    ready_wall[name].append(p.ready_ms)
                    ready_cpu[name].append(p.ready_cpu_ms)
                    ready_rss[name].append(p.ready_rss)
                    for _ in range(2):
                        p.recognize(page_path[page])
                    for _ in range(args.runs):
                        line, ms, spent = p.recognize(page_path[page])
                        answers.setdefault((name, page), line)
                        wall[name, page].append(ms)
                        cpu[name, page].append(spent)
                    peak[name, page].append(status_mib(p.proc.pid, "VmHWM:"))
                    p.close()
                if varied:
                    p = start(name)
                    total = 0.0
                    for twice in range(2):
                        for path in varied:
                            line, ms, _ = p.recognize(path)
                            total += ms
                            if r == 0 and twice == 0:
                                varied_texts.setdefault(name, []).append(line)
                    varied_peak[name].append(status_mib(p.proc.pid, "VmHWM:"))
                    varied_s[name].append(total / 1000.0)
                    p.close()
            print("round %d of %d done, load average %s" % (r + 1, args.rounds, load_average()), flush=True)

        def strip_id(line):
            answer = json.loads(line)
            answer.pop("id", None)
            return json.dumps(answer, sort_keys=True)

        print()
        services = [n for n in names if n != "plain"]
        for page in PAGES:
            same = all(strip_id(answers[n, page]) == strip_id(answers[services[0], page]) for n in services)
            plain_same = texts(answers["plain", page]) == texts(answers["service", page])
            print("%-8s answers of the services byte-identical: %s; texts as the plain pipeline's: %s" %
                  (page, "yes" if same else "NO", "yes" if plain_same else "no"))
        if varied:
            for n in services[1:]:
                differ = sum(strip_id(a) != strip_id(b) for a, b in zip(varied_texts["service"], varied_texts[n]))
                print("%d varied pages: %s answers %d of them differently from service" % (len(varied), n, differ))
            differ = sum(texts(a) != texts(b) for a, b in zip(varied_texts["service"], varied_texts["plain"]))
            print("%d varied pages: plain reads %d of them differently from service" % (len(varied), differ))

        width = 24
        print("\n%-36s %s" % ("figure: median [range]", "".join("%*s" % (width, n) for n in names)))

        def row(label, values):
            print("%-36s %s" % (label, "".join("%*s" % (width, values.get(n, "-")) for n in names)))

        for page in PAGES:
            row("%s: warm recognize (ms)" % page, {n: spread(wall[n, page]) for n in names})
            row("%s: CPU per request (ms)" % page, {n: spread(cpu[n, page]) for n in names})
            row("%s: peak RSS (MiB)" % page, {n: spread(peak[n, page]) for n in names})
        if varied:
            row("%d varied pages twice: peak (MiB)" % len(varied), {n: spread(varied_peak[n]) for n in names})
            row("%d varied pages twice: total (s)" % len(varied), {n: spread(varied_s[n], "%.1f") for n in names})
        row("time to ready, wall (ms)", {n: spread(ready_wall[n]) for n in services})
        row("time to ready, CPU (ms)", {n: spread(ready_cpu[n]) for n in services})
        row("RSS at ready (MiB)", {n: spread(ready_rss[n]) for n in services})

        med = statistics.median
        print()
        for page in PAGES:
            parts = ["peak / plain %.2f" % (med(peak["service", page]) / med(peak["plain", page]))]
            if "landed" in programs:
                parts.insert(0, "wall / landed %.2f, CPU / landed %.2f" % (
                    med(wall["service", page]) / med(wall["landed", page]),
                    med(cpu["service", page]) / med(cpu["landed", page])))
            print("%-8s service: %s" % (page, "; ".join(parts)))
        if "landed" in programs:
            print("time to ready, service / landed: wall %.2f, CPU %.2f" % (
                med(ready_wall["service"]) / med(ready_wall["landed"]),
                med(ready_cpu["service"]) / med(ready_cpu["landed"])))
        print("load average at end: %s" % load_average())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
