#!/usr/bin/env bash
# CPU of vorn-audio-core's live capture against two plain pacat recorders of
# the same devices, on a private PipeWire server at two graph cadences
# (20 ms and 200 ms), measured in the same run; prints the ratio for each.
# Needs root and `make bench`. Usage: bench/live_capture.sh [options]
# (see bench/live_capture.py --help: --build DIR, --seconds S, rounds).
set -euo pipefail
exec python3 "$(dirname "$0")/live_capture.py" "$@"
