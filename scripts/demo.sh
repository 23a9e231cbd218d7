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
