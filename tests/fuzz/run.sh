#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS seconds, several at once,
# and fails when any of them finds something: a crash, a sanitizer report, a
# leak, an input slower than the timeout, or memory past the limits below
# (over-allocation counts as a finding).
#
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS [JOBS [TARGET...]]
set -euo pipefail
build=$1
seconds=$2
jobs=${3:-4}
shift $(($# < 3 ? $# : 3))
root=$build/fuzz
mkdir -p "$root/corpus" "$root/findings" "$root/logs"

# name:seed folder:malloc limit MB:rss limit MB. The image decoders hold at
# most their 768 MiB budget; the WAV reader at most one hour of audio.
targets=(
  fuzz_png:png:768:2560
  fuzz_jpeg:jpeg:768:2560
  fuzz_tiff:tiff:768:2560
  fuzz_bmp:bmp:768:2560
  fuzz_wav:wav:512:2048
  fuzz_json_reader:json:256:1024
)
if (($#)); then  # only the targets named
  chosen=()
  for t in "${targets[@]}"; do
    for name in "$@"; do [[ ${t%%:*} == "$name" ]] && chosen+=("$t"); done
  done
  targets=("${chosen[@]}")
fi

run_one() {
  local name=${1%%:*} rest=${1#*:}
  local seeds=${rest%%:*}; rest=${rest#*:}
  local malloc_mb=${rest%%:*} rss_mb=${rest#*:}
  local corpus=$root/corpus/$name
  mkdir -p "$corpus"
  if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/$name" "$corpus" "$root/seeds/$seeds" \
      -max_total_time="$seconds" -timeout=30 -max_len=16384 \
      -malloc_limit_mb="$malloc_mb" -rss_limit_mb="$rss_mb" \
      -print_final_stats=1 -artifact_prefix="$root/findings/$name-" \
      >"$root/logs/$name.log" 2>&1; then
    local runs
    runs=$(grep -m1 'stat::number_of_executed_units' "$root/logs/$name.log" | awk '{print $2}')
    echo "fuzz: $name clean, ${runs:-?} executions in ${seconds} s"
  else
    echo "fuzz: $name FOUND SOMETHING (log: $root/logs/$name.log)"
    grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$root/logs/$name.log" || true
    return 1
  fi
}
export -f run_one
export build root seconds

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$summary" || status=1
clean=$(grep -c ' clean, ' "$summary" || true)
echo "fuzz: $clean passed, $((${#targets[@]} - clean)) failed"
exit $status
