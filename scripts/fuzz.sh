#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and fuzzes each one for a bounded time, all
# three at once, starting from the seeds in fuzz/corpus/<target>/.
#
#   KX_FUZZ_SECONDS   time per target (default 60)
#   KX_FUZZ_BUILD     build directory (default build-fuzz)
#   KX_FUZZ_WORKERS   parallel workers per target, "data_segment query_input text_helpers
#                     result_slots" (default "6 4 2"; a target without a count, or 1, runs in a
#                     single process)
#
# New inputs go to a scratch corpus in the build directory, never into the repository. A crash, a
# failed check, a leak or a timeout fails the script and leaves the input under
# $KX_FUZZ_BUILD/artifacts/<target>/: fix the fault, then add the input to fuzz/corpus/<target>/ so
# that the normal test run replays it. The last line per target gives the executions it ran.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${KX_FUZZ_SECONDS:-60}
dir=${KX_FUZZ_BUILD:-build-fuzz}
read -r -a workers <<< "${KX_FUZZ_WORKERS:-6 4 2}"
targets=(data_segment query_input text_helpers result_slots)

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_BUILD_FUZZ=ON \
  -DKX_SANITIZE=address -DKX_BUILD_TESTS=OFF -DKX_BUILD_TOOLS=OFF -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target kx_fuzzers

# The library's log lines go to a directory that does not exist, hence to standard output, which
# libFuzzer closes (-close_fd_mask=1): every line is still formatted, none is written.
export KXF_LOG_PATH=/nonexistent-kx-fuzz/fuzz.log
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  n=${workers[$i]:-1}
  work="$dir/corpus/$t"
  art="$dir/artifacts/$t"
  rm -rf "$work" "$art"
  mkdir -p "$work" "$art"
  cp fuzz/corpus/"$t"/* "$work"/
  mode=()
  [ "$n" -gt 1 ] && mode=(-fork="$n")
  "$dir/fuzz/fuzz_$t" "${mode[@]}" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$art/" "$work" >"$dir/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  # Executions: the final statistics of a single process, or the last progress line of a fork run.
  execs=$(grep -o 'number_of_executed_units: [0-9]*' "$dir/fuzz_$t.log" | tail -1 | grep -o '[0-9]*$' || true)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$dir/fuzz_$t.log" | tail -1 | tr -d '#' || true)
  found=$(find "$dir/artifacts/$t" -type f | wc -l)
  echo "fuzz $t: ${execs:-0} executions in ${secs} s, ${found} failing inputs, exit $rc"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -40 "$dir/fuzz_$t.log"
  fi
done
exit $status
