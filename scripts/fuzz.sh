#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and fuzzes each one for a bounded time, all
# four at once, starting from the seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh          the short run of every CI run: 60 s per target, many workers, the
#                            first failing input ends a target's run
#   scripts/fuzz.sh --long   the long run: an hour per target on few workers (2 1 1 3), every
#                            target in fork mode, so that a failing input is kept and the run goes
#                            on to find the next one
#
#   KX_FUZZ_SECONDS   time per target (default 60, long run 3600)
#   KX_FUZZ_BUILD     build directory (default build-fuzz)
#   KX_FUZZ_WORKERS   parallel workers per target, "data_segment query_input text_helpers
#                     result_slots" (default "6 4 2", long run "2 1 1 3"; a target without a count,
#                     or 1, runs a short run's target in a single process)
#   KX_FUZZ_TARGETS   the targets to run (default all four), e.g. "result_slots"; each keeps its
#                     place in KX_FUZZ_WORKERS
#
# New inputs go to a scratch corpus in the build directory, never into the repository. A crash, a
# failed check, a leak or a timeout fails the script and leaves the input under
# $KX_FUZZ_BUILD/artifacts/<target>/: fix the fault, then add the input to fuzz/corpus/<target>/ so
# that the normal test run replays it. The last line per target gives the executions it ran and
# their rate; each target's whole output is in $KX_FUZZ_BUILD/fuzz_<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
case "${1:-}" in
  --long) long=1 ;;
  "") ;;
  *) echo "usage: $0 [--long]" >&2; exit 2 ;;
esac
if [ "$long" -eq 1 ]; then
  secs=${KX_FUZZ_SECONDS:-3600}
  read -r -a workers <<< "${KX_FUZZ_WORKERS:-2 1 1 3}"
else
  secs=${KX_FUZZ_SECONDS:-60}
  read -r -a workers <<< "${KX_FUZZ_WORKERS:-6 4 2}"
fi
dir=${KX_FUZZ_BUILD:-build-fuzz}
all_targets=(data_segment query_input text_helpers result_slots)
read -r -a targets <<< "${KX_FUZZ_TARGETS:-${all_targets[*]}}"
# Workers of each selected target, by its place in the full list.
counts=()
for t in "${targets[@]}"; do
  found=
  for j in "${!all_targets[@]}"; do
    [ "${all_targets[$j]}" = "$t" ] && found=$j
  done
  [ -n "$found" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
  counts+=("${workers[$found]:-1}")
done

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
  n=${counts[$i]}
  work="$dir/corpus/$t"
  art="$dir/artifacts/$t"
  rm -rf "$work" "$art"
  mkdir -p "$work" "$art"
  cp fuzz/corpus/"$t"/* "$work"/
  # result_slots reads byte 0 and 32 ops: longer inputs would only waste mutations.
  limit=()
  [ "$t" = result_slots ] && limit=(-max_len=33)
  mode=()
  if [ "$long" -eq 1 ]; then
    mode=(-fork="$n" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  elif [ "$n" -gt 1 ]; then
    mode=(-fork="$n")
  fi
  "$dir/fuzz/fuzz_$t" "${mode[@]}" "${limit[@]}" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=1 \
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
  echo "fuzz $t: ${execs:-0} executions in ${secs} s ($(( ${execs:-0} / secs )) per second) on ${counts[$i]}" \
    "worker(s), ${found} failing inputs, exit $rc"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -40 "$dir/fuzz_$t.log"
  fi
done
exit $status
