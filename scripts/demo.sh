#!/usr/bin/env bash
# The main job on its embedded defaults: recognise the bundled sample image
# with the public test models, then record three seconds from the mock source.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

# --- OCR: the bundled screenshot through vorn-ocr-core -----------------------
echo "== vorn-ocr-core --models .deps/models/ppocr-v4 (recognising fixtures/sample.png)"
printf '%s\n' \
  '{"op":"recognize","id":"demo-1","path":"fixtures/sample.png"}' \
  '{"op":"ping","id":"demo-2"}' \
  '{"op":"shutdown","id":"demo-3"}' |
  "$BUILD/ocr/vorn-ocr-core" --models .deps/models/ppocr-v4
echo "(exit status $?)"

# --- Audio: three seconds from the mock source through vorn-audio-core --------
WAL_DEMO=$(mktemp -d "${TMPDIR:-/tmp}/vorn-audio-demo-XXXXXX")
trap 'rm -rf "$WAL_DEMO"' EXIT
echo "== vorn-audio-core --wal-dir $WAL_DEMO (recording 3 s from the mock source)"
{
  echo '{"cmd":"start","meetingId":"demo","source":"mock"}'
  sleep 3
  echo '{"cmd":"stop"}'
} | "$BUILD/audio/vorn-audio-core" --wal-dir "$WAL_DEMO" |
  awk '/"event":"level"/ { if (levels++ % 10) next } { print }'
echo "(exit status ${PIPESTATUS[1]}; every tenth level event shown)"
echo "log written:"
(cd "$WAL_DEMO" && ls -l sys mic && cat sys/manifest.jsonl mic/manifest.jsonl)
