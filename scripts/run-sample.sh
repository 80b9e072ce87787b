#!/usr/bin/env bash
# The main job, on a fresh machine: install what the build needs, build everything, publish the
# sample data set of examples/sample under a private management key, run a few queries through
# `kxshm query` (a real host of the library) and the example host, print their results, and
# remove every segment again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

kx=build/tools/kxshm
work=$(mktemp -d)
key=""
cleanup() {
  if [ -n "$key" ]; then "$kx" remove --key "$key" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A management key of our own: one with no segment, published with --new so that a segment
# someone else creates meanwhile is never written to.
for attempt in 1 2 3 4 5; do
  candidate=$(( 0x4B000000 + (($$ + RANDOM) % 65536) * 512 ))
  if "$kx" inspect --key "$candidate" >/dev/null 2>&1; then continue; fi
  if "$kx" publish --new --key "$candidate" examples/sample/manifest.toml; then
    key=$candidate
    break
  fi
done
if [ -z "$key" ]; then echo "run-sample: no free management key found" >&2; exit 1; fi

export KX_SHM1001_MEMORYID=$key
export KX_LogFileName="$work/KX_SHM0011_%Y%m%d.log"
run() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}
run "$kx" query ITEM BY_CODE code=A0003
run "$kx" query ITEM BY_PRICE min=100 max=200
run "$kx" query ITEM BY_MAKER_OR_CATEGORY maker=東和金属 category=NOTE
run "$kx" query STOCK BY_STORE_ITEM store=S002 item=A0001
run "$kx" query STOCK LOW_STOCK level=5
run "$kx" query ITEM BY_CODE code=Z9999
run "$kx" query ITEM BY_PRICE min=cheap max=200
run build/examples/kx_example_host CATEGORY AllDataOutput
run "$kx" check --key "$key"
echo
echo "removing the segments of key $key"
"$kx" remove --key "$key"
key=""
