#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: every workload on the library and on its raw,
# SQLite and LMDB baselines in one run, repetitions interleaved at random. Writes
#   docs/bench.json       Google Benchmark's JSON output (every repetition and its aggregates)
#   docs/bench_table.md   medians, ratios and the targets, met or not
#   docs/perf.svg         point-query throughput against thread count
# Environment: KX_BENCH_BUILD (build directory, default build-bench), KX_BENCH_OUT (where the three
# files go, default docs), KX_BENCH_REPETITIONS (9), KX_BENCH_MIN_TIME (seconds per repetition, 0.2),
# KX_BENCH_RECORDS (item table size, 1000000).
# Further arguments go to the benchmark executable (e.g. --benchmark_filter=point_).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dir=${KX_BENCH_BUILD:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target kx_bench
out=${KX_BENCH_OUT:-docs}
mkdir -p "$out"
"$dir/bench/kx_bench" \
  --benchmark_repetitions="${KX_BENCH_REPETITIONS:-9}" \
  --benchmark_min_time="${KX_BENCH_MIN_TIME:-0.2}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=false \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json "$@"
python3 scripts/bench_report.py "$out/bench.json" "$out/perf.svg" > "$out/bench_table.md"
cat "$out/bench_table.md"
