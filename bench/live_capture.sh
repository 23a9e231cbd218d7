#!/usr/bin/env bash
# Runs live_capture against a private PulseAudio server of its own: a
# speakers sink and a microphone (remapped from a second sink's monitor),
# each fed a stream at real-time pace, so both tracks carry audio the whole
# time. The server is stopped by pid at the end; nothing touches the user's.
# Usage: bench/live_capture.sh [build dir] [seconds per phase]
set -euo pipefail
BUILD=${1:-build-bench}
SECONDS_PER_PHASE=${2:-10}
RIG=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-pulse-XXXXXX")
SERVER=""
PLAYERS=()
cleanup() {
  for p in "${PLAYERS[@]}" $SERVER; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$RIG"
}
trap cleanup EXIT

mkdir -p "$RIG/home" "$RIG/run"
cat > "$RIG/server.pa" <<PA
load-module module-native-protocol-unix socket=$RIG/native auth-anonymous=1
load-module module-null-sink sink_name=speakers format=s16le rate=48000 channels=1
load-module module-null-sink sink_name=micfeed format=s16le rate=48000 channels=1
load-module module-remap-source source_name=mic master=micfeed.monitor
set-default-sink speakers
set-default-source mic
PA
export HOME=$RIG/home XDG_RUNTIME_DIR=$RIG/run PULSE_SERVER=unix:$RIG/native
pulseaudio -n -F "$RIG/server.pa" --daemonize=no --exit-idle-time=-1 --system=no \
  --use-pid-file=no --realtime=no --high-priority=no --log-level=error 2>"$RIG/server.log" &
SERVER=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
# Noise at real-time pace into both sinks.
for sink in speakers micfeed; do
  pacat --playback --device=$sink --format=s16le --rate=48000 --channels=1 </dev/urandom &
  PLAYERS+=($!)
done
sleep 2  # a null sink's monitor reaches a new recorder late at first
"$BUILD/bench/live_capture" "$SECONDS_PER_PHASE"
