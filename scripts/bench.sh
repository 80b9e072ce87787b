#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: every workload on the library and on its raw,
# SQLite and LMDB baselines in one run, repetitions interleaved at random. Writes, into the build
# directory unless told otherwise,
#   bench.json       Google Benchmark's JSON output (every repetition and its aggregates)
#   bench_table.md   medians, ratios and the targets, met or not
#   perf.svg         point-query throughput against thread count
#
#   scripts/bench.sh [--docs] [BENCHMARK ARGUMENTS...]
#   --docs   write the three files into docs/, the figures the README and docs/performance.md quote
#
# Environment: KX_BENCH_BUILD (build directory, default build-bench), KX_BENCH_OUT (where the three
# files go, default the build directory; --docs sets docs), KX_BENCH_REPETITIONS (9),
# KX_BENCH_MIN_TIME (seconds per repetition, 0.2), KX_BENCH_RECORDS (item table size, 1000000).
# Further arguments go to the benchmark executable (e.g. --benchmark_filter=point_).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KX_BENCH_BUILD:-build-bench}
out=${KX_BENCH_OUT:-$dir}
if [ "${1:-}" = "--docs" ]; then
  out=docs
  shift
fi
bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_BENCH=ON -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target kx_bench
mkdir -p "$out"
"$dir/bench/kx_bench" \
  --benchmark_repetitions="${KX_BENCH_REPETITIONS:-9}" \
  --benchmark_min_time="${KX_BENCH_MIN_TIME:-0.2}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=false \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json "$@"
python3 scripts/bench_report.py "$out/bench.json" "$out/perf.svg" > "$out/bench_table.md"
cat "$out/bench_table.md"
echo "bench: results in $out/" >&2
