#!/bin/bash
# Peak memory of real "kxshm publish" runs over the publish workload's input (1,000,000 rows of 72
# bytes, one index on the 12-byte key, written by kx_publish_bench --write), as ratios to the bytes
# published: the image (what the group's tables take) and the face (the segment holding it). Peak
# RSS counts the shared-memory pages the run touched. Prints the median of the runs.
#
# Usage: bench/publish_rss.sh [BUILD_DIR (default build)] [RUNS (default 3)]
# Turns the benchmarks (and the tool) on in BUILD_DIR and builds what it runs.
# Environment: KX_BENCH_RECORDS as for kx_publish_bench.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
fresh=()
[ -f "$build/CMakeCache.txt" ] || fresh=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S "$root" -B "$build" "${fresh[@]}" -DKX_BUILD_BENCH=ON -DKX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target kxshm kx_publish_bench >/dev/null
tool="$build/tools/kxshm"
dir=$(mktemp -d "${TMPDIR:-/tmp}/kx_publish_rss.XXXXXX")
# A management key of this run's own: 0x6B plus the low bits of the process id; publish --new
# refuses a key already in use, and the face keys follow it.
key=$(( 0x6B000000 + (($$ & 0xFFFF) << 8) ))
cleanup() {
  "$tool" remove --key "$key" --lock-dir "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
"$build/bench/kx_publish_bench" --write "$dir"
rss=() image=0 face=0
for ((i = 0; i < runs; i++)); do
  /usr/bin/time -v "$tool" publish --new --key "$key" --lock-dir "$dir" --grace-ms 0 "$dir/m.toml" \
    >"$dir/out" 2>"$dir/time"
  rss+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time")")
  read -r image face < <(sed -n 's/.*tables, \([0-9]*\) of \([0-9]*\) bytes.*/\1 \2/p' "$dir/out")
  "$tool" remove --key "$key" --lock-dir "$dir" >/dev/null
done
median=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
awk -v kb="$median" -v image="$image" -v face="$face" -v all="${rss[*]}" 'BEGIN {
  printf "peak RSS %.1f MB (median of: %s KB)\n", kb / 1024, all
  printf "image %d bytes, face %d bytes\n", image, face
  printf "peak RSS / image = %.2f, peak RSS / face = %.2f\n", kb * 1024 / image, kb * 1024 / face
}'
