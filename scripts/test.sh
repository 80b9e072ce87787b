#!/usr/bin/env bash
# Builds the project and runs every test: the normal build, then ASan+UBSan over the whole suite,
# TSan over the concurrent tests (label "stress"), and a bounded run of every fuzz target
# (scripts/fuzz.sh, KX_FUZZ_SECONDS each, all at once). KX_QUICK=1 stops after the normal build;
# KX_SKIP_FUZZ=1 leaves out the fuzzing. No sanitizer report of the project's own code is
# suppressed, and the first one fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
build build -DKX_BUILD_BENCH=ON  # the benchmarks are compiled (not run) so that they keep building
ctest --test-dir build --output-on-failure -j"$jobs"
perl scripts/check-doc-links.pl  # every relative link of README.md and docs/ resolves
bash scripts/check-format.sh     # the layout is clang-format's (scripts/check-format.sh --fix)
if [ "${KX_QUICK:-0}" != "1" ]; then
  build build-asan -DKX_SANITIZE=address -DKX_BUILD_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
  build build-tsan -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF -DKX_BUILD_TOOLS=OFF
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L stress
  if [ "${KX_SKIP_FUZZ:-0}" != "1" ]; then
    KX_FUZZ_SECONDS=${KX_FUZZ_SECONDS:-60} bash scripts/fuzz.sh
  fi
fi
