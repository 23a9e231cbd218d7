#!/usr/bin/env bash
# The first run: recognise the bundled sample image with the public test
# models, record three seconds from the mock source, then say in words what
# came out. The recording stays in BUILD/demo/recording until the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=$(realpath -m "$BUILD/demo")
rm -rf "$OUT"
mkdir -p "$OUT"

# --- OCR: the bundled screenshot through vorn-ocr-core -----------------------
echo "== vorn-ocr-core --models .deps/models/ppocr-v4 (recognising fixtures/sample.png)"
printf '%s\n' \
  '{"op":"recognize","id":"demo-1","path":"fixtures/sample.png"}' \
  '{"op":"ping","id":"demo-2"}' \
  '{"op":"shutdown","id":"demo-3"}' |
  "$BUILD/ocr/vorn-ocr-core" --models .deps/models/ppocr-v4 | tee "$OUT/ocr.jsonl"
echo "(exit status ${PIPESTATUS[1]})"

# --- Audio: three seconds from the mock source through vorn-audio-core --------
echo
echo "== vorn-audio-core --wal-dir $OUT/recording (recording 3 s from the mock source)"
{
  echo '{"cmd":"start","meetingId":"demo","source":"mock"}'
  sleep 3
  echo '{"cmd":"stop"}'
} | "$BUILD/audio/vorn-audio-core" --wal-dir "$OUT/recording" | tee "$OUT/audio.jsonl" |
  awk '/"event":"level"/ { if (levels++ % 10) next } { print }'
echo "(exit status ${PIPESTATUS[1]}; every tenth level event shown)"

# --- In words ------------------------------------------------------------------
python3 - "$OUT" <<'EOF'
import json, os, sys

out = sys.argv[1]

def events(name):
    with open(os.path.join(out, name), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]

print("\n== What came out")
for e in events("ocr.jsonl"):
    if e["event"] == "result":
        verdict = e["verdict"] + (" (%s)" % e["cloudReason"] if "cloudReason" in e else "")
        print("fixtures/sample.png, %d x %d pixels: %d lines, verdict %s"
              % (e["width"], e["height"], len(e["blocks"]), verdict))
        for b in e["blocks"]:
            print("  %.3f  %s" % (b["confidence"], b["text"]))
    elif e["event"] == "error":
        print("OCR error %s: %s" % (e["code"], e["message"]))

audio = events("audio.jsonl")
seconds = {"sys": 0.0, "mic": 0.0}
counts = {"sys": 0, "mic": 0}
for e in audio:
    if e["event"] == "segment":
        track = os.path.basename(os.path.dirname(e["path"]))
        seconds[track] += e["bytes"] / 96000  # s16le mono at 48 kHz
        counts[track] += 1
    elif e["event"] in ("warning", "error"):
        print("audio %s %s: %s" % (e["event"], e["code"], e["message"]))
print("\nmeeting \"demo\" from the mock source:")
for track, what in (("sys", "system audio"), ("mic", "microphone")):
    print("  %s (%s): %.2f s in %d segment%s"
          % (track, what, seconds[track], counts[track], "" if counts[track] == 1 else "s"))
stopped = [e for e in audio if e["event"] == "stopped"]
if stopped:
    print("  %d segments, %d bytes of PCM (signed 16-bit, mono, 48 kHz)"
          % (stopped[-1]["segments"], stopped[-1]["bytes"]))
print("  kept in %s (the next make demo replaces it)" % os.path.join(out, "recording"))
EOF
