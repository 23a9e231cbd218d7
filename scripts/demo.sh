#!/usr/bin/env bash
# The main job on its embedded defaults: recognise the bundled sample image
# with the public test models, then record three seconds from the mock source.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
echo "demo: vorn-ocr-core and vorn-audio-core are built in $BUILD; the demo runs are added as the programs land."
